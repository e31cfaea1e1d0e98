// Model files: a valid one loads with every count right; every kind of broken file fails with a
// message naming the file (and the line, for the .param) and the reason.
#include "qiro/model_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "qiro/error.h"
#include "qiro/receptive_field.h"
#include "test_models.h"
#include "test_support/temp_folder.h"

namespace qiro {
namespace {

namespace fs = std::filesystem;
using testing::TestModel;

// Exercises the model loader from two sides: loadModel reads a .param and .bin pair from a
// temporary folder, and parseParam takes the description as a string. The model built here is the
// valid starting point; the file tests write it, damage a copy of its bytes and look for the
// expected words in the QiroError. The parser tests do the same with short descriptions that each
// break one rule. The last test derives the receptive radius and tile halo from parsed models.
TestModel smallModel() {
    TestModel m(2, 255);
    const std::string a = m.conv(m.input(), 3, 3, 8, "edge", true);
    const std::string b = m.conv(a, 1, 8, 12);
    m.setOutput(m.op("d2s", {b}, "factor=2"));
    return m;
}

// Googletest makes a new fixture object for each test, so each one works in its own folder and
// sees no files from another.
class ModelFiles : public ::testing::Test {
  protected:
    std::string path(const std::string& file) const { return m_folder + "/" + file; }

    // Must stay declared before m_folder, whose initialiser reads its path: members are
    // initialised in order of declaration.
    test_support::TempFolder m_temp;
    std::string m_folder = m_temp.path().string();
};

TEST_F(ModelFiles, ValidModelLoadsWithItsShapesAndWeights) {
    const TestModel t = smallModel();
    t.write(m_folder, "small");
    const Model m = loadModel(m_folder, "small");
    EXPECT_EQ(m.scale, 2);
    EXPECT_EQ(m.range, 255);
    EXPECT_FALSE(m.halo.has_value());
    ASSERT_EQ(m.layers.size(), 3u);
    EXPECT_EQ(m.layers[0].conv().pad, Padding::Edge);
    EXPECT_EQ(m.layers[0].conv().activation, Activation::Relu);
    EXPECT_EQ(m.layers[1].conv().weightOffset, std::size_t(8 * 3 * 9 + 8));
    EXPECT_EQ(m.tensors[m.output].scale, 2);
    EXPECT_EQ(m.weights, t.weights());
    EXPECT_EQ(requiredWeightCount(m), t.weights().size());
}

TEST_F(ModelFiles, InpaintKindKeepsTheMethodParameters) {
    const std::string text =
        "qiro-param 1\nmodel scale=1 range=255 kind=inpaint\ninput x channels=3\n"
        "inpaint y x key=ff00ff patch=7\noutput y\n";
    const Model m = parseParam(text, "inp.param");
    EXPECT_EQ(m.kind, ModelKind::Inpaint);
    ASSERT_EQ(m.layers.size(), 1u);
    EXPECT_EQ(m.layers[0].inpaint().params.at("key"), "ff00ff");
    EXPECT_EQ(m.layers[0].inpaint().params.at("patch"), "7");
}

// The damage function edits a copy of the good bytes in place. The expected text is a std::string
// because one case builds it from the file's size.
struct BinCase {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::string expected;
};

TEST_F(ModelFiles, DamagedWeightFilesFailNamingFileAndReason) {
    const TestModel t = smallModel();
    const std::vector<std::uint8_t> good = t.binBytes();
    const std::string size = std::to_string(good.size());
    // The offsets follow the 24-byte header: magic from 0, version at 8, a reserved field at 12,
    // an 8-byte weight count at 16, then the weights. The "absurd count" sets all 64 bits, a value
    // that would overflow if multiplied by the size of a weight. The NaN case fills the eleventh
    // weight (24 + 10 x 4) with ones, which is a NaN in float32.
    const std::vector<BinCase> cases = {
        {"truncated", [](auto& b) { b.resize(1000 < b.size() ? 1000 : b.size() - 4); },
         "truncated (expected "},
        {"only a header piece", [](auto& b) { b.resize(10); }, "truncated (expected "},
        {"empty", [](auto& b) { b.clear(); }, "truncated"},
        {"bad magic", [](auto& b) { b[0] = 'X'; }, "bad magic"},
        {"wrong version", [](auto& b) { b[8] = 3; }, "unsupported format version 3"},
        {"reserved field set", [](auto& b) { b[12] = 1; }, "damaged header"},
        {"count mismatch", [](auto& b) { b[16] += 1; }, "weights but"},
        {"absurd count", [](auto& b) { std::memset(b.data() + 16, 0xff, 8); }, "weights but"},
        {"extra bytes", [](auto& b) { b.insert(b.end(), 8, 0); }, "bytes after the weights"},
        {"NaN weight", [](auto& b) { std::memset(b.data() + 24 + 40, 0xff, 4); }, "not a finite number"},
        // Refused from its size before anything is read: more than even half floats in blocks take.
        {"far too large", [](auto& b) { b.resize(b.size() * 3, 0); },
         "m.bin: " + std::to_string(good.size() * 3) + " bytes, far more than the"},
    };
    for (const BinCase& c : cases) {
        // Each case starts again from the good bytes and rewrites both files, so damage never adds
        // up.
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        testing::writeText(path("m.param"), t.paramText());
        testing::writeBytes(path("m.bin"), bytes);
        try {
            loadModel(m_folder, "m");
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const QiroError& e) {
            const std::string what = e.what();
            // File name and reason are looked for separately, so the wording between them may
            // change.
            EXPECT_NE(what.find("m.bin"), std::string::npos) << c.name << ": " << what;
            EXPECT_NE(what.find(c.expected), std::string::npos) << c.name << ": " << what;
        }
    }
}

// Version 2 keeps weights in blocks of float32 or half floats; the loader widens the halves.
TEST_F(ModelFiles, HalfFloatBlocksAreWidenedAndCheckedLikeTheRest) {
    const TestModel t = smallModel();
    const std::vector<float>& w = t.weights();
    const std::size_t n = w.size();
    auto u32 = [](std::vector<std::uint8_t>& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    std::vector<std::uint8_t> good = t.binBytes();
    good.resize(24);
    good[8] = 2;
    u32(good, 0);  // float32 block of all but the last two weights
    u32(good, std::uint32_t(n - 2));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(w.data());
    good.insert(good.end(), bytes, bytes + (n - 2) * 4);
    u32(good, 1);  // half block: 0.5 and -2, padded to four bytes
    u32(good, 2);
    for (std::uint8_t b : {0x00, 0x38, 0x00, 0xC0}) good.push_back(b);
    testing::writeText(path("m.param"), t.paramText());
    testing::writeBytes(path("m.bin"), good);
    const Model m = loadModel(m_folder, "m");
    ASSERT_EQ(m.weights.size(), n);
    EXPECT_EQ(m.weights[0], w[0]);
    EXPECT_EQ(m.weights[n - 2], 0.5f);
    EXPECT_EQ(m.weights[n - 1], -2.0f);

    const std::vector<BinCase> cases = {
        {"block cut short", [](auto& b) { b.resize(b.size() - 4); }, "truncated"},
        {"unknown block type", [&](auto& b) { b[24] = 7; }, "unknown block type 7"},
        {"block larger than the rest", [&](auto& b) { b[28] = 0xff; }, "does not fit"},
        {"bytes after the blocks", [](auto& b) { b.insert(b.end(), 4, 0); }, "bytes after the weights"},
        {"half infinity",
         [](auto& b) {
             b[b.size() - 1] = 0x7C;
             b[b.size() - 2] = 0;
         },
         "not a finite number"},
    };
    for (const BinCase& c : cases) {
        std::vector<std::uint8_t> damaged = good;
        c.damage(damaged);
        testing::writeBytes(path("m.bin"), damaged);
        try {
            loadModel(m_folder, "m");
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const QiroError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

TEST_F(ModelFiles, TruncatedWeightsReportBothSizes) {
    const TestModel t = smallModel();
    std::vector<std::uint8_t> bytes = t.binBytes();
    const std::size_t full = bytes.size();
    // Leaves the 24-byte header and 76 bytes of weights, so the header itself is intact and the
    // shortage is found from the sizes.
    bytes.resize(100);
    t.write(m_folder, "m");
    // Has to come after t.write, which puts a complete m.bin in the folder that this call then
    // overwrites.
    testing::writeBytes(path("m.bin"), bytes);
    try {
        loadModel(m_folder, "m");
        FAIL() << "loaded";
    } catch (const QiroError& e) {
        EXPECT_NE(std::string(e.what()).find("m.bin: truncated (expected " + std::to_string(full) +
                                             " bytes, found 100)"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(ModelFiles, MissingFilesAndBadNames) {
    auto failsWith = [&](const std::string& name, const std::string& expected) {
        try {
            loadModel(m_folder, name);
            ADD_FAILURE() << name << " loaded";
        } catch (const QiroError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    };
    // Neither file exists here, and the message must name the .param: it is looked at first. The
    // next case supplies a good .param to reach the check on the .bin.
    failsWith("gen", "gen.param: missing");
    testing::writeText(path("half.param"), smallModel().paramText());
    failsWith("half", "half.bin: missing");
    // A name is joined to the folder to form a path, so one with path parts is refused as a name
    // instead of being looked up.
    failsWith("../etc/passwd", "invalid model name");
    failsWith("", "invalid model name");
    // A directory exists as a path but cannot be read as a model file, so it needs its own message
    // and must not count as missing.
    fs::create_directory(path("dir.param"));
    failsWith("dir", "dir.param: not a regular file");
    fs::create_directory(path("dirbin.bin"));
    testing::writeText(path("dirbin.param"), smallModel().paramText());
    failsWith("dirbin", "dirbin.bin: not a regular file");
    // The text is one long comment line, one byte over the limit, so its size is the reason to
    // refuse it. No huge.bin is written: the .param must be rejected before the .bin is missed.
    testing::writeText(path("huge.param"), std::string(kMaxParamBytes + 1, '#'));
    failsWith("huge", "too large");
}

struct ParamCase {
    const char* name;
    std::string text;
    const char* expected;
};

std::string header(const std::string& modelLine = "model scale=1 range=1") {
    return "qiro-param 1\n" + modelLine + "\ninput x channels=3\n";
}

TEST(ParamParser, BrokenDescriptionsFailNamingTheLine) {
    const std::vector<ParamCase> cases = {
        {"empty", "", "empty model file"},
        {"bad magic", "ncnn 1\n", "not a qiro model file"},
        {"wrong version", "qiro-param 2\n", "line 1: unsupported format version 2"},
        {"no model line", "qiro-param 1\ninput x channels=3\n", "line 2: expected the model line"},
        {"bad scale", "qiro-param 1\nmodel scale=3 range=1\n", "line 2: scale must be 1, 2, 4 or 8"},
        {"bad range", "qiro-param 1\nmodel scale=1 range=7\n", "range must be 1 or 255"},
        {"unknown model key", "qiro-param 1\nmodel scale=1 range=1 speed=9\n", "line 2: unknown key speed"},
        {"unknown op", header() + "frobnicate y x\noutput y\n", "line 4: unknown op frobnicate"},
        {"unknown key", header() + "relu y x slope=2\noutput y\n", "line 4: unknown key slope"},
        {"key twice", header() + "mul y x value=1 value=2\noutput y\n", "line 4: key given twice: value"},
        {"missing key", header() + "conv y x k=3 cin=3 pad=zero\noutput y\n", "line 4: missing key cout"},
        {"not a number", header() + "conv y x k=3 cin=3 cout=x3 pad=zero\noutput y\n", "not a whole number"},
        {"absurd channels", header() + "conv y x k=3 cin=3 cout=100000 pad=zero\noutput y\n",
         "cout=100000 is outside 1..4096"},
        {"even kernel", header() + "conv y x k=2 cin=3 cout=3 pad=zero\noutput y\n",
         "a padded conv needs an odd k"},
        {"absurd weights",
         header() +
             "conv a x k=5 cin=3 cout=4096 pad=zero\nconv b a k=5 cin=4096 cout=4096 pad=zero\noutput b\n",
         "line 5: the model needs more weights than the engine allows"},
        {"cin mismatch", header() + "conv y x k=3 cin=4 cout=3 pad=zero\noutput y\n",
         "cin=4 but the input has 3"},
        {"undefined tensor", header() + "relu y z\noutput y\n", "line 4: tensor z is not defined above"},
        {"tensor twice", header() + "relu y x\nrelu y x\noutput y\n", "line 5: tensor y is defined twice"},
        {"add shapes", header() + "crelu c x\nadd y x,c\noutput y\n", "add needs tensors of the same shape"},
        {"d2s channels", header() + "d2s y x factor=2\noutput y\n", "needs a multiple of 4 channels"},
        {"output scale", header() + "upsample y x factor=2\noutput y\n", "scale=1"},
        {"output channels", header() + "crelu y x\noutput y\n", "6 channels, not 3"},
        {"no output", header() + "relu y x\n", "no output line"},
        {"after output", header() + "relu y x\noutput y\nrelu z y\n",
         "line 6: statement after the output line"},
        {"inpaint in a network", header() + "inpaint y x\noutput y\n", "needs kind=inpaint"},
        {"too many inputs", header() + "relu y x,x\noutput y\n", "too many inputs for relu"},
        {"absurd upscale",
         header() + "upsample a x factor=8\nupsample b a factor=8\nupsample c b factor=8\noutput c\n",
         "line 6: the tensor grows too large"},
        {"control characters", header() + "relu y\x01 x\noutput y\n", "line 4: control character"},
    };
    for (const ParamCase& c : cases) {
        try {
            parseParam(c.text, "case.param");
            ADD_FAILURE() << c.name << ": parsed";
        } catch (const QiroError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("case.param: ", 0), 0u) << c.name << ": " << what;
            EXPECT_NE(what.find(c.expected), std::string::npos) << c.name << ": " << what;
        }
    }
}

// Each op's keys land in its own parameter struct, under the field that means what the key says;
// the struct of any other op is refused.
struct OpParamsCase {
    const char* name;
    std::string layers;  // the last line is the layer checked
    std::function<void(const Layer&)> check;
};

TEST(ParamParser, EachOpReadsItsKeysIntoItsOwnParameters) {
    const std::vector<OpParamsCase> cases = {
        {"conv", "conv y x k=5 cin=3 cout=4 pad=none stride=2 act=leaky slope=0.25",
         [](const Layer& l) {
             const ConvParams& c = l.conv();
             EXPECT_EQ(c.kernel, 5);
             EXPECT_EQ(c.cin, 3);
             EXPECT_EQ(c.cout, 4);
             EXPECT_EQ(c.stride, 2);
             EXPECT_EQ(c.pad, Padding::None);
             EXPECT_EQ(c.activation, Activation::Leaky);
             EXPECT_EQ(c.slope, 0.25f);
             EXPECT_EQ(c.weightCount, std::size_t(4 * 3 * 25 + 4));
             EXPECT_EQ(l.weightCount(), c.weightCount);
         }},
        {"deconv", "conv a x k=1 cin=3 cout=2 pad=zero\ndeconv y a k=4 cin=2 cout=5 stride=2 trim=1",
         [](const Layer& l) {
             const ConvParams& c = l.conv();
             EXPECT_EQ(c.kernel, 4);
             EXPECT_EQ(c.stride, 2);
             EXPECT_EQ(c.trim, 1);
             EXPECT_EQ(c.activation, Activation::None);
             EXPECT_EQ(c.weightOffset, std::size_t(2 * 3 + 2));  // after the 1x1 conv's weights
             EXPECT_EQ(c.weightCount, std::size_t(5 * 2 * 16 + 5));
         }},
        {"dense", "gap g x\ndense y g cin=3 cout=7 act=sigmoid",
         [](const Layer& l) {
             EXPECT_EQ(l.conv().kernel, 1);
             EXPECT_EQ(l.conv().cout, 7);
             EXPECT_EQ(l.conv().activation, Activation::Sigmoid);
             EXPECT_EQ(l.weightCount(), std::size_t(7 * 3 + 7));
         }},
        {"prelu", "prelu y x channels=3",
         [](const Layer& l) {
             EXPECT_EQ(l.conv().cin, 3);
             EXPECT_EQ(l.conv().cout, 3);
             EXPECT_EQ(l.weightCount(), 3u);  // one slope per channel, no bias
         }},
        {"add", "add y x,x,x coeffs=0.5,-1,2",
         [](const Layer& l) {
             EXPECT_EQ(l.add().coeffs, (std::vector<float>{0.5f, -1.0f, 2.0f}));
         }},
        {"add without coefficients", "add y x,x",
         [](const Layer& l) { EXPECT_TRUE(l.add().coeffs.empty()); }},
        {"crop by margins", "crop y x left=1 top=2 right=3 bottom=4",
         [](const Layer& l) {
             const CropParams& c = l.crop();
             EXPECT_EQ(c.left, 1);
             EXPECT_EQ(c.top, 2);
             EXPECT_EQ(c.right, 3);
             EXPECT_EQ(c.bottom, 4);
             EXPECT_EQ(c.referenceFactor, 1);
         }},
        {"crop to a reference", "upsample u x factor=4\ncrop y u,x x=5 y=6 factor=2",
         [](const Layer& l) {
             const CropParams& c = l.crop();
             EXPECT_EQ(c.left, 5);
             EXPECT_EQ(c.top, 6);
             EXPECT_EQ(c.referenceFactor, 2);
             EXPECT_EQ(c.right, 0);
             EXPECT_EQ(c.bottom, 0);
         }},
        {"reflect", "reflect y x pad=3 align=8",
         [](const Layer& l) {
             EXPECT_EQ(l.reflect().padding, 3);
             EXPECT_EQ(l.reflect().alignment, 8);
         }},
        {"reflect unaligned", "reflect y x pad=2",
         [](const Layer& l) { EXPECT_EQ(l.reflect().alignment, 1); }},
        {"d2s", "concat c x,x,x,x\nd2s y c factor=2 order=crd",
         [](const Layer& l) {
             EXPECT_EQ(l.d2s().factor, 2);
             EXPECT_TRUE(l.d2s().crd);
         }},
        {"mul", "mul y x value=0.75", [](const Layer& l) { EXPECT_EQ(l.scale().factor, 0.75f); }},
        {"clamp", "clamp y x min=-1 max=2",
         [](const Layer& l) {
             EXPECT_EQ(l.clamp().minValue, -1.0f);
             EXPECT_EQ(l.clamp().maxValue, 2.0f);
         }},
        {"upsample", "upsample y x factor=3", [](const Layer& l) { EXPECT_EQ(l.upsample().factor, 3); }},
        {"relu", "relu y x", [](const Layer& l) { EXPECT_TRUE(std::holds_alternative<NoParams>(l.params)); }},
    };
    for (const OpParamsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Model m = parseParam(header() + c.layers + "\noutput x\n", "case.param");
        ASSERT_FALSE(m.layers.empty());
        const Layer& layer = m.layers.back();
        c.check(layer);
        // No op but the repaint fill holds its parameters; a conv's are only on the weighted ops.
        EXPECT_THROW(layer.inpaint(), std::logic_error);
        if (!std::holds_alternative<ConvParams>(layer.params)) {
            EXPECT_THROW(layer.conv(), std::logic_error);
            EXPECT_EQ(layer.weightCount(), 0u);
        }
    }
}

TEST(ParamParser, CommentsBlankLinesAndCrLfAreAccepted) {
    const std::string text =
        "qiro-param 1\r\n# a comment\r\n\r\nmodel range=1 scale=1 halo=5\r\ninput x channels=3\r\n"
        "  relu   y   x  \r\noutput y\r\n";
    const Model m = parseParam(text, "ok.param");
    // The model line gives range before scale, so this also shows that its keys may come in
    // another order.
    EXPECT_EQ(m.halo, 5);
    ASSERT_EQ(m.layers.size(), 1u);
    EXPECT_EQ(m.layers[0].line, 6);
}

// The body must lead from tensor x to tensor y, because the test wraps it between those input and
// output lines. The scale goes into the model line and must match what the body produces.
struct RadiusCase {
    const char* name;
    std::string body;
    int scale;
    int radius;
};

// Each k x k conv adds (k - 1) / 2 pixels, divided by the scale it runs at. Three 3x3 convs give
// 3, and where branches meet the wider one counts: 2 + 2 = 4 against 1. The conv after the 4x
// upscale gives 1 + 0.5 + 0.25 = 1.75, rounded up to 2, because too small a radius would leave out
// pixels that matter.
TEST(ReceptiveField, FollowsTheWidestPathInInputPixels) {
    const std::vector<RadiusCase> cases = {
        {"no layers", "relu y x\n", 1, 0},
        {"three 3x3",
         "conv a x k=3 cin=3 cout=3 pad=zero\nconv b a k=3 cin=3 cout=3 pad=zero\n"
         "conv y b k=3 cin=3 cout=3 pad=edge\n",
         1, 3},
        {"5x5 and 1x1", "conv a x k=5 cin=3 cout=3 pad=zero\nconv y a k=1 cin=3 cout=3 pad=zero\n", 1, 2},
        {"widest branch wins",
         "conv a x k=5 cin=3 cout=3 pad=zero\nconv b a k=5 cin=3 cout=3 pad=zero\n"
         "conv c x k=3 cin=3 cout=3 pad=zero\nadd y b,c\n",
         1, 4},
        // After a 4x upscale a 3x3 conv reaches a quarter input pixel; the upsample's rounding adds half.
        {"conv after upscale",
         "conv a x k=3 cin=3 cout=3 pad=zero\nupsample b a factor=4\n"
         "conv y b k=3 cin=3 cout=3 pad=zero\n",
         4, 2},
        {"bilinear", "bilinear2x y x\n", 2, 1},
    };
    for (const RadiusCase& c : cases) {
        const Model m = parseParam("qiro-param 1\nmodel scale=" + std::to_string(c.scale) +
                                       " range=1\ninput x channels=3\n" + c.body + "output y\n",
                                   "r.param");
        EXPECT_EQ(receptiveRadius(m), c.radius) << c.name;
        // These models give no halo, so tileHalo falls back to the computed radius.
        EXPECT_EQ(tileHalo(m), c.radius) << c.name;
    }
    const Model withHalo = parseParam(
        "qiro-param 1\nmodel scale=1 range=1 halo=9\ninput x channels=3\n"
        "conv y x k=3 cin=3 cout=3 pad=zero\noutput y\n",
        "h.param");
    // One 3x3 conv has a radius of 1, so a result of 9 shows that a halo in the model line takes
    // precedence.
    EXPECT_EQ(tileHalo(withHalo), 9);
}

}  // namespace
}  // namespace qiro
