// The "Repaint" page: the user marks unwanted parts of RepaintPicture with the left mouse button
// (a round brush, 20 pixels unless changed, no anti-aliasing) and erases marks with the right one;
// Start has the engine's inpainting model fill the marked pixels in. The view starts at 100 %, one
// picture pixel per screen pixel (whatever the screen's device pixel ratio), its top-left corner
// offset by the two scroll bars, which count picture pixels; it can be zoomed (ZoomView) and
// strokes, cleared marks and repaint runs can be undone and redone (RepaintHistory).
//
// The window owns RepaintPicture and RepaintMask (32-bit bitmaps, QImage::Format_ARGB32; the mask
// is white where marked, black elsewhere) and hands them to the editor by reference.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QScrollBar>
#include <QWidget>
#include <functional>

#include "workflows/repaint_history.h"
#include "workflows/workflow_window.h"
#include "workflows/zoom_view.h"

namespace workflows {

// The brush width of a stroke, in picture pixels, until the user picks another, and the range
// the user can pick from.
inline constexpr int kBrushWidth = 20;
inline constexpr int kMinimumBrushWidth = 1;
inline constexpr int kMaximumBrushWidth = 500;

// The brush width one step up (`direction` > 0) or down from `width` through a rising series
// (1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 25, 30, 40, 50, ...), kept within the range.
int nextBrushWidth(int width, int direction);
// Pictures narrower than this are not drawn in the view (the black panel shows), though they can
// still be marked and repainted.
inline constexpr int kMinimumDrawnWidth = 10;

struct RepaintControls {
    QWidget* paintBox = nullptr;    // PaintBox1, the view
    QScrollBar* hScroll = nullptr;  // ScrollBar1, horizontal
    QScrollBar* vScroll = nullptr;  // ScrollBar2, vertical
    QWidget* bar = nullptr;         // Bar4, progress of the repaint run
};

class RepaintEditor {
  public:
    RepaintEditor(WorkflowWindow& window, QImage& repaintPicture, QImage& repaintMask,
                  RepaintControls controls);

    // Left button: MarkMode := true; right: false; both start a stroke at (x, y) (view
    // coordinates). Other buttons do nothing. Pressing draws nothing.
    void PaintBox1MouseDown(Qt::MouseButton button, int x, int y);
    // During a stroke: a line from the last point to (x, y), both mapped to picture pixels through
    // the zoom and scroll positions, in white (marking) or black (erasing) into the mask; then the
    // view is repainted. Without a stroke only the brush circle follows the pointer.
    void PaintBox1MouseMove(int x, int y);
    // Any button: the stroke ends and becomes one undo step.
    void PaintBox1MouseUp();
    // Paints the picture with its marks in (255, 32, 0) at the zoom and scroll positions (at 100 %:
    // at (-ScrollBar1, -ScrollBar2)), then the brush circle around the pointer.
    void PaintBox1Paint(QPainter& painter);
    // ScrollBar1Change / ScrollBar2Change: the view follows the scroll bars and is repainted.
    void ScrollBarChange();
    // Scroll maxima: picture size minus the picture pixels the view holds at the zoom, at least 0
    // (at 100 %: picture size minus view size, both in screen pixels).
    void UpdateRepaintScrollRanges();
    // The view was resized: the ranges follow when a picture (more than 1 pixel high) is there.
    void Panel4Resize();
    // Start: clears the stop request, makes Bar4 the active bar, runs "inp" on the picture with the
    // marks in (0, 255, 0). Success replaces RepaintPicture by the result and clears the marks;
    // failure or stop changes nothing. Errors propagate with picture and marks unchanged. Not part
    // of the busy state: a second Start during a run starts a nested run on the current picture;
    // the outer run, ending last, leaves its result.
    // A successful run is one undo step. Before any picture was opened it starts nothing and the
    // window asks for a picture.
    void Button1Click();

    // A new picture was opened: the history goes and the view is back at 100 %. The editor also
    // notices by itself when RepaintPicture was replaced behind its back (by opening a picture)
    // and does the same before it next draws, marks, undoes or zooms.
    void PictureOpened();

    // The brush width in picture pixels, kept within kMinimumBrushWidth..kMaximumBrushWidth.
    int brushWidth() const { return m_brushWidth; }
    void setBrushWidth(int width);

    // Undo / redo the last stroke, clearing or repaint run; false when there was none. A stroke
    // in progress ends first.
    bool undo();
    bool redo();
    bool canUndo() const { return m_history.canUndo(); }
    bool canRedo() const { return m_history.canRedo(); }
    // Unmarks the whole picture as one undo step (none when nothing was marked).
    void clearMarks();
    // Called after every change of what undo and redo can do.
    void setHistoryChanged(std::function<void()> callback) { m_historyChanged = std::move(callback); }
    const RepaintHistory& history() const { return m_history; }

    // Zoom, with view positions in the view's own units (as the mouse reports them): a step in
    // or out around `viewPoint`, fit, 100 % around the view's centre, and a pan by a pointer move.
    void zoomIn(QPointF viewPoint);
    void zoomOut(QPointF viewPoint);
    void zoomToFit();
    void zoomToActualSize();
    void panBy(QPointF viewDelta);
    // The zoom as the view uses it (sizes brought up to date).
    const ZoomView& zoom();
    // Called after every change of the zoom level (by the user or a newly opened picture).
    void setZoomChanged(std::function<void()> callback) { m_zoomChanged = std::move(callback); }
    // The pointer entered the view: the brush circle shows where it moves. It left: the circle
    // goes.
    void pointerEntered();
    void pointerLeft();

    bool markMode() const { return m_markMode; }
    QPoint lastPaintPoint() const { return m_lastPaintPoint; }

  private:
    // The view's device pixel ratio: screen pixels per unit of view coordinates.
    qreal pixelRatio() const;
    // The picture pixel under a point of the view.
    QPoint pictureAt(QPoint viewPoint);
    QSize viewSizeInPixels() const;
    void repaintView();
    // Brings the zoom's sizes up to date and takes a scroll position the user set.
    void syncZoom();
    // PictureOpened when RepaintPicture is no longer the picture the editor last saw.
    void noticeNewPicture();
    // Remembers the current RepaintPicture as the editor's own.
    void ownPicture() { m_pictureKey = m_picture.cacheKey(); }
    // Puts the zoom's origin into the scroll bars (ranges first) without feeding it back.
    void showZoom();
    // Applies `change` to the up-to-date zoom, then the scroll bars, the level label and the view
    // follow.
    void changeZoom(const std::function<void(ZoomView&)>& change);
    // A stroke in progress becomes an undo step.
    void finishStroke();
    // Makes sure the pixels of `needed` are kept as they were before the stroke.
    void keepStrokeArea(QRect needed);
    // Undo or redo (`step`), then the view and the scroll ranges follow.
    bool stepHistory(bool (RepaintHistory::*step)(QImage&, QImage&));
    void historyChanged();

    WorkflowWindow& m_window;
    QImage& m_picture;
    QImage& m_mask;
    RepaintControls m_controls;
    bool m_markMode = false;
    QPoint m_lastPaintPoint{-1, -1};
    int m_brushWidth = kBrushWidth;
    // The zoom is brought up to date lazily from the picture, view and scroll bars it mirrors.
    ZoomView m_zoom{ZoomView::Anchor::TopLeft};
    qint64 m_pictureKey = 0;  // QImage::cacheKey of the picture last seen; it changes with the pixels
    RepaintHistory m_history;
    // The stroke in progress: an area of the mask holding everything its lines touched, and that
    // area's pixels as they were before the stroke.
    bool m_stroking = false;
    QImage m_strokeBefore;
    QRect m_strokeArea;
    QPoint m_hover{-1, -1};  // the pointer in view units, (-1, -1) outside
    bool m_pointerInside = false;
    bool m_showingZoom = false;
    std::function<void()> m_historyChanged;
    std::function<void()> m_zoomChanged;
};

}  // namespace workflows
