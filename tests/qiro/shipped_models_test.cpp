// The shipped networks (models/manifest.txt; the build converts them into <build>/models) run the
// way the engine runs them: cut into their stages, each stage on the executor the engine chooses for
// it. Every stage agrees with the reference ops on a small picture, and the Anime4K networks (the
// shipped ones the small-channel executor runs) give the same picture in tiles as whole. The
// networks of the text-param files are checked against an independent evaluator, whole and in
// their smallest tiles, in tests/models/published_agreement_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "qiro/cpu/choose_executor.h"
#include "qiro/cpu/graph_executor.h"
#include "qiro/cpu/precision.h"
#include "qiro/cpu/small_channel_executor.h"
#include "qiro/executor.h"
#include "qiro/model_loader.h"
#include "qiro/picture_io.h"
#include "qiro/stages.h"
#include "shipped_networks.h"
#include "test_models.h"
#include "test_support/test_pictures.h"

namespace qiro {
namespace {

std::string modelsFolder() {
    const char* build = std::getenv("NORVALE_BUILD_DIR");
    return std::string(build ? build : "../build") + "/models";
}

// The engine's choice in float32, the reference's arithmetic (where the processor has bfloat16 the
// engine would take it for the large convs; tests/models/published_agreement_test.cpp holds that
// to its quality guard).
class ShippedNetworks : public ::testing::Test {
  protected:
    static cpu::ChosenExecutor engineChoice(const Model& model) {
        return cpu::chooseCpuExecutor(model, cpu::ConvPrecision::Float32);
    }
};

TEST_F(ShippedNetworks, EveryStageAgreesWithTheReferenceOpsOnTheExecutorTheEngineChooses) {
    const std::vector<std::string> networks = testing::shippedNetworks();
    ASSERT_GE(networks.size(), 10u) << "the manifest lists the shipped networks";
    int onGraph = 0, onSmallChannel = 0;
    for (const std::string& name : networks) {
        SCOPED_TRACE(name);
        // The build converted the models before this test: a missing one is a failure.
        ASSERT_TRUE(std::filesystem::exists(modelsFolder() + "/" + name + ".bin"))
            << name << " not converted";
        const Model model = loadModel(modelsFolder(), name);
        const imaging::Image picture = test_support::testPicture(11, 8);
        Tensor input = pictureToTensor(picture, 0, 0, picture.width, picture.height, model.range);
        const std::vector<Model> stages = splitIntoStages(model);
        for (std::size_t i = 0; i < stages.size(); ++i) {
            const Model& stage = stages[i];
            const cpu::ChosenExecutor chosen = engineChoice(stage);
            onGraph += dynamic_cast<const cpu::GraphExecutor*>(chosen.executor.get()) != nullptr;
            onSmallChannel +=
                dynamic_cast<const cpu::SmallChannelExecutor*>(chosen.executor.get()) != nullptr;
            const Tensor want = makeReferenceExecutor(stage)->run(input);
            const Tensor got = chosen.executor->run(input);
            ASSERT_EQ(got.data.size(), want.data.size()) << "stage " << i;
            // Float summation order differs: 1e-4 of 1 + |value| (0.03 grey levels).
            const auto [worst, worstAt] = testing::worstSample(got, want);
            EXPECT_LE(worst, 1e-4f) << name << " stage " << i << " on " << chosen.executor->describe()
                                    << ": sample " << worstAt << " is " << got.data[worstAt] << ", reference "
                                    << want.data[worstAt];
            input = want;  // each stage from the reference's input, so that a failure names its stage
        }
    }
    // Both executors are reached: the U-Nets and the GAN network on oneDNN, the Anime4K passes on
    // the small-channel kernels.
    EXPECT_GT(onGraph, 0);
    EXPECT_GT(onSmallChannel, 0);
}

TEST_F(ShippedNetworks, Anime4kNetworksGiveTheSamePictureInTilesAsWhole) {
    for (const char* name : {"cart3"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::exists(modelsFolder() + "/" + name + ".bin"))
            << name << " not converted";
        const Model model = loadModel(modelsFolder(), name);
        const cpu::ChosenExecutor chosen = engineChoice(model);
        ASSERT_NE(dynamic_cast<const cpu::SmallChannelExecutor*>(chosen.executor.get()), nullptr)
            << chosen.executor->describe();
        const imaging::Image input = test_support::testPicture(140, 110);
        const imaging::Image whole = testing::runWithTile(*chosen.executor, model, input, 0);
        for (int tile : {32, 100, 256})
            EXPECT_LE(
                testing::maxDifference(whole, testing::runWithTile(*chosen.executor, model, input, tile)), 1)
                << "tile " << tile;
    }
}

}  // namespace
}  // namespace qiro
