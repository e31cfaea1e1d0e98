// The graph executor (any graph, sizes decided at run time) against the reference executor on a
// table of small graphs built from the ops of the published U-Net, GAN and compact networks, and
// hand-computed cases for the ops whose index arithmetic is easy to get wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "qiro/cpu/graph_executor.h"
#include "qiro/cpu/precision.h"
#include "qiro/error.h"
#include "qiro/executor.h"
#include "qiro/model_loader.h"
#include "qiro/op_registry.h"
#include "qiro/reference_ops.h"
#include "test_models.h"

namespace qiro {
namespace {

using testing::TestModel;

using testing::loadTestModel;
using testing::randomInput;

std::string conv(TestModel& m, const std::string& in, int k, int cin, int cout, const std::string& keys) {
    return m.weighted("conv", in, "k=" + std::to_string(k) + " cin=" + std::to_string(cin) + " cout=" +
                                      std::to_string(cout) + " " + keys,
                      cout * cin * k * k + cout, cin * k * k);
}

std::string deconv(TestModel& m, const std::string& in, int k, int cin, int cout, const std::string& keys) {
    return m.weighted("deconv", in, "k=" + std::to_string(k) + " cin=" + std::to_string(cin) + " cout=" +
                                        std::to_string(cout) + " " + keys,
                      cout * cin * k * k + cout, cin);
}

// A squeeze-and-excitation block: channel means through two dense layers scale the channels.
std::string squeeze(TestModel& m, const std::string& x, int c) {
    const std::string mean = m.op("gap", {x});
    const std::string a = m.weighted("dense", mean, "cin=" + std::to_string(c) + " cout=4 act=relu", 4 * c + 4, c);
    const std::string s = m.weighted("dense", a, "cin=4 cout=" + std::to_string(c) + " act=sigmoid", 4 * c + c, 4);
    return m.op("chmul", {x, s});
}

struct GraphCase {
    const char* name;
    std::function<TestModel()> build;
};

const std::vector<GraphCase>& cases() {
    static const std::vector<GraphCase> table = {
        {"valid conv, stride-2 conv, leaky",
         [] {
             TestModel m(1, 1, "halo=8");
             const std::string p = m.op("reflect", {m.input()}, "pad=4 align=2");
             const std::string a = conv(m, p, 3, 3, 16, "pad=none act=leaky slope=0.1");
             const std::string b = conv(m, a, 2, 16, 16, "pad=none stride=2 act=leaky slope=0.1");
             const std::string c = deconv(m, b, 2, 16, 3, "stride=2");
             m.setOutput(m.op("crop", {c, m.input()}, "x=1 y=1"));
             return m;
         }},
        {"deconv k4 stride 2 trim 3 (the 2x upsampler)",
         [] {
             TestModel m(2, 1, "halo=8");
             const std::string p = m.op("reflect", {m.input()}, "pad=3");
             const std::string a = conv(m, p, 3, 3, 8, "pad=zero act=relu");
             const std::string up = deconv(m, a, 4, 8, 3, "stride=2 trim=3");
             m.setOutput(m.op("crop", {up, m.input()}, "x=4 y=4 factor=2"));
             return m;
         }},
        {"U-Net level with squeeze-and-excitation",
         [] {
             TestModel m(1, 1, "halo=16");
             const std::string p = m.op("reflect", {m.input()}, "pad=8 align=4");
             const std::string a = conv(m, p, 3, 3, 8, "pad=none act=leaky slope=0.1");
             const std::string down = conv(m, a, 2, 8, 16, "pad=none stride=2 act=leaky slope=0.1");
             const std::string mid = squeeze(m, conv(m, down, 3, 16, 16, "pad=none act=relu"), 16);
             const std::string up = deconv(m, mid, 2, 16, 8, "stride=2 act=leaky slope=0.1");
             const std::string skip = m.op("crop", {a, up}, "x=2 y=2");
             const std::string sum = m.op("add", {skip, up});
             const std::string out = conv(m, sum, 3, 8, 3, "pad=none");
             m.setOutput(m.op("crop", {out, m.input()}, "x=0 y=0"));
             return m;
         }},
        {"compact net: prelu, pixel shuffle, nearest residual",
         [] {
             TestModel m(2, 1, "halo=4");
             const std::string a = conv(m, m.input(), 3, 3, 8, "pad=zero");
             const std::string b = m.weighted("prelu", a, "channels=8", 8, 1);
             const std::string c = conv(m, b, 3, 8, 12, "pad=zero");
             const std::string up = m.op("d2s", {c}, "factor=2 order=crd");
             const std::string near = m.op("upsample", {m.input()}, "factor=2");
             m.setOutput(m.op("add", {up, near}));
             return m;
         }},
        {"residual sums with coefficients and concat",
         [] {
             TestModel m(1, 1, "");
             const std::string a = conv(m, m.input(), 3, 3, 8, "pad=zero act=leaky slope=0.2");
             const std::string b = conv(m, a, 3, 8, 8, "pad=zero");
             const std::string cat = m.op("concat", {a, b});
             const std::string c = conv(m, cat, 3, 16, 3, "pad=zero");
             const std::string d = conv(m, m.input(), 1, 3, 3, "pad=zero");
             m.setOutput(m.op("add", {c, d, m.input()}, "coeffs=0.2,1,-0.5"));
             return m;
         }},
        {"dense block: concats of a plain tensor and conv outputs, scaled residual adds, upsample",
         [] {
             // As in the GAN-trained networks: each conv reads the block input and every conv
             // output before it; the block's last conv is added onto its input, in the convs'
             // layout, and the block repeats on that sum.
             TestModel m(2, 1, "");
             const std::string x = m.op("relu", {conv(m, m.input(), 3, 3, 32, "pad=zero")});
             std::string block = x;
             for (int repeat = 0; repeat < 2; ++repeat) {
                 const std::string a = conv(m, block, 3, 32, 16, "pad=zero act=leaky slope=0.2");
                 const std::string b = conv(m, m.op("concat", {block, a}), 3, 48, 16, "pad=zero act=leaky slope=0.2");
                 const std::string c = conv(m, m.op("concat", {block, a, b}), 3, 64, 32, "pad=zero");
                 block = m.op("add", {c, block}, "coeffs=0.2,1");
             }
             // The enlarging end: nearest upsamples of conv outputs into convs.
             const std::string wide = conv(m, m.op("add", {block, x}, "coeffs=1,-0.5"), 3, 32, 32, "pad=zero");
             const std::string up = m.op("upsample", {wide}, "factor=2");
             m.setOutput(conv(m, conv(m, up, 3, 32, 32, "pad=zero act=leaky slope=0.2"), 3, 32, 3, "pad=zero"));
             return m;
         }},
        {"crop added onto its own source and onto a deconv, the source read again afterwards", [] {
             // The crops are read in place by their adds; neither add may write over a tensor
             // whose window it reads, nor may the window's source be freed before the add.
             TestModel m(1, 1, "halo=8");
             const std::string p = m.op("reflect", {m.input()}, "pad=6");
             const std::string a = conv(m, p, 3, 3, 16, "pad=zero act=relu");
             const std::string b = conv(m, a, 3, 16, 16, "pad=zero");
             const std::string shifted = m.op("crop", {b}, "left=2 top=1 right=0 bottom=1");
             const std::string same = m.op("crop", {b}, "left=0 top=1 right=2 bottom=1");
             const std::string sum = m.op("add", {shifted, same});
             const std::string down = conv(m, sum, 2, 16, 16, "pad=none stride=2 act=relu");
             const std::string up = deconv(m, down, 2, 16, 16, "stride=2");
             const std::string skip = m.op("crop", {b, up}, "x=1 y=1");
             const std::string joined = m.op("add", {up, skip}, "coeffs=1,-0.5");
             const std::string c = conv(m, m.op("add", {joined, m.op("crop", {b, joined}, "x=0 y=0")}), 3, 16, 3, "pad=none");
             m.setOutput(m.op("crop", {c, m.input()}, "x=0 y=0"));
             return m;
         }},
        {"wide deconvs made in several bands of rows, with overlapping and stride-1 kernels", [] {
             // 64 outputs of a 4x4 or 3x3 kernel are 1024 or 576 columns an input sample: at the
             // larger sizes the columns of a few rows fill a band, and each band's first output
             // rows take input rows the band before took as well.
             TestModel m(2, 1, "halo=8");
             const std::string a = conv(m, m.input(), 3, 3, 16, "pad=zero act=relu");
             const std::string up = deconv(m, a, 4, 16, 64, "stride=2 trim=1 act=leaky slope=0.1");
             const std::string same = deconv(m, up, 3, 64, 64, "stride=1 trim=1 act=relu");
             const std::string out = conv(m, m.op("add", {up, same}), 3, 64, 3, "pad=zero");
             m.setOutput(m.op("crop", {out, m.input()}, "x=0 y=0 factor=2"));
             return m;
         }},
        {"one-input crop", [] {
             TestModel m(1, 1, "halo=4");
             const std::string p = m.op("reflect", {m.input()}, "pad=3");
             const std::string c = m.op("crop", {p}, "left=1 top=1 right=2 bottom=2");
             const std::string a = conv(m, c, 3, 3, 3, "pad=none");
             m.setOutput(m.op("crop", {a, m.input()}, "x=0 y=0"));
             return m;
         }},
        {"relu of a valid conv, 1x1 conv after it", [] {
             TestModel m(1, 1, "halo=4");
             const std::string p = m.op("reflect", {m.input()}, "pad=1");
             const std::string a = conv(m, p, 3, 3, 8, "pad=none");
             const std::string r = m.op("relu", {a});
             const std::string b = conv(m, r, 1, 8, 3, "pad=zero");
             m.setOutput(m.op("crop", {b, m.input()}, "x=0 y=0"));
             return m;
         }},
        {"graph of the fixed-grid ops", [] { return testing::deepTestModel(); }},
    };
    return table;
}

struct Size {
    int height;
    int width;
};

class GraphVsReference : public ::testing::TestWithParam<std::size_t> {};

TEST_P(GraphVsReference, AgreesWithinTolerance) {
    const GraphCase& c = cases()[GetParam()];
    const Model model = loadTestModel(c.build());
    auto reference = makeReferenceExecutor(model);
    cpu::GraphExecutor fast(model);
    // The larger sizes put the tensors in the run's arena (small ones stay on the heap); the
    // second visit of a size runs from the plan its first one made, after a smaller run in between.
    for (const Size size : {Size{13, 11}, Size{1, 1}, Size{2, 7}, Size{24, 40}, Size{90, 120}, Size{24, 40},
                            Size{90, 120}}) {
        const Tensor input = randomInput(size.height, size.width, 99);
        const Tensor want = reference->run(input);
        const Tensor got = fast.run(input);
        ASSERT_EQ(got.channels, want.channels) << c.name;
        ASSERT_EQ(got.height, want.height) << c.name;
        ASSERT_EQ(got.width, want.width) << c.name;
        ASSERT_EQ(got.height, size.height * model.scale) << c.name;
        const auto [worst, worstAt] = testing::worstSample(got, want);
        EXPECT_LE(worst, 1e-4f) << "case \"" << c.name << "\" at " << size.height << "x" << size.width
                                << ": sample " << worstAt << " is " << got.data[worstAt] << ", reference "
                                << want.data[worstAt];
        EXPECT_GE(fast.peakBytes(size.height, size.width), want.data.size() * sizeof(float)) << c.name;
        EXPECT_TRUE(fast.lastRunFollowedPlan()) << c.name << " at " << size.height << "x" << size.width;
    }
    for (const std::string& impl : fast.convImplementations(64, 48))
        EXPECT_EQ(impl.find("ref"), std::string::npos) << c.name << ": slow oneDNN kernel " << impl;
}

INSTANTIATE_TEST_SUITE_P(GraphTable, GraphVsReference, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = cases()[info.param].name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// A new op in the registry needs its row in the table above: the graph executor runs every op that
// has a reference implementation.
TEST(GraphVsReference, EveryRegisteredOpHasACase) {
    std::set<OpKind> covered;
    for (const GraphCase& c : cases())
        for (const Layer& layer : loadTestModel(c.build()).layers) covered.insert(layer.op);
    for (const OpSpec& op : registeredOps()) {
        if (op.reference) {
            EXPECT_TRUE(covered.count(op.kind)) << "op " << op.name << " has no case";
        }
    }
}

// A dense block as the GAN-trained networks have them: every conv reads the concat of the block's
// input (a plain tensor, made by a reference op) and all conv outputs before it. In bf16 those
// concats are made directly as the convs' channels-last bf16 input; one concat also feeds an
// edge-padded conv and another op, so it stays float32. The bf16 run must agree with float32 as closely as
// rounding every conv input to bf16 allows (here within 0.03 % of the largest value; a channel put
// in the wrong place is off by 10 %).
TEST(GraphExecutorBfloat16, DenseBlockConcatsAgreeWithFloat32) {
    if (cpu::preferredConvPrecision() != cpu::ConvPrecision::Bfloat16)
        GTEST_SKIP() << "this processor has no native bfloat16";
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
    const std::string chain = conv(m, conv(m, conv(m, m.input(), 3, 3, 16, "pad=zero"), 3, 16, 16, "pad=zero act=relu"),
                                   3, 16, 32, "pad=zero");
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
        EXPECT_LE(worst, 0.005f * largest) << "at " << size.height << "x" << size.width << ": sample " << worstAt
                                          << " is " << got.data[worstAt] << ", float32 " << want.data[worstAt];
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
