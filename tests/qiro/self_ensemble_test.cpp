// The best-quality mode: the eight orientations are the square's symmetries and each is undone
// exactly; the averaged run is itself symmetric (orienting the input orients the result), leaves a
// network that is already symmetric as it was, changes one that is not, and tiles as a plain run
// does.
#include "qiro/self_ensemble.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "qiro/cpu/choose_executor.h"
#include "qiro/tiler.h"
#include "test_models.h"
#include "test_support/test_pictures.h"

namespace qiro {
namespace {

using testing::loadTestModel;
using testing::maxDifference;
using testing::randomInput;
using testing::runWithTile;

float largestDifference(const Tensor& a, const Tensor& b) {
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.width, b.width);
    float worst = 0;
    for (std::size_t i = 0; i < std::min(a.data.size(), b.data.size()); ++i)
        worst = std::max(worst, std::abs(a.data[i] - b.data[i]));
    return worst;
}

TEST(SelfEnsemble, TheEightOrientationsAreDistinctAndEachIsUndone) {
    const Tensor picture = randomInput(3, 5, 11);  // not square: a transpose shows in the shape
    std::set<std::vector<float>> seen;
    for (int o = 0; o < kOrientationCount; ++o) {
        const Tensor oriented = orient(picture, o);
        const bool transposed = o >= 4;
        EXPECT_EQ(oriented.height, transposed ? 5 : 3) << o;
        EXPECT_EQ(oriented.width, transposed ? 3 : 5) << o;
        seen.insert(std::vector<float>(oriented.data.begin(), oriented.data.end()));
        EXPECT_EQ(unorient(oriented, o).data, picture.data) << o;
    }
    EXPECT_EQ(seen.size(), std::size_t(kOrientationCount));
}

TEST(SelfEnsemble, OrientationsMirrorAndTransposeAsNamed) {
    const Tensor picture = randomInput(3, 5, 12);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const float v = picture.at(c, y, x);
                EXPECT_EQ(orient(picture, 1).at(c, y, 4 - x), v);
                EXPECT_EQ(orient(picture, 2).at(c, 2 - y, x), v);
                EXPECT_EQ(orient(picture, 4).at(c, x, y), v);
                EXPECT_EQ(orient(picture, 7).at(c, 4 - x, 2 - y), v);
            }
}

// A 2x network with random (so not symmetric) 3x3 kernels.
Model asymmetricModel() {
    testing::TestModel m(2);
    const std::string a = m.conv(m.input(), 3, 3, 8, "edge", true);
    const std::string b = m.conv(a, 3, 8, 12, "edge");
    m.setOutput(m.op("d2s", {b}, "factor=2"));
    return loadTestModel(m);
}

TEST(SelfEnsemble, OrientingTheInputOrientsTheAveragedResult) {
    const Model model = asymmetricModel();
    cpu::ChosenExecutor ensemble =
        withSelfEnsemble(cpu::chooseCpuExecutor(model, cpu::preferredConvPrecision({})), model.scale);
    const Tensor input = randomInput(9, 14, 3);
    const Tensor averaged = ensemble.executor->run(input);
    for (int o : {1, 2, 4, 5, 6})
        EXPECT_LT(largestDifference(ensemble.executor->run(orient(input, o)), orient(averaged, o)), 1e-4f)
            << o;
    // ... which one plain run is not: the network does depend on the orientation.
    cpu::ChosenExecutor plain = cpu::chooseCpuExecutor(model, cpu::preferredConvPrecision({}));
    EXPECT_GT(largestDifference(plain.executor->run(orient(input, 4)), orient(plain.executor->run(input), 4)),
              1e-2f);
    EXPECT_GT(largestDifference(plain.executor->run(input), averaged), 1e-2f);
}

TEST(SelfEnsemble, ASymmetricNetworkGivesWhatOneRunGives) {
    // Nearest-neighbour enlargement and per-sample ops look the same in every orientation.
    testing::TestModel m(2);
    m.setOutput(m.op("clamp", {m.op("upsample", {m.input()}, "factor=2")}, "min=0 max=1"));
    const Model model = loadTestModel(m);
    const Tensor input = randomInput(7, 10, 4);
    cpu::ChosenExecutor plain = cpu::chooseCpuExecutor(model, cpu::preferredConvPrecision({}));
    EXPECT_LT(
        largestDifference(withSelfEnsemble(cpu::chooseCpuExecutor(model, cpu::preferredConvPrecision({})), 2)
                              .executor->run(input),
                          plain.executor->run(input)),
        1e-6f);
}

TEST(SelfEnsemble, TiledRunsAgreeWithTheWholePicture) {
    // Transposed orientations run tiles of swapped sides: the halo still covers them.
    for (const auto& [name, build] :
         {std::pair{"unet", &testing::unetShapedModel}, std::pair{"anime4k", &testing::anime4kShapedModel}}) {
        const Model model = loadTestModel(build(5));
        cpu::ChosenExecutor ensemble =
            withSelfEnsemble(cpu::chooseCpuExecutor(model, cpu::preferredConvPrecision({})), model.scale);
        const imaging::Image input = test_support::testPicture(72, 52);
        const imaging::Image whole = runWithTile(*ensemble.executor, model, input, 0);
        EXPECT_LE(maxDifference(whole, runWithTile(*ensemble.executor, model, input, 32)), 1) << name;
        // Its working memory holds the sum and the turned outputs beside the network's own.
        auto plain = cpu::chooseCpuExecutor(model, cpu::preferredConvPrecision({}));
        EXPECT_GT(ensemble.workingBytes(40, 90), plain.workingBytes(40, 90)) << name;
    }
}

}  // namespace
}  // namespace qiro
