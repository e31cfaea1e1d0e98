#include "qiro/cpu/graph_executor.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <dnnl.hpp>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "cpu/run_arena.h"
#include "qiro/error.h"
#include "qiro/graph_plan.h"
#include "qiro/op_registry.h"
#include "qiro/reference_ops.h"

namespace qiro::cpu {

namespace {

using dnnl::memory;
using Tag = memory::format_tag;

[[noreturn]] void rethrow(const dnnl::error& e) {
    if (e.status == dnnl_out_of_memory) throw std::bad_alloc();
    throw QiroError(std::string("oneDNN: ") + e.what());
}

bool hasFastKernel(const Layer& layer) { return layer.op == OpKind::Conv || layer.op == OpKind::Deconv; }

// oneDNN pads with zeros only: an edge-padded conv runs unpadded on a copy whose border repeats
// the edge samples.
void fillEdgePadded(const Tensor& in, int r, Tensor& out) {
#pragma omp parallel for schedule(static)
    for (int c = 0; c < in.channels; ++c)
        for (int y = 0; y < out.height; ++y) {
            const float* row = in.plane(c) + std::size_t(std::clamp(y - r, 0, in.height - 1)) * in.width;
            float* dst = out.plane(c) + std::size_t(y) * out.width;
            for (int x = 0; x < out.width; ++x) dst[x] = row[std::clamp(x - r, 0, in.width - 1)];
        }
}

// The input size the primitive of a fast layer sees.
Shape primitiveInput(const Layer& l, const Shape& in) {
    if (l.op != OpKind::Conv || l.conv().pad != Padding::Edge) return in;
    return {in.channels, in.height + 2 * (l.conv().kernel / 2), in.width + 2 * (l.conv().kernel / 2)};
}

memory::desc plainDesc(int channels, int height, int width) {
    return memory::desc({1, channels, height, width}, memory::data_type::f32, Tag::nchw);
}

dnnl::primitive_attr activationAttr(const Layer& layer) {
    dnnl::post_ops ops;
    switch (layer.conv().activation) {
        case Activation::Relu:
            ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, 0.0f, 0.0f);
            break;
        case Activation::Leaky:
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
    // One scratchpad for every primitive, kept between runs (see GraphExecutor::Impl::scratch).
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    return attr;
}

// One conv or deconv, ready for one input size. A deconv runs as a 1x1 conv to cout*k*k
// channels (one per kernel tap, a plain matrix product) whose columns are then added into place:
// oneDNN's own deconvolution is several times slower on these shapes.
struct FastConv {
    dnnl::primitive primitive;
    memory::desc src, weightsDesc, dst;
    memory weights, bias;
    std::size_t scratchBytes = 0;
    std::string implementation;
};

// out[o][y*s + ky - trim][x*s + kx - trim] += the column of tap (ky*k + kx)*cout + o at input sample
// (y, x), then bias and activation. The columns are channels-last, [y][x][tap]: in that layout the
// conv that makes them runs on oneDNN's direct kernels; in the plain one it takes the GEMM route,
// whose first call generates its kernels for tens of milliseconds, a fixed cost on every run. The
// taps of one kernel position are the cout channels side by side, as in a channels-last `out`, so
// each add is one vectorised run of cout samples. `out` is plain or channels-last, as
// `channelsLast` says. Each output row is made by one thread, from the input rows that reach it;
// every sample gets its terms in the order ky, x, kx whatever the layout. Only output rows
// [firstRow, endRow) are made; `columns` holds the input rows from `firstInputRow` on, all those
// rows reach (see deconvBandInputs), of an input `inHeight` rows high.
void addColumns(const Tensor& columns, int firstInputRow, int inHeight, const Layer& l, const float* bias,
                float* out, const Shape& outShape, bool channelsLast, int firstRow, int endRow) {
    const ConvParams& deconv = l.conv();
    const int k = deconv.kernel;
    const int cout = deconv.cout;
    const int taps = cout * k * k;
    const int inWidth = columns.width;
    const std::size_t plane = std::size_t(outShape.height) * outShape.width;
    // Where sample (o, oy, ox) lives.
    const std::size_t channelStep = channelsLast ? 1 : plane;
    const std::size_t pixelStep = channelsLast ? std::size_t(cout) : 1;
    const float slope = deconv.slope;
#pragma omp parallel for schedule(static)
    for (int oy = firstRow; oy < endRow; ++oy) {
        float* row = out + std::size_t(oy) * outShape.width * pixelStep;
        for (int ox = 0; ox < outShape.width; ++ox)
            for (int o = 0; o < cout; ++o) row[ox * pixelStep + o * channelStep] = bias[o];
        for (int ky = 0; ky < k; ++ky) {
            const int reach = oy + deconv.trim - ky;  // y * stride, if an input row lands here with this tap
            if (reach < 0 || reach % deconv.stride != 0 || reach / deconv.stride >= inHeight) continue;
            const float* inputRow =
                columns.data.data() + std::size_t(reach / deconv.stride - firstInputRow) * inWidth * taps;
            for (int x = 0; x < inWidth; ++x) {
                const float* sample = inputRow + std::size_t(x) * taps;
                for (int kx = 0; kx < k; ++kx) {
                    const int ox = x * deconv.stride + kx - deconv.trim;
                    if (ox < 0 || ox >= outShape.width) continue;
                    const float* tap = sample + std::size_t(ky * k + kx) * cout;
                    float* target = row + ox * pixelStep;
                    if (channelsLast) {
                        for (int o = 0; o < cout; ++o) target[o] += tap[o];
                    } else {
                        for (int o = 0; o < cout; ++o) target[o * channelStep] += tap[o];
                    }
                }
            }
        }
        // Samples of the row in any order: the activation is the same function of each.
        float* const rowEnd = row + (channelsLast ? std::size_t(outShape.width) * cout : 0);
        const auto activateRow = [&](auto f) {
            if (channelsLast) {
                for (float* v = row; v != rowEnd; ++v) *v = f(*v);
            } else {
                for (int o = 0; o < cout; ++o)
                    for (int ox = 0; ox < outShape.width; ++ox)
                        row[o * channelStep + ox] = f(row[o * channelStep + ox]);
            }
        };
        switch (deconv.activation) {
            case Activation::Relu:
                activateRow([](float v) { return std::max(v, 0.0f); });
                break;
            case Activation::Leaky:
                activateRow([slope](float v) { return v < 0.0f ? v * slope : v; });
                break;
            case Activation::Sigmoid:
                activateRow([&](float v) { return reference::activate(v, Activation::Sigmoid, slope); });
                break;
            case Activation::None:
                break;
        }
    }
}

// A deconv is made a band of output rows at a time: the 1x1 conv runs on the input rows that reach
// the band, and their columns are added into place while they are still in the cache. The columns
// of the whole input (one float per kernel tap, 256 channels for a 64-channel 2x2 deconv) were the
// largest buffer of a run and a round trip through memory.
constexpr std::size_t kDeconvBandBytes = std::size_t(8) << 20;

// Output rows per band: about kDeconvBandBytes of columns, and rows enough for every thread.
int deconvBandRows(const Layer& l, const Shape& in, int outHeight) {
    const std::size_t rowBytes = std::size_t(in.width) * std::size_t(l.conv().cout) * l.conv().kernel *
                                 l.conv().kernel * sizeof(float);
    const int inputRows =
        int(std::max<std::size_t>(1, kDeconvBandBytes / std::max<std::size_t>(rowBytes, 1)));
    const int threads = omp_get_max_threads();
    return std::min(outHeight, std::max(inputRows * l.conv().stride, 2 * threads));
}

// The input rows [first, end) that reach output rows [firstRow, endRow); empty when none does.
std::pair<int, int> deconvBandInputs(const Layer& l, int inHeight, int firstRow, int endRow) {
    // Output row oy takes input row y with tap ky where y * stride = oy + trim - ky.
    const int lowest = firstRow + l.conv().trim - (l.conv().kernel - 1);
    const int first = lowest <= 0 ? 0 : (lowest + l.conv().stride - 1) / l.conv().stride;
    const int end = std::min(inHeight, (endRow - 1 + l.conv().trim) / l.conv().stride + 1);
    return {first, std::max(first, end)};
}

// The largest input band of a deconv, for the memory estimate and the kernel check.
int deconvBandInputRows(const Layer& l, const Shape& in, int outHeight) {
    const int band = deconvBandRows(l, in, outHeight);
    int most = 0;
    for (int row = 0; row < outHeight; row += band) {
        const auto [first, end] = deconvBandInputs(l, in.height, row, std::min(outHeight, row + band));
        most = std::max(most, end - first);
    }
    return std::max(most, 1);
}

// A tensor between layers: plain CHW, or still in the layout the conv that made it chose (the next
// conv usually wants that very layout, so the reorders to and from plain are skipped).
struct Value {
    Shape shape;
    Tensor plain;                   // valid when hasPlain
    std::optional<memory> blocked;  // the producing conv's output, when it was not plain
    FloatBuffer blockedStorage;     // what `blocked` points into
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

}  // namespace

struct GraphExecutor::Impl {
    const Model& model;
    ConvPrecision precision;
    dnnl::engine engine{dnnl::engine::kind::cpu, 0};
    dnnl::stream stream{engine};
    // The plan of the input size being run (shapes, lives, fusions, write-overs), one per size.
    std::map<std::pair<int, int>, GraphPlan> plans;
    const GraphPlan* plan = nullptr;
    std::map<std::tuple<int, int, int>, FastConv> convs;  // by layer, input height, input width
    struct ConvLayoutConcat {
        dnnl::primitive primitive;
        std::vector<memory::desc> sources;
    };
    std::map<std::tuple<int, int, int>, ConvLayoutConcat> concats;  // by layer, height, width
    // Every tensor of a run, placed by the plan of its input size: fresh allocations were fresh
    // pages, and faulting them in cost as much as the convs themselves.
    RunArena arena;
    // Each layer first makes its buffers and primitives and lists its kernels, which then run
    // together; on the pass that records the arena's plan (run()) they are dropped instead.
    bool recording = false;
    std::vector<std::function<void()>> kernels;
    // Buffers a layer's kernels use and no tensor keeps (padded copies, reorders, a deconv's
    // columns), freed once they have run.
    std::deque<Tensor> scratchTensors;
    std::deque<FloatBuffer> scratchBuffers;

    void runKernels() {
        if (!recording)
            for (const auto& kernel : kernels) kernel();
        kernels.clear();
        scratchBuffers.clear();
        scratchTensors.clear();
    }

    const GraphPlan& planFor(int height, int width) {
        auto it = plans.find({height, width});
        if (it == plans.end()) {
            if (plans.size() >= 16) plans.clear();  // tiles come in few sizes
            it = plans.emplace(std::pair{height, width}, GraphPlan(model, Backend::Graph, height, width))
                     .first;
        }
        plan = &it->second;
        return *plan;
    }
    // oneDNN's own scratchpads are fresh pages on every call (the im2col buffer of a big conv is
    // hundreds of megabytes); one shared buffer, grown as needed, is faulted in once.
    std::optional<memory> scratch;
    std::size_t scratchBytes = 0;

    memory& scratchpad(std::size_t bytes) {
        if (!scratch || bytes > scratchBytes) {
            scratchBytes = std::max(bytes, std::size_t(1));
            scratch.emplace(memory::desc({dnnl_dim_t(scratchBytes)}, memory::data_type::u8, Tag::a), engine);
        }
        return *scratch;
    }

    // A oneDNN memory of any layout, its bytes in `storage` (so in the run's arena).
    memory memoryIn(FloatBuffer& storage, const memory::desc& desc) {
        storage.resize((desc.get_size() + sizeof(float) - 1) / sizeof(float));
        return memory(desc, engine, storage.data());
    }

    Impl(const Model& m, ConvPrecision p) : model(m), precision(p) {}

    // The number format of the convs a tensor goes into, when it only ever goes into convs as
    // their input and they all take the same format.
    std::optional<memory::data_type> onlyConvsRead(int tensor) const {
        if (tensor == model.output || plan->consumers(tensor).empty()) return std::nullopt;
        std::optional<memory::data_type> format;
        for (int c : plan->consumers(tensor)) {
            const Layer& user = model.layers[c];
            const bool readsItAsPrimitiveInput =
                hasFastKernel(user) && user.inputs.size() == 1 &&
                !(user.op == OpKind::Conv && user.conv().pad == Padding::Edge);
            if (!readsItAsPrimitiveInput) return std::nullopt;
            const memory::data_type taken =
                computesInBfloat16(c) ? memory::data_type::bf16 : memory::data_type::f32;
            if (format && *format != taken) return std::nullopt;
            format = taken;
        }
        return format;
    }

    // A concat whose result only convs read, as in the dense blocks of the GAN-trained networks
    // (up to 192 channels before every conv), is made in the convs' own form, channels-last in
    // their number format, straight from its inputs: rounding to bf16 once there is what each
    // conv's input reorder did, so the values are the same, and the plain copy of every channel
    // and the per-conv transposing reorders of it are gone.
    std::optional<memory::data_type> concatFeedsConvs(int index) const {
        const Layer& layer = model.layers[index];
        if (layer.op != OpKind::Concat) return std::nullopt;
        return onlyConvsRead(layer.output);
    }

    static memory::desc channelsLastDesc(const Shape& shape) {
        return memory::desc({1, shape.channels, shape.height, shape.width}, memory::data_type::f32,
                            Tag::nhwc);
    }

    // A nearest-neighbour upsample of a conv's channels-last output that only convs read (the
    // enlarging end of the GAN-trained networks) is done channels-last: each pixel's channels are
    // copied as one run, and the enlarged tensor, four times the size, is never transposed.
    bool upsamplesInConvLayout(int index, const Values& values) const {
        const Layer& layer = model.layers[index];
        if (layer.op != OpKind::Upsample || !onlyConvsRead(layer.output)) return false;
        const Value& in = *values[layer.inputs[0]];
        return in.blocked && in.blocked->get_desc() == channelsLastDesc(in.shape);
    }

    Value upsampleInConvLayout(int index, Values& values) {
        const Layer& layer = model.layers[index];
        const Value& in = *values[layer.inputs[0]];
        Value out;
        out.shape = plan->shape(layer.output);
        out.blocked = memoryIn(out.blockedStorage, channelsLastDesc(out.shape));
        const float* from = static_cast<const float*>(in.blocked->get_data_handle());
        float* to = static_cast<float*>(out.blocked->get_data_handle());
        kernels.push_back([from, to, inShape = in.shape, outShape = out.shape, f = layer.upsample().factor] {
            const std::size_t channels = std::size_t(inShape.channels);
#pragma omp parallel for schedule(static)
            for (int y = 0; y < outShape.height; ++y) {
                const float* row = from + std::size_t(y / f) * inShape.width * channels;
                float* target = to + std::size_t(y) * outShape.width * channels;
                for (int x = 0; x < outShape.width; ++x)
                    std::memcpy(target + x * channels, row + (x / f) * channels, channels * sizeof(float));
            }
        });
        return out;
    }

    // The concat of `layer`'s inputs as channels-last `format`, by oneDNN's concat (which converts
    // each input from the form it is in: a conv's channels-last output or a plain tensor).
    Value concatInConvLayout(int index, memory::data_type format, Values& values) {
        const Layer& layer = model.layers[index];
        std::vector<Shape> shapes;
        std::vector<memory> sources;
        std::vector<memory::desc> sourceDescs;
        for (int t : layer.inputs) {
            Value& v = *values[t];
            shapes.push_back(v.shape);
            if (v.blocked && !v.hasPlain) {
                sources.push_back(*v.blocked);
            } else {
                const Tensor& plain = plainOf(v);
                sources.emplace_back(plainDesc(v.shape.channels, v.shape.height, v.shape.width), engine,
                                     const_cast<float*>(plain.data.data()));
            }
            sourceDescs.push_back(sources.back().get_desc());
        }
        Value out;
        out.shape = plan->shape(layer.output);
        const memory::desc wanted({1, out.shape.channels, out.shape.height, out.shape.width}, format,
                                  Tag::nhwc);
        out.blocked = memoryIn(out.blockedStorage, wanted);
        // Made once per layer and input size; the inputs' forms are the same on every run.
        auto [it, fresh] = concats.try_emplace(std::make_tuple(index, out.shape.height, out.shape.width));
        if (fresh || it->second.sources != sourceDescs) {
            it->second.primitive = dnnl::concat(dnnl::concat::primitive_desc(wanted, 1, sourceDescs, engine));
            it->second.sources = sourceDescs;
        }
        std::unordered_map<int, memory> args = {{DNNL_ARG_DST, *out.blocked}};
        for (std::size_t k = 0; k < sources.size(); ++k) args[DNNL_ARG_MULTIPLE_SRC + int(k)] = sources[k];
        kernels.push_back([this, primitive = it->second.primitive, args] {
            primitive.execute(stream, args);
            stream.wait();
        });
        return out;
    }

    FastConv& fastConv(int index, const Shape& in, const Shape& out) {
        const auto key = std::make_tuple(index, in.height, in.width);
        if (auto it = convs.find(key); it != convs.end()) return it->second;
        // Made one at a time, when first needed: oneDNN 2.6 made primitives that gave different
        // results from run to run when several were made at once on different threads.
        const Layer& l = model.layers[index];
        const ConvParams& conv = l.conv();
        // Inputs and weights in bf16, sums and results in float32: the skip connections and every
        // op between convs keep full precision, and each value is rounded once, on its way into a
        // conv.
        const memory::data_type inputType =
            computesInBfloat16(index) ? memory::data_type::bf16 : memory::data_type::f32;
        const memory::desc srcDesc({1, conv.cin, in.height, in.width}, inputType, kActivationLayout);
        // A conv whose result only bf16 convs read writes it in bf16: the same rounding their input
        // reorder did, done on the way out, and the reorder is gone.
        const bool feedsOnlyBfloat16 = l.op == OpKind::Conv && inputType == memory::data_type::bf16 &&
                                       onlyConvsRead(l.output) == memory::data_type::bf16;
        const memory::desc dstDesc({1, conv.cout, out.height, out.width},
                                   feedsOnlyBfloat16 ? memory::data_type::bf16 : memory::data_type::f32,
                                   kActivationLayout);
        const memory::desc anyWeights({conv.cout, conv.cin, conv.kernel, conv.kernel}, inputType, Tag::any);
        const memory::desc biasDesc({conv.cout}, memory::data_type::f32, Tag::a);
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
            const int p = conv.pad == Padding::Zero ? conv.kernel / 2 : 0;
            // With a stride the last rows may not fit; oneDNN wants the right padding that makes
            // the output size exact.
            const int padBottom = (out.height - 1) * conv.stride + conv.kernel - in.height - p;
            const int padRight = (out.width - 1) * conv.stride + conv.kernel - in.width - p;
            dnnl::convolution_forward::desc desc(
                dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, srcDesc, anyWeights,
                biasDesc, dstDesc, {conv.stride, conv.stride}, {p, p}, {padBottom, padRight});
            adopt(dnnl::convolution_forward::primitive_desc(desc, attr, engine));
        } else {
            const int taps = conv.cout * conv.kernel * conv.kernel;
            const memory::desc colDst({1, taps, in.height, in.width}, memory::data_type::f32, Tag::nhwc);
            const memory::desc colWeights({taps, conv.cin, 1, 1}, inputType, Tag::any);
            dnnl::convolution_forward::desc desc(dnnl::prop_kind::forward_inference,
                                                 dnnl::algorithm::convolution_direct, srcDesc, colWeights,
                                                 colDst, {1, 1}, {0, 0}, {0, 0});
            dnnl::primitive_attr plain;
            plain.set_scratchpad_mode(dnnl::scratchpad_mode::user);
            adopt(dnnl::convolution_forward::primitive_desc(desc, plain, engine));
        }
        c.weights = reorderedWeights(index, c.weightsDesc);
        if (l.op == OpKind::Conv) c.bias = memory(biasDesc, engine, const_cast<float*>(model.convBias(l)));
        return convs.emplace(key, std::move(c)).first->second;
    }

    // The layout of every conv's input and result: channels-last, on every instruction set.
    // oneDNN has direct kernels for it at each level from SSE4.1 to AVX-512 with bf16, for the
    // picture's three channels as well (a plain tensor there would have no fast kernel either way
    // round), and AVX2 and AVX-512 run as fast as in their blocked layouts. The ops between the
    // convs (crops, adds, the squeeze-and-excitation pieces, a deconv's column adds) all work in
    // it, so no tensor changes layout between convs. Left to choose, oneDNN 2.6 picks a blocked
    // layout on AVX2 that forces a reorder before each of those ops, and none for which it has a
    // fast kernel of the deconv's 1x1 conv, whose columns are channels-last.
    static constexpr Tag kActivationLayout = Tag::nhwc;

    // The first and last layers (the picture's few channels in or out) stay in float32: they cost
    // little, and rounding the picture itself or the final values to 8 significant bits would show.
    bool computesInBfloat16(int index) const {
        const Layer& l = model.layers[index];
        return precision == ConvPrecision::Bfloat16 && l.conv().cin > kPictureChannels &&
               l.conv().cout > kPictureChannels && l.output != model.output;
    }
    static constexpr int kPictureChannels = 4;

    memory reorderedWeights(int index, const memory::desc& wanted) {
        // Primitives of other input sizes usually want the same layout: share it.
        for (const auto& [key, c] : convs)
            if (std::get<0>(key) == index && c.weightsDesc == wanted) return c.weights;
        const Layer& l = model.layers[index];
        const ConvParams& conv = l.conv();
        const memory::desc plain({conv.cout, conv.cin, conv.kernel, conv.kernel}, memory::data_type::f32,
                                 Tag::oihw);
        memory source(plain, engine, const_cast<float*>(model.convWeights(l)));
        std::vector<float> taps;
        if (l.op == OpKind::Deconv) {
            // [o][i][ky][kx] -> [(ky*k + kx)*cout + o][i]: one output channel of the 1x1 conv per
            // tap, those of one kernel position side by side (see addColumns).
            const int kk = conv.kernel * conv.kernel;
            const float* w = model.convWeights(l);
            taps.resize(std::size_t(conv.cout) * conv.cin * kk);
            for (int o = 0; o < conv.cout; ++o)
                for (int i = 0; i < conv.cin; ++i)
                    for (int t = 0; t < kk; ++t)
                        taps[(std::size_t(t) * conv.cout + o) * conv.cin + i] =
                            w[(std::size_t(o) * conv.cin + i) * kk + t];
            const memory::desc tapDesc({conv.cout * kk, conv.cin, 1, 1}, memory::data_type::f32, Tag::oihw);
            source = memory(tapDesc, engine, taps.data());
        }
        memory target(wanted, engine);
        dnnl::reorder(source, target).execute(stream, source, target);
        stream.wait();
        return target;
    }

    // Makes the value's plain form (reordering its blocked one) and returns it.
    const Tensor& plainOf(Value& v) {
        if (v.window) madeWindow(v);
        if (!v.hasPlain) {
            v.plain = Tensor::uninitialized(v.shape.channels, v.shape.height, v.shape.width);
            memory target(plainDesc(v.shape.channels, v.shape.height, v.shape.width), engine,
                          v.plain.data.data());
            kernels.push_back([this, source = *v.blocked, target]() mutable {
                dnnl::reorder(source, target).execute(stream, source, target);
                stream.wait();
            });
            v.hasPlain = true;
        }
        return v.plain;
    }

    Value runFast(int index, Value& given) {
        const Layer& l = model.layers[index];
        const Shape outShape = plan->shape(l.output);
        const bool usePadded = l.op == OpKind::Conv && l.conv().pad == Padding::Edge;
        const Tensor* padded = usePadded ? &edgePadded(plainOf(given), l.conv().kernel / 2) : nullptr;
        const Shape in = usePadded ? Shape{padded->channels, padded->height, padded->width} : given.shape;
        const bool deconv = l.op == OpKind::Deconv;
        // A deconv's primitives are made per band (deconvInBands); its input is the whole tensor.
        FastConv* conv = deconv ? nullptr : &fastConv(index, in, outShape);
        const memory::data_type inputType =
            computesInBfloat16(index) ? memory::data_type::bf16 : memory::data_type::f32;
        const memory::desc wantedSrc =
            deconv ? memory::desc({1, in.channels, in.height, in.width}, inputType, kActivationLayout)
                   : conv->src;
        const memory::desc plainSrc = plainDesc(in.channels, in.height, in.width);

        memory src;
        const auto reorderInto = [&](const memory& from) {
            src = memoryIn(scratchBuffers.emplace_back(), wantedSrc);
            kernels.push_back([this, from = from, to = src]() mutable {
                dnnl::reorder(from, to).execute(stream, from, to);
            });
        };
        if (!usePadded && given.blocked && given.blocked->get_desc() == wantedSrc) {
            src = *given.blocked;
        } else if (!usePadded && given.blocked && !given.hasPlain) {
            // Another layout or number format of the same values: one reorder, not two via plain.
            reorderInto(*given.blocked);
        } else {
            const Tensor& input = usePadded ? *padded : plainOf(given);
            memory user(plainSrc, engine, const_cast<float*>(input.data.data()));
            src = user;
            if (wantedSrc != plainSrc) reorderInto(user);
        }
        Value out;
        out.shape = outShape;
        if (deconv) {
            deconvInBands(index, src, in, out);
            return out;
        }
        FastConv& c = *conv;
        memory dst;
        if (c.dst == plainDesc(outShape.channels, outShape.height, outShape.width)) {
            out.plain = Tensor::uninitialized(outShape.channels, outShape.height, outShape.width);
            out.hasPlain = true;
            dst = memory(c.dst, engine, out.plain.data.data());
        } else {
            out.blocked = memoryIn(out.blockedStorage, c.dst);
            dst = *out.blocked;
        }
        std::unordered_map<int, memory> args = {
            {DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, c.weights}, {DNNL_ARG_BIAS, c.bias}, {DNNL_ARG_DST, dst}};
        kernels.push_back([this, conv = &c, args]() mutable {
            args[DNNL_ARG_SCRATCHPAD] = scratchpad(conv->scratchBytes);
            conv->primitive.execute(stream, args);
            stream.wait();
        });
        return out;
    }

    // The deconv of layer `index` on `src` (the whole input, channels-last, so a band of its rows
    // is a run of its memory) into `out`, whose shape is set, a band of output rows at a time.
    void deconvInBands(int index, const memory& src, const Shape& in, Value& out) {
        const Layer& l = model.layers[index];
        const Shape& outShape = out.shape;
        float* sums;
        const bool channelsLast = convLayoutReaders(l.output);
        if (channelsLast) {
            out.blocked = memoryIn(out.blockedStorage, channelsLastDesc(outShape));
            sums = static_cast<float*>(out.blocked->get_data_handle());
        } else {
            out.plain = Tensor::uninitialized(outShape.channels, outShape.height, outShape.width);
            out.hasPlain = true;
            sums = out.plain.data.data();
        }
        const int band = deconvBandRows(l, in, outShape.height);
        const Tensor& columns = scratchTensors.emplace_back(
            Tensor::uninitialized(l.conv().cout * l.conv().kernel * l.conv().kernel,
                                  deconvBandInputRows(l, in, outShape.height), in.width));
        const std::size_t srcRowBytes = src.get_desc().get_size() / std::size_t(in.height);
        for (int row = 0; row < outShape.height; row += band) {
            const int endRow = std::min(outShape.height, row + band);
            const auto [first, end] = deconvBandInputs(l, in.height, row, endRow);
            if (end > first) {
                const Shape part{in.channels, end - first, in.width};
                FastConv& c = fastConv(index, part, outShape);
                memory partSrc(c.src, engine,
                               static_cast<char*>(src.get_data_handle()) + std::size_t(first) * srcRowBytes);
                memory partColumns(c.dst, engine,
                                   const_cast<float*>(columns.data.data()));  // channels-last, read below
                kernels.push_back([this, conv = &c, partSrc, partColumns] {
                    conv->primitive.execute(stream, {{DNNL_ARG_SRC, partSrc},
                                                     {DNNL_ARG_WEIGHTS, conv->weights},
                                                     {DNNL_ARG_DST, partColumns},
                                                     {DNNL_ARG_SCRATCHPAD, scratchpad(conv->scratchBytes)}});
                    stream.wait();
                });
            }
            kernels.push_back([this, cols = &columns, layer = &l, first = first, in, sums, outShape,
                               channelsLast, row, endRow] {
                addColumns(*cols, first, in.height, *layer, model.convBias(*layer), sums, outShape,
                           channelsLast, row, endRow);
            });
        }
    }

    static bool isChannelsLast(const Value& v) {
        return v.blocked && v.blocked->get_desc() == channelsLastDesc(v.shape);
    }

    // True when every layer that reads the tensor can take it channels-last without a reorder to
    // plain (convs, and the ops below done in the convs' layout). A deconv writes such a tensor
    // channels-last.
    bool convLayoutReaders(int tensor) const {
        if (tensor == model.output || plan->consumers(tensor).empty()) return false;
        for (int c : plan->consumers(tensor)) {
            const Layer& user = model.layers[c];
            switch (user.op) {
                case OpKind::Conv:
                    if (user.conv().pad == Padding::Edge) return false;
                    break;
                case OpKind::Deconv:
                case OpKind::Add:
                case OpKind::Crop:
                case OpKind::GlobalAvg:
                case OpKind::Concat:
                case OpKind::Upsample:
                    break;
                case OpKind::ChannelMul:
                    if (user.inputs[0] != tensor) return false;
                    break;
                default:
                    return false;
            }
        }
        return true;
    }

    // The skip connections of the U-Nets: a channels-last tensor cut to the size of another (whose
    // samples are not read), or by its own margins, stays channels-last: one copy per row.
    bool cropsInConvLayout(const Layer& layer, const Values& values) const {
        return layer.op == OpKind::Crop && isChannelsLast(*values[layer.inputs[0]]);
    }

    Value cropInConvLayout(int index, Values& values) {
        const Layer& layer = model.layers[index];
        Value out;
        out.shape = plan->shape(layer.output);  // the plan refused a crop that leaves its tensor
        out.window = Value::Window{layer.inputs[0], layer.crop().top, layer.crop().left};
        windowSources[out.window->source] = &*values[layer.inputs[0]];
        if (!plan->cropIntoAdd(index)) madeWindow(out);
        return out;
    }

    // The tensor behind each window of the run, by tensor (alive until the window's reader).
    std::map<int, const Value*> windowSources;

    // Row `r` of a channels-last value or of a window.
    const float* channelsLastRow(const Value& v, int r) const {
        if (!v.window)
            return static_cast<const float*>(v.blocked->get_data_handle()) +
                   std::size_t(r) * v.shape.width * v.shape.channels;
        const Value& in = *windowSources.at(v.window->source);
        return static_cast<const float*>(in.blocked->get_data_handle()) +
               (std::size_t(v.window->top + r) * in.shape.width + v.window->left) * in.shape.channels;
    }

    // Copies a window into a channels-last tensor of its own: one copy per row.
    void madeWindow(Value& v) {
        std::optional<memory> made = memoryIn(v.blockedStorage, channelsLastDesc(v.shape));
        // The rows' places now: the window's source may be gone from windowSources when they are copied.
        std::vector<const float*> rows;
        for (int r = 0; r < v.shape.height; ++r) rows.push_back(channelsLastRow(v, r));
        kernels.push_back([to = static_cast<float*>(made->get_data_handle()), rows = std::move(rows),
                           rowFloats = std::size_t(v.shape.width) * v.shape.channels] {
#pragma omp parallel for schedule(static)
            for (int r = 0; r < int(rows.size()); ++r)
                std::memcpy(to + std::size_t(r) * rowFloats, rows[std::size_t(r)], rowFloats * sizeof(float));
        });
        v.blocked = std::move(made);
        v.window.reset();
    }

    // Hands the storage of input `tensor` of layer `index` to `out` when the plan lets the layer
    // write over it (its last reader, reading it once) and it is in the wanted layout: an op computed
    // sample by sample can write over its input, and the run needs one tensor fewer at that moment
    // (each fresh one is pages the kernel must fault in, about a fifth of a big network's run). The
    // caller has taken the input's data pointer.
    bool writeOver(int index, int tensor, const memory::desc& wanted, Value& out, Values& values) const {
        Value& in = *values[tensor];
        const std::vector<int>& allowed = plan->steps()[std::size_t(plan->stepOf(index))].writesOver;
        if (std::find(allowed.begin(), allowed.end(), tensor) == allowed.end() || !in.blocked ||
            in.hasPlain || in.blocked->get_desc() != wanted)
            return false;
        out.blocked = std::move(in.blocked);
        out.blockedStorage = std::move(in.blockedStorage);
        in.blocked.reset();
        return true;
    }

    // The squeeze-and-excitation pieces on a channels-last tensor: the average of each channel
    // (summed in double, sample after sample, as the reference does) and the product with one
    // factor per channel, which stays channels-last.
    Value averageInConvLayout(const Layer& layer, Values& values) {
        const Value& in = *values[layer.inputs[0]];
        Value out;
        out.shape = {in.shape.channels, 1, 1};
        out.plain = Tensor(in.shape.channels, 1, 1);
        out.hasPlain = true;
        kernels.push_back([from = static_cast<const float*>(in.blocked->get_data_handle()),
                           to = out.plain.data.data(), channels = in.shape.channels,
                           pixels = std::size_t(in.shape.height) * in.shape.width] {
            constexpr int kChannelsAtOnce = 16;
#pragma omp parallel for schedule(static)
            for (int first = 0; first < channels; first += kChannelsAtOnce) {
                const int count = std::min(kChannelsAtOnce, channels - first);
                double sums[kChannelsAtOnce] = {};
                for (std::size_t p = 0; p < pixels; ++p)
                    for (int c = 0; c < count; ++c) sums[c] += from[p * channels + first + c];
                for (int c = 0; c < count; ++c) to[first + c] = float(sums[c] / double(pixels));
            }
        });
        return out;
    }

    Value channelMulInConvLayout(int index, Values& values) {
        const Layer& layer = model.layers[index];
        const Value& in = *values[layer.inputs[0]];
        const Tensor& factors = plainOf(*values[layer.inputs[1]]);
        Value out;
        out.shape = plan->shape(layer.output);
        const float* from = static_cast<const float*>(in.blocked->get_data_handle());
        if (!writeOver(index, layer.inputs[0], channelsLastDesc(out.shape), out, values))
            out.blocked = memoryIn(out.blockedStorage, channelsLastDesc(out.shape));
        kernels.push_back([from, to = static_cast<float*>(out.blocked->get_data_handle()),
                           factors = factors.data.data(), channels = std::size_t(in.shape.channels),
                           pixels = std::ptrdiff_t(in.shape.height) * in.shape.width] {
#pragma omp parallel for schedule(static)
            for (std::ptrdiff_t p = 0; p < pixels; ++p)
                for (std::size_t c = 0; c < channels; ++c)
                    to[p * channels + c] = from[p * channels + c] * factors[c];
        });
        return out;
    }

    // True for an add whose inputs are all still in one and the same float32 layout of the convs
    // that made them, as the residual adds of the GAN-trained networks are (a block's last conv
    // onto the block's input). A sum is taken sample by sample, so it can be taken in any layout:
    // the result stays in the convs' layout, and the two reorders to plain and back are saved.
    bool addsInOneConvLayout(const Layer& layer, Values& values) {
        if (layer.op != OpKind::Add) return false;
        bool windows = false;
        for (int t : layer.inputs) windows = windows || values[t]->window.has_value();
        // A window is read in place when every other input is channels-last; else it is made.
        if (windows)
            for (int t : layer.inputs) {
                const Value& v = *values[t];
                if (!v.window && !isChannelsLast(v)) {
                    for (int u : layer.inputs)
                        if (values[u]->window) madeWindow(*values[u]);
                    windows = false;
                    break;
                }
            }
        const Value& first = *values[layer.inputs[0]];
        if (windows) {
            for (int t : layer.inputs)
                if (values[t]->shape != first.shape) return false;
            return true;
        }
        if (!first.blocked || first.blocked->get_desc().data_type() != memory::data_type::f32) return false;
        for (int t : layer.inputs) {
            const Value& v = *values[t];
            if (!v.blocked || v.shape != first.shape || v.blocked->get_desc() != first.blocked->get_desc())
                return false;
        }
        return true;
    }

    // The add of addsInOneConvLayout, sample by sample in the same order as the reference add.
    // With windows among the inputs, every input is channels-last and is read row by row.
    Value addInConvLayout(int index, Values& values) {
        const Layer& layer = model.layers[index];
        const Value& first = *values[layer.inputs[0]];
        Value out;
        out.shape = first.shape;
        bool windows = false;
        for (int t : layer.inputs) windows = windows || values[t]->window.has_value();
        const memory::desc desc = windows ? channelsLastDesc(first.shape) : first.blocked->get_desc();
        // Rows of each input, taken before an input's storage may pass to the sum.
        const int rows = windows ? first.shape.height : 1;
        const std::size_t rowFloats = desc.get_size() / sizeof(float) / std::size_t(rows);
        std::vector<std::vector<const float*>> inputRows(layer.inputs.size());
        for (std::size_t k = 0; k < layer.inputs.size(); ++k) {
            const Value& v = *values[layer.inputs[k]];
            for (int r = 0; r < rows; ++r)
                inputRows[k].push_back(windows ? channelsLastRow(v, r)
                                               : static_cast<const float*>(v.blocked->get_data_handle()));
        }
        // Never over the source of a window it reads (that window is read at other offsets): the
        // plan's write-overs leave those out.
        bool inPlace = false;
        for (int t : layer.inputs) inPlace = inPlace || writeOver(index, t, desc, out, values);
        if (!inPlace) out.blocked = memoryIn(out.blockedStorage, desc);
        kernels.push_back([sum = static_cast<float*>(out.blocked->get_data_handle()),
                           inputRows = std::move(inputRows), rows, rowFloats, layer = &layer] {
            const auto coeff = [&](std::size_t k) {
                return layer->add().coeffs.empty() ? 1.0f : layer->add().coeffs[k];
            };
            addRows(sum, inputRows, rows, rowFloats, coeff);
        });
        for (int t : layer.inputs)
            if (values[t]->window) windowSources.erase(values[t]->window->source);
        return out;
    }

    template <class Coeff>
    static void addRows(float* sum, const std::vector<std::vector<const float*>>& inputRows, int rows,
                        std::size_t rowFloats, const Coeff& coeff) {
        // Split into pieces for the threads whether there are rows or one run of samples.
        const std::size_t pieceFloats =
            rows > 1 ? rowFloats : std::max<std::size_t>(1, (rowFloats + 63) / 64);
        const std::ptrdiff_t pieces =
            std::ptrdiff_t(rows > 1 ? rows : (rowFloats + pieceFloats - 1) / pieceFloats);
#pragma omp parallel for schedule(static)
        for (std::ptrdiff_t p = 0; p < pieces; ++p) {
            const std::size_t row = rows > 1 ? std::size_t(p) : 0;
            const std::size_t begin = rows > 1 ? 0 : std::size_t(p) * pieceFloats;
            const std::size_t end = rows > 1 ? rowFloats : std::min(rowFloats, begin + pieceFloats);
            float* target = sum + row * rowFloats;
            if (inputRows.size() == 2) {  // the common case, vectorised; the sum may be either input
                const float* a = inputRows[0][row];
                const float* b = inputRows[1][row];
                const float ca = coeff(0);
                const float cb = coeff(1);
                for (std::size_t i = begin; i < end; ++i) target[i] = ca * a[i] + cb * b[i];
                continue;
            }
            for (std::size_t i = begin; i < end; ++i) {
                float s = coeff(0) * inputRows[0][row][i];
                for (std::size_t k = 1; k < inputRows.size(); ++k) s += coeff(k) * inputRows[k][row][i];
                target[i] = s;
            }
        }
    }

    // Runs every layer, leaving the output's plain form in values[model.output]; tensors are
    // freed after their last use.
    void runLayers(const Tensor& input, Values& values) {
        values.assign(model.tensors.size(), std::nullopt);
        windowSources.clear();
        Value first;
        first.shape = {input.channels, input.height, input.width};
        first.plain = Tensor::uninitialized(input.channels, input.height, input.width);
        kernels.push_back(
            [&input, to = first.plain.data.data()] { std::copy(input.data.begin(), input.data.end(), to); });
        first.hasPlain = true;
        values[model.input] = std::move(first);
        for (int i = 0; i < int(model.layers.size()); ++i) {
            const Layer& layer = model.layers[i];
            Value out;
            if (hasFastKernel(layer)) {
                out = runFast(i, *values[layer.inputs[0]]);
            } else if (const auto format = concatFeedsConvs(i)) {
                out = concatInConvLayout(i, *format, values);
            } else if (cropsInConvLayout(layer, values)) {
                out = cropInConvLayout(i, values);
            } else if (layer.op == OpKind::GlobalAvg && isChannelsLast(*values[layer.inputs[0]])) {
                out = averageInConvLayout(layer, values);
            } else if (layer.op == OpKind::ChannelMul && isChannelsLast(*values[layer.inputs[0]])) {
                out = channelMulInConvLayout(i, values);
            } else if (upsamplesInConvLayout(i, values)) {
                out = upsampleInConvLayout(i, values);
            } else if (addsInOneConvLayout(layer, values)) {
                out = addInConvLayout(i, values);
            } else {
                const OpSpec& entry = opSpec(layer.op);
                if (!entry.reference)
                    throw QiroError(model.paramPath + ": op " + std::string(entry.name) + " cannot run here");
                std::vector<const Tensor*> inputs;
                for (int t : layer.inputs) inputs.push_back(&plainOf(*values[t]));
                out.shape = plan->shape(layer.output);  // the plan checked the sizes the kernel trusts
                // The kernel makes its own result: it runs now, after what its inputs need.
                runKernels();
                if (recording)
                    out.plain = Tensor::uninitialized(out.shape.channels, out.shape.height, out.shape.width);
                else
                    entry.reference(model, layer, inputs, out.plain);
                out.hasPlain = true;
            }
            values[layer.output] = std::move(out);
            runKernels();
            // The graph executor fuses no layer away: its steps are the layers.
            for (int t : plan->dyingAt(i)) values[t].reset();
        }
        plainOf(*values[model.output]);
        runKernels();
    }

    // The edge-padded copy of `in` for an edge-padded conv, kept until the layer's kernels have run.
    const Tensor& edgePadded(const Tensor& in, int r) {
        Tensor& out = scratchTensors.emplace_back(
            Tensor::uninitialized(in.channels, in.height + 2 * r, in.width + 2 * r));
        kernels.push_back([from = &in, r, to = &out] { fillEdgePadded(*from, r, *to); });
        return out;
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
        // The first run of a size records where its buffers go: the layers make their buffers and
        // primitives, their kernels are dropped, and the arena places what was made.
        if (!impl.arena.planned(h, w)) {
            impl.recording = true;
            {
                RunArena::Scope scope(impl.arena, h, w, RunArena::Scope::Kind::Dry);
                impl.runLayers(input, values);
                scope.finish();
            }
            values.clear();  // as after a real run: the record ends with the same buffers alive
        }
        impl.recording = false;
        RunArena::Scope scope(impl.arena, h, w, RunArena::Scope::Kind::Real);
        impl.runLayers(input, values);
        scope.finish();
    } catch (const dnnl::error& e) {
        impl.kernels.clear();
        impl.scratchBuffers.clear();
        impl.scratchTensors.clear();
        rethrow(e);
    } catch (...) {
        impl.kernels.clear();
        impl.scratchBuffers.clear();
        impl.scratchTensors.clear();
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
        const GraphPlan& plan = m->planFor(height, width);
        for (int i = 0; i < int(model.layers.size()); ++i) {
            const Layer& layer = model.layers[i];
            if (!hasFastKernel(layer)) continue;
            const Shape& in = plan.shape(layer.inputs[0]);
            const Shape& out = plan.shape(layer.output);
            if (layer.op == OpKind::Conv)
                names.push_back(m->fastConv(i, primitiveInput(layer, in), out).implementation);
            // A deconv runs its 1x1 conv a band at a time: every band size it meets.
            if (layer.op == OpKind::Deconv) {
                const int band = deconvBandRows(layer, in, out.height);
                for (int row = 0; row < out.height; row += band) {
                    const auto [first, end] =
                        deconvBandInputs(layer, in.height, row, std::min(out.height, row + band));
                    if (end > first)
                        names.push_back(
                            m->fastConv(i, {in.channels, end - first, in.width}, out).implementation);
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
