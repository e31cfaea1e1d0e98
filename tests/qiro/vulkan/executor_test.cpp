// The Vulkan executor against the reference executor, op by op, on seeded random graphs at sizes
// that cover single pixels, edges thinner than a kernel and sizes no workgroup divides; then
// the executor's refusals and its reuse of buffers between runs.
#include "qiro/executor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "qiro/error.h"
#include "test_models.h"
#include "vulkan/steps.h"
#include "vulkan/vulkan_executor.h"
#include "vulkan_test_support.h"

namespace qiro::vulkan {
namespace {

using qiro::testing::TestModel;

struct OpCase {
    const char* name;
    std::function<TestModel()> build;
    float tolerance;  // relative to 1 + |reference|, with float32 storage
    // The model ends in a crop to the picture's size, as the loader asks of an output; the case
    // compares the tensor that crop reads instead, whose size the run decides, so that all of it
    // is checked (a reflect's aligned border, a deconv's last rows).
    bool comparesCropInput = false;
};

// With 16-bit storage every stored sample and weight is rounded to 11 significant bits (a relative
// error up to 2^-12); a few layers of rounding stay well within this.
constexpr float kHalfTolerance = 4e-3f;

enum class Storage { Float32, Half };

// Three channels lifted to `channels` by a 3x3 edge conv, then `body` giving `outChannels`, brought
// back to the three channels of a picture by a 1x1 conv where needed.
TestModel lifted(int channels, const std::function<std::string(TestModel&, const std::string&)>& body,
                 int outChannels, int scale = 1) {
    TestModel m(scale);
    const std::string out = body(m, m.conv(m.input(), 3, 3, channels, "edge"));
    m.setOutput(outChannels == 3 ? out : m.conv(out, 1, outChannels, 3));
    return m;
}

std::string same(TestModel&, const std::string& t) { return t; }

// A conv with every key given: `keys` after cin and cout ("k=2 pad=none stride=2 act=leaky slope=0.1").
std::string convWith(TestModel& m, const std::string& in, int k, int cin, int cout, const std::string& keys) {
    return m.weighted("conv", in,
                      "k=" + std::to_string(k) + " cin=" + std::to_string(cin) +
                          " cout=" + std::to_string(cout) + " " + keys,
                      cout * cin * k * k + cout, cin * k * k);
}

// The input spread to 4x its size by a d2s, so that even a 1x1 picture is large enough for convs
// that shrink it; `body` makes a tensor at least as large as the input, which is cropped to it and
// brought back to three channels.
TestModel spreadAndCropped(int channels,
                           const std::function<std::string(TestModel&, const std::string&)>& body) {
    TestModel m;
    const std::string spread = m.op("d2s", {m.conv(m.input(), 3, 3, 48, "edge")}, "factor=4");
    const std::string cropped = m.op("crop", {body(m, spread), m.input()});
    m.setOutput(m.conv(cropped, 1, channels, 3));
    return m;
}

// The U-Net convs: 3x3 without padding, then 2x2 with stride 2.
TestModel unpaddedConvs(const std::string& activation) {
    return spreadAndCropped(24, [activation](TestModel& m, const std::string& spread) {
        const std::string valid = convWith(m, spread, 3, 3, 16, "pad=none act=leaky slope=0.1");
        return convWith(m, valid, 2, 16, 24, "pad=none stride=2 " + activation);
    });
}

// A residual block: two convs, the second's result scaled and added to the block's input, then an
// add of two convs in the reverse order of inputs.
TestModel residualBlocks() {
    TestModel m;
    const std::string x = m.conv(m.input(), 3, 3, 16, "edge");
    const std::string body = m.conv(m.conv(x, 3, 16, 16, "zero", true), 3, 16, 16);
    const std::string block = m.op("add", {body, x}, "coeffs=0.2,1");
    const std::string early = m.conv(block, 1, 16, 16);
    const std::string late = m.conv(block, 3, 16, 16);
    m.setOutput(m.conv(m.op("add", {early, late}, "coeffs=-0.5,1"), 1, 16, 3));
    return m;
}

// A deconv with random weights and biases; `keys` gives the stride, trim and activation.
std::string deconv(TestModel& m, const std::string& in, int k, int cin, int cout, const std::string& keys) {
    return m.weighted("deconv", in,
                      "k=" + std::to_string(k) + " cin=" + std::to_string(cin) +
                          " cout=" + std::to_string(cout) + " " + keys,
                      cout * cin * k * k + cout, cin);
}

// A squeeze-and-excitation block of the U-Nets: the channel means through two dense layers scale
// the channels.
std::string squeeze(TestModel& m, const std::string& x, int channels) {
    const std::string c = std::to_string(channels);
    const std::string mean = m.op("gap", {x});
    const std::string a =
        m.weighted("dense", mean, "cin=" + c + " cout=4 act=relu", 4 * channels + 4, channels);
    const std::string s =
        m.weighted("dense", a, "cin=4 cout=" + c + " act=sigmoid", 4 * channels + channels, 4);
    return m.op("chmul", {x, s});
}

// `body` on three channels lifted to `channels`, then a crop to `scale` times the picture at
// (`x`, `y`) (scale 1: the whole tensor where the body keeps the size).
TestModel cropped(int channels, const std::function<std::string(TestModel&, const std::string&)>& body,
                  int scale = 1, int x = 0, int y = 0) {
    TestModel m(scale);
    const std::string out = body(m, m.conv(m.input(), 3, 3, channels, "edge"));
    m.setOutput(
        m.op("crop", {out, m.input()},
             "x=" + std::to_string(x) + " y=" + std::to_string(y) + " factor=" + std::to_string(scale)));
    return m;
}

const std::vector<OpCase>& cases() {
    static const std::vector<OpCase> table = {
        {"conv 3x3 edge 3 to 8", [] { return lifted(8, same, 8); }, 1e-5f},
        {"conv 3x3 zero relu 3 to 12",
         [] {
             TestModel m;
             m.setOutput(m.conv(m.conv(m.input(), 3, 3, 12, "zero", true), 1, 12, 3));
             return m;
         },
         1e-5f},
        {"conv 1x1 16 to 12",
         [] {
             return lifted(
                 16, [](TestModel& m, const std::string& t) { return m.conv(t, 1, 16, 12); }, 12);
         },
         1e-5f},
        {"conv 5x5 edge 3 to 5 (outputs not a multiple of 4)",
         [] {
             TestModel m;
             m.setOutput(m.conv(m.conv(m.input(), 5, 3, 5, "edge"), 1, 5, 3));
             return m;
         },
         1e-5f},
        {"conv 3x3 unpadded leaky, then 2x2 stride 2 sigmoid", [] { return unpaddedConvs("act=sigmoid"); },
         1e-5f},
        {"conv 3x3 unpadded leaky, then 2x2 stride 2 plain", [] { return unpaddedConvs(""); }, 1e-5f},
        {"conv 7x7 zero 40 to 13 (inputs in three chunks)",
         [] {
             return lifted(
                 40, [](TestModel& m, const std::string& t) { return m.conv(t, 7, 40, 13); }, 13);
         },
         1e-5f},
        {"conv 5x5 zero stride 3 relu",
         [] {
             return spreadAndCropped(9, [](TestModel& m, const std::string& spread) {
                 return convWith(m, spread, 5, 3, 9, "pad=zero stride=3 act=relu");
             });
         },
         1e-5f},
        {"conv 3x3 edge stride 2",
         [] {
             return spreadAndCropped(5, [](TestModel& m, const std::string& spread) {
                 return convWith(m, spread, 3, 3, 5, "pad=edge stride=2");
             });
         },
         1e-5f},
        {"residual adds folded into convs", residualBlocks, 1e-5f},
        {"add of a conv that is read twice",
         [] {
             TestModel m;
             const std::string x = m.conv(m.input(), 3, 3, 8, "edge");
             const std::string y = m.conv(x, 3, 8, 8);
             m.setOutput(m.conv(m.op("concat", {m.op("add", {y, x}, "coeffs=1,2"), y}), 1, 16, 3));
             return m;
         },
         1e-5f},
        {"crelu",
         [] {
             return lifted(
                 8, [](TestModel& m, const std::string& t) { return m.op("crelu", {t}); }, 16);
         },
         1e-6f},
        {"concat of three, one twice",
         [] {
             return lifted(
                 4,
                 [](TestModel& m, const std::string& t) {
                     return m.op("concat", {t, m.input(), t});
                 },
                 11);
         },
         1e-6f},
        {"add with coefficients",
         [] {
             return lifted(
                 3,
                 [](TestModel& m, const std::string& t) {
                     return m.op("add", {t, m.input()}, "coeffs=0.5,-2");
                 },
                 3);
         },
         1e-6f},
        {"add of three",
         [] {
             return lifted(
                 3,
                 [](TestModel& m, const std::string& t) {
                     return m.op("add", {t, m.input(), m.conv(t, 1, 3, 3)}, "coeffs=1,0.25,-1");
                 },
                 3);
         },
         1e-6f},
        {"d2s x2 dcr",
         [] {
             return lifted(
                 12, [](TestModel& m, const std::string& t) { return m.op("d2s", {t}, "factor=2"); }, 3, 2);
         },
         1e-6f},
        {"d2s x2 crd",
         [] {
             return lifted(
                 12,
                 [](TestModel& m, const std::string& t) { return m.op("d2s", {t}, "factor=2 order=crd"); }, 3,
                 2);
         },
         1e-6f},
        {"d2s x4",
         [] {
             return lifted(
                 48, [](TestModel& m, const std::string& t) { return m.op("d2s", {t}, "factor=4"); }, 3, 4);
         },
         1e-6f},
        {"bilinear2x",
         [] {
             TestModel m(2);
             m.setOutput(m.op("bilinear2x", {m.input()}));
             return m;
         },
         1e-6f},
        // One stage of the narrow enlarging networks: convs with CReLUs, all their outputs concatenated
        // into a 1x1, spread by d2s and added to the bilinear enlargement.
        {"narrow enlarging block",
         [] {
             TestModel m(2);
             std::vector<std::string> parts;
             std::string t = m.op("crelu", {m.conv(m.input(), 3, 3, 8, "edge")});
             parts.push_back(t);
             for (int i = 0; i < 3; ++i) {
                 t = m.op("crelu", {m.conv(t, 3, 16, 8, "edge")});
                 parts.push_back(t);
             }
             const std::string detail =
                 m.op("d2s", {m.conv(m.op("concat", parts), 1, 64, 12, "edge")}, "factor=2");
             m.setOutput(m.op("add", {m.op("bilinear2x", {m.input()}), detail}));
             return m;
         },
         1e-5f},
        {"relu",
         [] {
             return lifted(
                 8, [](TestModel& m, const std::string& t) { return m.op("relu", {t}); }, 8);
         },
         1e-6f},
        {"mul",
         [] {
             return lifted(
                 8, [](TestModel& m, const std::string& t) { return m.op("mul", {t}, "value=-0.7"); }, 8);
         },
         1e-6f},
        {"clamp",
         [] {
             return lifted(
                 8, [](TestModel& m, const std::string& t) { return m.op("clamp", {t}, "min=-0.3 max=0.4"); },
                 8);
         },
         1e-6f},
        {"prelu",
         [] {
             return lifted(
                 8,
                 [](TestModel& m, const std::string& t) {
                     return m.weighted("prelu", t, "channels=8", 8, 1);
                 },
                 8);
         },
         1e-6f},
        // Copies: exact in float32.
        {"upsample x4",
         [] {
             TestModel m(4);
             m.setOutput(m.op("upsample", {m.input()}, "factor=4"));
             return m;
         },
         0.0f},
        {"squeeze-and-excitation block: gap, dense relu, dense sigmoid, chmul",
         [] {
             return lifted(
                 8, [](TestModel& m, const std::string& t) { return squeeze(m, t, 8); }, 8);
         },
         1e-5f},
        {"deconv 2x2 stride 2",
         [] {
             return cropped(
                 8, [](TestModel& m, const std::string& t) { return deconv(m, t, 2, 8, 3, "stride=2"); }, 2);
         },
         1e-5f},
        {"deconv 4x4 stride 2 trim 1 leaky, 6 outputs",
         [] {
             return cropped(
                 8,
                 [](TestModel& m, const std::string& t) {
                     return m.conv(deconv(m, t, 4, 8, 6, "stride=2 trim=1 act=leaky slope=0.1"), 1, 6, 3);
                 },
                 2);
         },
         1e-5f},
        // The U-Nets' 2x upsampler: the input reflected by 3, the deconv's output cropped at 4.
        {"deconv 4x4 stride 2 trim 3 relu",
         [] {
             return cropped(
                 8,
                 [](TestModel& m, const std::string& t) {
                     return deconv(m, m.op("reflect", {t}, "pad=3"), 4, 8, 3, "stride=2 trim=3 act=relu");
                 },
                 2, 4, 4);
         },
         1e-5f},
        {"deconv 3x3 stride 1 trim 1 (overlapping taps)",
         [] {
             return cropped(8, [](TestModel& m, const std::string& t) {
                 return deconv(m, t, 3, 8, 3, "stride=1 trim=1");
             });
         },
         1e-5f},
        {"deconv 5x5 stride 4 sigmoid (rows with one or two taps)",
         [] {
             return cropped(
                 8,
                 [](TestModel& m, const std::string& t) {
                     return deconv(m, t, 5, 8, 3, "stride=4 act=sigmoid");
                 },
                 4);
         },
         1e-5f, true},
        // Pads of 3 bounce between the edges of the inputs of one and two rows.
        {"reflect pad 3 align 4",
         [] {
             TestModel m;
             m.setOutput(m.op("crop", {m.op("reflect", {m.input()}, "pad=3 align=4"), m.input()}));
             return m;
         },
         0.0f, true},
        {"crop of one input",
         [] {
             TestModel m;
             const std::string padded = m.op("reflect", {m.input()}, "pad=2");
             const std::string cut = m.op("crop", {padded}, "left=1 top=3 right=2 bottom=0");
             m.setOutput(m.op("crop", {cut, m.input()}, "x=1 y=0"));
             return m;
         },
         0.0f, true},
        {"crop to another tensor's size, times 2, at an offset",
         [] {
             TestModel m(2);
             const std::string large = m.op("upsample", {m.op("reflect", {m.input()}, "pad=3")}, "factor=2");
             m.setOutput(m.op("crop", {large, m.input()}, "x=5 y=2 factor=2"));
             return m;
         },
         0.0f},
    };
    return table;
}

struct Size {
    int height;
    int width;
};

class VulkanVsReference : public ::testing::TestWithParam<std::tuple<std::size_t, Storage>> {};

TEST_P(VulkanVsReference, AgreesWithinTolerance) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    const auto [index, storage] = GetParam();
    const OpCase& c = cases()[index];
    Model model = qiro::testing::loadTestModel(c.build());
    if (c.comparesCropInput) model.output = model.layers.back().inputs[0];
    auto reference = makeReferenceExecutor(model);
    ContextOptions options;
    options.float32Only = storage == Storage::Float32;
    auto context = openDevice(device.index, options);
    if (storage == Storage::Half && !context->halfStorage())
        GTEST_SKIP() << device.name << " has no 16-bit storage";
    VulkanExecutor executor(model, std::move(context));
    const float tolerance = storage == Storage::Half ? kHalfTolerance : c.tolerance;
    for (const Size size : {Size{1, 1}, Size{2, 7}, Size{13, 11}, Size{17, 33}, Size{40, 24}}) {
        const Tensor input = qiro::testing::randomInput(size.height, size.width, 99);
        const Tensor want = reference->run(input);
        const Tensor got = executor.run(input);
        ASSERT_EQ(got.channels, want.channels) << c.name;
        ASSERT_EQ(got.height, want.height) << c.name;
        ASSERT_EQ(got.width, want.width) << c.name;
        const auto [worst, worstAt] = qiro::testing::worstSample(got, want);
        EXPECT_LE(worst, tolerance) << "case \"" << c.name << "\" at " << size.height << "x" << size.width
                                    << ": sample " << worstAt << " is " << got.data[worstAt] << ", reference "
                                    << want.data[worstAt];
    }
}

INSTANTIATE_TEST_SUITE_P(OpTable, VulkanVsReference,
                         ::testing::Combine(::testing::Range<std::size_t>(0, cases().size()),
                                            ::testing::Values(Storage::Float32, Storage::Half)),
                         [](const auto& info) {
                             std::string name = cases()[std::get<0>(info.param)].name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name + (std::get<1>(info.param) == Storage::Half ? "_f16" : "_f32");
                         });

// Both adds of the residual blocks are done by the convs before them; an add whose conv result is
// read again stays an add.
TEST(VulkanSteps, ResidualAddsFoldIntoTheConvBeforeThem) {
    const Model blocks = qiro::testing::loadTestModel(residualBlocks());
    const std::vector<Step> steps = planSteps(blocks);
    EXPECT_EQ(steps.size(), blocks.layers.size() - 2);
    for (const Step& step : steps) EXPECT_NE(step.layer->op, OpKind::Add);

    TestModel shared;
    const std::string x = shared.conv(shared.input(), 3, 3, 8);
    const std::string y = shared.conv(x, 3, 8, 8);
    shared.setOutput(shared.conv(shared.op("concat", {shared.op("add", {y, x}), y}), 1, 16, 3));
    const Model model = qiro::testing::loadTestModel(shared);
    EXPECT_EQ(planSteps(model).size(), model.layers.size());
}

// Runs alternate between sizes: buffers kept from a run of one size never serve another wrongly,
// and a repeated size gives the same numbers.
TEST(VulkanExecutorRuns, AlternatingSizesGiveTheSameResults) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    const Model model = qiro::testing::loadTestModel(cases().back().build());
    VulkanExecutor executor(model, openDevice(device.index, {}));
    const Tensor small = qiro::testing::randomInput(9, 14, 1), large = qiro::testing::randomInput(31, 20, 2);
    const Tensor first = executor.run(small);
    const Tensor other = executor.run(large);
    EXPECT_EQ(executor.run(small).data, first.data);
    EXPECT_EQ(executor.run(large).data, other.data);
}

// The channel means of planes far larger than a workgroup, on values far from 0: float32 partial
// sums added pairwise stay as close to the reference's double sum as the float32 mean itself.
TEST(VulkanExecutorRuns, ChannelMeansOfLargePlanes) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    TestModel t;
    t.setOutput(t.op("chmul", {t.input(), t.op("gap", {t.input()})}));
    const Model model = qiro::testing::loadTestModel(t);
    auto reference = makeReferenceExecutor(model);
    ContextOptions options;
    options.float32Only = true;
    VulkanExecutor executor(model, openDevice(device.index, options));
    for (const Size size : {Size{200, 200}, Size{251, 317}}) {
        Tensor input = qiro::testing::randomInput(size.height, size.width, 5);
        for (float& v : input.data) v += 100.0f;
        const Tensor want = reference->run(input);
        const Tensor got = executor.run(input);
        const auto [worst, worstAt] = qiro::testing::worstSample(got, want);
        EXPECT_LE(worst, 1e-6f) << size.height << "x" << size.width << ": sample " << worstAt << " is "
                                << got.data[worstAt] << ", reference " << want.data[worstAt];
    }
}

// Two runs in flight give what one run at a time gives, on memory the host maps and through
// staging copies; a size change with a run in flight reads that run before the buffers change.
TEST(VulkanExecutorRuns, RunsInFlightGiveTheResultsOfRunsOneAtATime) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    const Model model = qiro::testing::loadTestModel(residualBlocks());
    const Tensor a = qiro::testing::randomInput(9, 14, 1), b = qiro::testing::randomInput(9, 14, 2),
                 other = qiro::testing::randomInput(31, 20, 3);
    for (const bool staged : {false, true}) {
        ContextOptions options;
        options.forceStaging = staged;
        VulkanExecutor executor(model, openDevice(device.index, options));
        ASSERT_EQ(executor.maxInFlight(), 2);
        const Tensor wantA = executor.run(a), wantB = executor.run(b), wantOther = executor.run(other);
        executor.submit(a);
        executor.submit(b);
        EXPECT_THROW(executor.submit(a), std::logic_error);
        EXPECT_THROW(executor.run(a), std::logic_error);
        EXPECT_EQ(executor.collect().data, wantA.data) << "staged " << staged;
        executor.submit(other);
        EXPECT_EQ(executor.collect().data, wantB.data) << "staged " << staged;
        executor.submit(a);
        EXPECT_EQ(executor.collect().data, wantOther.data) << "staged " << staged;
        EXPECT_EQ(executor.collect().data, wantA.data) << "staged " << staged;
        EXPECT_THROW(executor.collect(), std::logic_error);
    }
}

// A run that fails while it is recorded (a picture wider than a dispatch reaches) leaves nothing
// behind: the run in flight before it and the run after it give their own results.
TEST(VulkanExecutorRuns, ARunThatCannotBeRecordedLeavesTheOthersWhole) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    const Model model = qiro::testing::loadTestModel(residualBlocks());
    VulkanExecutor executor(model, openDevice(device.index, {}));
    const Tensor a = qiro::testing::randomInput(9, 14, 1), b = qiro::testing::randomInput(9, 14, 2);
    const Tensor wantA = executor.run(a), wantB = executor.run(b);
    // One conv workgroup covers 16 columns, and a dispatch has at most 65535 workgroups a side.
    const Tensor wide = qiro::testing::randomInput(1, 16 * 65535 + 1, 3);
    executor.submit(a);
    EXPECT_THROW(executor.submit(wide), QiroError);
    executor.submit(b);
    EXPECT_EQ(executor.collect().data, wantA.data);
    EXPECT_EQ(executor.collect().data, wantB.data);
}

// Every op a network may hold has a shader; a registered op without one would fail here first.
TEST(VulkanExecutorRefusals, EveryNetworkOpHasAShader) {
    for (const OpSpec& op : registeredOps()) {
        if (!op.reference) continue;  // the repaint method's op, never in a network
        Layer layer;
        layer.op = op.kind;
        EXPECT_EQ(unsupportedOp(layer), "") << op.name;
    }
}

// An op without a shader (the repaint method's fill) is refused when the executor is made, naming it.
TEST(VulkanExecutorRefusals, AnOpWithoutAShaderIsNamed) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    TestModel t(1, 1, "kind=inpaint");
    t.setOutput(t.op("inpaint", {t.input()}, "key=ff00ff patch=7"));
    const Model model = qiro::testing::loadTestModel(t);
    try {
        VulkanExecutor executor(model, openDevice(device.index, {}));
        ADD_FAILURE() << "op inpaint was accepted";
    } catch (const QiroError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(device.name + ": op inpaint of ", 0), 0u) << message;
        EXPECT_TRUE(message.ends_with(") has no Vulkan shader")) << message;
    }
}

}  // namespace
}  // namespace qiro::vulkan
