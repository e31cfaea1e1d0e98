// What the steps of the graph executor's runs share: the windows of the run's tensors, the kernels
// a step lists (they run together once the step has made its
// buffers, or are dropped on the pass that records the arena's placement), and the plan and
// primitives of the input size being run.
#pragma once

#include <deque>
#include <dnnl.hpp>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "cpu/conv_primitives.h"
#include "cpu/step_kernels.h"
#include "qiro/graph_plan.h"
#include "qiro/tensor.h"

namespace qiro::cpu {

// A tensor between layers: plain CHW, or still in the layout the conv that made it chose (the next
// conv usually wants that very layout, so the reorders to and from plain are skipped).
struct Value {
    Shape shape;
    Tensor plain;                         // valid when hasPlain
    std::optional<dnnl::memory> blocked;  // the producing conv's output, when it was not plain
    FloatBuffer blockedStorage;           // what `blocked` points into
    bool hasPlain = false;
    // A crop not yet made: the window of channels-last tensor `source` at (top, left), which the
    // one add that reads it takes straight from there (see cropIntoAdd).
    struct Window {
        int source = -1;
        int top = 0;
        int left = 0;
    };
    std::optional<Window> window;
};

using Values = std::vector<std::optional<Value>>;

bool isChannelsLast(const Value& v);

// Everything planned for one input size: the graph's plan (shapes, lives, fusions, write-overs),
// what the readers of each tensor take, and the kernel of every layer.
struct SizePlan {
    SizePlan(const Model& model, int height, int width, ConvPrecision precision);
    SizePlan(const SizePlan&) = delete;
    SizePlan& operator=(const SizePlan&) = delete;

    GraphPlan graph;
    ConvReaders readers;  // of `graph`
    std::vector<StepKernel> kernels;
};

struct GraphRun {
    GraphRun(const Model& model, const dnnl::engine& engine, dnnl::stream& stream);

    const Model& model;
    const dnnl::engine& engine;
    dnnl::stream& stream;
    ConvPrimitives primitives;
    // The concats made in the convs' layout, by layer, height and width, with their inputs' forms.
    struct ConvLayoutConcat {
        dnnl::primitive primitive;
        std::vector<dnnl::memory::desc> sources;
    };
    std::map<std::tuple<int, int, int>, ConvLayoutConcat> concats;

    // The size being planned or run.
    const SizePlan* size = nullptr;
    const GraphPlan* plan = nullptr;

    // The tensor behind each window of the run, by tensor (alive until the window's reader).
    std::map<int, const Value*> windowSources;
    bool recording = false;
    std::vector<std::function<void()>> kernels;
    // Buffers a step's kernels use and no tensor keeps (padded copies, reorders, a deconv's
    // columns), freed once they have run.
    std::deque<Tensor> scratchTensors;
    std::deque<FloatBuffer> scratchBuffers;

    // Runs the kernels listed (none while recording) and frees the scratch buffers.
    void runKernels();
    void dropKernels();

    // The primitive of conv or deconv `index` for an input of `in` and a result of `out`.
    FastConv& fastConv(int index, const Shape& in, const Shape& out);
    // A oneDNN memory of any layout, its bytes in `storage` (so in the run's arena).
    dnnl::memory memoryIn(FloatBuffer& storage, const dnnl::memory::desc& desc);
    // Makes the value's plain form (reordering its blocked one) and returns it.
    const Tensor& plainOf(Value& v);
    // Row `r` of a channels-last value or of a window.
    const float* channelsLastRow(const Value& v, int r) const;
    // Copies a window into a channels-last tensor of its own: one copy per row.
    void madeWindow(Value& v);
    // Hands the storage of input `tensor` of layer `index` to `out` when the plan lets the layer
    // write over it and it is in the `wanted` layout; false when it may not.
    bool writeOver(int index, int tensor, const dnnl::memory::desc& wanted, Value& out, Values& values) const;
};

}  // namespace qiro::cpu
