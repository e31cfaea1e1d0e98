// The small-channel executor (direct kernels on edge-bordered planes, CReLU and concat read in
// place, 1x1 convs over concats split by storage, enlargements computed inside their add) against
// the reference executor, on a table of graphs shaped like the Anime4K networks and the corners of
// what it accepts, at sizes below, at and across one vector of columns.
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

struct GraphCase {
    const char* name;
    std::function<TestModel()> build;
};

const std::vector<GraphCase>& cases() {
    static const std::vector<GraphCase> table = {
        {"Anime4K L pass",
         [] {
             TestModel m(2);
             m.setOutput(anime4kPass(m, m.input(), 3));
             return m;
         }},
        {"two Anime4K passes (4x)",
         [] {
             TestModel m(4);
             m.setOutput(anime4kPass(m, anime4kPass(m, m.input(), 2), 2));
             return m;
         }},
        {"1x1 over the picture and CReLUs, relu on it, add with coefficients",
         [] {
             // Raw and split channels in one conv; the input's own part runs first.
             TestModel m;
             const std::string a = m.conv(m.input(), 3, 3, 5, "edge", true);
             const std::string b = m.conv(m.op("crelu", {a}), 3, 10, 4, "edge");
             const std::string all = m.op("concat", {m.input(), m.op("crelu", {b}), a});
             const std::string c = m.conv(all, 1, 16, 3, "edge", true);
             m.setOutput(m.op("add", {c, m.input()}, "coeffs=0.5,-2"));
             return m;
         }},
        {"16 and 13 outputs, mul, clamp, relu, signed add",
         [] {
             TestModel m;
             const std::string a = m.conv(m.input(), 3, 3, 16, "edge");
             const std::string b = m.conv(m.op("mul", {a}, "value=0.5"), 1, 16, 13, "edge");
             const std::string r = m.op("crelu", {m.conv(b, 3, 13, 8, "edge")});
             const std::string sum = m.op("add", {r, m.op("relu", {a})});  // CReLU halves as add terms
             m.setOutput(m.conv(m.op("clamp", {sum}, "min=-0.2 max=0.7"), 3, 16, 3, "edge"));
             return m;
         }},
        {"upsample, CRD depth to space, enlargements read twice",
         [] {
             TestModel m(2);
             const std::string up = m.op("upsample", {m.conv(m.input(), 3, 3, 4, "edge")}, "factor=2");
             const std::string d = m.op("d2s", {m.conv(m.input(), 1, 3, 12, "edge")}, "factor=2 order=crd");
             const std::string base = m.op("bilinear2x", {m.input()});
             // `d` and `base` have two readers, so they are stored, not computed inside the add.
             const std::string sum = m.op("add", {d, base});
             const std::string joined = m.op("concat", {sum, d, base, up});
             m.setOutput(m.conv(joined, 3, 13, 3, "edge"));
             return m;
         }},
    };
    return table;
}

struct Size {
    int height;
    int width;
};

class SmallChannelVsReference : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SmallChannelVsReference, AgreesWithinTolerance) {
    const GraphCase& c = cases()[GetParam()];
    const Model model = testing::loadTestModel(c.build());
    ASSERT_TRUE(cpu::smallChannelExecutorSupports(model)) << c.name;
    auto reference = makeReferenceExecutor(model);
    cpu::SmallChannelExecutor fast(model);
    for (const Size size :
         {Size{1, 1}, Size{2, 7}, Size{13, 11}, Size{9, 16}, Size{5, 17}, Size{24, 40}, Size{3, 70}}) {
        const Tensor input = testing::randomInput(size.height, size.width, 5);
        const Tensor want = reference->run(input);
        const Tensor got = fast.run(input);
        ASSERT_EQ(got.channels, want.channels) << c.name;
        ASSERT_EQ(got.height, want.height) << c.name;
        ASSERT_EQ(got.width, want.width) << c.name;
        const auto [worst, worstAt] = testing::worstSample(got, want);
        EXPECT_LE(worst, 2e-5f) << "case \"" << c.name << "\" at " << size.height << "x" << size.width
                                << ": sample " << worstAt << " is " << got.data[worstAt] << ", reference "
                                << want.data[worstAt];
        const Tensor again = fast.run(input);
        EXPECT_EQ(again.data, got.data) << c.name << ": a second run differs";
    }
}

INSTANTIATE_TEST_SUITE_P(GraphTable, SmallChannelVsReference,
                         ::testing::Range<std::size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = cases()[info.param].name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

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
    const Model anime4k = testing::loadTestModel(cases()[1].build());
    EXPECT_EQ(cpu::chooseCpuExecutor(anime4k).executor->describe(), "small-channel kernels");
    // The wide test network goes to oneDNN.
    EXPECT_NE(cpu::chooseCpuExecutor(testing::loadTestModel(testing::deepTestModel())).executor->describe(),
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
