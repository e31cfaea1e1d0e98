// How long the preview takes for what the user does: a divider redraw (ShowImage), the rebuild of
// the before view after a resize (BuildBeforeView from the screen-sized PreviewSource), opening
// a 2000 x 1500 PNG (decode, resample to the screen, fit, build), and a redraw of the zoomed
// preview of the 4000 x 3000 result at fit, 100 % and 800 % (composing and painting the panel,
// which must stay under the divider's 40 ms throttle), with the one-off cost of enlarging the
// opened picture for the first zoomed redraw after a result. Run off screen:
//   QT_QPA_PLATFORM=offscreen build/bench/preview_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "imaging/image.h"
#include "ui/compare_preview.h"
#include "ui/form1.h"

namespace {

imaging::Image gradient(int width, int height) {
    imaging::Image picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture.at(x, y);
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t(x + y), p[3] = 255;
        }
    return picture;
}

struct Fixture {
    QTemporaryDir folder;
    QString picture;
    std::unique_ptr<ui::TForm1> window;

    Fixture() {
        picture = folder.filePath(QStringLiteral("bench.png"));
        imaging::writePng(gradient(2000, 1500), QFile::encodeName(picture).toStdString());
        window = std::make_unique<ui::TForm1>(QStringList{}, ui::StartupEnvironment{});
        window->show();
        QCoreApplication::processEvents();
        window->LoadImage(picture);
        window->ShowResult(gradient(4000, 3000));
    }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void BM_ShowImage(benchmark::State& state) {
    ui::TForm1& window = *fixture().window;
    ui::ComparePreview* preview = window.upscalePage()->preview;
    for (auto _ : state) preview->ShowImage();
    state.counters["preview_px"] =
        double(preview->previewBitmap().width()) * preview->previewBitmap().height();
}
BENCHMARK(BM_ShowImage)->Unit(benchmark::kMicrosecond);

void BM_BuildBeforeView(benchmark::State& state) {
    ui::TForm1& window = *fixture().window;
    for (auto _ : state) window.upscalePage()->preview->BuildBeforeView();
}
BENCHMARK(BM_BuildBeforeView)->Unit(benchmark::kMillisecond);

void BM_BuildAfterView(benchmark::State& state) {
    ui::TForm1& window = *fixture().window;
    for (auto _ : state) window.upscalePage()->preview->BuildAfterView();
}
BENCHMARK(BM_BuildAfterView)->Unit(benchmark::kMillisecond);

// Arguments: the zoom in percent (0 = fit) and the window's width (its height follows 16:10).
void BM_ZoomedRedraw(benchmark::State& state) {
    ui::TForm1& window = *fixture().window;
    ui::ComparePreview* preview = window.upscalePage()->preview;
    window.resize(int(state.range(1)), int(state.range(1)) * 10 / 16);
    QCoreApplication::processEvents();
    preview->zoomToFit();
    if (state.range(0) > 0) {
        const QPointF middle(preview->width() / 2.0, preview->height() / 2.0);
        while (preview->zoom().percent() < state.range(0)) preview->zoomIn(middle);
    }
    for (auto _ : state) {
        // What a divider move costs: compose, then paint the panel.
        preview->ShowImage();
        preview->pictureControl()->repaint();
    }
    state.counters["panel_px"] = double(preview->width()) * preview->height();
    state.counters["percent"] = preview->zoom().percent();
    preview->zoomToFit();
}
BENCHMARK(BM_ZoomedRedraw)
    ->ArgsProduct({{0, 100, 800}, {753, 1920}})
    ->ArgNames({"percent", "window"})
    ->Unit(benchmark::kMillisecond);

void BM_FirstZoomedRedrawAfterAResult(benchmark::State& state) {
    ui::TForm1& window = *fixture().window;
    ui::ComparePreview* preview = window.upscalePage()->preview;
    const imaging::Image result = gradient(4000, 3000);
    for (auto _ : state) {
        state.PauseTiming();
        preview->zoomToFit();
        window.ShowResult(result);
        state.ResumeTiming();
        preview->zoomToActualSize();  // enlarges the opened picture to the result's size once
    }
    preview->zoomToFit();
}
BENCHMARK(BM_FirstZoomedRedrawAfterAResult)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadImage2000x1500(benchmark::State& state) {
    Fixture& shared = fixture();
    for (auto _ : state) shared.window->LoadImage(shared.picture);
}
BENCHMARK(BM_LoadImage2000x1500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
