#include "cpu/conv_layout_steps.h"

#include <unordered_map>

#include "cpu/conv_layout_kernels.h"

namespace qiro::cpu {

using dnnl::memory;
using Tag = memory::format_tag;

// A concat whose result only convs read, as in the dense blocks of the GAN-trained networks
// (up to 192 channels before every conv), is made in the convs' own form, channels-last in
// their number format, straight from its inputs by oneDNN's concat (which converts each input
// from the form it is in: a conv's channels-last output or a plain tensor). Rounding to bf16
// once there is what each conv's input reorder did, so the values are the same, and the plain
// copy of every channel and the per-conv transposing reorders of it are gone.
Value concatInConvLayout(GraphRun& run, int index, Values& values) {
    const Layer& layer = run.model.layers[index];
    const memory::data_type format = *run.size->readers.onlyConvsRead(layer.output);
    std::vector<memory> sources;
    std::vector<memory::desc> sourceDescs;
    for (int t : layer.inputs) {
        Value& v = *values[t];
        if (v.blocked && !v.hasPlain) {
            sources.push_back(*v.blocked);
        } else {
            const Tensor& plain = run.plainOf(v);
            sources.emplace_back(plainDesc(v.shape), run.engine, const_cast<float*>(plain.data.data()));
        }
        sourceDescs.push_back(sources.back().get_desc());
    }
    Value out;
    out.shape = run.plan->shape(layer.output);
    const memory::desc wanted({1, out.shape.channels, out.shape.height, out.shape.width}, format, Tag::nhwc);
    out.blocked = run.memoryIn(out.blockedStorage, wanted);
    // Made once per layer and input size; the inputs' forms are the same on every run.
    auto [it, fresh] = run.concats.try_emplace(std::make_tuple(index, out.shape.height, out.shape.width));
    if (fresh || it->second.sources != sourceDescs) {
        it->second.primitive = dnnl::concat(dnnl::concat::primitive_desc(wanted, 1, sourceDescs, run.engine));
        it->second.sources = sourceDescs;
    }
    std::unordered_map<int, memory> args = {{DNNL_ARG_DST, *out.blocked}};
    for (std::size_t k = 0; k < sources.size(); ++k) args[DNNL_ARG_MULTIPLE_SRC + int(k)] = sources[k];
    run.kernels.push_back([&run, primitive = it->second.primitive, args] {
        primitive.execute(run.stream, args);
        run.stream.wait();
    });
    return out;
}

// The skip connections of the U-Nets: a window of a channels-last tensor, read in place by the
// add that alone reads it, or else made a tensor of its own at once (one copy per row).
Value cropInConvLayout(GraphRun& run, int index, Values& values) {
    const Layer& layer = run.model.layers[index];
    Value out;
    out.shape = run.plan->shape(layer.output);  // the plan refused a crop that leaves its tensor
    out.window = Value::Window{layer.inputs[0], layer.crop().top, layer.crop().left};
    run.windowSources[out.window->source] = &*values[layer.inputs[0]];
    if (!run.plan->cropIntoAdd(index)) run.madeWindow(out);
    return out;
}

// The squeeze-and-excitation pieces on a channels-last tensor: the average of each channel and
// the product with one factor per channel, which stays channels-last.
Value averageInConvLayout(GraphRun& run, int index, Values& values) {
    const Value& in = *values[run.model.layers[index].inputs[0]];
    Value out;
    out.shape = {in.shape.channels, 1, 1};
    out.plain = Tensor(in.shape.channels, 1, 1);
    out.hasPlain = true;
    run.kernels.push_back([from = static_cast<const float*>(in.blocked->get_data_handle()),
                           to = out.plain.data.data(), channels = in.shape.channels,
                           pixels = std::size_t(in.shape.height) * in.shape.width] {
        averageChannelsLast(from, channels, pixels, to);
    });
    return out;
}

Value channelMulInConvLayout(GraphRun& run, int index, Values& values) {
    const Layer& layer = run.model.layers[index];
    const Value& in = *values[layer.inputs[0]];
    const Tensor& factors = run.plainOf(*values[layer.inputs[1]]);
    Value out;
    out.shape = run.plan->shape(layer.output);
    const float* from = static_cast<const float*>(in.blocked->get_data_handle());
    if (!run.writeOver(index, layer.inputs[0], channelsLastDesc(out.shape), out, values))
        out.blocked = run.memoryIn(out.blockedStorage, channelsLastDesc(out.shape));
    run.kernels.push_back([from, to = static_cast<float*>(out.blocked->get_data_handle()),
                           factors = factors.data.data(), channels = std::size_t(in.shape.channels),
                           pixels = std::ptrdiff_t(in.shape.height) * in.shape.width] {
        channelMulChannelsLast(from, factors, channels, pixels, to);
    });
    return out;
}

Value upsampleInConvLayout(GraphRun& run, int index, Values& values) {
    const Layer& layer = run.model.layers[index];
    const Value& in = *values[layer.inputs[0]];
    Value out;
    out.shape = run.plan->shape(layer.output);
    out.blocked = run.memoryIn(out.blockedStorage, channelsLastDesc(out.shape));
    run.kernels.push_back(
        [from = static_cast<const float*>(in.blocked->get_data_handle()),
         to = static_cast<float*>(out.blocked->get_data_handle()), inShape = in.shape, outShape = out.shape,
         f = layer.upsample().factor] { upsampleChannelsLast(from, inShape, f, to, outShape); });
    return out;
}

// The add on inputs in the convs' float32 layout, sample by sample in the same order as the
// reference add. A window among them is read in place, row by row, when every other input is
// channels-last; else it is made first.
Value addInConvLayout(GraphRun& run, int index, Values& values) {
    const Layer& layer = run.model.layers[index];
    bool windows = false;
    for (int t : layer.inputs) windows = windows || values[t]->window.has_value();
    if (windows)
        for (int t : layer.inputs)
            if (!values[t]->window && !isChannelsLast(*values[t])) {
                for (int u : layer.inputs)
                    if (values[u]->window) run.madeWindow(*values[u]);
                windows = false;
                break;
            }
    const Value& first = *values[layer.inputs[0]];
    Value out;
    out.shape = first.shape;
    const memory::desc desc = windows ? channelsLastDesc(first.shape) : first.blocked->get_desc();
    // Rows of each input, taken before an input's storage may pass to the sum.
    const int rows = windows ? first.shape.height : 1;
    const std::size_t rowFloats = desc.get_size() / sizeof(float) / std::size_t(rows);
    std::vector<std::vector<const float*>> inputRows(layer.inputs.size());
    for (std::size_t k = 0; k < layer.inputs.size(); ++k) {
        const Value& v = *values[layer.inputs[k]];
        for (int r = 0; r < rows; ++r)
            inputRows[k].push_back(windows ? run.channelsLastRow(v, r)
                                           : static_cast<const float*>(v.blocked->get_data_handle()));
    }
    // Never over the source of a window it reads (that window is read at other offsets): the
    // plan's write-overs leave those out.
    bool inPlace = false;
    for (int t : layer.inputs) inPlace = inPlace || run.writeOver(index, t, desc, out, values);
    if (!inPlace) out.blocked = run.memoryIn(out.blockedStorage, desc);
    run.kernels.push_back(
        [sum = static_cast<float*>(out.blocked->get_data_handle()), inputRows = std::move(inputRows), rows,
         rowFloats, layer = &layer] { addRows(sum, inputRows, rows, rowFloats, layer->add().coeffs); });
    for (int t : layer.inputs)
        if (values[t]->window) run.windowSources.erase(values[t]->window->source);
    return out;
}

}  // namespace qiro::cpu
