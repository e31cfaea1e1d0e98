/*
 * Prepares a conv or deconv layer: it picks the buffers and primitives now and appends to
 * `run.kernels` the work that fills them. The input passes through an optional edge-padded copy
 * and an optional reorder; a conv then writes its result directly, while a deconv makes columns
 * band by band and adds them into the output. The kernels depend on being run in the order listed.
 * They hold pointers into the run's scratch storage and the stored primitives, which must stay in
 * place until then.
 */
#include "cpu/conv_steps.h"

#include <algorithm>
#include <unordered_map>

#include "cpu/deconv_columns.h"

namespace qiro::cpu {

using dnnl::memory;

namespace {

// The edge-padded copy of `in` for an edge-padded conv, kept until the layer's kernels have run.
const Tensor& edgePadded(GraphRun& run, const Tensor& in, int r) {
    Tensor& out = run.scratchTensors.emplace_back(
        Tensor::uninitialized(in.channels, in.height + 2 * r, in.width + 2 * r));
    // Only listed here, so the copy holds no samples until the kernels run; readers of it must be
    // listed later.
    run.kernels.push_back([from = &in, r, to = &out] { fillEdgePadded(*from, r, *to); });
    return out;
}

// The deconv of layer `index` on `src` (the whole input, channels-last, so a band of its rows
// is a run of its memory) into `out`, whose shape is set, a band of output rows at a time.
void deconvInBands(GraphRun& run, int index, const memory& src, const Shape& in, Value& out) {
    const Layer& l = run.model.layers[index];
    const Shape& outShape = out.shape;
    float* sums;
    // Decides where the sums go: a channels-last buffer when the readers take that layout, else a
    // plain tensor. addColumns gets the same flag, which must match the buffer.
    const bool channelsLast = run.size->readers.convLayoutReaders(l.output);
    if (channelsLast) {
        out.blocked = run.memoryIn(out.blockedStorage, channelsLastDesc(outShape));
        sums = static_cast<float*>(out.blocked->get_data_handle());
    } else {
        out.plain = Tensor::uninitialized(outShape.channels, outShape.height, outShape.width);
        out.hasPlain = true;
        sums = out.plain.data.data();
    }
    const int band = deconvBandRows(l, in, outShape.height);
    // One buffer serves every band, so a band's columns must be added into the output before the
    // next band's conv overwrites them.
    const Tensor& columns = run.scratchTensors.emplace_back(
        Tensor::uninitialized(l.conv().cout * l.conv().kernel * l.conv().kernel,
                              deconvBandInputRows(l, in, outShape.height), in.width));
    // Taken from the descriptor so that it fits either number format: 64 channels by 100 pixels is
    // 25600 bytes a row in float32 and 12800 in bf16.
    const std::size_t srcRowBytes = src.get_desc().get_size() / std::size_t(in.height);
    // The last band may be short: 100 rows in bands of 32 start at 0, 32, 64 and 96, and the last
    // ends at 100.
    for (int row = 0; row < outShape.height; row += band) {
        const int endRow = std::min(outShape.height, row + band);
        const auto [first, end] = deconvBandInputs(l, in.height, row, endRow);
        // A band that no input row reaches needs no conv, but its column add is still listed
        // below.
        if (end > first) {
            const Shape part{in.channels, end - first, in.width};
            FastConv& c = run.fastConv(index, part, outShape);
            memory partSrc(c.src, run.engine,
                           static_cast<char*>(src.get_data_handle()) + std::size_t(first) * srcRowBytes);
            memory partColumns(c.dst, run.engine,
                               const_cast<float*>(columns.data.data()));  // channels-last, read below
            run.kernels.push_back([&run, conv = &c, partSrc, partColumns] {
                // The scratchpad is fetched when the kernel runs, not when it is listed, because
                // preparing or running another primitive may have replaced the buffer. No bias is
                // passed; addColumns receives it.
                conv->primitive.execute(
                    run.stream, {{DNNL_ARG_SRC, partSrc},
                                 {DNNL_ARG_WEIGHTS, conv->weights},
                                 {DNNL_ARG_DST, partColumns},
                                 {DNNL_ARG_SCRATCHPAD, run.primitives.scratchpad(conv->scratchBytes)}});
                run.stream.wait();
            });
        }
        // `first` is a structured binding, which a C++17 lambda can capture only through an
        // initialiser. It tells addColumns which input row the first row of `cols` stands for.
        run.kernels.push_back([&run, cols = &columns, layer = &l, first = first, in, sums, outShape,
                               channelsLast, row, endRow] {
            addColumns(*cols, first, in.height, *layer, run.model.convBias(*layer), sums, outShape,
                       channelsLast, row, endRow);
        });
    }
}

Value runFast(GraphRun& run, int index, Value& given) {
    const Layer& l = run.model.layers[index];
    const Shape outShape = run.plan->shape(l.output);
    const bool usePadded = l.op == OpKind::Conv && l.conv().pad == Padding::Edge;
    // The padding works on planes, so the input is first taken in its plain form, whatever form it
    // came in.
    const Tensor* padded = usePadded ? &edgePadded(run, run.plainOf(given), l.conv().kernel / 2) : nullptr;
    const Shape in = usePadded ? Shape{padded->channels, padded->height, padded->width} : given.shape;
    const bool deconv = l.op == OpKind::Deconv;
    // A deconv's primitives are made per band (deconvInBands); its input is the whole tensor.
    FastConv* conv = deconv ? nullptr : &run.fastConv(index, in, outShape);
    // Must agree with the source layout of the band primitives, which read straight from this
    // memory.
    const memory::desc wantedSrc = deconv
                                       ? memory::desc({1, in.channels, in.height, in.width},
                                                      run.size->readers.inputType(index), kActivationLayout)
                                       : conv->src;
    const memory::desc plainSrc = plainDesc(in);

    memory src;
    const auto reorderInto = [&](const memory& from) {
        // The buffer belongs to the run, not to this call, since the reorder and the conv use it
        // later.
        src = run.memoryIn(run.scratchBuffers.emplace_back(), wantedSrc);
        run.kernels.push_back([&run, from = from, to = src]() mutable {
            dnnl::reorder(from, to).execute(run.stream, from, to);
        });
    };
    // The cheapest case: the input already has the wanted layout and number format and is read in
    // place.
    if (!usePadded && given.blocked && given.blocked->get_desc() == wantedSrc) {
        src = *given.blocked;
    } else if (!usePadded && given.blocked && !given.hasPlain) {
        // Another layout or number format of the same values: one reorder, not two via plain.
        reorderInto(*given.blocked);
    } else {
        const Tensor& input = usePadded ? *padded : run.plainOf(given);
        memory user(plainSrc, run.engine, const_cast<float*>(input.data.data()));
        src = user;
        // A plain input is read in place if the primitive wants exactly that form.
        if (wantedSrc != plainSrc) reorderInto(user);
    }
    Value out;
    out.shape = outShape;
    if (deconv) {
        deconvInBands(run, index, src, in, out);
        return out;
    }
    FastConv& c = *conv;
    memory dst;
    // Compares the whole descriptor, number format included, so a bf16 or channels-last result
    // goes to the blocked buffer.
    if (c.dst == plainDesc(outShape)) {
        out.plain = Tensor::uninitialized(outShape.channels, outShape.height, outShape.width);
        out.hasPlain = true;
        dst = memory(c.dst, run.engine, out.plain.data.data());
    } else {
        out.blocked = run.memoryIn(out.blockedStorage, c.dst);
        dst = *out.blocked;
    }
    std::unordered_map<int, memory> args = {
        {DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, c.weights}, {DNNL_ARG_BIAS, c.bias}, {DNNL_ARG_DST, dst}};
    // `args` is the kernel's own copy, mutable so that the current scratchpad can be put in at
    // each execution.
    run.kernels.push_back([&run, conv = &c, args]() mutable {
        args[DNNL_ARG_SCRATCHPAD] = run.primitives.scratchpad(conv->scratchBytes);
        conv->primitive.execute(run.stream, args);
        run.stream.wait();
    });
    return out;
}

}  // namespace

Value runConvStep(GraphRun& run, int index, Values& values) {
    return runFast(run, index, *values[run.model.layers[index].inputs[0]]);
}

}  // namespace qiro::cpu
