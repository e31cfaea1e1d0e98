#include "qiro/cpu/graph_executor.h"

#include <algorithm>
#include <dnnl.hpp>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "cpu/conv_layout_steps.h"
#include "cpu/conv_primitives.h"
#include "cpu/conv_steps.h"
#include "cpu/deconv_columns.h"
#include "cpu/graph_run.h"
#include "cpu/run_arena.h"
#include "cpu/step_kernels.h"
#include "qiro/error.h"
#include "qiro/graph_plan.h"
#include "qiro/op_registry.h"

namespace qiro::cpu {

namespace {

using dnnl::memory;

[[noreturn]] void rethrow(const dnnl::error& e) {
    if (e.status == dnnl_out_of_memory) throw std::bad_alloc();
    throw QiroError(std::string("oneDNN: ") + e.what());
}

// Any other op, through its reference kernel on plain tensors. The kernel makes its own result: it
// runs now, after what its inputs need.
Value runReferenceStep(GraphRun& run, int index, Values& values) {
    const Layer& layer = run.model.layers[index];
    const OpSpec& entry = opSpec(layer.op);
    if (!entry.reference)
        throw QiroError(run.model.paramPath + ": op " + std::string(entry.name) + " cannot run here");
    std::vector<const Tensor*> inputs;
    for (int t : layer.inputs) inputs.push_back(&run.plainOf(*values[t]));
    Value out;
    out.shape = run.plan->shape(layer.output);  // the plan checked the sizes the kernel trusts
    run.runKernels();
    if (run.recording)
        out.plain = Tensor::uninitialized(out.shape.channels, out.shape.height, out.shape.width);
    else
        entry.reference(run.model, layer, inputs, out.plain);
    out.hasPlain = true;
    return out;
}

// The step of each kernel: it makes the layer's result and lists the kernels that fill it.
using StepRunner = Value (*)(GraphRun& run, int index, Values& values);

StepRunner runnerOf(StepKernel kernel) {
    switch (kernel) {
        case StepKernel::Conv:
        case StepKernel::Deconv:
            return runConvStep;
        case StepKernel::ConcatInConvLayout:
            return concatInConvLayout;
        case StepKernel::CropInConvLayout:
            return cropInConvLayout;
        case StepKernel::AverageInConvLayout:
            return averageInConvLayout;
        case StepKernel::ChannelMulInConvLayout:
            return channelMulInConvLayout;
        case StepKernel::UpsampleInConvLayout:
            return upsampleInConvLayout;
        case StepKernel::AddInConvLayout:
            return addInConvLayout;
        case StepKernel::Reference:
            break;
    }
    return runReferenceStep;
}

}  // namespace

struct GraphExecutor::Impl {
    const Model& model;
    ConvPrecision precision;
    dnnl::engine engine{dnnl::engine::kind::cpu, 0};
    dnnl::stream stream{engine};
    // Every tensor of a run, placed by the plan of its input size: fresh allocations were fresh
    // pages, and faulting them in cost as much as the convs themselves.
    RunArena arena;
    // One plan per input size (tiles come in few sizes).
    std::map<std::pair<int, int>, std::unique_ptr<SizePlan>> sizes;
    GraphRun run{model, engine, stream};

    Impl(const Model& m, ConvPrecision p) : model(m), precision(p) {}

    // The plan of an input size, made on its first run: the graph's plan, then every layer's kernel,
    // chosen from who reads what and from the form each kernel before it leaves its result in.
    const SizePlan& planFor(int height, int width) {
        auto it = sizes.find({height, width});
        if (it == sizes.end()) {
            if (sizes.size() >= 16) sizes.clear();
            auto made = std::make_unique<SizePlan>(model, height, width, precision);
            // The primitives are made as the first run reaches them, in the order of the layers.
            made->kernels = chooseStepKernels(model, made->graph, made->readers, [&](int index) {
                return convResultForm(made->readers, index, made->graph.shape(model.layers[index].output));
            });
            it = sizes.emplace(std::pair{height, width}, std::move(made)).first;
        }
        run.size = it->second.get();
        run.plan = &run.size->graph;
        return *run.size;
    }

    // Runs every layer with the kernel its size's plan chose, leaving the output's plain form in
    // values[model.output]; tensors are freed after their last use.
    void runLayers(const Tensor& input, Values& values) {
        values.assign(model.tensors.size(), std::nullopt);
        run.windowSources.clear();
        Value first;
        first.shape = {input.channels, input.height, input.width};
        first.plain = Tensor::uninitialized(input.channels, input.height, input.width);
        run.kernels.push_back(
            [&input, to = first.plain.data.data()] { std::copy(input.data.begin(), input.data.end(), to); });
        first.hasPlain = true;
        values[model.input] = std::move(first);
        for (int i = 0; i < int(model.layers.size()); ++i) {
            values[model.layers[i].output] = runnerOf(run.size->kernels[std::size_t(i)])(run, i, values);
            run.runKernels();
            // The graph executor fuses no layer away: its steps are the layers.
            for (int t : run.plan->dyingAt(i)) values[t].reset();
        }
        run.plainOf(*values[model.output]);
        run.runKernels();
    }

    // The first run of a size places its buffers in the arena from a record of a dry pass: the
    // layers make their buffers and primitives, their kernels are dropped, and the arena places
    // what was made, in the order it was made and freed. The plan's own placement does not serve:
    // it knows the tensors, not the reorders into a primitive's input form, the plain copies a
    // reference op reads, the edge-padded copies, a deconv's columns or the made windows, nor the
    // order in which the kernels ask for and let go of them; the pass costs the bookkeeping of the
    // layers only (no kernel runs, no page is touched, the primitives are made once either way).
    void recordArenaPlacement(const Tensor& input, int height, int width) {
        Values values;
        run.recording = true;
        try {
            RunArena::Scope scope(arena, height, width, RunArena::Scope::Kind::Dry);
            runLayers(input, values);
            scope.finish();
        } catch (...) {
            run.recording = false;
            throw;
        }
        run.recording = false;
        // Freed once the record is closed: it ends, as a real run does, with the result alive.
        values.clear();
    }
};

GraphExecutor::GraphExecutor(const Model& model, ConvPrecision precision)
    : m(std::make_unique<Impl>(model, precision)) {}
GraphExecutor::~GraphExecutor() = default;

Tensor GraphExecutor::run(const Tensor& input) {
    Impl& impl = *m;
    const int h = input.height;
    const int w = input.width;
    Values values;
    try {
        impl.planFor(h, w);  // refuses a size the graph cannot take, before anything is made
        if (!impl.arena.planned(h, w)) impl.recordArenaPlacement(input, h, w);
        RunArena::Scope scope(impl.arena, h, w, RunArena::Scope::Kind::Real);
        impl.runLayers(input, values);
        scope.finish();
    } catch (const dnnl::error& e) {
        impl.run.dropKernels();
        rethrow(e);
    } catch (...) {
        impl.run.dropKernels();
        throw;
    }
    // Out of the arena, which the next run reuses (the scope is closed: this copy is on the heap).
    return values[impl.model.output]->plain;
}

bool GraphExecutor::lastRunFollowedPlan() const { return m->arena.lastRunFollowedPlan(); }

std::size_t GraphExecutor::peakBytes(int height, int width) const {
    const Model& model = m->model;
    const GraphPlan plan(model, Backend::Graph, height, width);
    // Every layer's result counts from its layer on, until the layer that reads it last; a crop's
    // source, which lives on until the add that reads the crop in place, counts to the end. The
    // estimate that decides the tiles stays as high as the runs measured against it.
    std::size_t live = plan.shape(model.input).floats();
    std::size_t peak = live;
    for (int i = 0; i < int(model.layers.size()); ++i) {
        const Layer& layer = model.layers[std::size_t(i)];
        const Shape& out = plan.shape(layer.output);
        std::size_t extra = out.floats();
        if (hasFastKernel(layer)) {
            const Shape& in = plan.shape(layer.inputs[0]);
            // A fast conv may reorder its input and output into blocked copies.
            extra += 2 * primitiveInput(layer, in).floats() + out.floats();
            // A deconv's columns: one plane per kernel tap, for the rows of one band of the input.
            if (layer.op == OpKind::Deconv)
                extra += std::size_t(layer.conv().cout) * layer.conv().kernel * layer.conv().kernel *
                         deconvBandInputRows(layer, in, out.height) * in.width;
        }
        peak = std::max(peak, live + extra);
        live += out.floats();
        for (int t : layer.inputs)
            if (plan.lastUse(t) == plan.stepOf(i)) live -= plan.shape(t).floats();
    }
    return peak * sizeof(float);
}

std::vector<std::string> GraphExecutor::convImplementations(int height, int width) {
    const Model& model = m->model;
    std::vector<std::string> names;
    try {
        const GraphPlan& plan = m->planFor(height, width).graph;
        for (int i = 0; i < int(model.layers.size()); ++i) {
            const Layer& layer = model.layers[i];
            if (!hasFastKernel(layer)) continue;
            const Shape& in = plan.shape(layer.inputs[0]);
            const Shape& out = plan.shape(layer.output);
            if (layer.op == OpKind::Conv)
                names.push_back(m->run.fastConv(i, primitiveInput(layer, in), out).implementation);
            // A deconv runs its 1x1 conv a band at a time: every band size it meets.
            if (layer.op == OpKind::Deconv) {
                const int band = deconvBandRows(layer, in, out.height);
                for (int row = 0; row < out.height; row += band) {
                    const auto [first, end] =
                        deconvBandInputs(layer, in.height, row, std::min(out.height, row + band));
                    if (end > first)
                        names.push_back(
                            m->run.fastConv(i, {in.channels, end - first, in.width}, out).implementation);
                }
            }
        }
    } catch (const dnnl::error& e) {
        rethrow(e);
    }
    return names;
}

std::string GraphExecutor::describe() const {
    return m->precision == ConvPrecision::Bfloat16 ? "CPU (oneDNN, graph, bf16)" : "CPU (oneDNN, graph)";
}

}  // namespace qiro::cpu
