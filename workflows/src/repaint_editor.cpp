#include "workflows/repaint_editor.h"

#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "workflows/bitmaps.h"
#include "workflows/repaint_run.h"

namespace workflows {

int nextBrushWidth(int width, int direction) {
    static constexpr int kSeries[] = {1,  2,  3,  4,  5,   6,   8,   10,  12,  15,  20,  25, 30,
                                      40, 50, 60, 80, 100, 120, 150, 200, 250, 300, 400, 500};
    width = std::clamp(width, kMinimumBrushWidth, kMaximumBrushWidth);
    if (direction > 0) {
        for (int step : kSeries)
            if (step > width) return step;
        return kMaximumBrushWidth;
    }
    if (direction < 0) {
        for (auto step = std::rbegin(kSeries); step != std::rend(kSeries); ++step)
            if (*step < width) return *step;
        return kMinimumBrushWidth;
    }
    return width;
}

RepaintEditor::RepaintEditor(WorkflowWindow& window, QImage& repaintPicture, QImage& repaintMask,
                             RepaintControls controls)
    : m_window(window), m_picture(repaintPicture), m_mask(repaintMask), m_controls(controls) {
    // The view opens at one picture pixel per screen pixel, its top-left corner at the picture's.
    m_zoom.zoomTo(1.0, QPointF());
    ownPicture();
}

void RepaintEditor::noticeNewPicture() {
    if (m_picture.cacheKey() != m_pictureKey) PictureOpened();
}

qreal RepaintEditor::pixelRatio() const {
    return m_controls.paintBox ? m_controls.paintBox->devicePixelRatioF() : 1.0;
}

void RepaintEditor::syncZoom() {
    noticeNewPicture();
    m_zoom.setPictureSize(m_picture.size());
    m_zoom.setViewSize(viewSizeInPixels());
    if (m_showingZoom) return;
    // The scroll bars count whole picture pixels; the zoom keeps fractions of one, so that
    // zooming around the pointer does not creep. A scroll position that no longer matches the
    // zoom's was set by the user (or a test) and wins.
    const QPoint scroll(m_controls.hScroll ? m_controls.hScroll->value() : 0,
                        m_controls.vScroll ? m_controls.vScroll->value() : 0);
    const QPointF origin = m_zoom.origin();
    if (QPoint(int(std::lround(origin.x())), int(std::lround(origin.y()))) != scroll)
        m_zoom.setOrigin(scroll);
}

const ZoomView& RepaintEditor::zoom() {
    syncZoom();
    return m_zoom;
}

void RepaintEditor::showZoom() {
    if (!m_controls.paintBox) return;
    m_showingZoom = true;
    const QPointF furthest = m_zoom.maximumOrigin();
    const QPointF origin = m_zoom.origin();
    // QScrollBar brings a position beyond the new maximum down to it. The last, partly shown
    // picture pixel needs one more position when the view holds a fraction of a pixel.
    if (m_controls.hScroll) {
        m_controls.hScroll->setMaximum(int(std::ceil(furthest.x() - 1e-9)));
        m_controls.hScroll->setValue(int(std::lround(origin.x())));
    }
    if (m_controls.vScroll) {
        m_controls.vScroll->setMaximum(int(std::ceil(furthest.y() - 1e-9)));
        m_controls.vScroll->setValue(int(std::lround(origin.y())));
    }
    m_showingZoom = false;
}

QPoint RepaintEditor::pictureAt(QPoint viewPoint) {
    syncZoom();
    // The picture pixel under the centre of the screen pixel the pointer is on.
    const QPointF at = m_zoom.toPicture(QPointF(viewPoint) * pixelRatio() + QPointF(0.5, 0.5));
    return {int(std::floor(at.x())), int(std::floor(at.y()))};
}

QSize RepaintEditor::viewSizeInPixels() const {
    if (!m_controls.paintBox) return {};
    return (QSizeF(m_controls.paintBox->size()) * pixelRatio()).toSize();
}

void RepaintEditor::repaintView() {
    if (m_controls.paintBox) m_controls.paintBox->update();
}

void RepaintEditor::historyChanged() {
    if (m_historyChanged) m_historyChanged();
}

void RepaintEditor::PaintBox1MouseDown(Qt::MouseButton button, int x, int y) {
    if (button == Qt::LeftButton)
        m_markMode = true;
    else if (button == Qt::RightButton)
        m_markMode = false;
    else
        return;
    noticeNewPicture();
    finishStroke();
    m_stroking = true;
    m_strokeBefore = QImage();
    m_strokeArea = QRect();
    m_lastPaintPoint = QPoint(x, y);
}

void RepaintEditor::PaintBox1MouseMove(int x, int y) {
    m_hover = QPoint(x, y);
    if (m_lastPaintPoint.x() < 0) {
        repaintView();  // the brush circle follows the pointer
        return;
    }
    if (!m_mask.isNull()) {
        const QPoint from = pictureAt(m_lastPaintPoint);
        const QPoint to = pictureAt(QPoint(x, y));
        // Everything the line can touch, with a pixel to spare for the pen's rounding, is kept as
        // it was before the stroke first reaches it.
        const int reach = m_brushWidth / 2 + 2;
        keepStrokeArea(QRect(from, to).normalized().adjusted(-reach, -reach, reach, reach));
        QPainter painter(&m_mask);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Flat colour: the mask pixel is replaced, never blended with what was there.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setPen(QPen(m_markMode ? Qt::white : Qt::black, m_brushWidth, Qt::SolidLine, Qt::RoundCap,
                            Qt::RoundJoin));
        painter.drawLine(from, to);
    }
    m_lastPaintPoint = QPoint(x, y);
    repaintView();
}

void RepaintEditor::PaintBox1MouseUp() {
    m_lastPaintPoint = QPoint(-1, -1);
    finishStroke();
}

void RepaintEditor::finishStroke() {
    if (!m_stroking) return;
    m_stroking = false;
    if (!m_strokeArea.isEmpty() && m_mask.rect().contains(m_strokeArea))
        m_history.recordMask(m_strokeArea, m_strokeBefore, m_mask);
    m_strokeBefore = QImage();
    m_strokeArea = QRect();
    historyChanged();
}

void RepaintEditor::keepStrokeArea(QRect needed) {
    needed &= m_mask.rect();
    if (needed.isEmpty() || m_strokeArea.contains(needed)) return;
    // Grown with room to spare, so a long stroke copies its area a few times, not once a segment;
    // never the whole mask for a short stroke on a large picture.
    QRect grown = m_strokeArea.isEmpty() ? needed : m_strokeArea.united(needed);
    const int margin = std::max(64, std::max(grown.width(), grown.height()) / 2);
    grown = grown.adjusted(-margin, -margin, margin, margin) & m_mask.rect();
    // Outside the old area the mask is still as it was: the stroke paints only where it was kept.
    QImage before = m_mask.copy(grown);
    if (!m_strokeArea.isEmpty()) {
        const QPoint offset = m_strokeArea.topLeft() - grown.topLeft();
        const int bytesPerPixel = before.depth() / 8;
        const std::size_t length = std::size_t(m_strokeArea.width()) * bytesPerPixel;
        for (int y = 0; y < m_strokeArea.height(); ++y)
            std::memcpy(before.scanLine(offset.y() + y) + std::size_t(offset.x()) * bytesPerPixel,
                        m_strokeBefore.constScanLine(y), length);
    }
    m_strokeArea = grown;
    m_strokeBefore = before;
}

namespace {

// The pixels of a 32-bit `source` that the view's tables pick, for the view columns and rows
// [first, last); pixels outside `source` come out black.
QImage sampled(const QImage& source, const std::vector<int>& columns, const std::vector<int>& rows,
               QRect area) {
    QImage out(area.size(), source.format());
    out.fill(0xFF000000u);
    for (int y = 0; y < area.height(); ++y) {
        const int row = rows[std::size_t(area.top() + y)];
        if (row < 0 || row >= source.height()) continue;
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(row));
        auto* target = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < area.width(); ++x) {
            const int column = columns[std::size_t(area.left() + x)];
            if (column >= 0 && column < source.width()) target[x] = in[column];
        }
    }
    return out;
}

// The first and one past the last index holding a picture position, or an empty range.
std::pair<int, int> shownRange(const std::vector<int>& table) {
    int first = 0;
    while (first < int(table.size()) && table[std::size_t(first)] < 0) ++first;
    int last = int(table.size());
    while (last > first && table[std::size_t(last - 1)] < 0) --last;
    return {first, last};
}

}  // namespace

void RepaintEditor::PaintBox1Paint(QPainter& painter) {
    if (m_picture.isNull() || m_picture.width() < kMinimumDrawnWidth || !m_controls.paintBox) return;
    syncZoom();
    const std::vector<int> columns = m_zoom.columnSources();
    const std::vector<int> rows = m_zoom.rowSources();
    const auto [left, right] = shownRange(columns);
    const auto [top, bottom] = shownRange(rows);
    const QRect area(left, top, right - left, bottom - top);
    if (area.isEmpty()) return;
    // Only the screen pixels that show the picture, each taking its picture pixel: the cost
    // follows the view's size, not the picture's, at every zoom.
    const QImage picture =
        m_picture.depth() == 32 ? m_picture : m_picture.convertToFormat(QImage::Format_ARGB32);
    const QImage mask = m_mask.depth() == 32 ? m_mask : m_mask.convertToFormat(QImage::Format_ARGB32);
    QImage visible(area.size(), QImage::Format_RGB888);
    ApplyMask(visible, sampled(picture, columns, rows, area), sampled(mask, columns, rows, area),
              kScreenMarkColour);
    // Screen pixels, also on a screen that scales the view (a device pixel ratio of 2 puts two
    // screen pixels into each of the view's units).
    const qreal ratio = pixelRatio();
    visible.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(area.left() / ratio, area.top() / ratio), visible);

    if (m_pointerInside && m_hover.x() >= 0 && m_controls.paintBox->rect().contains(m_hover)) {
        // The brush's outline at its size on screen, dark inside light so it shows on any picture.
        const qreal radius = m_brushWidth * m_zoom.scale() / ratio / 2.0;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, 1.0));
        painter.drawEllipse(QPointF(m_hover), radius + 1.0, radius + 1.0);
        painter.setPen(QPen(Qt::black, 1.0));
        painter.drawEllipse(QPointF(m_hover), radius, radius);
        painter.restore();
    }
}

void RepaintEditor::ScrollBarChange() { repaintView(); }

void RepaintEditor::UpdateRepaintScrollRanges() {
    if (!m_controls.paintBox) return;
    syncZoom();
    showZoom();
}

void RepaintEditor::Panel4Resize() {
    if (m_picture.height() > 1) UpdateRepaintScrollRanges();
}

void RepaintEditor::PictureOpened() {
    ownPicture();
    m_stroking = false;
    m_strokeBefore = QImage();
    m_strokeArea = QRect();
    m_history.clear();
    m_zoom = ZoomView(ZoomView::Anchor::TopLeft);
    m_zoom.zoomTo(1.0, QPointF());
    UpdateRepaintScrollRanges();
    historyChanged();
    if (m_zoomChanged) m_zoomChanged();
    repaintView();
}

void RepaintEditor::setBrushWidth(int width) {
    m_brushWidth = std::clamp(width, kMinimumBrushWidth, kMaximumBrushWidth);
    repaintView();
}

bool RepaintEditor::undo() { return stepHistory(&RepaintHistory::undo); }

bool RepaintEditor::redo() { return stepHistory(&RepaintHistory::redo); }

bool RepaintEditor::stepHistory(bool (RepaintHistory::*step)(QImage&, QImage&)) {
    noticeNewPicture();
    finishStroke();
    const QSize size = m_picture.size();
    const bool stepped = (m_history.*step)(m_picture, m_mask);
    ownPicture();
    if (m_picture.size() != size) UpdateRepaintScrollRanges();
    historyChanged();
    repaintView();
    return stepped;
}

void RepaintEditor::clearMarks() {
    noticeNewPicture();
    finishStroke();
    if (m_mask.isNull()) return;
    const QImage before = m_mask;
    m_mask = QImage(before.size(), QImage::Format_ARGB32);
    m_mask.fill(Qt::black);
    if (before.format() == m_mask.format()) m_history.record(m_picture, before, m_picture, m_mask);
    historyChanged();
    repaintView();
}

void RepaintEditor::changeZoom(const std::function<void(ZoomView&)>& change) {
    syncZoom();
    change(m_zoom);
    showZoom();
    if (m_zoomChanged) m_zoomChanged();
    repaintView();
}

void RepaintEditor::zoomIn(QPointF viewPoint) {
    changeZoom([&](ZoomView& zoom) { zoom.zoomIn(viewPoint * pixelRatio()); });
}

void RepaintEditor::zoomOut(QPointF viewPoint) {
    changeZoom([&](ZoomView& zoom) { zoom.zoomOut(viewPoint * pixelRatio()); });
}

void RepaintEditor::zoomToFit() {
    changeZoom([](ZoomView& zoom) { zoom.fit(); });
}

void RepaintEditor::zoomToActualSize() {
    const QSize view = viewSizeInPixels();
    changeZoom([&](ZoomView& zoom) { zoom.zoomTo(1.0, QPointF(view.width() / 2.0, view.height() / 2.0)); });
}

void RepaintEditor::panBy(QPointF viewDelta) {
    syncZoom();
    m_zoom.panBy(viewDelta * pixelRatio());
    showZoom();
    repaintView();
}

void RepaintEditor::pointerEntered() { m_pointerInside = true; }

void RepaintEditor::pointerLeft() {
    m_pointerInside = false;
    m_hover = QPoint(-1, -1);
    repaintView();
}

void RepaintEditor::Button1Click() {
    // The engine would be started on a blank pixel and answer with a result nobody asked for.
    if (m_window.document().noImage) {
        m_window.showOpenAPictureFirst();
        return;
    }
    noticeNewPicture();
    m_window.setStopRequest(false);
    m_window.setActiveProgressBar(m_controls.bar);
    const std::uint64_t pictureAtStart = m_window.document().pictureNumber;
    const QString sourceAtStart = m_window.document().sourceFile;
    std::optional<imaging::Image> result;
    {
        QImage input(std::max(1, m_picture.width()), std::max(1, m_picture.height()), QImage::Format_RGB888);
        ApplyMask(input, m_picture, m_mask, kEngineKeyColour);
        result = RunRepaint(m_window.engineHost(), input);
    }
    if (!result) return;
    if (m_window.document().pictureNumber != pictureAtStart) {
        // The repaint is of the picture opened before: laid over the one opened since, it would
        // pass for that picture's own.
        m_window.showRepaintDroppedFor(sourceAtStart);
        return;
    }
    noticeNewPicture();
    // A stroke still held goes on after the run as a new step of its own.
    const bool stillStroking = m_stroking;
    finishStroke();
    const QImage pictureBefore = m_picture;
    const QImage maskBefore = m_mask;
    m_picture = BitmapFromImage(*result);
    result.reset();
    m_mask = QImage(m_picture.size(), QImage::Format_ARGB32);
    m_mask.fill(Qt::black);
    m_history.record(pictureBefore, maskBefore, m_picture, m_mask);
    ownPicture();
    m_stroking = stillStroking;
    if (m_picture.size() != pictureBefore.size()) UpdateRepaintScrollRanges();
    historyChanged();
    repaintView();
}

}  // namespace workflows
