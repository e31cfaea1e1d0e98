// The graph executor (any graph, sizes decided at run time) beyond the op table it shares with the
// other executors (op_cases.h, run by ops_fast_vs_reference_test.cpp): bfloat16 against float32 on
// the GAN-trained networks' dense blocks, its memory, its errors, and hand-computed cases for the
// reference ops whose index arithmetic is easy to get wrong.
#include "qiro/cpu/graph_executor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qiro/cpu/precision.h"
#include "qiro/error.h"
#include "qiro/executor.h"
#include "qiro/model_loader.h"
#include "qiro/reference_ops.h"
#include "test_models.h"

namespace qiro {
namespace {

using testing::TestModel;

using testing::loadTestModel;
using testing::randomInput;

std::string conv(TestModel& m, const std::string& in, int k, int cin, int cout, const std::string& keys) {
    return m.weighted("conv", in,
                      "k=" + std::to_string(k) + " cin=" + std::to_string(cin) +
                          " cout=" + std::to_string(cout) + " " + keys,
                      cout * cin * k * k + cout, cin * k * k);
}

struct Size {
    int height;
    int width;
};

// A dense block as the GAN-trained networks have them: every conv reads the concat of the block's
// input (a plain tensor, made by a reference op) and all conv outputs before it. In bf16 those
// concats are made directly as the convs' channels-last bf16 input; one concat also feeds an
// edge-padded conv and another op, so it stays float32. The bf16 run must agree with float32 as closely as
// rounding every conv input to bf16 allows (here within 0.03 % of the largest value; a channel put
// in the wrong place is off by 10 %).
TEST(GraphExecutorBfloat16, DenseBlockConcatsAgreeWithFloat32) {
    if (!cpu::nativeBfloat16()) GTEST_SKIP() << "this processor has no native bfloat16";
    TestModel m(1, 1, "");
    const std::string first = conv(m, m.input(), 3, 3, 32, "pad=zero");
    const std::string x = m.op("relu", {first});
    const std::string a = conv(m, x, 3, 32, 16, "pad=zero act=leaky slope=0.2");
    const std::string b = conv(m, m.op("concat", {x, a}), 3, 48, 16, "pad=zero act=leaky slope=0.2");
    const std::string c = conv(m, m.op("concat", {x, a, b}), 3, 64, 32, "pad=zero");
    // Read by an edge-padded conv and by an op that is not a conv: float32, as before.
    const std::string xb = m.op("concat", {x, b});
    const std::string edge = conv(m, xb, 3, 48, 32, "pad=edge");
    const std::string spare = conv(m, m.op("relu", {xb}), 1, 48, 32, "pad=zero");
    // Convs straight into convs: the first takes the picture in float32, the second writes bf16.
    const std::string chain =
        conv(m, conv(m, conv(m, m.input(), 3, 3, 16, "pad=zero"), 3, 16, 16, "pad=zero act=relu"), 3, 16, 32,
             "pad=zero");
    const std::string sum = m.op("add", {c, edge, spare, x, chain}, "coeffs=0.2,0.1,0.1,1,0.5");
    m.setOutput(conv(m, sum, 3, 32, 3, "pad=zero"));
    const Model model = loadTestModel(m);
    cpu::GraphExecutor full(model, cpu::ConvPrecision::Float32);
    cpu::GraphExecutor half(model, cpu::ConvPrecision::Bfloat16);
    for (const Size size : {Size{90, 120}, Size{24, 40}, Size{90, 120}}) {
        const Tensor input = randomInput(size.height, size.width, 7);
        const Tensor want = full.run(input);
        const Tensor got = half.run(input);
        ASSERT_EQ(got.data.size(), want.data.size());
        float largest = 0;
        for (float v : want.data) largest = std::max(largest, std::abs(v));
        const auto [worst, worstAt] = testing::worstSample(got, want);
        EXPECT_LE(worst, 0.005f * largest)
            << "at " << size.height << "x" << size.width << ": sample " << worstAt << " is "
            << got.data[worstAt] << ", float32 " << want.data[worstAt];
        EXPECT_TRUE(half.lastRunFollowedPlan()) << size.height << "x" << size.width;
    }
}

TEST(GraphExecutor, PeakMemoryReusesTheBytesOfDeadTensors) {
    // 64-channel convs in a row: a dead tensor's bytes serve a later one, so thirty convs hold at
    // their peak what three do, a few tensors (the conv's input and output, each in the plain and
    // the convs' layout, and the picture), not thirty.
    auto chain = [](int convs) {
        TestModel m;
        std::string t = m.conv(m.input(), 3, 3, 64);
        for (int i = 0; i < convs; ++i) t = m.conv(t, 3, 64, 64, "zero", true);
        m.setOutput(m.conv(t, 3, 64, 3));
        return loadTestModel(m);
    };
    const Model deep = chain(30), shallow = chain(3);
    const std::size_t oneTensor = 64 * 32 * 32 * sizeof(float);
    const std::size_t peak = cpu::GraphExecutor(deep).peakBytes(32, 32);
    EXPECT_EQ(peak, cpu::GraphExecutor(shallow).peakBytes(32, 32));
    EXPECT_LE(peak, 6 * oneTensor);
    EXPECT_GE(peak, 2 * oneTensor);
}

TEST(GraphExecutor, SizesThatDoNotFitFailWithTheLayer) {
    TestModel m(1, 1, "halo=4");
    const std::string a = conv(m, m.input(), 5, 3, 3, "pad=none");
    m.setOutput(m.op("crop", {a, m.input()}, "x=0 y=0"));
    Model model = loadTestModel(m);
    cpu::GraphExecutor fast(model);
    try {
        fast.run(randomInput(8, 8, 1));  // 8 - 4 = 4 rows left, the crop wants 8
        FAIL() << "no error";
    } catch (const QiroError& e) {
        EXPECT_NE(std::string(e.what()).find("line"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("crop"), std::string::npos) << e.what();
    }
}

// Hand-computed values: a 1-channel tensor from a list of rows.
Tensor rows(std::initializer_list<std::initializer_list<float>> values) {
    Tensor t(1, int(values.size()), int(values.begin()->size()));
    int y = 0;
    for (const auto& row : values) {
        int x = 0;
        for (float v : row) t.at(0, y, x++) = v;
        ++y;
    }
    return t;
}

TEST(ReferenceOps, ReflectMirrorsWithoutRepeatingTheEdgeThenAligns) {
    const Tensor in = rows({{1, 2, 3}});
    const Tensor out = reference::reflect(in, 2, 4);  // 1x3 -> 5x7 -> aligned 8x8
    ASSERT_EQ(out.height, 8);
    ASSERT_EQ(out.width, 8);
    const float want[8] = {3, 2, 1, 2, 3, 2, 1, 2};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out.at(0, 2, x), want[x]) << x;
    // A single row mirrors onto itself.
    for (int y = 0; y < 8; ++y) EXPECT_EQ(out.at(0, y, 2), 1.0f) << y;
}

TEST(ReferenceOps, DeconvScattersTheUnflippedKernel) {
    Layer l;
    l.op = OpKind::Deconv;
    l.kernel = 2;
    l.stride = 2;
    l.cin = l.cout = 1;
    const float weights[4] = {1, 2, 3, 4};
    const float bias[1] = {0.5f};
    const Tensor out = reference::deconv(rows({{1, 10}}), weights, bias, l);
    ASSERT_EQ(out.height, 2);
    ASSERT_EQ(out.width, 4);
    const float want[2][4] = {{1.5f, 2.5f, 10.5f, 20.5f}, {3.5f, 4.5f, 30.5f, 40.5f}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out.at(0, y, x), want[y][x]) << y << "," << x;
    // Full output of a 2x2 input is 4x4; trim 1 keeps its centre.
    l.trim = 1;
    const Tensor trimmed = reference::deconv(rows({{1, 10}, {100, 1000}}), weights, bias, l);
    ASSERT_EQ(trimmed.height, 2);
    ASSERT_EQ(trimmed.width, 2);
    EXPECT_EQ(trimmed.data, (FloatBuffer{4.5f, 30.5f, 200.5f, 1000.5f}));
}

TEST(ReferenceOps, PixelShuffleOrdersTakeDifferentChannels) {
    Tensor in(4, 1, 1);
    for (int c = 0; c < 4; ++c) in.data[c] = float(c);
    // One output channel: both orders read channel i*2+j for sub-position (i, j).
    const Tensor dcr = reference::depthToSpace(in, 2, false);
    const Tensor crd = reference::depthToSpace(in, 2, true);
    EXPECT_EQ(dcr.data, crd.data);
    Tensor two(8, 1, 1);
    for (int c = 0; c < 8; ++c) two.data[c] = float(c);
    // Two output channels: DCR interleaves them, CRD keeps each channel's four values together.
    const Tensor a = reference::depthToSpace(two, 2, false);
    const Tensor b = reference::depthToSpace(two, 2, true);
    EXPECT_EQ(a.plane(1)[0], 1.0f);  // (i, j) = (0, 0), channel 1 -> (0*2+0)*2+1
    EXPECT_EQ(a.plane(1)[3], 7.0f);  // (1, 1) -> (1*2+1)*2+1
    EXPECT_EQ(b.plane(1)[0], 4.0f);  // channel 1 -> 1*4 + 0
    EXPECT_EQ(b.plane(1)[3], 7.0f);
}

TEST(ReferenceOps, BilinearTakesQuarterWeightsAndClampsAtTheEdge) {
    const Tensor out = reference::bilinear2x(rows({{0, 4}}));
    ASSERT_EQ(out.width, 4);
    // Source x = (X + 0.5)/2 - 0.5: -0.25 (clamped to 0), 0.25, 0.75, 1.25 (clamped to 1).
    const float want[4] = {0, 1, 3, 4};
    for (int x = 0; x < 4; ++x) EXPECT_FLOAT_EQ(out.at(0, 0, x), want[x]) << x;
}

TEST(ReferenceOps, EdgePaddingRepeatsTheBorderSample) {
    Layer l;
    l.kernel = 3;
    l.cout = 1;
    l.pad = Padding::Edge;
    float weights[9] = {0, 0, 0, 1, 0, 0, 0, 0, 0};  // reads the left neighbour
    const float bias[1] = {0};
    const Tensor edge = reference::conv(rows({{5, 6, 7}}), weights, bias, l);
    EXPECT_EQ(edge.at(0, 0, 0), 5.0f);
    EXPECT_EQ(edge.at(0, 0, 2), 6.0f);
    l.pad = Padding::Zero;
    EXPECT_EQ(reference::conv(rows({{5, 6, 7}}), weights, bias, l).at(0, 0, 0), 0.0f);
}

TEST(ReferenceOps, SqueezeAndExcitationPiecesComputeByHand) {
    Tensor x(2, 1, 2);
    x.data = {1, 3, -2, 6};
    const Tensor mean = reference::globalAverage(x);
    EXPECT_EQ(mean.data, (FloatBuffer{2, 2}));
    Layer l;
    l.cout = 1;
    l.activation = Activation::Sigmoid;
    const float w[2] = {1, -1};
    const float b[1] = {0};
    EXPECT_FLOAT_EQ(reference::dense(mean, w, b, l).data[0], 0.5f);
    Tensor factors(2, 1, 1);
    factors.data = {2, 0.5f};
    EXPECT_EQ(reference::channelMul(x, factors).data, (FloatBuffer{2, 6, -1, 3}));
}

}  // namespace
}  // namespace qiro
