// The plan between the op table and the executors (qiro/graph_plan.h): its placement never lets two
// buffers alive at the same time overlap, a result is written only over an input that is dead after
// it, and its shapes are those the kernels make.
#include "qiro/graph_plan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "qiro/cpu/graph_executor.h"
#include "qiro/error.h"
#include "qiro/model_loader.h"
#include "qiro/op_registry.h"
#include "qiro/stages.h"
#include "shipped_networks.h"
#include "test_models.h"

namespace qiro {
namespace {

using testing::deepTestModel;
using testing::loadTestModel;
using testing::randomInput;

constexpr Backend kBackends[] = {Backend::Graph, Backend::SmallChannel, Backend::Vulkan};

std::string modelsFolder() {
    const char* build = std::getenv("NORVALE_BUILD_DIR");
    return std::string(build ? build : "../build") + "/models";
}

// Every property a plan promises, checked from the model alone.
void checkPlan(const Model& model, const GraphPlan& plan) {
    const std::vector<PlanStep>& steps = plan.steps();
    // Placement: buffers whose lives overlap lie apart, and all lie inside the arena.
    const std::vector<BufferLife>& buffers = plan.buffers();
    std::vector<std::size_t> offsets;
    for (std::size_t t = 0; t < model.tensors.size(); ++t)
        if (plan.ownsBuffer(int(t))) {
            const BufferLife& b = buffers[std::size_t(plan.bufferOf(int(t)))];
            EXPECT_LE(plan.offset(int(t)) + b.bytes, plan.arenaBytes()) << "tensor " << t;
            EXPECT_EQ(plan.offset(int(t)) % 64, 0u);
        }
    std::vector<std::size_t> placed;
    const std::size_t arena = placeBuffers(buffers, placed);
    EXPECT_EQ(arena, plan.arenaBytes());
    for (std::size_t a = 0; a < buffers.size(); ++a)
        for (std::size_t b = a + 1; b < buffers.size(); ++b) {
            const bool together = buffers[a].start <= buffers[b].end && buffers[b].start <= buffers[a].end;
            const bool apart =
                placed[a] + buffers[a].bytes <= placed[b] || placed[b] + buffers[b].bytes <= placed[a];
            EXPECT_TRUE(!together || apart) << "buffers " << a << " and " << b << " overlap while both alive";
        }
    // Every tensor's buffer lives from its writer to its last reader.
    for (std::size_t s = 0; s < steps.size(); ++s)
        for (int t : steps[s].reads) {
            EXPECT_GE(plan.lastUse(t), int(s)) << "tensor " << t << " read after its last use";
            for (std::size_t u = 0; u < model.tensors.size(); ++u)
                if (plan.ownsBuffer(int(u)) && int(u) == t) {
                    const BufferLife& b = buffers[std::size_t(plan.bufferOf(t))];
                    EXPECT_LE(b.start, long(s));
                    EXPECT_GE(b.end, long(s));
                }
        }
    // Write-overs: only over an input the step is the last to read, once, and never the graph's
    // input or output.
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const Layer& layer = model.layers[std::size_t(steps[s].layer)];
        for (int t : steps[s].writesOver) {
            EXPECT_EQ(plan.lastUse(t), int(s)) << "layer line " << layer.line << " writes over a live input";
            EXPECT_EQ(std::count(layer.inputs.begin(), layer.inputs.end(), t), 1);
            EXPECT_NE(t, model.input);
            EXPECT_NE(t, model.output);
            for (std::size_t later = s + 1; later < steps.size(); ++later)
                for (int r : steps[later].reads) EXPECT_NE(r, t) << "read after it was written over";
        }
    }
    // Each layer is a step of its own or folded into one (an add into its conv, an enlargement into
    // its add); the output lives to the end.
    for (std::size_t l = 0; l < model.layers.size(); ++l)
        if (plan.stepOf(int(l)) >= 0) EXPECT_EQ(steps[std::size_t(plan.stepOf(int(l)))].layer, int(l));
    EXPECT_EQ(plan.lastUse(model.output), int(steps.size()));
    EXPECT_GE(plan.peakBytes(), plan.shape(model.output).floats() * sizeof(float));
    EXPECT_LE(plan.peakBytes(), plan.arenaBytes());
}

TEST(GraphPlan, PlacementLivesAndWriteOversOfTheDeepTestModel) {
    const Model model = loadTestModel(deepTestModel());
    for (const Backend backend : kBackends) {
        SCOPED_TRACE(int(backend));
        checkPlan(model, GraphPlan(model, backend, 23, 17));
    }
}

TEST(GraphPlan, ShapesAreThoseTheReferenceKernelsMake) {
    const Model model = loadTestModel(deepTestModel());
    const GraphPlan plan(model, Backend::Graph, 19, 26);
    std::vector<Tensor> values(model.tensors.size());
    values[std::size_t(model.input)] = randomInput(19, 26, 3);
    for (const Layer& layer : model.layers) {
        std::vector<const Tensor*> inputs;
        for (int t : layer.inputs) inputs.push_back(&values[std::size_t(t)]);
        opSpec(layer.op).reference(model, layer, inputs, values[std::size_t(layer.output)]);
    }
    for (std::size_t t = 0; t < model.tensors.size(); ++t) {
        const Tensor& v = values[t];
        EXPECT_EQ(plan.shape(int(t)), (Shape{v.channels, v.height, v.width}))
            << "tensor " << model.tensors[t].name;
    }
}

TEST(GraphPlan, PlaceBuffersNeverOverlapsLiveBuffers) {
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round) {
        std::vector<BufferLife> buffers(std::size_t(1 + random() % 30));
        for (BufferLife& b : buffers) {
            b.start = long(random() % 40);
            b.end = b.start + long(random() % 10);
            b.bytes = 1 + random() % 5000;
        }
        std::vector<std::size_t> offsets;
        const std::size_t total = placeBuffers(buffers, offsets, 16);
        std::size_t most = 0;
        for (long moment = 0; moment < 50; ++moment) {
            std::size_t live = 0;
            for (const BufferLife& b : buffers)
                if (b.start <= moment && moment <= b.end) live += b.bytes;
            most = std::max(most, live);
        }
        EXPECT_GE(total, most);
        for (std::size_t a = 0; a < buffers.size(); ++a) {
            EXPECT_EQ(offsets[a] % 16, 0u);
            EXPECT_LE(offsets[a] + buffers[a].bytes, total);
            for (std::size_t b = a + 1; b < buffers.size(); ++b) {
                const bool together =
                    buffers[a].start <= buffers[b].end && buffers[b].start <= buffers[a].end;
                const bool apart = offsets[a] + buffers[a].bytes <= offsets[b] ||
                                   offsets[b] + buffers[b].bytes <= offsets[a];
                EXPECT_TRUE(!together || apart);
            }
        }
    }
}

// The op table declares which backend takes which op; the graph executor takes every op with a
// reference kernel.
TEST(GraphPlan, OpTableDeclaresEveryBackend) {
    for (const OpSpec& op : registeredOps()) {
        EXPECT_EQ(&opSpec(op.kind), &op);
        EXPECT_EQ(op.on(Backend::Graph).takes != nullptr, op.reference != nullptr) << op.name;
        // A fusion bit on one op alone fuses nothing: each is declared on a producer and a consumer.
    }
    for (std::size_t b = 0; b < kBackendCount; ++b)
        for (const unsigned bit : {kFuseResidualIntoConv, kFuseCropIntoAdd, kFuseEnlargementIntoAdd}) {
            int ops = 0;
            for (const OpSpec& op : registeredOps()) ops += (op.backends[b].fusions & bit) ? 1 : 0;
            EXPECT_NE(ops, 1) << "backend " << b << " fusion " << bit;
        }
}

// A fusion joins two different ops: an add read only by another add stays a step of its own on
// every backend, though add takes part in a fusion on each.
TEST(GraphPlan, AnAddReadByAnAddIsNoFusion) {
    testing::TestModel t;
    const std::string sum = t.op("add", {t.op("relu", {t.input()}), t.input()});
    t.setOutput(t.op("add", {sum, t.input()}));
    const Model model = loadTestModel(t);
    for (const Backend backend : kBackends) {
        SCOPED_TRACE(int(backend));
        const GraphPlan plan(model, backend, 5, 6);
        EXPECT_EQ(plan.steps().size(), model.layers.size());
        for (std::size_t l = 0; l < model.layers.size(); ++l) EXPECT_GE(plan.stepOf(int(l)), 0);
    }
}

// A backend that keeps the run's input and output apart (the Vulkan ring) gets an arena of the other
// tensors only, at offsets of its device's alignment, never overlapping while alive.
TEST(GraphPlan, InputAndOutputKeptApartTakeNoPartOfTheArena) {
    const Model model = loadTestModel(deepTestModel());
    ArenaLayout layout;
    layout.sampleBytes = 2;
    layout.alignment = 256;
    layout.inputOutputApart = true;
    const GraphPlan apart(model, Backend::Vulkan, 23, 17, layout);
    const GraphPlan together(model, Backend::Vulkan, 23, 17, ArenaLayout{2, 256});
    EXPECT_FALSE(apart.inArena(model.input));
    EXPECT_FALSE(apart.inArena(model.output));
    EXPECT_TRUE(together.inArena(model.input) && together.inArena(model.output));
    EXPECT_LT(apart.arenaBytes(), together.arenaBytes());
    std::vector<int> placed;
    for (std::size_t t = 0; t < model.tensors.size(); ++t)
        if (apart.inArena(int(t))) placed.push_back(int(t));
    ASSERT_FALSE(placed.empty());
    for (int a : placed) {
        const BufferLife& la = apart.buffers()[std::size_t(apart.bufferOf(a))];
        EXPECT_EQ(apart.offset(a) % 256, 0u);
        EXPECT_LE(apart.offset(a) + la.bytes, apart.arenaBytes());
        for (int b : placed) {
            const BufferLife& lb = apart.buffers()[std::size_t(apart.bufferOf(b))];
            if (apart.bufferOf(a) == apart.bufferOf(b) || la.end < lb.start || lb.end < la.start) continue;
            EXPECT_TRUE(apart.offset(a) + la.bytes <= apart.offset(b) ||
                        apart.offset(b) + lb.bytes <= apart.offset(a))
                << "tensors " << a << " and " << b << " overlap while both alive";
        }
    }
    // The output keeps a buffer of its own, sized for samples of 2 bytes.
    EXPECT_EQ(apart.buffers()[std::size_t(apart.bufferOf(model.output))].bytes,
              apart.shape(model.output).floats() * 2);
}

TEST(GraphPlan, EveryShippedNetworkStage) {
    int checked = 0;
    for (const std::string& name : testing::shippedNetworks()) {
        if (!std::filesystem::exists(modelsFolder() + "/" + name + ".bin")) continue;
        const Model whole = loadModel(modelsFolder(), name);
        for (const Model& stage : splitIntoStages(whole))
            for (const Backend backend : kBackends) {
                SCOPED_TRACE(name + " backend " + std::to_string(int(backend)));
                checkPlan(stage, GraphPlan(stage, backend, 64, 48));
                ++checked;
            }
    }
    if (checked == 0) GTEST_SKIP() << "no shipped network converted in " << modelsFolder();
}

}  // namespace
}  // namespace qiro
