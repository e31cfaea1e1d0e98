// Tiled runs give the picture of a whole-picture run, on the executor the engine chooses for graphs
// of the shapes of the shipped networks (test_models.h): tile sizes 0, 32, 100 and 256 agree within
// one grey level, a halo cut short shows seams, and a tile that runs out of memory is split and
// retried with the same result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "qiro/cpu/choose_executor.h"
#include "qiro/cpu/graph_executor.h"
#include "qiro/cpu/small_channel_executor.h"
#include "qiro/model_loader.h"
#include "qiro/picture_io.h"
#include "qiro/receptive_field.h"
#include "qiro/tiler.h"
#include "test_models.h"
#include "test_support/test_pictures.h"

namespace qiro {
namespace {

using testing::maxDifference;
using testing::runWithTile;

// A shipped network's shape and the executor the engine runs it on.
struct ShapedCase {
    const char* name;
    testing::TestModel (*build)(std::uint32_t seed);
    bool smallChannel;  // else the graph executor
    int width;          // of the test picture
    int height;
    friend void PrintTo(const ShapedCase& c, std::ostream* os) { *os << c.name; }
};

const ShapedCase kEsrgan{"esrgan", testing::esrganShapedModel, false, 150, 131};
// Even sides: every window starts at an even pixel, as the U-Nets' stride-2 grid needs.
const ShapedCase kUnet{"unet", testing::unetShapedModel, false, 148, 130};
const ShapedCase kAnime4k{"anime4k", testing::anime4kShapedModel, true, 150, 131};

// The model of a case, and the executor the engine would choose for it (checked to be the one the
// shipped network of that shape runs on).
struct Chosen {
    Model model;
    cpu::ChosenExecutor chosen;
    Executor& executor() { return *chosen.executor; }
};

std::unique_ptr<Chosen> choose(const ShapedCase& c) {
    auto made = std::make_unique<Chosen>();
    made->model = testing::loadTestModel(c.build(7));
    made->chosen = cpu::chooseCpuExecutor(made->model, cpu::preferredConvPrecision({}));
    const Executor* e = made->chosen.executor.get();
    if (c.smallChannel)
        EXPECT_NE(dynamic_cast<const cpu::SmallChannelExecutor*>(e), nullptr)
            << c.name << ": " << e->describe();
    else
        EXPECT_NE(dynamic_cast<const cpu::GraphExecutor*>(e), nullptr) << c.name << ": " << e->describe();
    return made;
}

class TilingOfShape : public ::testing::TestWithParam<ShapedCase> {};

TEST_P(TilingOfShape, ResultDoesNotDependOnTheTileSize) {
    const ShapedCase& c = GetParam();
    auto chosen = choose(c);
    const Model& model = chosen->model;
    const imaging::Image input = test_support::testPicture(c.width, c.height);
    const imaging::Image whole = runWithTile(chosen->executor(), model, input, 0);
    // The whole-picture run itself agrees with the reference ops.
    auto reference = makeReferenceExecutor(model);
    const imaging::Image byReference = runWithTile(*reference, model, input, 0);
    EXPECT_LE(maxDifference(whole, byReference), 1);
    for (int tile : {32, 100, 256}) {
        const imaging::Image tiled = runWithTile(chosen->executor(), model, input, tile);
        EXPECT_LE(maxDifference(whole, tiled), 1) << "tile " << tile;
    }
    // The picture is not trivially flat: the test would catch a tile seam.
    int distinct = 0;
    for (std::size_t i = 0; i + 4 < whole.pixels.size(); i += 4)
        distinct += whole.pixels[i] != whole.pixels[i + 4];
    EXPECT_GT(distinct, int(whole.pixels.size() / 16));
}

TEST_P(TilingOfShape, TooSmallAHaloShowsSeams) {
    // The same check with the halo cut to 1 must find differences, or the test above proves nothing.
    const ShapedCase& c = GetParam();
    auto chosen = choose(c);
    chosen->model.halo = 1;
    const imaging::Image input = test_support::testPicture(100, 90);
    EXPECT_GT(maxDifference(runWithTile(chosen->executor(), chosen->model, input, 0),
                            runWithTile(chosen->executor(), chosen->model, input, 32)),
              1);
}

INSTANTIATE_TEST_SUITE_P(ShippedShapes, TilingOfShape, ::testing::Values(kEsrgan, kUnet, kAnime4k),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tiling, ProgressRisesToExactlyOneHundred) {
    auto chosen = choose(kEsrgan);
    const Model& model = chosen->model;
    Executor& executor = chosen->executor();
    std::vector<double> progress;
    runWithTile(executor, model, test_support::testPicture(100, 70), 32, &progress);
    ASSERT_EQ(progress.size(), 12u);  // 4 x 3 tiles
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
    EXPECT_DOUBLE_EQ(progress.back(), 100.0);
}

struct TileSizeCase {
    int requested;
    int width;
    int height;
    std::size_t maxRunPixels;
    int expectWidth;
    int expectHeight;
};

TEST(Tiling, ChosenTileSizes) {
    const std::vector<TileSizeCase> cases = {
        {0, 500, 400, 0, 500, 400},            // whole picture
        {5, 500, 400, 0, kMinTile, kMinTile},  // raised to the minimum
        {256, 100, 80, 0, 100, 80},            // never larger than the picture
        {0, 500, 400, 60000, 224, 224},        // too large for one run: (224 + 2 * 10)^2 fits 60000
        {0, 300, 3000, 100000, 300, 313},      // a tall picture: bands of 313 (+ 20) rows of 300 fit
        {0, 5000, 100, 20000, 121, 100},       // too wide even for a band of 32 rows
        {512, 2000, 2000, 100000, 296, 296},   // shrinks: (296 + 2 * 10)^2 fits 100000
    };
    for (const TileSizeCase& c : cases) {
        TilingOptions o;
        o.tile = c.requested;
        o.halo = 10;
        o.maxRunPixels = c.maxRunPixels;
        const TileSize t = chooseTileSize(c.width, c.height, o);
        EXPECT_EQ(t.width, c.expectWidth) << "-t " << c.requested << " on " << c.width << "x" << c.height;
        EXPECT_EQ(t.height, c.expectHeight) << "-t " << c.requested << " on " << c.width << "x" << c.height;
    }
}

// Stands in for a machine whose memory runs out above a given tile size.
class ScarceMemoryExecutor : public Executor {
  public:
    ScarceMemoryExecutor(Executor& inner, std::size_t maxPixels) : m_inner(inner), m_maxPixels(maxPixels) {}
    Tensor run(const Tensor& input) override {
        if (input.planeSize() > m_maxPixels) {
            ++failures;
            throw std::bad_alloc();
        }
        return m_inner.run(input);
    }
    std::string describe() const override { return "scarce"; }
    int failures = 0;

  private:
    Executor& m_inner;
    std::size_t m_maxPixels;
};

TEST(Tiling, TileThatRunsOutOfMemoryIsSplitAndRetried) {
    auto chosen = choose(kEsrgan);
    const Model& model = chosen->model;
    Executor& executor = chosen->executor();
    const imaging::Image input = test_support::testPicture(120, 100);
    const imaging::Image whole = runWithTile(executor, model, input, 0);
    ScarceMemoryExecutor scarce(executor, 60 * 60);
    std::vector<double> progress;
    const imaging::Image retried = runWithTile(scarce, model, input, 0, &progress);
    EXPECT_GT(scarce.failures, 0);
    EXPECT_LE(maxDifference(whole, retried), 1);
    EXPECT_DOUBLE_EQ(progress.back(), 100.0);
    // Below the smallest tile there is nothing left to split: the failure is passed on.
    ScarceMemoryExecutor hopeless(executor, 10);
    EXPECT_THROW(runWithTile(hopeless, model, input, 0), std::bad_alloc);
}

// Records the size of every run it is handed.
class RecordingExecutor : public Executor {
  public:
    explicit RecordingExecutor(Executor& inner) : m_inner(inner) {}
    Tensor run(const Tensor& input) override {
        sizes.emplace_back(input.width, input.height);
        return m_inner.run(input);
    }
    std::string describe() const override { return "recording"; }
    std::vector<std::pair<int, int>> sizes;

  private:
    Executor& m_inner;
};

TEST(Tiling, EveryTileRunHasTheSameSizeSoPrimitivesAreReused) {
    auto chosen = choose(kEsrgan);
    const Model& model = chosen->model;
    Executor& executor = chosen->executor();
    RecordingExecutor recording(executor);
    const imaging::Image input = test_support::testPicture(150, 131);
    const imaging::Image tiled = runWithTile(recording, model, input, 32);
    ASSERT_EQ(recording.sizes.size(), 25u);  // 5 x 5 tiles, the last row and column partial
    const int side = 32 + 2 * tileHalo(model);
    for (const auto& [w, h] : recording.sizes) {
        EXPECT_EQ(w, side);
        EXPECT_EQ(h, side);
    }
    EXPECT_LE(maxDifference(runWithTile(executor, model, input, 0), tiled), 1);
}

// Stands in for a device: runs are computed only when collected, up to `depth` of them wait, and
// submission number `failing` (counted from 1; 0 for none) runs out of memory, as when another
// program takes the device's memory halfway through a picture.
class DeferredExecutor : public Executor {
  public:
    DeferredExecutor(Executor& inner, int depth, int failing = 0)
        : m_inner(inner), m_depth(depth), m_failing(failing) {}
    int maxInFlight() const override { return m_depth; }
    void submit(const Tensor& input) override {
        if (int(m_waiting.size()) >= m_depth) ADD_FAILURE() << "more runs submitted than the executor takes";
        if (++m_submitted == m_failing) {
            failedWith = int(m_waiting.size());
            throw std::bad_alloc();
        }
        m_waiting.push_back(input);
        deepest = std::max(deepest, int(m_waiting.size()));
    }
    Tensor collect() override {
        if (m_waiting.empty()) throw std::logic_error("nothing to collect");
        const Tensor input = std::move(m_waiting.front());
        m_waiting.erase(m_waiting.begin());
        return m_inner.run(input);
    }
    Tensor run(const Tensor& input) override {
        if (!m_waiting.empty()) ADD_FAILURE() << "a run while others are in flight";
        return m_inner.run(input);
    }
    std::string describe() const override { return "deferred"; }
    int deepest = 0;
    int failedWith = -1;  // runs in flight when the failing submission came

  private:
    Executor& m_inner;
    int m_depth;
    int m_failing;
    int m_submitted = 0;
    std::vector<Tensor> m_waiting;
};

// An executor that takes several runs at once gets them, and the tiles still land in their places;
// one that runs out of memory with runs in flight finishes them first, then runs the tile again.
TEST(Tiling, TilesInFlightLandInTheirPlaces) {
    auto chosen = choose(kEsrgan);
    const Model& model = chosen->model;
    Executor& executor = chosen->executor();
    const imaging::Image input = test_support::testPicture(150, 131);
    const imaging::Image oneAtATime = runWithTile(executor, model, input, 32);
    DeferredExecutor deferred(executor, 3);
    std::vector<double> progress;
    EXPECT_EQ(runWithTile(deferred, model, input, 32, &progress).pixels, oneAtATime.pixels);
    EXPECT_EQ(deferred.deepest, 3);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 100.0);

    DeferredExecutor scarce(executor, 2, 7);
    EXPECT_EQ(runWithTile(scarce, model, input, 32).pixels, oneAtATime.pixels);
    EXPECT_EQ(scarce.failedWith, 1);
}

}  // namespace
}  // namespace qiro
