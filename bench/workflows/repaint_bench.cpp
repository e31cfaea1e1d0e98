// What one pointer movement on the repaint page costs: a 20-pixel stroke into the mask, then the
// view's rebuild (ApplyMask over the picture up to the visible area's bottom-right corner); and
// what the undo history costs on a 4000 x 3000 picture: recording a stroke (keeping the area it
// reaches, finding its changed rectangle) and a repaint run that changed a region, with the bytes
// kept.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "workflows/repaint_editor.h"
#include "workflows/repaint_history.h"
#include "workflows/repaint_run.h"

namespace {

QImage picture(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
    return image;
}

// ApplyMask at the size of a full view: width x height, a quarter of the mask marked.
void BM_ApplyMask(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const QImage source = picture(width, height);
    QImage mask(width, height, QImage::Format_ARGB32);
    mask.fill(Qt::black);
    {
        QPainter painter(&mask);
        painter.fillRect(0, 0, width / 2, height / 2, Qt::white);
    }
    QImage target(width, height, QImage::Format_RGB888);
    for (auto _ : state) {
        workflows::ApplyMask(target, source, mask, workflows::kScreenMarkColour);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(width) * height);
    state.counters["Mpx/s"] =
        benchmark::Counter(double(width) * height, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ApplyMask)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);

// One brush segment of 20 pixels' width drawn into a full-HD mask, as a mouse movement does.
void BM_BrushSegment(benchmark::State& state) {
    QImage mask(1920, 1080, QImage::Format_ARGB32);
    mask.fill(Qt::black);
    int x = 0;
    for (auto _ : state) {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setPen(QPen(Qt::white, workflows::kBrushWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(x % 1900, 500, x % 1900 + 12, 505);
        x += 7;
    }
}
BENCHMARK(BM_BrushSegment)->Unit(benchmark::kMicrosecond);

// A 300-pixel stroke of 20 pixels' width on a 4000 x 3000 mask, as the editor records it: the
// area the stroke reaches is kept before it is painted, the change becomes one step, then undone.
void BM_RecordAndUndoStroke(benchmark::State& state) {
    QImage pictureImage = picture(4000, 3000);
    QImage mask(4000, 3000, QImage::Format_ARGB32);
    mask.fill(Qt::black);
    workflows::RepaintHistory history;
    const QRect area(1716, 1416, 468, 218);  // the stroke's reach and the editor's margin
    for (auto _ : state) {
        const QImage before = mask.copy(area);
        {
            QPainter painter(&mask);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.setPen(
                QPen(Qt::white, workflows::kBrushWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawLine(1800, 1500, 2100, 1550);
        }
        history.recordMask(area, before, mask);
        history.undo(pictureImage, mask);
    }
    // The one step, undone, is still held for redo.
    state.counters["step_bytes"] = double(history.bytes());
}
BENCHMARK(BM_RecordAndUndoStroke)->Unit(benchmark::kMillisecond);

// A repaint run that changed a 600 x 400 region of a 4000 x 3000 picture and cleared its marks:
// the whole picture and mask are compared to find the rectangle.
void BM_RecordRepaintRun(benchmark::State& state) {
    const QImage before = picture(4000, 3000);
    QImage after = before.copy();
    QPainter(&after).fillRect(QRect(1000, 1000, 600, 400), QColor(10, 20, 30));
    QImage marks(4000, 3000, QImage::Format_ARGB32);
    marks.fill(Qt::black);
    QPainter(&marks).fillRect(QRect(1050, 1050, 500, 300), Qt::white);
    QImage cleared(4000, 3000, QImage::Format_ARGB32);
    cleared.fill(Qt::black);
    qint64 bytes = 0;
    for (auto _ : state) {
        workflows::RepaintHistory history;
        history.record(before, marks, after, cleared);
        bytes = history.bytes();
    }
    state.counters["step_bytes"] = double(bytes);
}
BENCHMARK(BM_RecordRepaintRun)->Unit(benchmark::kMillisecond);

}  // namespace
