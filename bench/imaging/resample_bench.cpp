// The two resampling jobs the application does most, timed for our resampler and for libvips:
// shrinking a 24-megapixel picture by 4 with Mitchell, and enlarging a 1-megapixel picture by 4
// with Lanczos 2. Both sides use every core and return the whole result in memory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "imaging/image.h"

#if NORVALE_BENCH_WITH_VIPS
#include <vips/vips.h>
#endif

namespace {

// A photograph-like picture (smooth gradients plus noise); content does not change the timing,
// but a realistic one keeps both sides honest.
const imaging::Image& picture(int w, int h, bool opaque) {
    static std::vector<std::pair<std::pair<int, int>, imaging::Image>> cache;
    for (auto& [size, image] : cache)
        if (size == std::pair{w, h} && (image.pixels[3] == 255) == opaque) return image;
    imaging::Image image(w, h);
    std::mt19937 rng(42);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = image.at(x, y);
            p[0] = std::uint8_t((x * 255 / w + (rng() & 15)) & 255);
            p[1] = std::uint8_t((y * 255 / h + (rng() & 15)) & 255);
            p[2] = std::uint8_t(((x + y) & 255));
            p[3] = opaque ? 255 : std::uint8_t(128 + (x & 127));
        }
    cache.emplace_back(std::pair{w, h}, std::move(image));
    return cache.back().second;
}

void BM_Norvale_Shrink24MPBy4_Mitchell(benchmark::State& state) {
    const imaging::Image& src = picture(6000, 4000, true);
    for (auto _ : state) {
        imaging::Image out = imaging::resample(src, 1500, 1000, imaging::Filter::Mitchell);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.counters["Mpix_in/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Norvale_Shrink24MPBy4_Mitchell)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Norvale_Shrink24MPBy4_Mitchell_Translucent(benchmark::State& state) {
    const imaging::Image& src = picture(6000, 4000, false);
    for (auto _ : state) {
        imaging::Image out = imaging::resample(src, 1500, 1000, imaging::Filter::Mitchell);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}
BENCHMARK(BM_Norvale_Shrink24MPBy4_Mitchell_Translucent)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_Norvale_Enlarge1MPBy4_Lanczos2(benchmark::State& state) {
    const imaging::Image& src = picture(1000, 1000, true);
    for (auto _ : state) {
        imaging::Image out = imaging::resample(src, 4000, 4000, imaging::Filter::Lanczos2);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.counters["Mpix_out/s"] = benchmark::Counter(16.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Norvale_Enlarge1MPBy4_Lanczos2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

#if NORVALE_BENCH_WITH_VIPS

// Wraps our pixels as a 4-band uchar libvips image, runs `op`, and copies the result out.
template <typename Op>
void runVips(benchmark::State& state, const imaging::Image& src, Op op) {
    for (auto _ : state) {
        VipsImage* in = vips_image_new_from_memory(src.pixels.data(), src.pixels.size(), src.width,
                                                   src.height, 4, VIPS_FORMAT_UCHAR);
        VipsImage* out = nullptr;
        if (!in || op(in, &out)) {
            state.SkipWithError(vips_error_buffer());
            if (in) g_object_unref(in);
            return;
        }
        size_t size = 0;
        void* bytes = vips_image_write_to_memory(out, &size);
        benchmark::DoNotOptimize(bytes);
        g_free(bytes);
        g_object_unref(out);
        g_object_unref(in);
    }
}

void BM_Vips_Shrink24MPBy4_Mitchell(benchmark::State& state) {
    runVips(state, picture(6000, 4000, true), [](VipsImage* in, VipsImage** out) {
        return vips_reduce(in, out, 4.0, 4.0, "kernel", VIPS_KERNEL_MITCHELL, nullptr);
    });
    state.counters["Mpix_in/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Vips_Shrink24MPBy4_Mitchell)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Vips_Enlarge1MPBy4_Lanczos2(benchmark::State& state) {
    runVips(state, picture(1000, 1000, true), [](VipsImage* in, VipsImage** out) {
        return vips_resize(in, out, 4.0, "kernel", VIPS_KERNEL_LANCZOS2, nullptr);
    });
    state.counters["Mpix_out/s"] = benchmark::Counter(16.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Vips_Enlarge1MPBy4_Lanczos2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

#endif

}  // namespace

int main(int argc, char** argv) {
#if NORVALE_BENCH_WITH_VIPS
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);  // every iteration must do the work, not fetch a cached result
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#if NORVALE_BENCH_WITH_VIPS
    vips_shutdown();
#endif
    return 0;
}
