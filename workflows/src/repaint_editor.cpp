#include "workflows/repaint_editor.h"

#include <QPen>
#include <algorithm>

#include "workflows/bitmaps.h"
#include "workflows/repaint_run.h"

namespace workflows {

RepaintEditor::RepaintEditor(WorkflowWindow& window, QImage& repaintPicture, QImage& repaintMask,
                             RepaintControls controls)
    : m_window(window), m_picture(repaintPicture), m_mask(repaintMask), m_controls(controls) {}

QPoint RepaintEditor::scrollOffset() const {
    return {m_controls.hScroll ? m_controls.hScroll->value() : 0,
            m_controls.vScroll ? m_controls.vScroll->value() : 0};
}

qreal RepaintEditor::pixelRatio() const {
    return m_controls.paintBox ? m_controls.paintBox->devicePixelRatioF() : 1.0;
}

QPoint RepaintEditor::pictureAt(QPoint viewPoint) const {
    return (QPointF(viewPoint) * pixelRatio()).toPoint() + scrollOffset();
}

QSize RepaintEditor::viewSizeInPixels() const {
    if (!m_controls.paintBox) return {};
    return (QSizeF(m_controls.paintBox->size()) * pixelRatio()).toSize();
}

void RepaintEditor::repaintView() {
    if (m_controls.paintBox) m_controls.paintBox->update();
}

void RepaintEditor::PaintBox1MouseDown(Qt::MouseButton button, int x, int y) {
    if (button == Qt::LeftButton)
        m_markMode = true;
    else if (button == Qt::RightButton)
        m_markMode = false;
    else
        return;
    m_lastPaintPoint = QPoint(x, y);
}

void RepaintEditor::PaintBox1MouseMove(int x, int y) {
    if (m_lastPaintPoint.x() < 0) return;
    if (!m_mask.isNull()) {
        QPainter painter(&m_mask);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Flat colour: the mask pixel is replaced, never blended with what was there.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setPen(QPen(m_markMode ? Qt::white : Qt::black, kBrushWidth, Qt::SolidLine, Qt::RoundCap,
                            Qt::RoundJoin));
        painter.drawLine(pictureAt(m_lastPaintPoint), pictureAt(QPoint(x, y)));
    }
    m_lastPaintPoint = QPoint(x, y);
    repaintView();
}

void RepaintEditor::PaintBox1MouseUp() { m_lastPaintPoint = QPoint(-1, -1); }

void RepaintEditor::PaintBox1Paint(QPainter& painter) {
    if (m_picture.isNull() || m_picture.width() < kMinimumDrawnWidth || !m_controls.paintBox) return;
    const QPoint offset = scrollOffset();
    const QSize view = viewSizeInPixels();
    // Only the part from the picture's top-left corner to the visible area's bottom-right corner.
    QImage visible(std::min(m_picture.width(), view.width() + offset.x()),
                   std::min(m_picture.height(), view.height() + offset.y()), QImage::Format_RGB888);
    if (visible.isNull()) return;
    ApplyMask(visible, m_picture, m_mask, kScreenMarkColour);
    // One picture pixel per screen pixel, also on a screen that scales the view (a device pixel
    // ratio of 2 puts two screen pixels into each of the view's units).
    const qreal ratio = pixelRatio();
    visible.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(-offset.x() / ratio, -offset.y() / ratio), visible);
}

void RepaintEditor::ScrollBarChange() { repaintView(); }

void RepaintEditor::UpdateRepaintScrollRanges() {
    if (!m_controls.paintBox) return;
    // QScrollBar brings a position beyond the new maximum down to it.
    const QSize view = viewSizeInPixels();
    if (m_controls.hScroll) m_controls.hScroll->setMaximum(std::max(0, m_picture.width() - view.width()));
    if (m_controls.vScroll) m_controls.vScroll->setMaximum(std::max(0, m_picture.height() - view.height()));
}

void RepaintEditor::Panel4Resize() {
    if (m_picture.height() > 1) UpdateRepaintScrollRanges();
}

void RepaintEditor::Button1Click() {
    m_window.setStopRequest(false);
    m_window.setActiveProgressBar(m_controls.bar);
    std::optional<imaging::Image> result;
    {
        QImage input(std::max(1, m_picture.width()), std::max(1, m_picture.height()), QImage::Format_RGB888);
        ApplyMask(input, m_picture, m_mask, kEngineKeyColour);
        result = RunRepaint(m_window.engineHost(), input);
    }
    if (!result) return;
    m_picture = BitmapFromImage(*result);
    result.reset();
    m_mask = QImage(m_picture.size(), QImage::Format_ARGB32);
    m_mask.fill(Qt::black);
    repaintView();
}

}  // namespace workflows
