// Anime4K weight-file import on small files written by the test: layer structure, the x-major tap
// and M[4*ci+co] reading checked by evaluating the first layer both ways, alpha weights folded
// into the bias, and malformed files refused with the layer named.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model_builder.h"
#include "modelc_error.h"
#include "network_import.h"
#include "test_files.h"

namespace {

using nlohmann::json;

// Weights come as blocks of 16 floats, each a 4x4 matrix from four input to four output channels,
// and every layer adds four biases. Nine blocks make a 3x3 kernel over four inputs (144 weights);
// 18 make one over the eight channels a CReLU yields (288). The bias has its own seed so that it
// does not repeat the start of the weights.
json convLayer(size_t blocks, unsigned seed) {
    auto w = modeltest::randomFloats(blocks * 16, seed);
    auto b = modeltest::randomFloats(4, seed + 100);
    return {{"type", "conv"}, {"weights", w}, {"bias", b}};
}

// A restore-S network: conv2d_tf (RGBA), two CReLU stages and the residual layer.
json restoreSmall() {
    json layers = {{"conv2d_tf", convLayer(9, 1)},
                   {"conv2d_1_tf", convLayer(18, 2)},
                   {"conv2d_2_tf", convLayer(18, 3)},
                   {"conv2d_out_tf", convLayer(18, 4)}};
    return {{"name", "anime4k/cnn-restore-s"}, {"layers", layers}};
}

class Anime4kImport : public testing::Test {
  protected:
    // The builder is given scale 1 whatever the network, so the factor reported by the importer is
    // kept in `scale` for the test to check. If the import throws, `scale` keeps its earlier
    // value.
    modelc::ModelBuilder import(const json& doc, const std::string& name = "net.json") {
        modeltest::writeFile(dir.path(name), doc.dump());
        modelc::ModelBuilder b(1, 1, 0);
        b.input("input");
        auto net = modelc::importAnime4kNetwork(dir.path(name), b, "input", "n1_");
        b.output(net.output);
        scale = net.scale;
        return b;
    }
    // Only ModelcError becomes text; another exception escapes and fails the test. The fallback
    // string contains none of the expected fragments, so an import that wrongly succeeds fails as
    // well.
    std::string importError(const json& doc) {
        try {
            import(doc);
        } catch (const modelc::ModelcError& e) {
            return e.what();
        }
        return "(no error)";
    }
    modeltest::TempDir dir;
    int scale = 0;
};

TEST_F(Anime4kImport, RestoreNetworkIsAResidualOverCreluStages) {
    auto b = import(restoreSmall());
    EXPECT_EQ(scale, 1);
    // The first conv has cin=3 although the file holds four inputs, because alpha moves into the
    // bias, and the residual keeps three of its four outputs. A CReLU doubles 4 channels to 8,
    // hence cin=8 after each one.
    EXPECT_EQ(b.paramText(),
              "qiro-param 1\n"
              "model scale=1 range=1\n"
              "input input channels=3\n"
              "conv n1_s0 input k=3 cin=3 cout=4 pad=edge\n"
              "crelu n1_r0 n1_s0\n"
              "conv n1_s1 n1_r0 k=3 cin=8 cout=4 pad=edge\n"
              "crelu n1_r1 n1_s1\n"
              "conv n1_s2 n1_r1 k=3 cin=8 cout=4 pad=edge\n"
              "crelu n1_r2 n1_s2\n"
              "conv n1_res n1_r2 k=3 cin=8 cout=3 pad=edge\n"
              "add n1_out input,n1_res\n"
              "output n1_out\n");
    // 4*3*9+4, 2 * (4*8*9+4), 3*8*9+3
    EXPECT_EQ(b.weights().size(), 112u + 2 * 292u + 219u);
}

TEST_F(Anime4kImport, FirstLayerMatchesTheShaderReadingAndFoldsAlphaIntoTheBias) {
    json doc = restoreSmall();
    auto b = import(doc);
    const auto& w = b.weights();
    std::vector<float> M = doc["layers"]["conv2d_tf"]["weights"].get<std::vector<float>>();
    std::vector<float> bias = doc["layers"]["conv2d_tf"]["bias"].get<std::vector<float>>();
    // A 4x3 RGB picture; alpha is 1 as the shader sees it.
    const int W = 4, H = 3;
    auto rgb = modeltest::randomFloats(3 * W * H, 5);
    // Reads the planar picture with clamp-to-edge: c=1, x=2, y=1 is element (1*3+1)*4+2 = 18.
    // Channel 3 has no plane in `rgb` and must return before the lookup.
    auto at = [&](int c, int x, int y) {
        x = std::clamp(x, 0, W - 1);
        y = std::clamp(y, 0, H - 1);
        return c == 3 ? 1.0f : rgb[(c * H + y) * W + x];
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int co = 0; co < 4; ++co) {
                // The shader: tap t reads (x + t/3 - 1, y + t%3 - 1); M[4*ci + co] in block t.
                double shader = bias[co];
                // Taps run down a column first: t=5 gives dx = 5/3-1 = 0 and dy = 5%3-1 = 1, the
                // pixel below the centre.
                for (int t = 0; t < 9; ++t)
                    for (int ci = 0; ci < 4; ++ci)
                        shader += M[t * 16 + 4 * ci + co] * at(ci, x + t / 3 - 1, y + t % 3 - 1);
                // Ours: OIHW over RGB with clamp-to-edge, then the bias that follows the kernel.
                double ours = w[108 + co];
                // The kernel takes 4*3*9 = 108 floats, so the biases start at w[108]. Tap t
                // corresponds to kx = t/3, ky = t%3: for t=5, ci=2, co=1 the file's M[89] must
                // land in w[((1*3+2)*3+2)*3+1] = w[52].
                for (int ci = 0; ci < 3; ++ci)
                    for (int ky = 0; ky < 3; ++ky)
                        for (int kx = 0; kx < 3; ++kx)
                            ours += w[((co * 3 + ci) * 3 + ky) * 3 + kx] * at(ci, x + kx - 1, y + ky - 1);
                // The shader side adds the alpha products one by one while ours has them summed in
                // the bias, so rounding may differ and exact equality would be too strict.
                EXPECT_NEAR(shader, ours, 1e-5) << "x=" << x << " y=" << y << " co=" << co;
            }
}

TEST_F(Anime4kImport, UpscaleNetworkEndsInBilinearPlusDepthToSpace) {
    json doc = restoreSmall();
    // The residual layer's name tells the two kinds of network apart, so conv2d_out_tf has to go
    // before conv2d_last_tf takes its place.
    doc["layers"].erase("conv2d_out_tf");
    doc["layers"]["conv2d_last_tf"] = convLayer(18, 9);
    doc["layers"]["pixel_shuffle"] = {{"type", "pixel_shuffle"}};
    auto b = import(doc);
    EXPECT_EQ(scale, 2);
    std::string text = b.paramText();
    EXPECT_NE(text.find("conv n1_res n1_r2 k=3 cin=8 cout=12 pad=edge\n"
                        "d2s n1_detail n1_res factor=2\n"
                        "bilinear2x n1_base input\n"
                        "add n1_out n1_base,n1_detail\n"
                        "output n1_out\n"),
              std::string::npos)
        << text;
    // One residual layer feeds R, G and B alike: rows q*3+c hold sub-pixel q for every colour.
    const auto& w = b.weights();
    // Skips the first conv (112 floats) and two stages of 292, so the residual kernel starts at
    // 696. One output row is 8 inputs times 9 taps; for q=2, c=1, row 7 at 1200 must equal row 6
    // at 1128.
    size_t tail = 112 + 2 * 292;
    size_t row = 8 * 9;
    for (int q = 0; q < 4; ++q)
        for (int c = 1; c < 3; ++c)
            for (size_t i = 0; i < row; ++i)
                ASSERT_EQ(w[tail + (q * 3 + c) * row + i], w[tail + (q * 3) * row + i])
                    << "q=" << q << " c=" << c;
}

TEST_F(Anime4kImport, WrongWeightCountNamesTheLayer) {
    json doc = restoreSmall();
    // Drops one element of the array, leaving 143 of the 144 weights.
    doc["layers"]["conv2d_tf"]["weights"].erase(0);
    std::string msg = importError(doc);
    EXPECT_NE(msg.find("net.json"), std::string::npos) << msg;
    EXPECT_NE(msg.find("layer 'conv2d_tf' has 143 weights"), std::string::npos) << msg;
}

TEST_F(Anime4kImport, NonNumberNamesTheLayer) {
    json doc = restoreSmall();
    doc["layers"]["conv2d_2_tf"]["bias"][1] = "x";
    EXPECT_NE(importError(doc).find("layer 'conv2d_2_tf' holds a non-number"), std::string::npos);
}

TEST_F(Anime4kImport, UnknownNetworkShapeIsRefused) {
    json doc = restoreSmall();
    doc["layers"].erase("conv2d_out_tf");
    EXPECT_NE(importError(doc).find("neither a 2x nor a restore"), std::string::npos);
}

TEST_F(Anime4kImport, ResidualLayerOfForeignSizeIsRefused) {
    json doc = restoreSmall();
    // Five blocks are still whole 4x4 matrices with four biases, so the layer can only be refused
    // by comparing its size with the stages before it.
    doc["layers"]["conv2d_out_tf"] = convLayer(5, 4);
    EXPECT_NE(importError(doc).find("fits neither the last stage nor all stages"), std::string::npos);
}

TEST_F(Anime4kImport, BrokenJsonIsNamed) {
    modeltest::writeFile(dir.path("bad.json"), "{\"layers\": [1, 2");
    modelc::ModelBuilder b(1, 1, 0);
    b.input("input");
    try {
        modelc::importAnime4kNetwork(dir.path("bad.json"), b, "input", "n1_");
        FAIL();
    } catch (const modelc::ModelcError& e) {
        EXPECT_NE(std::string(e.what()).find("bad.json: not valid JSON"), std::string::npos) << e.what();
    }
}

}  // namespace
