// The "Repaint" page: the user marks unwanted parts of RepaintPicture with the left mouse button
// (a 20-pixel round brush, no anti-aliasing) and erases marks with the right one; Start has the
// engine's inpainting model fill the marked pixels in. The view shows the picture at 100 %, one
// picture pixel per screen pixel (whatever the screen's device pixel ratio), its top-left corner
// offset by the two scroll bars, which count picture pixels.
//
// The window owns RepaintPicture and RepaintMask (32-bit bitmaps, QImage::Format_ARGB32; the mask
// is white where marked, black elsewhere) and hands them to the editor by reference.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QScrollBar>
#include <QWidget>

#include "workflows/workflow_window.h"

namespace workflows {

// The brush width of a stroke, in picture pixels.
inline constexpr int kBrushWidth = 20;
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
    // During a stroke: a line from the last point to (x, y), shifted by the scroll positions, in
    // white (marking) or black (erasing) into the mask; then the view is repainted.
    void PaintBox1MouseMove(int x, int y);
    // Any button: the stroke ends.
    void PaintBox1MouseUp();
    // Paints the picture with its marks in (255, 32, 0) at (-ScrollBar1, -ScrollBar2).
    void PaintBox1Paint(QPainter& painter);
    // ScrollBar1Change / ScrollBar2Change: the view is repainted.
    void ScrollBarChange();
    // Scroll maxima: picture size minus view size (both in screen pixels), at least 0.
    void UpdateRepaintScrollRanges();
    // The view was resized: the ranges follow when a picture (more than 1 pixel high) is there.
    void Panel4Resize();
    // Start: clears the stop request, makes Bar4 the active bar, runs "inp" on the picture with the
    // marks in (0, 255, 0). Success replaces RepaintPicture by the result and clears the marks;
    // failure or stop changes nothing. Errors propagate with picture and marks unchanged. Not part
    // of the busy state: a second Start during a run starts a nested run on the current picture;
    // the outer run, ending last, leaves its result.
    void Button1Click();

    bool markMode() const { return m_markMode; }
    QPoint lastPaintPoint() const { return m_lastPaintPoint; }

  private:
    QPoint scrollOffset() const;
    // The view's device pixel ratio: screen pixels per unit of view coordinates.
    qreal pixelRatio() const;
    // The picture pixel under a point of the view.
    QPoint pictureAt(QPoint viewPoint) const;
    QSize viewSizeInPixels() const;
    void repaintView();

    WorkflowWindow& m_window;
    QImage& m_picture;
    QImage& m_mask;
    RepaintControls m_controls;
    bool m_markMode = false;
    QPoint m_lastPaintPoint{-1, -1};
};

}  // namespace workflows
