/*
 * Runs a network on the CPU with oneDNN convolutions and the blocked ops, all inside one arena.
 * Construction turns the layers into a list of steps, folds element-wise ops into the convs before
 * them, lets values share buffers and works out how long each buffer is in use. That list does not
 * depend on the picture size; the first request for a size adds a plan with arena offsets and conv
 * primitives, which later runs of that size reuse. A run loads the input, executes the steps in
 * order and copies the result out. Runs share the arena and caches, so they must not overlap.
 */
#include "qiro/cpu/cpu_executor.h"

#include <algorithm>
#include <cstdlib>
#include <dnnl.hpp>
#include <map>
#include <new>
#include <optional>
#include <unordered_map>

#include "cpu/arena.h"
#include "cpu/blocked_layout.h"
#include "cpu/blocked_ops.h"
#include "cpu/upsample_folding.h"
#include "qiro/error.h"
#include "qiro/op_registry.h"

namespace qiro::cpu {

// The ISA values are bit sets, so the test asks that every avx512_core bit is present; a CPU with
// more than that also gets 16. The static keeps the answer for the life of the process.
int blockSize() {
    static const int block = [] {
        const int isa = int(dnnl::get_effective_cpu_isa());
        const int avx512 = int(dnnl::cpu_isa::avx512_core);
        return (isa & avx512) == avx512 ? 16 : 8;
    }();
    return block;
}

std::string dnnlVersionText() {
    const dnnl_version_t* v = dnnl_version();
    return "oneDNN " + std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
           std::to_string(v->patch);
}

namespace {

using dnnl::memory;
using Tag = memory::format_tag;

enum class StepKind { Load, Conv, EdgePad, Relu, Crelu, Add, Concat, Mul, Clamp, Upsample, D2s, Bilinear };

struct PostOp {
    enum class Kind { Relu, Linear, Clamp, Add } kind;
    // Linear keeps its factor in a; Clamp keeps its lower bound in a and its upper bound in b.
    float a = 0.0f;
    float b = 0.0f;
    int value = -1;  // Add: the other operand
};

struct Step {
    StepKind kind = StepKind::Load;
    int layer = -1;
    // Value indices, not tensor indices. The operands of folded adds are not listed here but in
    // post, so code that looks for readers of a value must go through both.
    std::vector<int> inputs;
    int output = -1;
    std::vector<PostOp> post;
    std::vector<char> copyInput;  // concat: inputs that are not already in place
    int order = 0;                // layer index the step runs at (a fused chain runs at its last layer)
};

// A tensor as the executor stores it. `pad` adds samples on every side (edge-padded conv inputs).
// Aliased values live inside their root's buffer at channel `channelOffset`.
struct Value {
    int channels = 0;
    // Height and width are those of the input picture times this, plus pad on both sides.
    int scale = 1;
    int pad = 0;
    // Index of the value whose buffer holds this one; a value that owns its buffer names itself.
    int root = -1;
    int channelOffset = 0;
    int start = 0;  // first and last step that touch it
    int end = 0;
};

struct ConvPrimitive {
    dnnl::convolution_forward::primitive_desc pd;
    dnnl::convolution_forward primitive;
    // In the layout pd asked for. The memory object is a shared handle, so plans with the same
    // layout use one copy from weightCache.
    memory weights;
    // Convs on a few channels (the picture itself) have fast kernels only for plain layouts: their
    // input is reordered into this buffer first.
    std::optional<memory> plainSource;
    std::optional<dnnl::reorder> toPlainSource;
};

struct ShapePlan {
    // Values that are not roots keep 0 here, so an offset must be looked up through Value::root.
    std::vector<std::size_t> rootOffset;  // floats, per value (roots only)
    std::size_t arenaFloats = 0;
    std::map<int, ConvPrimitive> convs;  // by step index
};

// Running out of memory becomes std::bad_alloc, the same exception the arena throws, so callers
// can tell it from other oneDNN failures.
[[noreturn]] void rethrowDnnl(const dnnl::error& e) {
    if (e.status == dnnl_out_of_memory) throw std::bad_alloc();
    throw QiroError(std::string("oneDNN: ") + e.what());
}

}  // namespace

struct CpuExecutor::Impl {
    // Must stay declared before model, which may refer to it: members are initialised in order of
    // declaration. If nothing was folded, model refers to the caller's Model, which then has to
    // outlive the executor.
    std::optional<Model> rewritten;
    const Model& model;
    int block = 8;
    dnnl::engine engine{dnnl::engine::kind::cpu, 0};
    dnnl::stream stream{engine};
    std::vector<Value> values;
    std::vector<Step> steps;
    int inputValue = -1;
    int outputValue = -1;
    std::map<std::pair<int, int>, ShapePlan> plans;
    std::map<int, std::vector<std::pair<memory::desc, memory>>> weightCache;  // by layer
    ArenaMemory arena;

    // The order of these calls matters. Concat inputs are placed once all values exist, in-place
    // outputs are chosen once the concats have claimed theirs, and lifetimes come last because
    // they are gathered per final root.
    explicit Impl(const Model& m) : rewritten(foldUpsampleIntoConv(m)), model(rewritten ? *rewritten : m) {
        block = chooseBlock();
        buildSteps();
        placeConcatInputs();
        computeElementwiseInPlace();
        computeLifetimes();
    }

    // Networks whose convs all produce a few channels (the small Anime4K-style ones) are memory-bound:
    // blocks of 8 halve the padding their 3- to 8-channel tensors would carry in blocks of 16. The
    // wide networks use the machine's native block.
    int chooseBlock() const {
        int widest = 0;
        for (const Layer& l : model.layers)
            if (l.op == OpKind::Conv) widest = std::max(widest, l.cout);
        return widest <= 16 ? 8 : blockSize();
    }

    // May reallocate values, so a reference into it must not be held across this call.
    int newValue(int channels, int scale, int pad = 0) {
        Value v;
        v.channels = channels;
        v.scale = scale;
        v.pad = pad;
        v.root = int(values.size());
        values.push_back(v);
        return v.root;
    }

    // Values are created when a step first mentions their tensor. A tensor between two folded ops
    // is therefore never given one and takes no arena space.
    void buildSteps() {
        const int nLayers = int(model.layers.size());
        std::vector<int> tensorValue(model.tensors.size(), -1);
        auto valueOf = [&](int tensor) {
            if (tensorValue[tensor] < 0)
                tensorValue[tensor] = newValue(model.tensors[tensor].channels, model.tensors[tensor].scale);
            return tensorValue[tensor];
        };
        // Counts every mention, so an add of a tensor to itself counts as two uses and is not
        // folded into the conv that made it.
        std::vector<int> uses(model.tensors.size(), 0);
        // Holds the last reader only, which is enough because it is consulted just for tensors
        // with a single use.
        std::vector<int> consumer(model.tensors.size(), -1);
        for (int i = 0; i < nLayers; ++i)
            for (int t : model.layers[i].inputs) {
                ++uses[t];
                consumer[t] = i;
            }
        // The caller reads the output too, which counts as one more use.
        ++uses[model.output];

        inputValue = valueOf(model.input);
        Step load;
        load.kind = StepKind::Load;
        load.output = inputValue;
        // Sorts the load ahead of layer 0.
        load.order = -1;
        steps.push_back(load);

        std::vector<char> fused(nLayers, 0);
        for (int i = 0; i < nLayers; ++i) {
            if (fused[i]) continue;
            const Layer& layer = model.layers[i];
            Step step;
            step.layer = i;
            step.order = i;
            for (int t : layer.inputs) step.inputs.push_back(valueOf(t));
            int out = layer.output;
            switch (layer.op) {
                case OpKind::Conv: {
                    step.kind = StepKind::Conv;
                    if (layer.activation == Activation::Relu) step.post.push_back({PostOp::Kind::Relu});
                    // Fold the chain of single-consumer element-wise ops that follows into post-ops.
                    while (uses[out] == 1 && out != model.output) {
                        // A valid index: the tensor has one use and is not the model's output, so
                        // that use is a layer.
                        const int j = consumer[out];
                        const Layer& next = model.layers[j];
                        if (fused[j]) break;  // already folded into an earlier conv's chain
                        if (next.op == OpKind::Relu) {
                            step.post.push_back({PostOp::Kind::Relu});
                        } else if (next.op == OpKind::Mul) {
                            step.post.push_back({PostOp::Kind::Linear, next.value});
                        } else if (next.op == OpKind::Clamp) {
                            step.post.push_back({PostOp::Kind::Clamp, next.minValue, next.maxValue});
                        } else if (next.op == OpKind::Add) {
                            // The conv result is one operand; the other is read from its own
                            // buffer while the conv runs, so it has to be complete by then.
                            const int other = next.inputs[0] == out ? next.inputs[1] : next.inputs[0];
                            step.post.push_back({PostOp::Kind::Add, 0, 0, valueOf(other)});
                        } else {
                            break;
                        }
                        fused[j] = 1;
                        // Moves the conv to the place of the folded op. For layers conv A, conv B,
                        // add(A, B), A folds the add and gets order 2, while B finds the add taken
                        // and keeps order 1. After sorting B runs first and A adds its result.
                        step.order = j;
                        out = next.output;
                    }
                    if (layer.pad == Padding::Edge && layer.kernel > 1) {
                        // Replicate the edges into a padded buffer, then convolve without padding.
                        const TensorInfo& in = model.tensors[layer.inputs[0]];
                        Step pad;
                        pad.kind = StepKind::EdgePad;
                        pad.layer = i;
                        // Equal to the conv's order; the stable sort then keeps the pad step just
                        // before its conv.
                        pad.order = step.order;
                        pad.inputs = step.inputs;
                        // A kernel of 3 needs one extra sample per side, a kernel of 5 two. The
                        // pad recorded in this value also tells makeConv to convolve without
                        // padding.
                        pad.output = newValue(in.channels, in.scale, layer.kernel / 2);
                        steps.push_back(pad);
                        step.inputs = {pad.output};
                    }
                    break;
                }
                case OpKind::Relu:
                    step.kind = StepKind::Relu;
                    break;
                case OpKind::Crelu:
                    step.kind = StepKind::Crelu;
                    break;
                case OpKind::Add:
                    step.kind = StepKind::Add;
                    break;
                case OpKind::Concat:
                    step.kind = StepKind::Concat;
                    break;
                case OpKind::Mul:
                    step.kind = StepKind::Mul;
                    break;
                case OpKind::Clamp:
                    step.kind = StepKind::Clamp;
                    break;
                case OpKind::Upsample:
                    step.kind = StepKind::Upsample;
                    break;
                case OpKind::D2s:
                    step.kind = StepKind::D2s;
                    break;
                case OpKind::Bilinear2x:
                    step.kind = StepKind::Bilinear;
                    break;
                case OpKind::Inpaint:
                    throw QiroError(model.paramPath + ": the inpaint op is not a network op");
                default:  // blockedExecutorSupports() keeps such graphs away
                    throw QiroError(model.paramPath + ": op " + std::string(opSpec(layer.op).name) +
                                    " needs the graph executor");
            }
            // For a folded chain this is the output of its last op, so later steps read the
            // finished result.
            step.output = valueOf(out);
            steps.push_back(step);
        }
        // A fused chain runs where its last op stood, after every operand it adds exists.
        std::stable_sort(steps.begin(), steps.end(),
                         [](const Step& a, const Step& b) { return a.order < b.order; });
        outputValue = tensorValue[model.output];
    }

    // Lets concat inputs be written straight into the concat's buffer. Walks the concats from the
    // last, so a chain of concats (each feeding the next) shares one buffer.
    void placeConcatInputs() {
        std::vector<char> placed(values.size(), 0);
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            Step& step = *it;
            if (step.kind != StepKind::Concat) continue;
            const Value& out = values[step.output];
            // Every input is copied unless it earns a place below.
            step.copyInput.assign(step.inputs.size(), 1);
            int offset = 0;
            for (std::size_t k = 0; k < step.inputs.size(); ++k) {
                const int u = step.inputs[k];
                Value& in = values[u];
                // A tensor listed twice would have to be in two places at once.
                const bool once = std::count(step.inputs.begin(), step.inputs.end(), u) == 1;
                // Only whole blocks at a block boundary form a tensor of their own. In blocks of
                // 16, inputs of 32, 24 and 16 channels start at 0, 32 and 56: the first is placed,
                // the second is copied for its size and the third for its offset. A value already
                // placed in another concat is copied too.
                if (offset % block == 0 && in.channels % block == 0 && !placed[u] && in.pad == 0 && once &&
                    u != outputValue) {
                    in.root = out.root;
                    // Nested concats add up. If C2 joins D (16 channels) and C1, and C1 joins A
                    // and B (16 each), C1 sits at channel 16 of C2, A also at 16 and B at 32.
                    in.channelOffset = out.channelOffset + offset;
                    placed[u] = 1;
                    step.copyInput[k] = 0;
                }
                offset += in.channels;
            }
        }
        // Roots were resolved in reverse order, but a value placed early may point at a concat
        // output that was placed later: follow the chain to the final root.
        for (Value& v : values) {
            while (values[v.root].root != v.root) {
                const Value& parent = values[v.root];
                v.channelOffset += parent.channelOffset;
                v.root = parent.root;
            }
        }
    }

    // Lets an element-wise op (add, relu, mul, clamp) write over an input that nothing reads
    // afterwards: the final add of the Anime4K-style networks then needs no third picture-sized
    // buffer at the output resolution.
    void computeElementwiseInPlace() {
        const int nSteps = int(steps.size());
        std::vector<int> lastUse(values.size(), -1);
        for (int s = 0; s < nSteps; ++s) {
            for (int v : steps[s].inputs) lastUse[v] = std::max(lastUse[v], s);
            for (const PostOp& p : steps[s].post)
                if (p.kind == PostOp::Kind::Add) lastUse[p.value] = std::max(lastUse[p.value], s);
        }
        // One past the last step, because the output is still read after all steps have run; no op
        // may overwrite it.
        lastUse[outputValue] = nSteps;
        // The last step that reads anything stored in each root.
        std::vector<int> rootLastUse(values.size(), -1);
        // How many values are stored in each root, the root itself included.
        std::vector<int> members(values.size(), 0);
        for (int v = 0; v < int(values.size()); ++v) {
            rootLastUse[values[v].root] = std::max(rootLastUse[values[v].root], lastUse[v]);
            ++members[values[v].root];
        }
        for (int s = 0; s < nSteps; ++s) {
            const Step& step = steps[s];
            const bool elementwise = step.kind == StepKind::Add || step.kind == StepKind::Relu ||
                                     step.kind == StepKind::Mul || step.kind == StepKind::Clamp;
            Value& out = values[step.output];
            // An output already placed in a concat, or one that holds other values, has to stay
            // where it is.
            if (!elementwise || out.root != step.output || members[step.output] != 1) continue;
            for (int v : step.inputs) {
                const Value& in = values[v];
                const int root = in.root;
                // The input must fill its root exactly, and nothing in that root may be read later.
                if (root != v || members[root] != 1 || rootLastUse[root] != s || in.pad != 0) continue;
                out.root = root;
                out.channelOffset = 0;
                ++members[root];
                // The buffer now lives on as the output. That output is no longer a root, so the
                // next element-wise op will not take the buffer over in turn.
                rootLastUse[root] = lastUse[step.output];
                break;
            }
        }
    }

    // Times are step indices with both ends included. A step touches its inputs and output at the
    // same index, so they never get overlapping memory unless they share a root on purpose.
    void computeLifetimes() {
        for (Value& v : values) {
            // An empty range (end before start) marks a value no step touches, which placeInArena
            // skips.
            v.start = int(steps.size());
            v.end = -1;
        }
        auto touch = [&](int value, int s) {
            values[value].start = std::min(values[value].start, s);
            values[value].end = std::max(values[value].end, s);
        };
        for (int s = 0; s < int(steps.size()); ++s) {
            touch(steps[s].output, s);
            for (int v : steps[s].inputs) touch(v, s);
            for (const PostOp& p : steps[s].post)
                if (p.kind == PostOp::Kind::Add) touch(p.value, s);
        }
        // Past the last step: the result must survive until run has copied it out.
        touch(outputValue, int(steps.size()));
        // A root lives as long as anything stored inside it.
        for (std::size_t i = 0; i < values.size(); ++i) {
            Value& root = values[values[i].root];
            // A concat buffer thus starts with the first step that writes one of its placed
            // inputs, well before the concat step itself.
            root.start = std::min(root.start, values[i].start);
            root.end = std::max(root.end, values[i].end);
        }
    }

    // For an input height of 100, a value of scale 2 and pad 1 is 202 rows high.
    int heightOf(const Value& v, int h) const { return h * v.scale + 2 * v.pad; }
    int widthOf(const Value& v, int w) const { return w * v.scale + 2 * v.pad; }

    // The reference stays valid when other plans are added, but not when the map is cleared, so it
    // must not be kept across a call for another size.
    ShapePlan& plan(int h, int w) {
        auto key = std::make_pair(h, w);
        auto it = plans.find(key);
        if (it != plans.end()) return it->second;
        // The reordered weights are kept in weightCache, so rebuilding a plan does not convert
        // them again unless the layout differs.
        if (plans.size() >= 16) plans.clear();  // tiles come in few sizes; this only bounds odd uses
        ShapePlan p;
        placeInArena(p, h, w);
        try {
            // The plan is stored only once all its primitives exist; a failure leaves no partial
            // entry behind.
            for (int s = 0; s < int(steps.size()); ++s)
                if (steps[s].kind == StepKind::Conv) p.convs.emplace(s, makeConv(steps[s], h, w));
        } catch (const dnnl::error& e) {
            rethrowDnnl(e);
        }
        return plans.emplace(key, std::move(p)).first->second;
    }

    // Only roots that some step touches get memory; values inside them are found through their
    // channel offset.
    void placeInArena(ShapePlan& p, int h, int w) {
        std::vector<int> rootValues;
        std::vector<BufferLife> lives;
        for (int i = 0; i < int(values.size()); ++i)
            if (values[i].root == i && values[i].end >= values[i].start) {
                const Value& v = values[i];
                rootValues.push_back(i);
                lives.push_back({blockedSize(v.channels, heightOf(v, h), widthOf(v, w), block) * sizeof(float),
                                 v.start, v.end});
            }
        std::vector<std::size_t> offsets;
        // Offsets and total are multiples of 64 bytes, so dividing by the size of a float is
        // exact.
        p.arenaFloats = placeBuffers(lives, offsets) / sizeof(float);
        p.rootOffset.assign(values.size(), 0);
        for (std::size_t k = 0; k < rootValues.size(); ++k)
            p.rootOffset[rootValues[k]] = offsets[k] / sizeof(float);
    }

    // The channel count is the real one; the tag makes oneDNN pad it to a full block, just as
    // blockedSize does for the buffer.
    memory::desc blockedDesc(int channels, int h, int w) const {
        return memory::desc({1, channels, h, w}, memory::data_type::f32,
                            block == 16 ? Tag::nChw16c : Tag::nChw8c);
    }

    ConvPrimitive makeConv(const Step& step, int h, int w) {
        const Layer& layer = model.layers[step.layer];
        const Value& in = values[step.inputs[0]];
        const Value& out = values[step.output];
        // An input with padding in its buffer already holds the border samples; otherwise oneDNN
        // adds kernel / 2 zeros per side, which keeps height and width.
        const int pad = in.pad > 0 ? 0 : layer.kernel / 2;
        const memory::desc src = blockedDesc(layer.cin, heightOf(in, h), widthOf(in, w));
        const memory::desc dst = blockedDesc(layer.cout, heightOf(out, h), widthOf(out, w));
        // Any layout: oneDNN picks the one its kernel wants, and reorderedWeights converts to it.
        const memory::desc weights({layer.cout, layer.cin, layer.kernel, layer.kernel},
                                   memory::data_type::f32, Tag::any);
        const memory::desc bias({layer.cout}, memory::data_type::f32, Tag::a);
        dnnl::post_ops ops;
        // Appended in the order of step.post, because runConv uses the position in that list as
        // the post-op number when it binds the operands.
        for (const PostOp& p : step.post) {
            switch (p.kind) {
                case PostOp::Kind::Relu:
                    ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, 0.0f, 0.0f);
                    break;
                case PostOp::Kind::Linear:
                    ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_linear, p.a, 0.0f);
                    break;
                case PostOp::Kind::Clamp:
                    ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_clip, p.a, p.b);
                    break;
                case PostOp::Kind::Add:
                    // Only shape and layout are fixed here, and they must equal those of the
                    // conv's output; the operand's address is passed at run time.
                    ops.append_binary(dnnl::algorithm::binary_add, dst);
                    break;
            }
        }
        dnnl::primitive_attr attr;
        attr.set_post_ops(ops);
        auto describe = [&](const memory::desc& source) {
            dnnl::convolution_forward::desc desc(dnnl::prop_kind::forward_inference,
                                                 dnnl::algorithm::convolution_direct, source, weights, bias,
                                                 dst, {1, 1}, {pad, pad}, {pad, pad});
            return dnnl::convolution_forward::primitive_desc(desc, attr, engine);
        };
        ConvPrimitive c{describe(src), {}, {}, {}, {}};
        // The input's last block is partly padding here, as with a 3-channel picture, which is
        // where a plain layout may have the better kernel.
        if (layer.cin % block != 0) {
            // Let oneDNN choose the input layout; keep its choice only if it gets a real kernel.
            const memory::desc anySource({1, layer.cin, src.dims()[2], src.dims()[3]}, memory::data_type::f32,
                                         Tag::any);
            auto free = describe(anySource);
            // oneDNN puts "ref" in the name of its generic reference kernels, which are far slower
            // than the JIT ones.
            const bool slow = std::string(free.impl_info_str()).find("ref") != std::string::npos;
            if (!slow && free.src_desc() != src) {
                c.pd = free;
                c.plainSource = memory(free.src_desc(), engine);
                // The null handle only describes the source; the real address comes with execute.
                // The destination buffer is kept with the plan and refilled on each run.
                c.toPlainSource = dnnl::reorder(memory(src, engine, nullptr), *c.plainSource);
            }
        }
        c.primitive = dnnl::convolution_forward(c.pd);
        // Has to follow the choice above, since the two descriptors may want different weight
        // layouts.
        c.weights = reorderedWeights(step.layer, c.pd.weights_desc());
        return c;
    }

    // Searches by layout within the layer, so plans for different tile sizes share one converted
    // copy when oneDNN asks for the same layout.
    memory reorderedWeights(int layerIndex, const memory::desc& wanted) {
        auto& cached = weightCache[layerIndex];
        for (const auto& [desc, mem] : cached)
            if (desc == wanted) return mem;
        const Layer& layer = model.layers[layerIndex];
        const memory::desc plain({layer.cout, layer.cin, layer.kernel, layer.kernel}, memory::data_type::f32,
                                 Tag::oihw);
        // oneDNN only reads the source of a reorder.
        memory source(plain, engine, const_cast<float*>(model.convWeights(layer)));
        memory target(wanted, engine);
        dnnl::reorder(source, target).execute(stream, source, target);
        // The source is only a view of the model's weights; the conversion has to be finished
        // before target is cached and used.
        stream.wait();
        cached.emplace_back(wanted, target);
        return target;
    }

    BlockedView view(const ShapePlan& p, int value, int h, int w) const {
        const Value& v = values[value];
        BlockedView b;
        b.block = block;
        b.channels = v.channels;
        b.height = heightOf(v, h);
        b.width = widthOf(v, w);
        // Works because a channel offset is a whole number of blocks: at offset 32 in a 10 x 10
        // tensor the data starts 3200 floats into the root. Height and width must equal those of
        // the root. The address holds only until the arena grows.
        b.data = arena.floats() + p.rootOffset[v.root] + std::size_t(v.channelOffset) * b.plane();
        return b;
    }

    Tensor run(const Tensor& input) {
        const int h = input.height;
        const int w = input.width;
        ShapePlan& p = plan(h, w);
        // Growing may move the arena, so this comes before any view is taken.
        arena.reserve(p.arenaFloats * sizeof(float));
        try {
            for (int s = 0; s < int(steps.size()); ++s) runStep(p, s, input, h, w);
        } catch (const dnnl::error& e) {
            rethrowDnnl(e);
        }
        // The result gets memory of its own, as the next run overwrites the arena.
        Tensor out;
        fromBlocked(view(p, outputValue, h, w), out);
        return out;
    }

    void runStep(ShapePlan& p, int s, const Tensor& input, int h, int w) {
        const Step& step = steps[s];
        const BlockedView out = view(p, step.output, h, w);
        auto in = [&](int k) { return view(p, step.inputs[k], h, w); };
        // The load step has no layer; the cases below that use the pointer belong to steps built
        // from one.
        const Layer* layer = step.layer >= 0 ? &model.layers[step.layer] : nullptr;
        switch (step.kind) {
            case StepKind::Load:
                toBlocked(input, out);
                break;
            case StepKind::Conv:
                runConv(p, s, h, w);
                break;
            case StepKind::EdgePad:
                edgePadBlocked(in(0), values[step.output].pad, out);
                break;
            case StepKind::Relu:
                reluBlocked(in(0), out);
                break;
            case StepKind::Crelu:
                creluBlocked(in(0), out);
                break;
            case StepKind::Add:
                addBlocked(in(0), in(1), out);
                break;
            case StepKind::Mul:
                mulBlocked(in(0), layer->value, out);
                break;
            case StepKind::Clamp:
                clampBlocked(in(0), layer->minValue, layer->maxValue, out);
                break;
            case StepKind::Upsample:
                upsampleBlocked(in(0), layer->factor, out);
                break;
            case StepKind::D2s:
                depthToSpaceBlocked(in(0), layer->factor, out);
                break;
            case StepKind::Bilinear:
                bilinear2xBlocked(in(0), out);
                break;
            case StepKind::Concat: {
                int offset = 0;
                for (std::size_t k = 0; k < step.inputs.size(); ++k) {
                    // Inputs placed in the concat's buffer were written there by their own steps;
                    // only the rest is copied, but all of them advance the offset.
                    if (step.copyInput[k]) copyChannels(in(int(k)), out, offset);
                    offset += values[step.inputs[k]].channels;
                }
                // A copy lane by lane leaves stale values in the padding of the last block.
                zeroPadding(out);
                break;
            }
        }
    }

    // The primitives are fixed per plan, but the memory objects are made anew for each call
    // because the arena may have moved since the last run.
    void runConv(ShapePlan& p, int s, int h, int w) {
        const Step& step = steps[s];
        const Layer& layer = model.layers[step.layer];
        ConvPrimitive& c = p.convs.at(s);
        const BlockedView src = view(p, step.inputs[0], h, w);
        const BlockedView dst = view(p, step.output, h, w);
        memory srcMem(blockedDesc(src.channels, src.height, src.width), engine, src.data);
        if (c.plainSource) {
            c.toPlainSource->execute(stream, srcMem, *c.plainSource);
            // From here on the conv reads the plain copy, in the layout its primitive was built
            // for.
            srcMem = *c.plainSource;
        }
        memory dstMem(c.pd.dst_desc(), engine, dst.data);
        // oneDNN takes a non-const pointer but only reads the bias, so it can come straight from
        // the model without a copy.
        memory biasMem(c.pd.bias_desc(), engine, const_cast<float*>(model.convBias(layer)));
        std::unordered_map<int, memory> args{{DNNL_ARG_SRC, srcMem},
                                             {DNNL_ARG_WEIGHTS, c.weights},
                                             {DNNL_ARG_BIAS, biasMem},
                                             {DNNL_ARG_DST, dstMem}};
        for (std::size_t k = 0; k < step.post.size(); ++k)
            if (step.post[k].kind == PostOp::Kind::Add)
                args.emplace(DNNL_ARG_ATTR_MULTIPLE_POST_OP(int(k)) | DNNL_ARG_SRC_1,
                             memory(c.pd.dst_desc(), engine, view(p, step.post[k].value, h, w).data));
        c.primitive.execute(stream, args);
        stream.wait();
        // Keeps the padding rule whatever the post-ops did to those lanes. A conv output placed in
        // a concat consists of whole blocks, so nothing next to it is touched.
        zeroPadding(dst);
    }
};

// Creating the engine or stream can already fail, so oneDNN's errors are translated here as they
// are in plan and run.
CpuExecutor::CpuExecutor(const Model& model) {
    try {
        m = std::make_unique<Impl>(model);
    } catch (const dnnl::error& e) {
        rethrowDnnl(e);
    }
}

// Defined here because Impl is complete only in this file, and unique_ptr needs the full type to
// delete it.
CpuExecutor::~CpuExecutor() = default;

Tensor CpuExecutor::run(const Tensor& input) { return m->run(input); }

std::string CpuExecutor::describe() const {
    return dnnlVersionText() + ", nChw" + std::to_string(m->block) + "c";
}

// One name per conv step, in running order. Builds the plan for this size if there is none yet.
std::vector<std::string> CpuExecutor::convImplementations(int height, int width) {
    std::vector<std::string> names;
    for (const auto& [step, conv] : m->plan(height, width).convs) names.push_back(conv.pd.impl_info_str());
    return names;
}

// Plans the size without reserving the arena. The plan stays cached, so a run of the same size
// afterwards does not repeat the work.
std::size_t CpuExecutor::arenaBytes(int height, int width) {
    return m->plan(height, width).arenaFloats * sizeof(float);
}

}  // namespace qiro::cpu
