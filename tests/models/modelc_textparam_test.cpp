// The importer of the text-param / binary-weights format on small handmade files: what a good file
// becomes, and a table of damaged files that must each be refused with a reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model_builder.h"
#include "modelc_error.h"
#include "network_import.h"
#include "test_files.h"

namespace {

using modelc::ModelBuilder;

// Stands ahead of convolution weights stored as 16-bit halves. A zero word in the same place goes
// ahead of plain float32 weights, as for c2 below.
constexpr uint32_t kHalfTag = 0x01306B47;

// Appends the four bytes as they lie in memory, so the number has the byte order of the machine
// that runs the test.
void putU32(std::string& b, uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }
void putF32(std::string& b, float v) { b.append(reinterpret_cast<const char*>(&v), 4); }
void putHalf(std::string& b, float v) {
    const uint16_t h = modelc::floatToHalf(v);
    b.append(reinterpret_cast<const char*>(&h), 2);
}

// Input -> 3x3 conv 3->4 (half weights, padded) -> PReLU -> 1x1 conv 4->3 (float32 weights, no bias).
struct Net {
    // The second line promises 4 layers and 4 blobs (data, a, b, out). Key 6 is the weight count
    // and must agree with the shape: 3*3*3*4 = 108 for c1 and 1*1*4*3 = 12 for c2. The damage
    // table edits this text by exact match, so a change in spacing or values here has to be
    // repeated there.
    std::string param =
        "7767517\n"
        "4 4\n"
        "Input            in      0 1 data 0=8 1=8 2=3\n"
        "Convolution      c1      1 1 data a 0=4 1=3 4=1 5=1 6=108\n"
        "PReLU            p1      1 1 a b 0=4\n"
        "Convolution      c2      1 1 b out 0=3 1=1 5=0 6=12 9=1\n";
    std::string bin;
    // The weights follow the order of the layers: tag, 108 halves and 4 biases for c1, 4 slopes
    // for p1, then tag and 12 floats for c2, 304 bytes in all. Biases and slopes carry no tag of
    // their own.
    Net() {
        putU32(bin, kHalfTag);
        // Gives multiples of 1/8 from -3/8 to 3/8, which a half holds exactly, so the import can
        // be compared without a tolerance.
        for (int i = 0; i < 108; ++i) putHalf(bin, float(i % 7 - 3) / 8.0f);
        for (int i = 0; i < 4; ++i) putF32(bin, 0.1f * float(i));
        for (int i = 0; i < 4; ++i) putF32(bin, 0.25f);
        putU32(bin, 0);
        for (int i = 0; i < 12; ++i) putF32(bin, float(i) / 3.0f);
    }
};

// Writes the pair to a folder and imports it by its common base name. The scale check limits this
// helper to networks that keep the picture size. A ModelcError passes through to the caller, which
// the damage table relies on.
ModelBuilder import(const std::string& param, const std::string& bin, const modelc::PublishedFeed& feed = {}) {
    modeltest::TempDir dir;
    modeltest::writeFile(dir.path("net.param"), param);
    modeltest::writeFile(dir.path("net.bin"), bin);
    ModelBuilder builder(1, 1, 8);
    builder.input("x");
    const modelc::ImportedNet net = modelc::importPublishedNetwork(dir.path("net"), builder, "x", "n_", feed);
    EXPECT_EQ(net.scale, 1);
    // The name comes from the importer because the last blob depends on the feed: a padded run
    // ends in n_@out, not in n_out.
    builder.output(net.output);
    return builder;
}

TEST(TextParamImport, ConvertsLayersKeysAndBothWeightStorages) {
    const Net net;
    // The feed is pad 2, align 4 and no nearest residual. The padding adds the reflect step in
    // front and the crop back to the size of x at the end.
    const ModelBuilder b = import(net.param, net.bin, {2, 4, false});
    const std::string text = b.paramText();
    EXPECT_NE(text.find("reflect n_@padded x pad=2 align=4"), std::string::npos) << text;
    EXPECT_NE(text.find("conv n_a n_@padded k=3 cin=3 cout=4 pad=zero"), std::string::npos) << text;
    EXPECT_NE(text.find("prelu n_b n_a channels=4"), std::string::npos) << text;
    EXPECT_NE(text.find("conv n_out n_b k=1 cin=4 cout=3 pad=none act=relu"), std::string::npos) << text;
    EXPECT_NE(text.find("crop n_@out n_out,x factor=1"), std::string::npos) << text;
    // 108 + 4 biases, 4 slopes, 12 weights + 3 zero biases (the layer has none).
    const std::vector<float>& w = b.weights();
    // The offsets checked below follow from this layout: c1 weights 0 to 107, its biases 108 to
    // 111, slopes 112 to 115, c2 weights 116 to 127 and the zero biases 128 to 130. So w[109] is
    // c1's second bias and w[117] is c2's second weight, 1/3.
    ASSERT_EQ(w.size(), 108u + 4 + 4 + 12 + 3);
    EXPECT_EQ(w[0], -3.0f / 8.0f);
    EXPECT_FLOAT_EQ(w[109], 0.1f);
    EXPECT_EQ(w[112], 0.25f);
    EXPECT_FLOAT_EQ(w[117], 1.0f / 3.0f);
    EXPECT_EQ(w[128], 0.0f);
}

TEST(TextParamImport, HalfFloatsRoundTripExactly) {
    // Includes the edges of the format: 65504 is the largest finite half, 6.1035156e-05 the
    // smallest normal one and 5.9604645e-08 the smallest subnormal.
    for (float v : {0.0f, -0.0f, 1.0f, -2.5f, 65504.0f, 6.1035156e-05f, 5.9604645e-08f, 0.333251953125f})
        EXPECT_EQ(modelc::halfToFloat(modelc::floatToHalf(v)), v) << v;
    // Halves just above 1 are 1/1024 apart, so 1/4096 is a quarter of a step and 1.0 is the
    // nearest value.
    EXPECT_EQ(modelc::halfToFloat(modelc::floatToHalf(1.0f + 1.0f / 4096)), 1.0f);  // rounds to even
}

struct Damage {
    const char* name;
    std::string param;
    std::string bin;
    const char* reason;  // part of the message
};

// Changes the first match only, and the text must occur: otherwise find gives npos and replace
// throws std::out_of_range, so a stale pattern cannot pass unnoticed. For example, "0=4\n" hits
// the PReLU line, since c1's 0=4 is followed by a space.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
}

TEST(TextParamImport, RefusesDamagedFiles) {
    const Net good;
    std::string oddTag = good.bin;
    oddTag[0] = 7;
    // Each row starts from the good pair and damages one thing, so the reason can be tied to it.
    // The substr(8) calls drop the seven digits of the first line and its line break.
    const std::vector<Damage> table = {
        {"truncated weights", good.param, good.bin.substr(0, good.bin.size() - 6), "truncated"},
        {"bytes after the weights", good.param, good.bin + std::string(8, '\0'), "left after"},
        {"weight count off", replaced(good.param, "6=108", "6=110"), good.bin, "weight count"},
        {"unknown layer", replaced(good.param, "PReLU            p1", "Softmax          p1"), good.bin,
         "unknown layer type Softmax"},
        {"unknown key", replaced(good.param, "0=4\n", "0=4 7=1\n"), good.bin, "unknown key 7"},
        {"absurd layer count", replaced(good.param, "4 4\n", "2000000 4\n"), good.bin, "counts"},
        {"fewer layers than promised", replaced(good.param, "4 4\n", "5 4\n"), good.bin, "promises"},
        {"not the format", "7767516\n" + good.param.substr(8), good.bin, "7767517"},
        {"a number too large for the magic", "99999999999\n" + good.param.substr(8), good.bin, "7767517"},
        {"the magic with a tail", "7767517x\n" + good.param.substr(8), good.bin, "7767517"},
        {"unknown weight storage", good.param, oddTag, "unsupported weight storage"},
        {"dilated conv", replaced(good.param, "0=4 1=3", "0=4 1=3 2=2"), good.bin, "dilation"},
        {"blob used before it is made", replaced(good.param, "1 1 b out", "1 1 zz out"), good.bin,
         "used before"},
        {"crop onto a blob never made",
         replaced(good.param, "PReLU            p1      1 1 a b 0=4", "Crop p1 2 1 a zz b 0=0 1=0"), good.bin,
         "blob zz is used before"},
        {"absurd channel count", replaced(good.param, "0=4 1=3", "0=900000 1=3"), good.bin, "out of range"},
        {"no output channel count", replaced(good.param, "0=4 1=3", "1=3"), good.bin, "key 0 is missing"},
    };
    for (const Damage& d : table) {
        try {
            import(d.param, d.bin);
            // Not fatal, so the remaining rows still run after one is wrongly accepted.
            ADD_FAILURE() << d.name << ": imported";
        } catch (const modelc::ModelcError& e) {
            EXPECT_NE(std::string(e.what()).find(d.reason), std::string::npos) << d.name << ": " << e.what();
        }
    }
}

TEST(TextParamImport, ReadsTheScaleOffTheGraphAndAddsTheNearestResidual) {
    // A 2x network of one 3x3 "same" conv to 12 channels and a pixel shuffle.
    const std::string param =
        "7767517\n3 3\n"
        "Input        in 0 1 data\n"
        "Convolution  c  1 1 data a 0=12 1=3 4=1 5=1 6=324\n"
        "PixelShuffle ps 1 1 a out 0=2\n";
    std::string bin;
    putU32(bin, 0);
    // 12 outputs * 3 inputs * 3 * 3 = 324 weights, then 12 biases. The shuffle by 2 turns the 12
    // channels into 3 at twice the size.
    for (int i = 0; i < 324 + 12; ++i) putF32(bin, 0.01f);
    modeltest::TempDir dir;
    modeltest::writeFile(dir.path("net.param"), param);
    modeltest::writeFile(dir.path("net.bin"), bin);
    ModelBuilder builder(2, 1, 8);
    builder.input("x");
    // With no padding, align 1 and the nearest residual on, x is enlarged by the scale found in
    // the graph and added to the network's result.
    const auto net = modelc::importPublishedNetwork(dir.path("net"), builder, "x", "n_", {0, 1, true});
    EXPECT_EQ(net.scale, 2);
    builder.output(net.output);
    const std::string text = builder.paramText();
    EXPECT_NE(text.find("d2s n_out n_a factor=2 order=crd"), std::string::npos) << text;
    EXPECT_NE(text.find("upsample n_@near x factor=2"), std::string::npos) << text;
    EXPECT_NE(text.find("add n_@sum n_@out,n_@near"), std::string::npos) << text;
}

}  // namespace
