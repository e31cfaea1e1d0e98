// The machine's convolution peak as the engine sees it: one large oneDNN 3x3 conv, 64 -> 64
// channels, in oneDNN's blocked layout (channel blocks of 16 with AVX-512, else 8) with its own
// weight layout. Also, in bf16, the
// convs of the GAN-trained photo network's dense blocks (64 to 192 channels in, 32 out), whose
// narrow outputs bound what that network can reach; the direct kernel of the narrow networks. Also
// the executor the engine chooses on each converted model (256 x 256 input, in-process with the
// engine's heap settings, no file I/O) when the models are found in $NORVALE_MODELS (default: the
// build's models folder).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <dnnl.hpp>
#include <filesystem>
#include <random>

#include "cpu/small_conv.h"
#include "models/manifest.h"
#include "qiro/cpu/choose_executor.h"
#include "qiro/environment_options.h"
#include "qiro/heap_setup.h"
#include "qiro/model_loader.h"
#include "qiro/multiply_adds.h"

namespace {

// The channel block of oneDNN's fastest plain-float32 layout on this machine: 16 with AVX-512, else 8.
int blockSize() {
    const int isa = int(dnnl::get_effective_cpu_isa());
    const int avx512 = int(dnnl::cpu_isa::avx512_core);
    return (isa & avx512) == avx512 ? 16 : 8;
}

// `inputType` is the number format of the source and the weights: f32, or bf16 with float32 sums
// and result as the engine runs its large convs on processors with native bf16.
void convPeak(benchmark::State& state, dnnl::memory::data_type inputType, int in = 64, int out = 64) {
    const int size = int(state.range(0));
    const int block = blockSize();
    using dnnl::memory;
    dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    dnnl::stream stream(engine);
    const bool f32 = inputType == memory::data_type::f32;
    const auto blocked = block == 16 ? memory::format_tag::nChw16c : memory::format_tag::nChw8c;
    const memory::desc src({1, in, size, size}, inputType, f32 ? blocked : memory::format_tag::any);
    const memory::desc dst({1, out, size, size}, memory::data_type::f32,
                           f32 ? blocked : memory::format_tag::any);
    const memory::desc weights({out, in, 3, 3}, inputType, memory::format_tag::any);
    const memory::desc bias({out}, memory::data_type::f32, memory::format_tag::a);
    dnnl::convolution_forward::desc desc(dnnl::prop_kind::forward_inference,
                                         dnnl::algorithm::convolution_direct, src, weights, bias, dst, {1, 1},
                                         {1, 1}, {1, 1});
    dnnl::convolution_forward::primitive_desc pd(desc, engine);
    dnnl::convolution_forward conv(pd);
    memory srcMem(pd.src_desc(), engine), dstMem(pd.dst_desc(), engine), weightMem(pd.weights_desc(), engine),
        biasMem(bias, engine);
    // Random values, written in float32 and reordered into whatever format the primitive wants.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    auto fill = [&](memory& target, const memory::dims& dims, memory::format_tag plainTag) {
        memory plain(memory::desc(dims, memory::data_type::f32, plainTag), engine);
        float* p = static_cast<float*>(plain.get_data_handle());
        for (std::size_t i = 0; i < plain.get_desc().get_size() / sizeof(float); ++i) p[i] = value(rng);
        dnnl::reorder(plain, target).execute(stream, plain, target);
        stream.wait();
    };
    fill(srcMem, {1, in, size, size}, memory::format_tag::nchw);
    fill(weightMem, {out, in, 3, 3}, memory::format_tag::oihw);
    fill(biasMem, {out}, memory::format_tag::a);
    for (auto _ : state) {
        conv.execute(stream, {{DNNL_ARG_SRC, srcMem},
                              {DNNL_ARG_WEIGHTS, weightMem},
                              {DNNL_ARG_BIAS, biasMem},
                              {DNNL_ARG_DST, dstMem}});
        stream.wait();
    }
    const double flops = 2.0 * 9 * in * out * double(size) * size;
    state.counters["GFLOP/s"] =
        benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(pd.impl_info_str());
}

void BM_Conv3x3Peak(benchmark::State& state) { convPeak(state, dnnl::memory::data_type::f32); }
void BM_Conv3x3PeakBf16(benchmark::State& state) { convPeak(state, dnnl::memory::data_type::bf16); }
void BM_Conv3x3DenseBf16(benchmark::State& state) {
    convPeak(state, dnnl::memory::data_type::bf16, int(state.range(1)), 32);
}
BENCHMARK(BM_Conv3x3Peak)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Conv3x3PeakBf16)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Conv3x3DenseBf16)
    ->Args({256, 64})
    ->Args({256, 128})
    ->Args({256, 192})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The direct kernel of the narrow networks: a 3x3 conv reading the CReLU of 8 planes (16 channels)
// into 8, as each middle layer of an Anime4K L network, rows spread over the threads.
void BM_SmallConv3x3Crelu(benchmark::State& state) {
    const int size = int(state.range(0));
    constexpr int in = 8;
    constexpr int out = 8;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> weights(out * 2 * in * 9 + out);
    for (float& w : weights) w = value(rng);
    std::vector<qiro::cpu::SmallConvChannel> channels;
    for (const auto sign : {qiro::cpu::ChannelSign::Positive, qiro::cpu::ChannelSign::Negative})
        for (int c = 0; c < in; ++c) channels.push_back({c, sign});
    const qiro::cpu::SmallConvWeights packed =
        qiro::cpu::packSmallConvWeights(weights.data(), 2 * in, out, 3, channels, in);
    const qiro::cpu::PlaneGeometry g{size, size};
    std::vector<float> source(in * g.planeSize()), result(out * g.planeSize());
    for (float& v : source) v = value(rng);
    qiro::cpu::SmallConvRun run;
    run.weights = &packed;
    run.geometry = g;
    for (int c = 0; c < in; ++c) run.inputs.push_back(source.data() + c * g.planeSize());
    for (int c = 0; c < out; ++c) run.outputs.push_back(result.data() + c * g.planeSize());
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int y = 0; y < size; ++y) qiro::cpu::runSmallConvRows(run, y, y + 1);
        benchmark::DoNotOptimize(result.data());
    }
    const double flops = 2.0 * 9 * 2 * in * out * double(size) * size;
    state.counters["GFLOP/s"] =
        benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SmallConv3x3Crelu)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the program's environment asks for, read at start-up as the engine reads it.
qiro::EnvironmentOptions g_environment;

std::string modelsFolder() {
    const char* env = std::getenv("NORVALE_MODELS");
    return env ? env : QIRO_BENCH_MODELS_DIR;
}

void BM_ModelInProcess(benchmark::State& state, const std::string& name) {
    const std::string folder = modelsFolder();
    if (!std::filesystem::exists(folder + "/" + name + ".param")) {
        state.SkipWithError("model not converted");
        return;
    }
    const qiro::Model model = qiro::loadModel(folder, name);
    const qiro::cpu::ChosenExecutor chosen =
        qiro::cpu::chooseCpuExecutor(model, qiro::cpu::preferredConvPrecision(g_environment));
    qiro::Executor& executor = *chosen.executor;
    qiro::Tensor input(3, 256, 256);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> value(0.0f, float(model.range));
    for (float& v : input.data) v = value(rng);
    const double macs = qiro::modelMultiplyAdds(model, 256, 256);
    executor.run(input);  // builds primitives and reorders weights once, as the first tile does
    for (auto _ : state) benchmark::DoNotOptimize(executor.run(input));
    const double pixels = 256.0 * 256.0;
    state.counters["MP/s"] = benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["GFLOP/s"] =
        benchmark::Counter(2.0 * macs * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

const int registered = [] {
    // The networks: every model converted from a recipe.
    for (const manifest::Model& shipped : manifest::kModels)
        if (shipped.converted)
            benchmark::RegisterBenchmark(("BM_Model/" + std::string(shipped.name)).c_str(), BM_ModelInProcess,
                                         std::string(shipped.name))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2.0);
    return 0;
}();

}  // namespace

int main(int argc, char** argv) {
    g_environment = qiro::readEnvironmentOptions();
    // The engine's own heap: freed tensors are reused, not faulted in again.
    qiro::prepareHeap(argv, g_environment.glibcTunables);
    qiro::applyCpuLevelCap(g_environment);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
