// Chained networks cut into stages run one after another: where the cuts fall, what each stage
// knows of its context, and that a staged run gives the picture of the whole graph.
#include "qiro/stages.h"

#include <gtest/gtest.h>

#include "network_run.h"
#include "qiro/executor.h"
#include "qiro/model_loader.h"
#include "qiro/receptive_field.h"
#include "qiro/tiler.h"
#include "test_models.h"
#include "test_support/test_pictures.h"

namespace qiro {
namespace {

using testing::TestModel;

// Each stage on the CPU executor the engine would choose, in float32.
const NetworkRun::ExecutorMaker onTheCpu = [](const Model& stage) {
    return cpu::chooseCpuExecutor(stage, cpu::ConvPrecision::Float32);
};

// A network as the converter writes a U-Net: mirror `pad` samples around the input, valid convs
// that use them up, a 2x enlargement, then the crop to exactly twice the input.
std::string validNetwork(TestModel& m, const std::string& in, int pad) {
    const std::string padded = m.op("reflect", {in}, "pad=" + std::to_string(pad));
    const std::string a = m.conv(padded, 3, 3, 8, "none", true);
    const std::string b = m.conv(a, 3, 8, 12, "none");
    const std::string up = m.op("d2s", {b}, "factor=2");
    // Two valid 3x3 convs take 2 samples of each side; what is left of the padding is cropped.
    const int left = 2 * (pad - 2);
    return m.op("crop", {up, in}, "x=" + std::to_string(left) + " y=" + std::to_string(left) + " factor=2");
}

TestModel twoNetworks() {
    TestModel m(4, 1, "halo=8");
    m.setOutput(validNetwork(m, validNetwork(m, m.input(), 3), 3));
    return m;
}

TEST(Stages, ChainedNetworksAreCutBetweenThem) {
    const Model whole = testing::loadTestModel(twoNetworks());
    const std::vector<Model> stages = splitIntoStages(whole);
    ASSERT_EQ(stages.size(), 2u);
    std::size_t weights = 0;
    for (const Model& stage : stages) {
        EXPECT_EQ(stage.scale, 2);
        // Each network needs the margin it mirrors, in its own input's pixels, not the chain's 8.
        EXPECT_EQ(tileHalo(stage), 3);
        EXPECT_EQ(stage.layers.size(), 5u);
        EXPECT_EQ(stage.tensors[std::size_t(stage.input)].channels, 3);
        weights += stage.weights.size();
    }
    EXPECT_EQ(weights, whole.weights.size());
}

TEST(Stages, NoCutWhereALaterLayerReadsAcrossIt) {
    struct Case {
        const char* why;
        std::function<TestModel()> build;
    };
    const std::vector<Case> cases = {
        {"the second network adds the picture itself",
         [] {
             TestModel m(2, 1, "halo=8");
             const std::string first = m.conv(m.input(), 3, 3, 3, "edge");
             const std::string second = m.conv(first, 3, 3, 12, "edge");
             m.setOutput(m.op("add", {m.op("d2s", {second}, "factor=2"), m.op("bilinear2x", {m.input()})}));
             return m;
         }},
        {"no conv after the only candidate",
         [] {
             TestModel m(2, 1, "halo=8");
             m.setOutput(m.op("clamp", {validNetwork(m, m.input(), 3)}, "min=0 max=1"));
             return m;
         }},
        {"one network", [] { return testing::deepTestModel(); }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitIntoStages(testing::loadTestModel(c.build())).size(), 1u) << c.why;
}

TEST(Stages, AStagedRunGivesThePictureOfTheWholeGraph) {
    const Model whole = testing::loadTestModel(twoNetworks());
    const imaging::Image input = test_support::testPicture(61, 47);
    imaging::Image byWholeGraph(input.width * 4, input.height * 4);
    TilingOptions o;
    o.halo = tileHalo(whole);
    o.scale = 4;
    o.range = 1;
    auto reference = makeReferenceExecutor(whole);
    runTiled(*reference, input, o, byWholeGraph, nullptr);
    // Tiles of 16 samples (raised to the smallest tile, 32) and of 40.
    for (const int tile : {16, 40}) {
        NetworkRun staged(whole, input.width, input.height, tile, std::size_t(1) << 30, std::size_t(1) << 30,
                          onTheCpu);
        ASSERT_EQ(staged.stageCount(), 2);
        imaging::Image result(input.width * 4, input.height * 4);
        std::vector<double> progress;
        staged.run(input, result, nullptr, [&](double p) { progress.push_back(p); });
        // The two stages share the percentages: they only rise, and end at 100.
        ASSERT_GE(progress.size(), 2u);
        for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
        EXPECT_DOUBLE_EQ(progress.back(), 100.0);
        EXPECT_LT(progress.front(), 100.0);
        int worst = 0;
        for (std::size_t i = 0; i < result.pixels.size(); ++i)
            if (i % 4 != 3)
                worst = std::max(worst, std::abs(int(result.pixels[i]) - int(byWholeGraph.pixels[i])));
        EXPECT_LE(worst, 1) << "tile " << tile;
        // A second run (the alpha pass of a transparent picture) makes the dropped stages again.
        imaging::Image again(input.width * 4, input.height * 4);
        staged.run(input, again, nullptr, [](double) {});
        EXPECT_EQ(again.pixels, result.pixels) << "tile " << tile;
    }
}

TEST(Stages, AChainRunsAsOneGraphWhereItNeedsNoTilesOrItsStagesDoNotFit) {
    const Model whole = testing::loadTestModel(twoNetworks());
    constexpr std::size_t kPlenty = std::size_t(1) << 30;
    // The whole picture in one run of the whole chain: stages would only add passes.
    EXPECT_EQ(NetworkRun(whole, 40, 40, 0, kPlenty, kPlenty, onTheCpu).stageCount(), 1);
    EXPECT_EQ(NetworkRun(whole, 40, 40, 64, kPlenty, kPlenty, onTheCpu).stageCount(), 1);
    // Tiles asked for, or a budget too small for the whole chain at once: one network at a time.
    EXPECT_EQ(NetworkRun(whole, 40, 40, 32, kPlenty, kPlenty, onTheCpu).stageCount(), 2);
    EXPECT_EQ(NetworkRun(whole, 400, 400, 0, std::size_t(24) << 20, kPlenty, onTheCpu).stageCount(), 2);
    // ... unless the picture between the two networks (3 channels at twice 400x400: 7.7 MB) leaves
    // too little for the tiles.
    EXPECT_EQ(
        NetworkRun(whole, 400, 400, 32, std::size_t(24) << 20, std::size_t(12) << 20, onTheCpu).stageCount(),
        1);
}

}  // namespace
}  // namespace qiro
