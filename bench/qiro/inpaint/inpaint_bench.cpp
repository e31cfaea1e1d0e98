// Time of the fill on a 2-megapixel picture with about 3 % of it marked, and how it grows with the
// marked fraction and with the picture size at a fixed amount of marks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>

#include "bench_strokes.h"
#include "qiro/inpaint/inpaint.h"

namespace {

using qiro::inpaint::InpaintParams;

// A photo-like picture: smooth shading, a few straight edges and fine grain.
imaging::Image makeScene(int width, int height) {
    imaging::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double shade = 60 + 40 * std::sin(x * 0.011) + 30 * std::cos(y * 0.017);
            const bool band = (x / 97 + y / 131) % 3 == 0;
            const int grain = int((std::uint32_t(x * 73856093u ^ y * 19349663u) >> 7) % 17) - 8;
            std::uint8_t* p = image.at(x, y);
            p[0] = std::uint8_t(std::clamp(shade + (band ? 90 : 0) + grain, 0.0, 255.0));
            p[1] = std::uint8_t(std::clamp(shade * 1.3 + grain, 0.0, 255.0));
            p[2] = std::uint8_t(std::clamp(200 - shade + (band ? -60 : 0) + grain, 0.0, 255.0));
            p[3] = 255;
        }
    }
    return image;
}

void runFill(benchmark::State& state, int width, int height, double fraction) {
    imaging::Image picture = makeScene(width, height);
    qiro::inpaint::bench::markScatteredStrokes(picture, fraction);
    const std::size_t holes = qiro::inpaint::countKeyPixels(picture);
    // Process CPU time over every thread: the wall time alone says little on a shared machine.
    const std::clock_t cpuStart = std::clock();
    for (auto _ : state) {
        imaging::Image result = qiro::inpaint::inpaint(picture, InpaintParams{});
        benchmark::DoNotOptimize(result.pixels.data());
    }
    state.counters["cpu_s_all_threads"] = double(std::clock() - cpuStart) / CLOCKS_PER_SEC /
                                          double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["megapixels"] = double(width) * height / 1e6;
    state.counters["marked_pct"] = 100.0 * double(holes) / (double(width) * height);
    state.counters["hole_px_per_s"] =
        benchmark::Counter(double(holes), benchmark::Counter::kIsIterationInvariantRate);
}

// 1632 x 1232 = 2.01 megapixels.
void BM_Fill2MP(benchmark::State& state) { runFill(state, 1632, 1232, double(state.range(0)) / 100.0); }
BENCHMARK(BM_Fill2MP)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same 60,000 marked pixels in pictures of growing size: time should follow the marks.
void BM_FillFixedMarks(benchmark::State& state) {
    const int side = int(state.range(0));
    runFill(state, side, side, 60000.0 / (double(side) * side));
}
BENCHMARK(BM_FillFixedMarks)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
