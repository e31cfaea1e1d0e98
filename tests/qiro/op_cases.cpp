/*
 * Builds small networks as text-described op graphs and holds them in a table, each with a name, a
 * builder and an error tolerance. The helpers at the top put a few channels in front of an op and
 * bring the result back to a three-channel picture of the declared scale, so a case can consist of
 * little more than the op it is about. Nothing is built while the table is made: a model comes
 * into being when a case's `build` is called, which modelToCompare() does before it loads the
 * result. The table is a function-local static, and opCase() hands out references into it. Inside
 * a builder the channel counts and sizes are worked out by hand, so changing one layer means
 * following the numbers through to the output.
 */
#include "op_cases.h"

#include <cctype>
#include <stdexcept>

#include "qiro/model_loader.h"

namespace qiro::testing {
namespace {

// Single op after a 1x1 conv that lifts the picture to `channels` channels.
TestModel withLift(int channels, const std::function<std::string(TestModel&, const std::string&)>& body,
                   int scale = 1) {
    TestModel m(scale, 1);
    const std::string lifted = m.conv(m.input(), 1, 3, channels);
    // The body's result becomes the output as it is, so the body has to end on three channels
    // itself; lifted() below adds that last conv for its callers.
    m.setOutput(body(m, lifted));
    return m;
}

// Three channels lifted to `channels` by a 3x3 edge conv, then `body` giving `outChannels`, brought
// back to the three channels of a picture by a 1x1 conv where needed.
TestModel lifted(int channels, const std::function<std::string(TestModel&, const std::string&)>& body,
                 int outChannels, int scale = 1) {
    TestModel m(scale);
    // The edge padding keeps the lift at the picture's size, so `scale` has to equal whatever
    // enlargement the body makes: 2 for a d2s with factor 2, 1 for an op that keeps the size.
    const std::string out = body(m, m.conv(m.input(), 3, 3, channels, "edge"));
    // `outChannels` is the body's true output count, since it becomes the input count of the
    // closing 1x1. With 3 no conv is added and the body's own result is what gets compared.
    m.setOutput(outChannels == 3 ? out : m.conv(out, 1, outChannels, 3));
    return m;
}

// Used as the body of lifted() where the lifting conv is itself the op under test.
std::string asIs(TestModel&, const std::string& t) { return t; }

// The input spread to 4x its size by a d2s, so that even a 1x1 picture is large enough for convs
// that shrink it; `body` makes a tensor at least as large as the input, which is cropped to it and
// brought back to three channels.
TestModel spreadAndCropped(int channels,
                           const std::function<std::string(TestModel&, const std::string&)>& body) {
    TestModel m;
    // 48 channels are 3 x 4 x 4, so a d2s of factor 4 leaves three channels at four times the
    // height and width. The body therefore starts from 3 channels, not from `channels`.
    const std::string spread = m.op("d2s", {m.conv(m.input(), 3, 3, 48, "edge")}, "factor=4");
    // The second input only gives the size to cut to. The body may shrink the spread tensor by up
    // to four times before the crop would run out of rows or columns.
    const std::string cropped = m.op("crop", {body(m, spread), m.input()});
    // `channels` is what the body returns, here the input count of the conv back to a picture.
    m.setOutput(m.conv(cropped, 1, channels, 3));
    return m;
}

// The U-Net convs: 3x3 without padding, then 2x2 with stride 2.
TestModel unpaddedConvs(const std::string& activation) {
    return spreadAndCropped(24, [activation](TestModel& m, const std::string& spread) {
        // A picture side of n is 4n here, 4n - 2 after this conv and 2n - 1 after the next, which
        // is never below n. A 1x1 picture goes 4, 2, 1 and just suffices.
        const std::string valid = m.convWith(spread, 3, 3, 16, "pad=none act=leaky slope=0.1");
        // The caller's activation is appended to the attribute text, so an empty string gives a
        // conv without one.
        return m.convWith(valid, 2, 16, 24, "pad=none stride=2 " + activation);
    });
}

// A squeeze-and-excitation block of the U-Nets: the channel means through two dense layers scale
// the channels.
std::string squeeze(TestModel& m, const std::string& x, int channels) {
    const std::string c = std::to_string(channels);
    // One mean per channel whatever the picture's size, which is why the dense layers after it can
    // have a fixed number of weights.
    const std::string mean = m.op("gap", {x});
    // The weight count covers the matrix and one bias per output: for 8 channels, 4 * 8 + 4 = 36
    // here and 4 * 8 + 8 = 40 in the layer below. Both counts have to follow any change to the
    // width of 4 in between.
    const std::string a =
        m.weighted("dense", mean, "cin=" + c + " cout=4 act=relu", 4 * channels + 4, channels);
    const std::string s =
        m.weighted("dense", a, "cin=4 cout=" + c + " act=sigmoid", 4 * channels + channels, 4);
    // The sigmoid keeps the factors between 0 and 1. `x` is read again here, after the means and
    // both dense layers, so it has to outlive them; the result has its size and channels.
    return m.op("chmul", {x, s});
}

// `body` on three channels lifted to `channels`, then a crop to `scale` times the picture at
// (`x`, `y`) (scale 1: the whole tensor where the body keeps the size).
TestModel cropped(int channels, const std::function<std::string(TestModel&, const std::string&)>& body,
                  int scale = 1, int x = 0, int y = 0) {
    TestModel m(scale);
    // Unlike in lifted(), no conv restores the picture's channels afterwards, so the body has to
    // return three.
    const std::string out = body(m, m.conv(m.input(), 3, 3, channels, "edge"));
    // The crop takes `scale` times the picture's size from the offset on, so the body's result
    // needs at least scale * height + y rows and scale * width + x columns. This crop is also the
    // last layer, which the cases that set `comparesCropInput` rely on.
    m.setOutput(
        m.op("crop", {out, m.input()},
             "x=" + std::to_string(x) + " y=" + std::to_string(y) + " factor=" + std::to_string(scale)));
    return m;
}

}  // namespace

TestModel residualBlocks() {
    TestModel m;
    const std::string x = m.conv(m.input(), 3, 3, 16, "edge");
    const std::string body = m.conv(m.conv(x, 3, 16, 16, "zero", true), 3, 16, 16);
    // Coefficients go with the inputs in the order listed: 0.2 times the convs' result plus 1
    // times `x`. `x` is read by the first conv and again here, so it stays in use across both
    // convs.
    const std::string block = m.op("add", {body, x}, "coeffs=0.2,1");
    const std::string early = m.conv(block, 1, 16, 16);
    const std::string late = m.conv(block, 3, 16, 16);
    // Here the first operand comes from the earlier conv and the second from the later one, so
    // -0.5 belongs to `early`. Swapping either the operands or the coefficients alone would change
    // the sum.
    m.setOutput(m.conv(m.op("add", {early, late}, "coeffs=-0.5,1"), 1, 16, 3));
    return m;
}

const std::vector<OpCase>& opCases() {
    // Made on the first call and kept until the program ends, so references to its entries stay
    // valid. An entry gives name, builder and tolerance, and a fourth value only where
    // `comparesCropInput` is to be true.
    static const std::vector<OpCase> table = {
        // Same-size graphs: convs of every size and padding on a few or many channels, the ops after them.
        {"conv1x1 3->3",
         [] {
             TestModel m;
             m.setOutput(m.conv(m.input(), 1, 3, 3));
             return m;
         },
         1e-5f},
        {"conv3x3 zero 3->3 relu",
         [] {
             TestModel m;
             m.setOutput(m.conv(m.input(), 3, 3, 3, "zero", true));
             return m;
         },
         1e-5f},
        {"conv5x5 edge 3->3",
         [] {
             TestModel m;
             m.setOutput(m.conv(m.input(), 5, 3, 3, "edge"));
             return m;
         },
         1e-5f},
        {"conv3x3 64->64->3",
         [] {
             // An output of these convs sums 3 x 3 x 64 = 576 products, against 27 for a 3x3 conv
             // on the picture itself, so more rounding gathers and the tolerance is wider.
             return withLift(64, [](TestModel& m, const std::string& t) {
                 return m.conv(m.conv(t, 3, 64, 64), 3, 64, 3);
             });
         },
         1e-4f},
        {"conv3x3 edge 4->4 (unaligned)",
         [] {
             return withLift(4, [](TestModel& m, const std::string& t) {
                 return m.conv(m.conv(t, 3, 4, 4, "edge"), 3, 4, 3, "edge");
             });
         },
         1e-5f},
        {"conv5x5 24->40 relu",
         [] {
             return withLift(24, [](TestModel& m, const std::string& t) {
                 return m.conv(m.conv(t, 5, 24, 40, "zero", true), 1, 40, 3);
             });
         },
         1e-4f},
        {"relu on the input",
         [] {
             TestModel m;
             // Relu either passes a value on or gives zero. Nothing is rounded, so a tolerance of
             // zero can be met; the later relu case follows a conv and needs more.
             m.setOutput(m.op("relu", {m.input()}));
             return m;
         },
         0.0f},
        {"add of two convs",
         [] {
             TestModel m;
             auto a = m.conv(m.input(), 3, 3, 3);
             auto b = m.conv(m.input(), 1, 3, 3);
             m.setOutput(m.op("add", {a, b}));
             return m;
         },
         1e-5f},
        {"add, operand made after the conv",
         [] {
             TestModel m;
             auto a = m.conv(m.input(), 3, 3, 3);
             // In build order this operand does not exist yet when the conv before it runs, so an
             // executor that adds while it writes the conv's output has to see to it that the mul
             // comes first.
             auto b = m.op("mul", {m.input()}, "value=2");
             m.setOutput(m.op("add", {a, b}));
             return m;
         },
         1e-5f},
        {"concat aligned 16+16",
         [] {
             return withLift(16, [](TestModel& m, const std::string& t) {
                 auto b = m.conv(t, 3, 16, 16);
                 // `t` is read by the conv and then by the concat, so it cannot be released or
                 // overwritten once the conv is done.
                 return m.conv(m.op("concat", {t, b}), 1, 32, 3);
             });
         },
         1e-4f},
        {"concat unaligned 4+4+3",
         [] {
             return withLift(4, [](TestModel& m, const std::string& t) {
                 auto b = m.conv(t, 3, 4, 4);
                 // The parts start at channels 0, 4 and 8 and end at 11, and the last of them is
                 // the model's input itself.
                 return m.conv(m.op("concat", {t, b, m.input()}), 1, 11, 3);
             });
         },
         1e-5f},
        {"concat of the same tensor twice",
         [] {
             return withLift(16, [](TestModel& m, const std::string& t) {
                 // Both halves of the 32 channels come from one tensor, so the concat has two
                 // inputs but a single source to keep alive.
                 return m.conv(m.op("concat", {t, t}), 1, 32, 3);
             });
         },
         1e-5f},
        {"dense block (concat chain) with residual",
         [] {
             return withLift(64, [](TestModel& m, const std::string& q) {
                 std::string a = q;
                 int c = 64;
                 // The channels grow by 32 a turn: the convs read 64, 96, 128 and 160, and `a`
                 // ends at 192.
                 for (int i = 0; i < 4; ++i) {
                     auto f = m.conv(a, 3, c, 32, "zero", true);
                     a = m.op("concat", {a, f});
                     // Has to follow the concat, as `c` is the input count of the next conv and,
                     // after the loop, of the one that brings 192 channels back to 64.
                     c += 32;
                 }
                 auto lff = m.op("mul", {m.conv(a, 3, c, 64)}, "value=0.2");
                 auto q1 = m.op("add", {q, lff});
                 // `q` is read by the first conv, by the first concat and by both adds, so it
                 // lives through the whole block. With v for the output of the 192-channel conv,
                 // the result is q + 0.2 * (q + 0.2 * v) = 1.2 * q + 0.04 * v.
                 auto r = m.op("add", {q, m.op("mul", {q1}, "value=0.2")});
                 return m.conv(r, 3, 64, 3);
             });
         },
         2e-4f},
        {"rdn block: concat, 1x1, residual, global concat",
         [] {
             return withLift(32, [](TestModel& m, const std::string& h0) {
                 auto f1 = m.op("relu", {m.conv(h0, 3, 32, 16)});
                 // 32 + 16 = 48 channels go through the 1x1 back to 32, so that `h0` can be added.
                 // `h1` is then read by the next conv, the next concat, the next add and the
                 // global concat.
                 auto h1 = m.op("add", {m.conv(m.op("concat", {h0, f1}), 1, 48, 32), h0});
                 auto f2 = m.op("relu", {m.conv(h1, 3, 32, 16)});
                 auto h2 = m.op("add", {m.conv(m.op("concat", {h1, f2}), 1, 48, 32), h1});
                 auto gff = m.conv(m.op("concat", {h1, h2}), 1, 64, 32);
                 return m.conv(gff, 3, 32, 3);
             });
         },
         1e-4f},
        {"clamp alone",
         [] {
             TestModel m;
             // A value is either kept or replaced by a bound, so this too is held to an exact
             // match.
             m.setOutput(m.op("clamp", {m.input()}, "min=0.2 max=0.3"));
             return m;
         },
         0.0f},
        {"upsample x2 then conv",
         [] {
             return withLift(
                 8,
                 [](TestModel& m, const std::string& t) {
                     // The factor here has to agree with the model scale of 2 passed after the
                     // body.
                     return m.conv(m.op("upsample", {t}, "factor=2"), 3, 8, 3);
                 },
                 2);
         },
         1e-5f},
        {"upsample x4 (48 ch) then conv",
         [] {
             return withLift(
                 48,
                 [](TestModel& m, const std::string& t) {
                     return m.conv(m.op("upsample", {t}, "factor=4"), 3, 48, 3);
                 },
                 4);
         },
         1e-4f},
        {"upsample x2 then conv5x5 edge, relu",
         [] {
             return withLift(
                 8,
                 [](TestModel& m, const std::string& t) {
                     return m.conv(m.op("upsample", {t}, "factor=2"), 5, 8, 3, "edge", true);
                 },
                 2);
         },
         1e-5f},
        {"upsample x4 then conv1x1, upsample also read elsewhere",
         [] {
             return withLift(
                 4,
                 [](TestModel& m, const std::string& t) {
                     // `up` has two readers and stays; the second upsample is folded into its 1x1.
                     const std::string up = m.op("upsample", {t}, "factor=4");
                     const std::string both = m.op("add", {m.conv(up, 1, 4, 3), m.conv(up, 3, 4, 3)});
                     const std::string once = m.conv(m.op("upsample", {t}, "factor=4"), 1, 4, 3);
                     return m.op("add", {both, once});
                 },
                 4);
         },
         1e-5f},
        {"bilinear2x twice + d2s residual",
         [] {
             TestModel m(4);
             auto b = m.op("bilinear2x", {m.op("bilinear2x", {m.input()})});
             // The residual reaches 4x in two steps: one bilinear doubling, then a conv to 12 = 3
             // x 2 x 2 channels that the d2s turns into three at twice that size. Only then does
             // it match `b`, which was doubled twice.
             auto r = m.op("d2s", {m.conv(m.op("bilinear2x", {m.input()}), 3, 3, 12, "edge")}, "factor=2");
             m.setOutput(m.op("add", {b, r}));
             return m;
         },
         1e-5f},
        {"deep test model", [] { return deepTestModel(); }, 1e-4f},
        // Every op alone and the keys that change its indexing: strides, unpadded convs, chunks of inputs.
        {"conv 3x3 edge 3 to 8", [] { return lifted(8, asIs, 8); }, 1e-5f},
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
                 // The stride of 3 is below the 4x spread, so the result is still at least as
                 // large as the picture it is cropped to.
                 return m.convWith(spread, 5, 3, 9, "pad=zero stride=3 act=relu");
             });
         },
         1e-5f},
        {"conv 3x3 edge stride 2",
         [] {
             return spreadAndCropped(5, [](TestModel& m, const std::string& spread) {
                 return m.convWith(spread, 3, 3, 5, "pad=edge stride=2");
             });
         },
         1e-5f},
        {"residual adds folded into convs", residualBlocks, 1e-5f},
        {"add of a conv that is read twice",
         [] {
             TestModel m;
             const std::string x = m.conv(m.input(), 3, 3, 8, "edge");
             const std::string y = m.conv(x, 3, 8, 8);
             // `y` is wanted both inside the sum and by itself. An executor that folded the add
             // into the conv making `y` would leave the concat with the sum in place of `y`.
             m.setOutput(m.conv(m.op("concat", {m.op("add", {y, x}, "coeffs=1,2"), y}), 1, 16, 3));
             return m;
         },
         1e-5f},
        {"crelu",
         [] {
             // Crelu doubles the channels, so 8 go in and the 1x1 after the body reads 16.
             return lifted(
                 8, [](TestModel& m, const std::string& t) { return m.op("crelu", {t}); }, 16);
         },
         1e-6f},
        {"concat of three, one twice",
         [] {
             return lifted(
                 4,
                 [](TestModel& m, const std::string& t) {
                     // 4 + 3 + 4 = 11 channels, with `t` on both sides of the model's input.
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
                     // The result is 0.5 * t - 2 * input, so mixing up the two operands shows in
                     // the output.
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
             // The two orders differ only in which channel goes to which sub-pixel. For output
             // channel 1 at sub-row 1, sub-column 0 and factor 2, DCR reads channel (1 * 2 + 0) *
             // 3 + 1 = 7 and CRD reads 1 * 4 + 2 = 6.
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
                     // Eight weights, one slope for each channel.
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
             // A side of n becomes (n - 1) * 2 + 2 = 2n, so the crop at the end of cropped()
             // removes nothing.
             return cropped(
                 8, [](TestModel& m, const std::string& t) { return m.deconv(t, 2, 8, 3, "stride=2"); }, 2);
         },
         1e-5f},
        {"deconv 4x4 stride 2 trim 1 leaky, 6 outputs",
         [] {
             return cropped(
                 8,
                 [](TestModel& m, const std::string& t) {
                     // (n - 1) * 2 + 4 - 2 * 1 = 2n again, here with neighbouring inputs
                     // overlapping in the output. The 1x1 is needed because cropped() expects
                     // three channels.
                     return m.conv(m.deconv(t, 4, 8, 6, "stride=2 trim=1 act=leaky slope=0.1"), 1, 6, 3);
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
                     // A side of n is n + 6 after the reflect and (n + 5) * 2 + 4 - 6 = 2n + 8
                     // after the deconv. The crop of 2n from offset 4 leaves 4 over at either end,
                     // so the reflected border does not reach into the picture's position.
                     return m.deconv(m.op("reflect", {t}, "pad=3"), 4, 8, 3, "stride=2 trim=3 act=relu");
                 },
                 2, 4, 4);
         },
         1e-5f},
        {"deconv 3x3 stride 1 trim 1 (overlapping taps)",
         [] {
             return cropped(8, [](TestModel& m, const std::string& t) {
                 // (n - 1) + 3 - 2 = n, so the size is kept while up to nine input samples meet in
                 // one output.
                 return m.deconv(t, 3, 8, 3, "stride=1 trim=1");
             });
         },
         1e-5f},
        {"deconv 5x5 stride 4 sigmoid (rows with one or two taps)",
         [] {
             return cropped(
                 8,
                 [](TestModel& m, const std::string& t) {
                     // The output side is (n - 1) * 4 + 5 = 4n + 1. Output row 4 gets kernel row 4
                     // of input row 0 and kernel row 0 of input row 1, while row 5 gets a single
                     // one. The crop to 4n would drop the last row and column, so the case
                     // compares the deconv's own output.
                     return m.deconv(t, 5, 8, 3, "stride=4 act=sigmoid");
                 },
                 4);
         },
         1e-5f, true},
        // Pads of 3 bounce between the edges of the inputs of one and two rows.
        {"reflect pad 3 align 4",
         [] {
             TestModel m;
             // The crop takes the top left of the padded tensor and would hide much of the border,
             // so the comparison is made on the reflect's output.
             m.setOutput(m.op("crop", {m.op("reflect", {m.input()}, "pad=3 align=4"), m.input()}));
             return m;
         },
         0.0f, true},
        {"crop of one input",
         [] {
             TestModel m;
             const std::string padded = m.op("reflect", {m.input()}, "pad=2");
             // The reflect adds 4 to each side length. This crop takes 1 + 2 columns and 3 + 0
             // rows away, leaving width + 1 and height + 1, so the four unequal margins cannot be
             // mixed up unnoticed.
             const std::string cut = m.op("crop", {padded}, "left=1 top=3 right=2 bottom=0");
             // Starting at column 1 uses up the one spare column exactly. This crop is there for
             // the picture's size; the comparison is made on `cut`.
             m.setOutput(m.op("crop", {cut, m.input()}, "x=1 y=0"));
             return m;
         },
         0.0f, true},
        {"crop to another tensor's size, times 2, at an offset",
         [] {
             TestModel m(2);
             // A side of n becomes 2 * (n + 6) = 2n + 12, which leaves room for 2n from either
             // offset below. Column 5 is the second copy of padded column 2, so the window starts
             // in the middle of a doubled pair.
             const std::string large = m.op("upsample", {m.op("reflect", {m.input()}, "pad=3")}, "factor=2");
             m.setOutput(m.op("crop", {large, m.input()}, "x=5 y=2 factor=2"));
             return m;
         },
         0.0f},
        // The shipped U-Nets, GAN-trained and compact networks in small: sizes decided at run time.
        {"valid conv, stride-2 conv, leaky",
         [] {
             TestModel m(1, 1, "halo=8");
             // The stride-2 conv halves the size and the deconv doubles it, so an odd size in
             // between would come back one short. For a side of 12 the steps are 20, 18, 9 and 18,
             // and the final crop takes 12 from offset 1.
             const std::string p = m.op("reflect", {m.input()}, "pad=4 align=2");
             const std::string a = m.convWith(p, 3, 3, 16, "pad=none act=leaky slope=0.1");
             const std::string b = m.convWith(a, 2, 16, 16, "pad=none stride=2 act=leaky slope=0.1");
             const std::string c = m.deconv(b, 2, 16, 3, "stride=2");
             m.setOutput(m.op("crop", {c, m.input()}, "x=1 y=1"));
             return m;
         },
         1e-4f},
        {"deconv k4 stride 2 trim 3 (the 2x upsampler)",
         [] {
             TestModel m(2, 1, "halo=8");
             const std::string p = m.op("reflect", {m.input()}, "pad=3");
             const std::string a = m.convWith(p, 3, 3, 8, "pad=zero act=relu");
             // As n + 6 enters, 2n + 8 leaves, and the crop at 4 takes the middle 2n. The conv
             // between the reflect and the deconv is zero-padded and keeps the size.
             const std::string up = m.deconv(a, 4, 8, 3, "stride=2 trim=3");
             m.setOutput(m.op("crop", {up, m.input()}, "x=4 y=4 factor=2"));
             return m;
         },
         1e-4f},
        {"U-Net level with squeeze-and-excitation",
         [] {
             TestModel m(1, 1, "halo=16");
             // For a side of 12 the sizes run 28 after the padding, 26 after `a`, 13 after `down`,
             // 11 after `mid`, 22 after `up` and 20 after the last conv, from which the picture's
             // 12 are cut.
             const std::string p = m.op("reflect", {m.input()}, "pad=8 align=4");
             const std::string a = m.convWith(p, 3, 3, 8, "pad=none act=leaky slope=0.1");
             const std::string down = m.convWith(a, 2, 8, 16, "pad=none stride=2 act=leaky slope=0.1");
             const std::string mid = squeeze(m, m.convWith(down, 3, 16, 16, "pad=none act=relu"), 16);
             const std::string up = m.deconv(mid, 2, 16, 8, "stride=2 act=leaky slope=0.1");
             // The skip takes its size from `up` at run time: with 26 in `a` and 22 in `up`, an
             // offset of 2 cuts the same margin from all sides. `a` has to be kept while the whole
             // lower level runs, and its 8 channels are why `up` has 8.
             const std::string skip = m.op("crop", {a, up}, "x=2 y=2");
             const std::string sum = m.op("add", {skip, up});
             const std::string out = m.convWith(sum, 3, 8, 3, "pad=none");
             m.setOutput(m.op("crop", {out, m.input()}, "x=0 y=0"));
             return m;
         },
         1e-4f},
        {"compact net: prelu, pixel shuffle, nearest residual",
         [] {
             TestModel m(2, 1, "halo=4");
             const std::string a = m.convWith(m.input(), 3, 3, 8, "pad=zero");
             const std::string b = m.weighted("prelu", a, "channels=8", 8, 1);
             const std::string c = m.convWith(b, 3, 8, 12, "pad=zero");
             // 12 channels give three at twice the size, the shape of the enlarged input they are
             // added to.
             const std::string up = m.op("d2s", {c}, "factor=2 order=crd");
             const std::string near = m.op("upsample", {m.input()}, "factor=2");
             m.setOutput(m.op("add", {up, near}));
             return m;
         },
         1e-4f},
        {"residual sums with coefficients and concat",
         [] {
             TestModel m(1, 1, "");
             const std::string a = m.convWith(m.input(), 3, 3, 8, "pad=zero act=leaky slope=0.2");
             const std::string b = m.convWith(a, 3, 8, 8, "pad=zero");
             const std::string cat = m.op("concat", {a, b});
             const std::string c = m.convWith(cat, 3, 16, 3, "pad=zero");
             const std::string d = m.convWith(m.input(), 1, 3, 3, "pad=zero");
             // Gives 0.2 * c + d - 0.5 * input. The input is read by the first conv, by the 1x1
             // and once more by this last layer, so its buffer cannot be reused before the end.
             m.setOutput(m.op("add", {c, d, m.input()}, "coeffs=0.2,1,-0.5"));
             return m;
         },
         1e-4f},
        {"dense block: concats of a plain tensor and conv outputs, scaled residual adds, upsample",
         [] {
             // As in the GAN-trained networks: each conv reads the block input and every conv
             // output before it; the block's last conv is added onto its input, in the convs'
             // layout, and the block repeats on that sum.
             TestModel m(2, 1, "");
             const std::string x = m.op("relu", {m.convWith(m.input(), 3, 3, 32, "pad=zero")});
             // `block` moves on in the loop while `x` stays what it was: it is read again after
             // both repeats, with the coefficient -0.5.
             std::string block = x;
             for (int repeat = 0; repeat < 2; ++repeat) {
                 const std::string a = m.convWith(block, 3, 32, 16, "pad=zero act=leaky slope=0.2");
                 const std::string b =
                     m.convWith(m.op("concat", {block, a}), 3, 48, 16, "pad=zero act=leaky slope=0.2");
                 const std::string c = m.convWith(m.op("concat", {block, a, b}), 3, 64, 32, "pad=zero");
                 // The last conv gives 32 channels so that it can be added to `block`, and the sum
                 // again has the 32 the next repeat starts from. The input counts are 32, 32 + 16
                 // = 48 and 32 + 16 + 16 = 64.
                 block = m.op("add", {c, block}, "coeffs=0.2,1");
             }
             // The enlarging end: nearest upsamples of conv outputs into convs.
             const std::string wide =
                 m.convWith(m.op("add", {block, x}, "coeffs=1,-0.5"), 3, 32, 32, "pad=zero");
             const std::string up = m.op("upsample", {wide}, "factor=2");
             m.setOutput(
                 m.convWith(m.convWith(up, 3, 32, 32, "pad=zero act=leaky slope=0.2"), 3, 32, 3, "pad=zero"));
             return m;
         },
         1e-4f},
        {"crop added onto its own source and onto a deconv, the source read again afterwards",
         [] {
             // The crops are read in place by their adds; neither add may write over a tensor
             // whose window it reads, nor may the window's source be freed before the add.
             TestModel m(1, 1, "halo=8");
             const std::string p = m.op("reflect", {m.input()}, "pad=6");
             const std::string a = m.convWith(p, 3, 3, 16, "pad=zero act=relu");
             const std::string b = m.convWith(a, 3, 16, 16, "pad=zero");
             const std::string shifted = m.op("crop", {b}, "left=2 top=1 right=0 bottom=1");
             // Both windows are 2 columns and 2 rows smaller than `b` and lie two columns apart,
             // so they overlap in the same source. An add that wrote its sum into `b` would spoil
             // values it has yet to read.
             const std::string same = m.op("crop", {b}, "left=0 top=1 right=2 bottom=1");
             const std::string sum = m.op("add", {shifted, same});
             // A picture side of 13 makes `sum` 23, `down` 11 and `up` 22. The lost row or column
             // does no harm, as the crops that follow take their size from `up` and `joined`
             // instead of from `sum`.
             const std::string down = m.convWith(sum, 2, 16, 16, "pad=none stride=2 act=relu");
             const std::string up = m.deconv(down, 2, 16, 16, "stride=2");
             const std::string skip = m.op("crop", {b, up}, "x=1 y=1");
             const std::string joined = m.op("add", {up, skip}, "coeffs=1,-0.5");
             // The last of four crops of `b`, so `b` has to be kept up to this add. The unpadded
             // conv then takes 2 off each side length, which the padding of 6 at the start has
             // left room for.
             const std::string c = m.convWith(m.op("add", {joined, m.op("crop", {b, joined}, "x=0 y=0")}), 3,
                                              16, 3, "pad=none");
             m.setOutput(m.op("crop", {c, m.input()}, "x=0 y=0"));
             return m;
         },
         1e-4f},
        {"wide deconvs made in several bands of rows, with overlapping and stride-1 kernels",
         [] {
             // 64 outputs of a 4x4 or 3x3 kernel are 1024 or 576 columns an input sample: at the
             // larger sizes the columns of a few rows fill a band, and each band's first output
             // rows take input rows the band before took as well.
             TestModel m(2, 1, "halo=8");
             const std::string a = m.convWith(m.input(), 3, 3, 16, "pad=zero act=relu");
             const std::string up = m.deconv(a, 4, 16, 64, "stride=2 trim=1 act=leaky slope=0.1");
             // A stride of 1 with a trim of 1 keeps the size of `up`, so the two can be added, and
             // `up` is still needed after this layer has read it.
             const std::string same = m.deconv(up, 3, 64, 64, "stride=1 trim=1 act=relu");
             const std::string out = m.convWith(m.op("add", {up, same}), 3, 64, 3, "pad=zero");
             m.setOutput(m.op("crop", {out, m.input()}, "x=0 y=0 factor=2"));
             return m;
         },
         1e-4f},
        {"one-input crop",
         [] {
             TestModel m(1, 1, "halo=4");
             const std::string p = m.op("reflect", {m.input()}, "pad=3");
             // n + 6 loses 1 + 2 in each direction and becomes n + 3, and the unpadded conv makes
             // that n + 1. The uneven margins move the window, so exchanging left with right or
             // top with bottom would change the result.
             const std::string c = m.op("crop", {p}, "left=1 top=1 right=2 bottom=2");
             const std::string a = m.convWith(c, 3, 3, 3, "pad=none");
             m.setOutput(m.op("crop", {a, m.input()}, "x=0 y=0"));
             return m;
         },
         1e-4f},
        {"relu of a valid conv, 1x1 conv after it",
         [] {
             TestModel m(1, 1, "halo=4");
             const std::string p = m.op("reflect", {m.input()}, "pad=1");
             const std::string a = m.convWith(p, 3, 3, 8, "pad=none");
             // The relu is a layer of its own here, not an `act` of the conv, and the conv's
             // output has no other reader. The pad of 1 and the unpadded 3x3 cancel out, so the
             // final crop takes the whole tensor.
             const std::string r = m.op("relu", {a});
             const std::string b = m.convWith(r, 1, 8, 3, "pad=zero");
             m.setOutput(m.op("crop", {b, m.input()}, "x=0 y=0"));
             return m;
         },
         1e-4f},
        // The shipped Anime4K networks and the corners of what the small-channel executor takes.
        {"Anime4K L pass",
         [] {
             TestModel m(2);
             m.setOutput(anime4kPass(m, m.input(), 3));
             return m;
         },
         2e-5f},
        {"two Anime4K passes (4x)",
         [] {
             TestModel m(4);
             // The second pass reads the first one's output as its picture, and the two together
             // give the model's scale of 4.
             m.setOutput(anime4kPass(m, anime4kPass(m, m.input(), 2), 2));
             return m;
         },
         2e-5f},
        {"1x1 over the picture and CReLUs, relu on it, add with coefficients",
         [] {
             // Raw and split channels in one conv; the input's own part runs first.
             TestModel m;
             const std::string a = m.conv(m.input(), 3, 3, 5, "edge", true);
             const std::string b = m.conv(m.op("crelu", {a}), 3, 10, 4, "edge");
             // 3 + 2 * 4 + 5 = 16 channels: the picture, the doubled `b`, and `a`, which the first
             // crelu has already read.
             const std::string all = m.op("concat", {m.input(), m.op("crelu", {b}), a});
             const std::string c = m.conv(all, 1, 16, 3, "edge", true);
             m.setOutput(m.op("add", {c, m.input()}, "coeffs=0.5,-2"));
             return m;
         },
         2e-5f},
        {"16 and 13 outputs, mul, clamp, relu, signed add",
         [] {
             TestModel m;
             const std::string a = m.conv(m.input(), 3, 3, 16, "edge");
             // `a` is read again, unscaled, by the relu two lines on, so the mul cannot work in
             // place on it.
             const std::string b = m.conv(m.op("mul", {a}, "value=0.5"), 1, 16, 13, "edge");
             // The 8 outputs become 16 with the crelu, the width needed for adding the relu of
             // `a`.
             const std::string r = m.op("crelu", {m.conv(b, 3, 13, 8, "edge")});
             const std::string sum = m.op("add", {r, m.op("relu", {a})});  // CReLU halves as add terms
             m.setOutput(m.conv(m.op("clamp", {sum}, "min=-0.2 max=0.7"), 3, 16, 3, "edge"));
             return m;
         },
         2e-5f},
        {"upsample, CRD depth to space, enlargements read twice",
         [] {
             TestModel m(2);
             const std::string up = m.op("upsample", {m.conv(m.input(), 3, 3, 4, "edge")}, "factor=2");
             const std::string d = m.op("d2s", {m.conv(m.input(), 1, 3, 12, "edge")}, "factor=2 order=crd");
             const std::string base = m.op("bilinear2x", {m.input()});
             // `d` and `base` have two readers, so they are stored, not computed inside the add.
             const std::string sum = m.op("add", {d, base});
             // 3 + 3 + 3 + 4 = 13 channels, all at twice the picture's size. `up` comes last
             // although it was made first, so the channel offsets do not follow the build order.
             const std::string joined = m.op("concat", {sum, d, base, up});
             m.setOutput(m.conv(joined, 3, 13, 3, "edge"));
             return m;
         },
         2e-5f},
    };
    return table;
}

const OpCase& opCase(const std::string& name) {
    // The scan stops at the first match, so a second case of the same name would never be found
    // here. Names have to stay unique, and a renamed case has to be renamed where it is asked for.
    for (const OpCase& c : opCases())
        if (c.name == name) return c;
    throw std::out_of_range("no op case \"" + name + "\"");
}

Model modelToCompare(const OpCase& c) {
    Model model = loadTestModel(c.build());
    // Done after loading, because the loader asks for an output of the picture's size and the
    // crop's input may be larger. It counts on the crop being the last layer and on its first
    // input being the tensor it reads, so a flagged case must not add anything behind its crop.
    if (c.comparesCropInput) model.output = model.layers.back().inputs[0];
    return model;
}

std::string testName(const OpCase& c) {
    std::string name = c.name;
    // One underscore replaces one character, so "conv1x1 3->3" becomes "conv1x1_3__3". Two names
    // that differ only in punctuation would come out the same, so cases need to differ in a
    // letter, a digit or their length. The cast matters because std::isalnum is undefined for
    // negative values, which a plain char can hold.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

}  // namespace qiro::testing
