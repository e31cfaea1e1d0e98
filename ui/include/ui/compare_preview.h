// The before/after compare preview (Panel1): the opened picture fitted into a black panel and, once
// a result is there, a divider the user drags sideways; left of it the picture as opened, right of
// it the result. Both views are built at the screen's resolution from pictures the preview keeps,
// so a resize rebuilds them without asking anyone.
#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>

#include "imaging/image.h"
#include "ui/preview_widgets.h"

namespace ui {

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

    // What is shown, for inspection.
    const imaging::Image& previewSource() const { return m_previewSource; }
    const QImage& beforeView() const { return m_beforeView; }
    const QImage& afterView() const { return m_afterView; }
    const QImage& previewBitmap() const { return m_previewBitmap; }
    std::uint32_t lastDividerUpdate() const { return m_lastDividerUpdate; }
    PictureControl* pictureControl() const { return m_image1; }
    DividerImage* divider() const { return m_image2; }

  private:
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
};

}  // namespace ui
