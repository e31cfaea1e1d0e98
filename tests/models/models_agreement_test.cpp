// Every shipped model that reads Anime4K weight files (models/recipes: cart3 and gif4, the
// Anime4K networks after a U-Net) against references that share no code with the converter, on a
// small picture made here: an Anime4K forward pass written independently from the weight layout,
// with clamp-to-edge borders, and for a recipe's `net` steps the independent float64 evaluator of
// the published files (published_eval.js). The converted files are evaluated twice: by a plain
// float64 evaluator of the model format, and by the engine itself (its --raw float output and its
// 8-bit PNG).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "run_process.h"
#include "test_files.h"
#include "test_support/test_pictures.h"
#include "imaging/image.h"

namespace {

std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

struct RawPicture {
    uint32_t width = 0, height = 0;
    std::vector<float> hwc;
};

RawPicture readRaw(const std::string& path) {
    std::string b = modeltest::readFile(path);
    RawPicture r;
    if (b.size() < 24 || b.compare(0, 8, std::string("QIRORAW\0", 8)) != 0)
        throw std::runtime_error(path + ": not a raw float picture");
    uint32_t channels;
    std::memcpy(&r.width, b.data() + 8, 4);
    std::memcpy(&r.height, b.data() + 12, 4);
    std::memcpy(&channels, b.data() + 16, 4);
    if (channels != 3 || r.width > 4096 || r.height > 4096 || b.size() != 24 + 12ull * r.width * r.height)
        throw std::runtime_error(path + ": inconsistent raw float picture");
    r.hwc.resize(3ull * r.width * r.height);
    std::memcpy(r.hwc.data(), b.data() + 24, r.hwc.size() * 4);
    return r;
}

// The engine's 8-bit conversion: clamp to the range, scale to 0..255, round half to even.
int toByte(float v, int range) {
    float c = std::min(std::max(v, 0.0f), static_cast<float>(range));
    float s = range == 1 ? c * 255.0f : c;
    return static_cast<int>(std::nearbyint(s));
}

// The RGB bytes of the test picture (test_support/test_pictures.h).
std::vector<uint8_t> makePicture(int w, int h) {
    const imaging::Image picture = test_support::testPicture(w, h);
    std::vector<uint8_t> rgb;
    rgb.reserve(3ull * w * h);
    for (size_t i = 0; i < picture.pixels.size(); i += 4)
        rgb.insert(rgb.end(), picture.pixels.begin() + i, picture.pixels.begin() + i + 3);
    return rgb;
}

void writePpm(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h) {
    std::string data = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    data.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
    modeltest::writeFile(path, data);
}

struct Case {
    const char* model;
    int scale;
    // Whether the model holds only the fixed-grid ops the plain evaluator of the model format
    // (param_eval.js) knows; a U-Net's reflections, crops and transposed convs it does not.
    bool plainEvaluator;
    int width = 20;  // of the test picture
    int height = 14;
    int range = 1;  // value of full white in the raw output
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.model; }
};

class Agreement : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        const Case& c = GetParam();
        source = env("NORVALE_SOURCE_DIR", "..");
        models = env("NORVALE_BUILD_DIR", "../build") + std::string("/models");
        ASSERT_TRUE(std::filesystem::exists(source + "/models/node_modules/@websr/websr"))
            << "the model packages are missing: run scripts/setup.sh";
        rgb = makePicture(c.width, c.height);
        writePpm(dir.path("in.ppm"), rgb, c.width, c.height);
        // The reference run is the slow part: once per model for all the checks below.
        static std::map<std::string, RawPicture> cache;
        if (!cache.count(c.model))
            cache[c.model] =
                runReference({"--recipe", source + "/models/recipes/" + c.model + ".recipe", "--packages",
                              source + "/models/node_modules", "--published", source + "/models/published"},
                             "ref");
        reference = cache[c.model];
    }

    RawPicture runReference(std::vector<std::string> args, const std::string& tag) {
        std::vector<std::string> argv = {NORVALE_NODE, source + "/tests/models/reference.js"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--in", dir.path("in.ppm"), "--out", dir.path(tag + ".raw")});
        auto r = modeltest::runProcess(argv, dir.path(tag + ".log"));
        if (r.exitCode != 0) throw std::runtime_error(tag + " run failed: " + r.output);
        return readRaw(dir.path(tag + ".raw"));
    }

    // Largest difference on the 0..255 scale; fails on a size mismatch.
    double maxDiff(const RawPicture& a) {
        const Case& c = GetParam();
        EXPECT_EQ(a.width, reference.width);
        EXPECT_EQ(a.height, reference.height);
        if (a.hwc.size() != reference.hwc.size()) return INFINITY;
        double worst = 0;
        for (size_t i = 0; i < a.hwc.size(); ++i)
            worst = std::max(worst,
                             std::fabs(static_cast<double>(a.hwc[i]) - reference.hwc[i]) * 255.0 / c.range);
        return worst;
    }

    modeltest::TempDir dir;
    std::string source, models;
    std::vector<uint8_t> rgb;
    RawPicture reference;
};

TEST_P(Agreement, ReferenceHasTheModelScale) {
    const Case& c = GetParam();
    EXPECT_EQ(reference.width, static_cast<uint32_t>(c.width * c.scale));
    EXPECT_EQ(reference.height, static_cast<uint32_t>(c.height * c.scale));
}

TEST_P(Agreement, ConvertedFilesMatchTheReference) {
    const Case& c = GetParam();
    if (!c.plainEvaluator)
        GTEST_SKIP() << c.model << " holds ops the plain evaluator of the model format does not know; "
                     << "the engine's run below is checked against the reference";
    RawPicture ours = runReference(
        {"--param", models + "/" + c.model + ".param", "--bin", models + "/" + c.model + ".bin"}, "eval");
    // Both sides are exact up to float rounding: the bound is far below one grey level.
    double diff = maxDiff(ours);
    RecordProperty("max_abs_diff_0_255", std::to_string(diff));
    EXPECT_LT(diff, 0.002) << c.model;
}

TEST_P(Agreement, EngineMatchesTheReference) {
    const Case& c = GetParam();
    imaging::Image in(c.width, c.height);
    for (int i = 0; i < c.width * c.height; ++i) {
        std::memcpy(&in.pixels[i * 4], &rgb[i * 3], 3);
        in.pixels[i * 4 + 3] = 255;
    }
    imaging::writePng(in, dir.path("in.png"));
    // In float32, as the references compute (where the processor has bfloat16 the engine would take
    // it for the U-Net's convs).
    auto r = modeltest::runProcess(
        {"/usr/bin/env", "QIRO_FLOAT32=1", NORVALE_QIRO, "-i", dir.path("in.png"), "-t", "0", "-o",
         dir.path("out.png"), "-g", "0", "-m", models, "-n", c.model, "--raw", dir.path("engine.raw")},
        dir.path("engine.log"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    RawPicture engine = readRaw(dir.path("engine.raw"));
    double diff = maxDiff(engine);
    RecordProperty("max_abs_diff_0_255", std::to_string(diff));
    EXPECT_LE(diff, 0.02) << c.model;

    imaging::Image out = imaging::readImage(dir.path("out.png"));
    ASSERT_EQ(out.width, static_cast<int>(reference.width));
    ASSERT_EQ(out.height, static_cast<int>(reference.height));
    int worst = 0;
    for (size_t p = 0; p < reference.width * reference.height; ++p)
        for (int ch = 0; ch < 3; ++ch)
            worst = std::max(worst,
                             std::abs(out.pixels[p * 4 + ch] - toByte(reference.hwc[p * 3 + ch], c.range)));
    RecordProperty("max_8bit_diff", worst);
    EXPECT_LE(worst, 1) << c.model;
}

INSTANTIATE_TEST_SUITE_P(Models, Agreement,
                         testing::Values(Case{"cart3", 4, true}, Case{"gif4", 4, false}),
                         [](const auto& info) { return std::string(info.param.model); });

}  // namespace
