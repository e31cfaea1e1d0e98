/*
 * Builds and keeps the oneDNN convolutions for a model's convs and deconvs. A request is looked up
 * by layer and input size; on a miss the primitive is described, its weights are reordered into
 * the layout it chose, and the result is stored for later runs. Executing is left to the caller,
 * who must pass a scratchpad of at least the recorded size. Conv biases are read in place from the
 * model, which must therefore outlive this object.
 */
#include "cpu/conv_primitives.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qiro::cpu {

using dnnl::memory;
using Tag = memory::format_tag;

namespace {

dnnl::primitive_attr activationAttr(const Layer& layer) {
    dnnl::post_ops ops;
    switch (layer.conv().activation) {
        case Activation::Relu:
            ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, 0.0f, 0.0f);
            break;
        case Activation::Leaky:
            // The same algorithm as plain relu, with the slope for negative samples as its alpha:
            // at slope 0.1, -2 becomes -0.2.
            ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, layer.conv().slope, 0.0f);
            break;
        case Activation::Sigmoid:
            ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_logistic, 0.0f, 0.0f);
            break;
        case Activation::None:
            break;
    }
    dnnl::primitive_attr attr;
    attr.set_post_ops(ops);
    // One scratchpad for every primitive, kept between runs (see ConvPrimitives::scratchpad).
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    return attr;
}

}  // namespace

memory::desc plainDesc(const Shape& shape) {
    return memory::desc({1, shape.channels, shape.height, shape.width}, memory::data_type::f32, Tag::nchw);
}

memory::desc channelsLastDesc(const Shape& shape) {
    return memory::desc({1, shape.channels, shape.height, shape.width}, memory::data_type::f32, Tag::nhwc);
}

bool hasFastKernel(const Layer& layer) { return layer.op == OpKind::Conv || layer.op == OpKind::Deconv; }

Shape primitiveInput(const Layer& l, const Shape& in) {
    if (l.op != OpKind::Conv || l.conv().pad != Padding::Edge) return in;
    // The border is half the kernel, rounded down, on each side: kernel 5 turns a 10x10 input into
    // 14x14, from which an unpadded conv of stride 1 makes 10x10 again.
    return {in.channels, in.height + 2 * (l.conv().kernel / 2), in.width + 2 * (l.conv().kernel / 2)};
}

void fillEdgePadded(const Tensor& in, int r, Tensor& out) {
#pragma omp parallel for schedule(static)
    for (int c = 0; c < in.channels; ++c)
        for (int y = 0; y < out.height; ++y) {
            // `out` must already have its bordered size. With 4 input rows and r = 1, output rows
            // 0 to 5 read input rows 0, 0, 1, 2, 3, 3.
            const float* row = in.plane(c) + std::size_t(std::clamp(y - r, 0, in.height - 1)) * in.width;
            float* dst = out.plane(c) + std::size_t(y) * out.width;
            for (int x = 0; x < out.width; ++x) dst[x] = row[std::clamp(x - r, 0, in.width - 1)];
        }
}

ConvPrimitives::ConvPrimitives(const Model& model, const dnnl::engine& engine, dnnl::stream& stream)
    : m_model(model), m_engine(engine), m_stream(stream) {}

// Growing replaces the memory object and drops its contents, so ask again before each execution
// instead of keeping a copy. It does not shrink: a smaller request gets the larger buffer.
memory& ConvPrimitives::scratchpad(std::size_t bytes) {
    if (!m_scratch || bytes > m_scratchBytes) {
        // A primitive that needs no scratch still gets a real buffer of one byte.
        m_scratchBytes = std::max(bytes, std::size_t(1));
        m_scratch.emplace(memory::desc({dnnl_dim_t(m_scratchBytes)}, memory::data_type::u8, Tag::a),
                          m_engine);
    }
    return *m_scratch;
}

FastConv* ConvPrimitives::find(int index, const Shape& in) {
    const auto it = m_convs.find(std::make_tuple(index, in.height, in.width));
    return it == m_convs.end() ? nullptr : &it->second;
}

FastConv& ConvPrimitives::get(int index, const Shape& in, const Shape& out, memory::data_type inputType,
                              bool resultInBfloat16) {
    // The key leaves out the output size and both number formats, so the first call for a layer
    // and input size settles them. Later calls must want the same ones.
    const auto key = std::make_tuple(index, in.height, in.width);
    if (auto it = m_convs.find(key); it != m_convs.end()) return it->second;
    // Made one at a time, when first needed: oneDNN 2.6 made primitives that gave different
    // results from run to run when several were made at once on different threads.
    const Layer& l = m_model.layers[index];
    const memory::desc srcDesc({1, l.conv().cin, in.height, in.width}, inputType, kActivationLayout);
    const memory::desc dstDesc({1, l.conv().cout, out.height, out.width},
                               resultInBfloat16 ? memory::data_type::bf16 : memory::data_type::f32,
                               kActivationLayout);
    // Only the weights' layout is left to oneDNN; source and result are fixed to channels-last.
    // `adopt` reads the choice back so that the weights can be reordered to match.
    const memory::desc anyWeights({l.conv().cout, l.conv().cin, l.conv().kernel, l.conv().kernel}, inputType,
                                  Tag::any);
    const memory::desc biasDesc({l.conv().cout}, memory::data_type::f32, Tag::a);
    const dnnl::primitive_attr attr = activationAttr(l);
    FastConv c;
    auto adopt = [&](const dnnl::convolution_forward::primitive_desc& pd) {
        c.scratchBytes = pd.scratchpad_desc().get_size();
        c.primitive = dnnl::convolution_forward(pd);
        c.src = pd.src_desc();
        c.weightsDesc = pd.weights_desc();
        c.dst = pd.dst_desc();
        c.implementation = pd.impl_info_str();
    };
    if (l.op == OpKind::Conv) {
        const int p = l.conv().pad == Padding::Zero ? l.conv().kernel / 2 : 0;
        // With a stride the last rows may not fit; oneDNN wants the right padding that makes the
        // output size exact.
        const int padBottom = (out.height - 1) * l.conv().stride + l.conv().kernel - in.height - p;
        // May differ from the left padding. With kernel 3, stride 2, p = 1 and an output 4 wide,
        // an input 8 wide gives 3*2 + 3 - 8 - 1 = 0, and one 7 wide gives 1.
        const int padRight = (out.width - 1) * l.conv().stride + l.conv().kernel - in.width - p;
        dnnl::convolution_forward::desc desc(
            dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, srcDesc, anyWeights,
            biasDesc, dstDesc, {l.conv().stride, l.conv().stride}, {p, p}, {padBottom, padRight});
        adopt(dnnl::convolution_forward::primitive_desc(desc, attr, m_engine));
    } else {
        // Each input pixel yields one column of cout*k*k values: cout = 32 and kernel 4 make 512
        // channels. Height and width stay those of the input, so the deconv's output size plays no
        // part here.
        const int taps = l.conv().cout * l.conv().kernel * l.conv().kernel;
        const memory::desc colDst({1, taps, in.height, in.width}, memory::data_type::f32, Tag::nhwc);
        const memory::desc colWeights({taps, l.conv().cin, 1, 1}, inputType, Tag::any);
        dnnl::convolution_forward::desc desc(dnnl::prop_kind::forward_inference,
                                             dnnl::algorithm::convolution_direct, srcDesc, colWeights, colDst,
                                             {1, 1}, {0, 0}, {0, 0});
        // No activation is attached: a column value is only one part of an output sample, and an
        // activation now would act before the parts are summed.
        dnnl::primitive_attr plain;
        plain.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        adopt(dnnl::convolution_forward::primitive_desc(desc, plain, m_engine));
    }
    // Must come before `c` is stored, since the search for weights to share goes through the
    // stored entries.
    c.weights = reorderedWeights(index, c.weightsDesc);
    // A deconv leaves this empty, because its 1x1 conv has no bias; the bias is handed to
    // addColumns instead.
    if (l.op == OpKind::Conv) c.bias = memory(biasDesc, m_engine, const_cast<float*>(m_model.convBias(l)));
    // A std::map does not move its entries on later inserts, so callers may keep the returned
    // reference in kernels that run afterwards.
    return m_convs.emplace(key, std::move(c)).first->second;
}

// Returns a handle to weights in the `wanted` layout and number format. Copies of a dnnl::memory
// share one buffer, so sizes that agree on the layout hold the weights once.
memory ConvPrimitives::reorderedWeights(int index, const memory::desc& wanted) {
    // Primitives of other input sizes usually want the same layout: share it.
    for (const auto& [key, c] : m_convs)
        if (std::get<0>(key) == index && c.weightsDesc == wanted) return c.weights;
    const Layer& l = m_model.layers[index];
    const memory::desc plain({l.conv().cout, l.conv().cin, l.conv().kernel, l.conv().kernel},
                             memory::data_type::f32, Tag::oihw);
    memory source(plain, m_engine, const_cast<float*>(m_model.convWeights(l)));
    // Declared outside the branch because `source` only borrows its storage, which must last until
    // the reorder has finished.
    std::vector<float> taps;
    if (l.op == OpKind::Deconv) {
        // [o][i][ky][kx] -> [(ky*k + kx)*cout + o][i]: one output channel of the 1x1 conv per tap,
        // those of one kernel position side by side (see addColumns).
        const int kk = l.conv().kernel * l.conv().kernel;
        const float* w = m_model.convWeights(l);
        taps.resize(std::size_t(l.conv().cout) * l.conv().cin * kk);
        // With cout = 2, cin = 3 and k = 2, the weight o = 1, i = 2, t = 1 moves from index (1*3 +
        // 2)*4 + 1 = 21 to (1*2 + 1)*3 + 2 = 11.
        for (int o = 0; o < l.conv().cout; ++o)
            for (int i = 0; i < l.conv().cin; ++i)
                for (int t = 0; t < kk; ++t)
                    taps[(std::size_t(t) * l.conv().cout + o) * l.conv().cin + i] =
                        w[(std::size_t(o) * l.conv().cin + i) * kk + t];
        const memory::desc tapDesc({l.conv().cout * kk, l.conv().cin, 1, 1}, memory::data_type::f32,
                                   Tag::oihw);
        source = memory(tapDesc, m_engine, taps.data());
    }
    memory target(wanted, m_engine);
    dnnl::reorder(source, target).execute(m_stream, source, target);
    // `taps` is freed on return, so the reorder has to be complete here.
    m_stream.wait();
    return target;
}

}  // namespace qiro::cpu
