// The small-channel executor (direct kernels on edge-bordered planes, CReLU and concat read in
// place, 1x1 convs over concats split by storage, enlargements computed inside their add) beyond
// the op table it shares with the other executors (op_cases.h, run by
// ops_fast_vs_reference_test.cpp): what it refuses, its memory, and its kernels at each width.
#include "qiro/cpu/small_channel_executor.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "cpu/small_conv.h"
#include "qiro/cpu/choose_executor.h"
#include "qiro/executor.h"
#include "qiro/model_loader.h"
#include "test_models.h"

namespace qiro {
namespace {

using testing::TestModel;

using testing::anime4kPass;

TEST(SmallChannelExecutor, TakesOnlyNarrowGraphsOfItsOps) {
    struct Refused {
        const char* why;
        std::function<TestModel()> build;
    };
    const std::vector<Refused> refused = {
        {"a 3x3 with zero padding",
         [] {
             TestModel m;
             m.setOutput(m.conv(m.input(), 3, 3, 3, "zero"));
             return m;
         }},
        {"17 outputs",
         [] {
             TestModel m;
             m.setOutput(m.conv(m.conv(m.input(), 3, 3, 17, "edge"), 1, 17, 3, "edge"));
             return m;
         }},
        {"a 3x3 of 32 inputs",
         [] {
             TestModel m;
             m.setOutput(m.conv(m.conv(m.input(), 1, 3, 32, "edge"), 3, 32, 3, "edge"));
             return m;
         }},
        {"a CReLU of a CReLU",
         [] {
             TestModel m;
             const std::string twice = m.op("crelu", {m.op("crelu", {m.conv(m.input(), 3, 3, 2, "edge")})});
             m.setOutput(m.conv(twice, 3, 8, 3, "edge"));
             return m;
         }},
        {"an op it has no kernel for",
         [] {
             TestModel m;
             m.setOutput(m.weighted("prelu", m.conv(m.input(), 3, 3, 3, "edge"), "channels=3", 3, 1));
             return m;
         }},
        {"no conv at all",
         [] {
             TestModel m(2);
             m.setOutput(m.op("bilinear2x", {m.input()}));
             return m;
         }},
    };
    for (const Refused& r : refused)
        EXPECT_FALSE(cpu::smallChannelExecutorSupports(testing::loadTestModel(r.build()))) << r.why;
    const Model anime4k = testing::loadTestModel(testing::anime4kShapedModel());
    EXPECT_EQ(cpu::chooseCpuExecutor(anime4k, cpu::ConvPrecision::Float32).executor->describe(),
              "small-channel kernels");
    // The wide test network goes to oneDNN.
    EXPECT_NE(
        cpu::chooseCpuExecutor(testing::loadTestModel(testing::deepTestModel()), cpu::ConvPrecision::Float32)
            .executor->describe(),
        "small-channel kernels");
}

TEST(SmallChannelExecutor, ConcatReadByA1x1DoesNotKeepEveryPartAlive) {
    // Seven 8-channel convs in a row, all concatenated (through CReLUs) into a 1x1: split by
    // storage, the 1x1 adds each part as soon as it is written, so at most two parts, the sums
    // and the picture live at once, instead of all seven.
    TestModel m(2);
    m.setOutput(anime4kPass(m, m.input(), 6));
    const Model model = testing::loadTestModel(m);
    cpu::SmallChannelExecutor executor(model);
    const std::size_t plane = std::size_t(64 + 2) * (64 + 2) * sizeof(float);
    EXPECT_LT(executor.peakBytes(64, 64), (3 + 2 * 8 + 12) * plane * 3 / 2);
    EXPECT_GT(executor.peakBytes(64, 64), (2 * 8 + 12) * plane);
}

// The kernel for this processor and the portable one compute the same sums in the same order, only
// in vectors of other widths (and with or without fused multiply-add).
TEST(SmallConvKernel, WidestAndPortableKernelsAgree) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (const int kernel : {1, 3}) {
        const int planes = 7;
        const int cout = 12;
        std::vector<cpu::SmallConvChannel> channels;
        for (int c = 0; c < planes; ++c) channels.push_back({c, cpu::ChannelSign::Positive});
        for (int c = 0; c < planes; ++c) channels.push_back({c, cpu::ChannelSign::Negative});
        std::vector<float> weights(std::size_t(cout) * 2 * planes * kernel * kernel + cout);
        for (float& w : weights) w = value(rng);
        const cpu::SmallConvWeights packed =
            cpu::packSmallConvWeights(weights.data(), 2 * planes, cout, kernel, channels, planes);
        const cpu::PlaneGeometry g{37, 5};
        std::vector<float> source(std::size_t(planes) * g.planeSize());
        for (float& v : source) v = value(rng);
        std::vector<float> wide(std::size_t(cout) * g.planeSize()), portable(wide.size());
        cpu::SmallConvRun run;
        run.weights = &packed;
        run.geometry = g;
        for (int c = 0; c < planes; ++c) run.inputs.push_back(source.data() + std::size_t(c) * g.planeSize());
        for (int c = 0; c < cout; ++c) run.outputs.push_back(wide.data() + std::size_t(c) * g.planeSize());
        cpu::runSmallConvRows(run, 0, g.height);
        run.outputs.clear();
        for (int c = 0; c < cout; ++c)
            run.outputs.push_back(portable.data() + std::size_t(c) * g.planeSize());
        cpu::runSmallConvRowsPortable(run, 0, g.height);
        for (int c = 0; c < cout; ++c)
            for (int y = 0; y < g.height; ++y)
                for (int x = -1; x <= g.width; ++x) {
                    const std::size_t i = std::size_t(c) * g.planeSize() + g.index(x, y);
                    EXPECT_NEAR(wide[i], portable[i], 1e-5f)
                        << "kernel " << kernel << " channel " << c << " at " << x << "," << y;
                }
    }
}

}  // namespace
}  // namespace qiro
