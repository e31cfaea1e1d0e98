// How long the preview takes for what the user does: a divider redraw (ShowImage), the rebuild of
// the before view after a resize (BuildBeforeView from the screen-sized PreviewSource), and opening
// a 2000 x 1500 PNG (decode, resample to the screen, fit, build). Run off screen:
//   QT_QPA_PLATFORM=offscreen build/bench/preview_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "imaging/image.h"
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
    for (auto _ : state) window.ShowImage();
    state.counters["preview_px"] =
        double(window.preview()->previewBitmap().width()) * window.preview()->previewBitmap().height();
}
BENCHMARK(BM_ShowImage)->Unit(benchmark::kMicrosecond);

void BM_BuildBeforeView(benchmark::State& state) {
    ui::TForm1& window = *fixture().window;
    for (auto _ : state) window.preview()->BuildBeforeView();
}
BENCHMARK(BM_BuildBeforeView)->Unit(benchmark::kMillisecond);

void BM_BuildAfterView(benchmark::State& state) {
    ui::TForm1& window = *fixture().window;
    for (auto _ : state) window.preview()->BuildAfterView();
}
BENCHMARK(BM_BuildAfterView)->Unit(benchmark::kMillisecond);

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
