// The before/after compare preview (Panel1): the opened picture fitted into a black panel and, once
// a result is there, a divider the user drags sideways; left of it the picture as opened, right of
// it the result. Both views are built at the screen's resolution from pictures the preview keeps,
// so a resize rebuilds them without asking anyone.
//
// The preview can be zoomed (wheel around the pointer, Ctrl+0 fit, Ctrl+1 100 %) and panned
// (middle button or Space + drag). Zoomed, it draws from the full-size result, one screen pixel
// taking the result pixel under its centre, and the before side from the opened picture enlarged
// to the result's size with the preview's filter, so both sides line up pixel for pixel; only the
// screen pixels shown are drawn, whatever the result's size.
#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>

#include "imaging/image.h"
#include "ui/preview_widgets.h"
#include "workflows/zoom_view.h"

namespace ui {

class ZoomIndicator;
class ZoomPanInput;

class ComparePreview : public CaptionPanel {
    Q_OBJECT
  public:
    // `tickCounter` answers milliseconds for the divider's redraw throttle; without one the clock
    // stands at 0. The panel starts at its designed size with the hint caption and no picture.
    explicit ComparePreview(std::function<std::uint32_t()> tickCounter, QWidget* parent = nullptr);

    // The before picture: kept resampled to the screen's size (the source of every later before
    // view), fitted into the panel and drawn; the divider is hidden, an earlier result is kept.
    void setPicture(const imaging::Image& picture);
    // The after picture, shared, not copied: the after view is built and the divider appears
    // centred. The caller redraws with ShowImage.
    void setResult(std::shared_ptr<const imaging::Image> result);
    // Lets go of the result: the divider is hidden and the picture is shown alone, fitted.
    void clearResult();
    bool hasPicture() const { return m_hasPicture; }
    bool dividerShown() const;
    // The divider's centre column in panel coordinates.
    int dividerPosition() const;
    // Moves the divider's centre to column `x` of the panel, kept over the picture so the split
    // stays visible, and redraws.
    void setDividerPosition(int x);
    // After the panel's size changed: fits the picture, centres the divider and, with a picture,
    // rebuilds the views and redraws.
    void relayout();

    // ShowImage: composes the preview from the views, split at the divider when it is shown.
    void ShowImage();
    // The before view (and the after view) at the fitted picture's size in screen pixels.
    void BuildBeforeView();
    void BuildAfterView();

    // Divider drag: a press records the grab offset `x` (divider coordinates), a move lets the
    // grabbed point follow the pointer at most once every 40 ms, a release ends the drag.
    void Image2MouseDown(int x);
    void Image2MouseMove(int x);
    void Image2MouseUp();

    // Zoom, with positions in the panel's coordinates: one wheel step in or out around `at`, fit,
    // 100 % around the panel's centre, and a pan by a pointer move of `delta`. Without a picture
    // nothing happens.
    void zoomIn(QPointF at);
    void zoomOut(QPointF at);
    void zoomToFit();
    void zoomToActualSize();
    void panBy(QPointF delta);
    // True while the preview shows the picture larger than fitted.
    bool zoomed() const { return !m_zoom.fitted(); }
    // The zoom over the picture shown (the result while the divider is shown, else the opened
    // picture), in screen pixels; its sizes follow every change of the panel and the pictures.
    const workflows::ZoomView& zoom() const { return m_zoom; }
    ZoomIndicator* zoomIndicator() const { return m_zoomIndicator; }
    ZoomPanInput* zoomInput() const { return m_zoomInput; }

    // What is shown, for inspection.
    const imaging::Image& previewSource() const { return m_previewSource; }
    const QImage& beforeView() const { return m_beforeView; }
    const QImage& afterView() const { return m_afterView; }
    const QImage& previewBitmap() const { return m_previewBitmap; }
    std::uint32_t lastDividerUpdate() const { return m_lastDividerUpdate; }
    PictureControl* pictureControl() const { return m_image1; }
    DividerImage* divider() const { return m_image2; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The zoomed counterpart of ShowImage: composes PreviewBitmap at the panel's size.
    void showZoomed();
    // The opened picture at the result's size (built at the first zoomed redraw after a change).
    const imaging::Image& enlargedBefore();
    // Brings the zoom's sizes up to date with the panel and the picture shown.
    void syncZoomSizes();
    // After the zoom changed: places Image1, redraws and updates the indicator.
    void zoomChanged();
    QSize panelPixels() const;
    void FitPreview();
    void centreDivider();
    QSize previewPixels() const;
    std::uint32_t now() const { return m_tickCounter ? m_tickCounter() : 0; }

    std::function<std::uint32_t()> m_tickCounter;
    PictureControl* m_image1 = nullptr;
    DividerImage* m_image2 = nullptr;
    bool m_hasPicture = false;
    int m_pictureWidth = 0;
    int m_pictureHeight = 0;
    imaging::Image m_previewSource;
    std::shared_ptr<const imaging::Image> m_result = std::make_shared<const imaging::Image>();
    QImage m_previewBitmap;
    QImage m_beforeView;
    QImage m_afterView;
    std::uint32_t m_lastDividerUpdate = 0;

    workflows::ZoomView m_zoom{workflows::ZoomView::Anchor::Centre};
    std::shared_ptr<const imaging::Image> m_original = std::make_shared<const imaging::Image>();
    imaging::Image m_enlargedBefore;
    bool m_fitViewsStale = false;  // the fitted views need rebuilding before they are shown again
    ZoomIndicator* m_zoomIndicator = nullptr;
    ZoomPanInput* m_zoomInput = nullptr;
};

}  // namespace ui
