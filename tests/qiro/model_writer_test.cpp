// The model writer: what it writes is what the loader reads (float32 and half-float runs), and a
// pair the loader would refuse never appears under the final names, nor stays as a temporary file.
#include "qiro/model_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "qiro/error.h"
#include "qiro/model_file.h"
#include "qiro/model_loader.h"
#include "test_models.h"
#include "test_support/temp_folder.h"

namespace qiro {
namespace {

namespace fs = std::filesystem;

// A 1x1 conv from 3 to 3 channels: 9 weights and 3 biases.
ModelWriter oneConv(const std::vector<float>& weights, const std::vector<float>& biases,
                    WeightStorage storage) {
    ModelWriter w;
    w.addLine("model scale=1 range=255");
    w.addLine("input x channels=3");
    // k=1 with cin=3 and cout=3 asks for 1*1*3*3 weights plus 3 biases, 12 values in all. The
    // vector lengths are not checked here, so a test can hand in 8 weights and get a model that
    // holds 11.
    w.addLine("conv y x k=1 cin=3 cout=3 pad=zero");
    w.addLine("output y");
    w.addWeights(weights, storage);
    // The weights go in before the biases, so the first bias sits at index 9. No storage is passed
    // here, and the round-trip test relies on the biases staying float32 even when the weights are
    // halves.
    w.addWeights(biases);
    return w;
}

// The names are sorted because directory_iterator gives entries in no fixed order, and the tests
// compare whole lists.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Binary mode keeps the bytes as they are on disk, with no newline translation. A file that cannot
// be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest builds a new fixture object for each test, so no test sees files written by another.
class ModelWriterTest : public ::testing::Test {
  protected:
    test_support::TempFolder m_temp;
    // Initialised from m_temp, so it has to stay declared after it: members are set up in
    // declaration order.
    std::string m_folder = m_temp.path().string();
};

// `version` is the number expected in the .bin header for that storage.
struct RoundTrip {
    const char* name;
    WeightStorage storage;
    std::uint32_t version;
};

TEST_F(ModelWriterTest, WrittenModelLoadsWithTheWeightsAsStored) {
    // 1 + 2^-11 lies halfway between two half floats: stored as half it rounds to even (1.0).
    const std::vector<float> weights = {0.5f, -1.25f, 1.0f + 1.0f / 2048, 3e-5f, 0, 7, -0.1f, 0.3f, 1e-8f};
    const std::vector<float> biases = {0.1f, -0.2f, 0.3f};
    for (const RoundTrip& c : {RoundTrip{"float", WeightStorage::Float32, model_file::kBinVersionFloat},
                               RoundTrip{"half", WeightStorage::Half, model_file::kBinVersionBlocks}}) {
        const ModelWriter w = oneConv(weights, biases, c.storage);
        w.write(m_folder, c.name);
        const Model m = loadModel(m_folder, c.name);
        // Compared with storedWeights() and not with the input vectors, because half storage
        // rounds: index 2 goes in as 1 + 1/2048 and comes back as 1.0.
        EXPECT_EQ(m.weights, w.storedWeights()) << c.name;
        EXPECT_EQ(readFile(m_folder + "/" + c.name + ".param"), w.paramText()) << c.name;
        const std::string bin = readFile(m_folder + "/" + c.name + ".bin");
        // An ASSERT, since the copy below reads from inside the header and a shorter file has to
        // end the test first.
        ASSERT_GE(bin.size(), model_file::kBinHeaderBytes);
        std::uint32_t version = 0;
        std::memcpy(&version, bin.data() + model_file::kBinVersionOffset, 4);
        EXPECT_EQ(version, c.version) << c.name;
        if (c.storage == WeightStorage::Half) {
            EXPECT_EQ(m.weights[2], 1.0f);
            // 3e-5 is below the smallest normal half, 2^-14 (about 6.1e-5), so it is kept as a
            // subnormal in steps of 2^-24: 503.3 steps, rounded to 503. The converters give the
            // expected value, as 3e-5 itself would not match.
            EXPECT_EQ(m.weights[3], halfToFloat(floatToHalf(3e-5f)));
            EXPECT_EQ(m.weights[9], 0.1f) << "the biases stay float32";
        } else {
            EXPECT_EQ(m.weights[2], 1.0f + 1.0f / 2048);
        }
    }
    // Both rounds share the folder, so exactly four names also shows that no temporary file was
    // left.
    EXPECT_EQ(folderEntries(m_folder),
              (std::vector<std::string>{"float.bin", "float.param", "half.bin", "half.param"}));
}

// `make` builds the model only when the loop calls it. `expected` is the part of the message that
// follows the folder and a slash.
struct Refusal {
    const char* name;
    std::function<ModelWriter()> make;
    const char* expected;
};

// Each bad model is written over a good pair of the same name, then the folder listing and both
// files' bytes are compared with the state before. In the last case 1e6 is above the largest
// finite half, 65504, so it becomes infinity when stored and fails the same finiteness check as
// the NaN.
TEST_F(ModelWriterTest, AModelTheLoaderRefusesIsNeverPutInPlace) {
    const std::vector<float> nine(9, 0.5f), three(3, 0.0f);
    const std::vector<Refusal> cases = {
        {"unknown op",
         [&] {
             ModelWriter w;
             for (const char* line :
                  {"model scale=1 range=255", "input x channels=3", "swirl y x", "output y"})
                 w.addLine(line);
             return w;
         },
         "m.param: line 4: unknown op swirl"},
        {"too few weights",
         [&] { return oneConv(std::vector<float>(8, 0.5f), three, WeightStorage::Float32); },
         "m.bin: holds 11 weights but"},
        {"not a number",
         [&] {
             std::vector<float> bad = nine;
             bad[4] = std::numeric_limits<float>::quiet_NaN();
             return oneConv(bad, three, WeightStorage::Float32);
         },
         "m.bin: damaged (weight 4 is not a finite number)"},
        {"too large for a half",
         [&] { return oneConv(std::vector<float>(9, 1e6f), three, WeightStorage::Half); },
         "m.bin: damaged (weight 0 is not a finite number)"},
    };
    // A good pair already in place stays as it was.
    const ModelWriter good = oneConv(nine, three, WeightStorage::Float32);
    good.write(m_folder, "m");
    const std::string goodParam = readFile(m_folder + "/m.param");
    const std::string goodBin = readFile(m_folder + "/m.bin");
    for (const Refusal& c : cases) {
        try {
            c.make().write(m_folder, "m");
            // Not FAIL(), which would leave the test and skip the remaining cases.
            ADD_FAILURE() << c.name << ": written";
        } catch (const QiroError& e) {
            EXPECT_NE(std::string(e.what()).find(m_folder + "/" + c.expected), std::string::npos)
                << c.name << ": " << e.what();
        }
        EXPECT_EQ(folderEntries(m_folder), (std::vector<std::string>{"m.bin", "m.param"})) << c.name;
        EXPECT_EQ(readFile(m_folder + "/m.param"), goodParam) << c.name;
        EXPECT_EQ(readFile(m_folder + "/m.bin"), goodBin) << c.name;
    }
}

TEST_F(ModelWriterTest, WritingIntoAMissingFolderNamesTheFile) {
    const ModelWriter w = oneConv(std::vector<float>(9, 1), std::vector<float>(3, 0), WeightStorage::Float32);
    try {
        w.write(m_folder + "/no/such", "m");
        FAIL() << "written";
    } catch (const QiroError& e) {
        // The error has to carry the final name m.bin, not that of some temporary file.
        EXPECT_NE(std::string(e.what()).find(m_folder + "/no/such/m.bin: cannot create file"),
                  std::string::npos)
            << e.what();
    }
    // Still empty, so the failed write did not create the folder `no` on its way.
    EXPECT_TRUE(folderEntries(m_folder).empty());
}

// Every one of the 65536 half floats: its value, worked out in double arithmetic from the
// format's definition, and back to the same bits (every NaN stays a NaN).
TEST(HalfFloat, EveryValueConvertsExactlyAndBack) {
    // The counter is 32 bits wide because a 16-bit one would wrap from 0xffff to 0 and the loop
    // would not end.
    for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
        const auto half = static_cast<std::uint16_t>(bits);
        const int exponent = (bits >> 10) & 0x1f;
        const int mantissa = bits & 0x3ff;
        const float value = halfToFloat(half);
        // NaN compares unequal even to itself, so these patterns are tested with isnan and leave
        // before the equality checks.
        if (exponent == 31 && mantissa != 0) {
            EXPECT_TRUE(std::isnan(value)) << bits;
            EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(value)))) << bits;
            continue;
        }
        // The 10-bit mantissa is scaled as an integer. For 0x3c00 the exponent is 15 and the
        // mantissa 0, giving 1024 * 2^-10 = 1. Exponent 0 has no implicit leading 1024, so 0x0001
        // is 2^-24.
        const double magnitude = exponent == 31  ? std::numeric_limits<double>::infinity()
                                 : exponent == 0 ? std::ldexp(double(mantissa), -24)
                                                 : std::ldexp(double(mantissa + 1024), exponent - 25);
        const double expected = (bits & 0x8000) ? -magnitude : magnitude;
        ASSERT_EQ(double(value), expected) << bits;
        // Needed for 0x8000: -0.0 equals 0.0, so the value check alone would accept a lost sign.
        ASSERT_EQ(std::signbit(value), bool(bits & 0x8000)) << bits;
        ASSERT_EQ(floatToHalf(value), half) << bits;
    }
}

}  // namespace
}  // namespace qiro
