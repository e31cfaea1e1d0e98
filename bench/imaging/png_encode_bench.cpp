// Encoding the engine's results: a 1024x1024 and a 4096x4096 smooth RGBA picture (what the engine
// writes for a 256x256 and a 1024x1024 input at 4x), as the engine writes them (zlib level 1, Sub
// filter) in one stream through libpng and in bands on 2 and 4 threads; also the default settings
// of a saved picture, for scale.
#include <benchmark/benchmark.h>

#include <cmath>

#include "imaging/image.h"

namespace {

imaging::Image smoothPicture(int side) {
    imaging::Image image(side, side);
    for (int y = 0; y < side; ++y) {
        std::uint8_t* row = image.row(y);
        for (int x = 0; x < side; ++x) {
            const double v = 0.5 + 0.25 * std::sin(x * 0.013 + y * 0.007) + 0.25 * std::cos(x * y * 1e-5);
            row[4 * x] = std::uint8_t(255 * v);
            row[4 * x + 1] = std::uint8_t(255 * (1 - v));
            row[4 * x + 2] = std::uint8_t((x ^ y) & 0x3f);
            row[4 * x + 3] = 255;
        }
    }
    return image;
}

void encode(benchmark::State& state, bool engine) {
    const imaging::Image image = smoothPicture(int(state.range(0)));
    imaging::PngOptions options;
    if (engine) {
        options.zlibLevel = 1;
        options.subFilterOnly = true;
        options.threads = int(state.range(1));
    }
    std::size_t bytes = 0;
    for (auto _ : state) bytes = imaging::encodePng(image, options).size();
    state.counters["MB/s"] = benchmark::Counter(double(image.pixels.size()) * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio"] = double(bytes) / double(image.pixels.size());
}

void BM_PngEngineResult(benchmark::State& state) { encode(state, true); }
void BM_PngSavedPicture(benchmark::State& state) { encode(state, false); }

BENCHMARK(BM_PngEngineResult)
    ->ArgsProduct({{1024, 4096}, {1, 2, 4}})
    ->ArgNames({"side", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PngSavedPicture)->Arg(1024)->ArgName("side")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
