// The first-generation converted models (made by this build in <build>/models-first-generation):
// the blocked fast executor agrees with the reference ops on each, and tiled runs agree with
// whole-picture runs. The shipped networks are checked against an
// independent evaluator in tests/models/published_agreement_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "qiro/cpu/cpu_executor.h"
#include "qiro/executor.h"
#include "qiro/model_loader.h"
#include "qiro/picture_io.h"
#include "qiro/receptive_field.h"
#include "qiro/tiler.h"
#include "test_support/test_pictures.h"

namespace qiro {
namespace {

std::string modelsFolder() {
    const char* build = std::getenv("NORVALE_BUILD_DIR");
    return std::string(build ? build : "../build") + "/models-first-generation";
}

bool haveModel(const std::string& name) {
    return std::filesystem::exists(modelsFolder() + "/" + name + ".bin");
}

struct ModelCase {
    const char* name;
    int size;  // side of the test picture for the reference comparison
};

class RealModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(RealModel, FastExecutorAgreesWithTheReferenceOps) {
    const ModelCase c = GetParam();
    // The build converted the models before this test: a missing one is a failure.
    ASSERT_TRUE(haveModel(c.name)) << "model " << c.name << " not converted in " << modelsFolder();
    const Model model = loadModel(modelsFolder(), c.name);
    const imaging::Image picture = test_support::testPicture(c.size + 3, c.size);
    const Tensor input = pictureToTensor(picture, 0, 0, picture.width, picture.height, model.range);
    const Tensor want = makeReferenceExecutor(model)->run(input);
    const Tensor got = cpu::CpuExecutor(model).run(input);
    ASSERT_EQ(got.data.size(), want.data.size());
    // Float summation order differs; 2e-2 in 0..255 units is the agreement asked of the converted
    // networks, i.e. 8e-5 for range-1 models.
    const float tolerance = model.range == 255 ? 2e-2f : 8e-5f;
    float worst = 0;
    for (std::size_t i = 0; i < want.data.size(); ++i)
        worst = std::max(worst, std::fabs(got.data[i] - want.data[i]));
    EXPECT_LE(worst, tolerance) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Converted, RealModel,
                         ::testing::Values(ModelCase{"gen", 6}, ModelCase{"type", 5}, ModelCase{"pho2", 16},
                                           ModelCase{"pho3", 20}, ModelCase{"pho4", 24},
                                           ModelCase{"cartoon", 24}, ModelCase{"cart2", 24},
                                           ModelCase{"cart3", 24}, ModelCase{"cart4", 24},
                                           ModelCase{"jpg1", 24}, ModelCase{"gif4", 24}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                             return std::string(info.param.name);
                         });

int maxDifference(const imaging::Image& a, const imaging::Image& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

struct TilingCase {
    const char* name;
    int width;
    int height;
    std::vector<int> tiles;
};

TEST(RealModelTiling, TileSizeDoesNotChangeTheResult) {
    // gen's halo (16) is far below its receptive radius (154): this checks the model's halo too.
    const std::vector<TilingCase> cases = {{"cartoon", 140, 110, {32, 100, 256}},
                                           {"pho3", 140, 110, {32, 100, 256}},
                                           {"gen", 120, 90, {32, 64}}};
    for (const TilingCase& c : cases) {
        const char* name = c.name;
        ASSERT_TRUE(haveModel(name)) << "model " << name << " not converted in " << modelsFolder();
        const Model model = loadModel(modelsFolder(), name);
        cpu::CpuExecutor executor(model);
        const imaging::Image input = test_support::testPicture(c.width, c.height);
        auto run = [&](int tile) {
            TilingOptions o;
            o.tile = tile;
            o.halo = tileHalo(model);
            o.scale = model.scale;
            o.range = model.range;
            imaging::Image out(input.width * model.scale, input.height * model.scale);
            runTiled(executor, input, o, out, nullptr);
            return out;
        };
        const imaging::Image whole = run(0);
        for (int tile : {32, 100, 256})
            EXPECT_LE(maxDifference(whole, run(tile)), 1) << name << " tile " << tile;
    }
}

}  // namespace
}  // namespace qiro
