#include "cpu/graph_run.h"

#include <algorithm>

#include "cpu/conv_layout_kernels.h"

namespace qiro::cpu {

using dnnl::memory;

bool isChannelsLast(const Value& v) {
    return v.blocked && v.blocked->get_desc() == channelsLastDesc(v.shape);
}

SizePlan::SizePlan(const Model& model, int height, int width, ConvPrecision precision)
    : graph(model, Backend::Graph, height, width), readers(model, graph, precision) {}

GraphRun::GraphRun(const Model& m, const dnnl::engine& e, dnnl::stream& s)
    : model(m), engine(e), stream(s), primitives(m, e, s) {}

void GraphRun::runKernels() {
    if (!recording)
        for (const auto& kernel : kernels) kernel();
    dropKernels();
}

void GraphRun::dropKernels() {
    kernels.clear();
    scratchBuffers.clear();
    scratchTensors.clear();
}

FastConv& GraphRun::fastConv(int index, const Shape& in, const Shape& out) {
    if (FastConv* made = primitives.find(index, in)) return *made;  // every run after the first
    // Inputs and weights in bf16, sums and results in float32: the skip connections and every op
    // between convs keep full precision, and each value is rounded once, on its way into a conv.
    const memory::data_type inputType = size->readers.inputType(index);
    const bool resultInBfloat16 = size->readers.writesBfloat16(index);
    return primitives.get(index, in, out, inputType, resultInBfloat16);
}

memory GraphRun::memoryIn(FloatBuffer& storage, const memory::desc& desc) {
    storage.resize((desc.get_size() + sizeof(float) - 1) / sizeof(float));
    return memory(desc, engine, storage.data());
}

const Tensor& GraphRun::plainOf(Value& v) {
    if (v.window) madeWindow(v);
    if (!v.hasPlain) {
        v.plain = Tensor::uninitialized(v.shape.channels, v.shape.height, v.shape.width);
        memory target(plainDesc(v.shape), engine, v.plain.data.data());
        kernels.push_back([this, source = *v.blocked, target]() mutable {
            dnnl::reorder(source, target).execute(stream, source, target);
            stream.wait();
        });
        v.hasPlain = true;
    }
    return v.plain;
}

const float* GraphRun::channelsLastRow(const Value& v, int r) const {
    if (!v.window)
        return static_cast<const float*>(v.blocked->get_data_handle()) +
               std::size_t(r) * v.shape.width * v.shape.channels;
    const Value& in = *windowSources.at(v.window->source);
    return static_cast<const float*>(in.blocked->get_data_handle()) +
           (std::size_t(v.window->top + r) * in.shape.width + v.window->left) * in.shape.channels;
}

void GraphRun::madeWindow(Value& v) {
    std::optional<memory> made = memoryIn(v.blockedStorage, channelsLastDesc(v.shape));
    // The rows' places now: the window's source may be gone from windowSources when they are copied.
    std::vector<const float*> rows;
    for (int r = 0; r < v.shape.height; ++r) rows.push_back(channelsLastRow(v, r));
    kernels.push_back(
        [to = static_cast<float*>(made->get_data_handle()), rows = std::move(rows),
         rowFloats = std::size_t(v.shape.width) * v.shape.channels] { copyRows(rows, rowFloats, to); });
    v.blocked = std::move(made);
    v.window.reset();
}

// An op computed sample by sample can write over its input when it is that input's last reader,
// reading it once: the run needs one tensor fewer at that moment (each fresh one is pages the kernel
// must fault in, about a fifth of a big network's run). The caller has taken the input's data
// pointer.
bool GraphRun::writeOver(int index, int tensor, const memory::desc& wanted, Value& out,
                         Values& values) const {
    Value& in = *values[tensor];
    const std::vector<int>& allowed = plan->steps()[std::size_t(plan->stepOf(index))].writesOver;
    if (std::find(allowed.begin(), allowed.end(), tensor) == allowed.end() || !in.blocked || in.hasPlain ||
        in.blocked->get_desc() != wanted)
        return false;
    out.blocked = std::move(in.blocked);
    out.blockedStorage = std::move(in.blockedStorage);
    in.blocked.reset();
    return true;
}

}  // namespace qiro::cpu
