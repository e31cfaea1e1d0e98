/*
 * Turns each step of a model's plan into compute dispatches. The constructor builds the pipelines;
 * after that, record looks up the layer's op in a static table of member functions. The recorder
 * found there packs shapes and parameters into a push struct, lists the buffers and hands both to
 * the context. Sample-wise ops size their dispatch through dispatchSamples, while conv and deconv
 * split the output picture into tiles along x and y and its channels along z. The recorders share
 * the context, the pipelines, the model and the weights buffer, and keep nothing from one step for
 * the next.
 */
#include "vulkan/op_shaders.h"

#include <algorithm>
#include <limits>
#include <string>

#include "qiro/error.h"
#include "qiro/op_registry.h"

namespace qiro::vulkan {

namespace {

// Workgroups: 128 invocations (the least every device offers) for the per-sample shaders and the
// channel means (whose reduction needs a power of two), and for the conv a tile of 16 x 8 output
// pixels.
constexpr std::uint32_t kSampleGroup = 128;
// The tile goes to the shader as specialisation constants and also sets the input window and the
// group counts in recordConv, so all three follow a change made here. Its product, 128, has to
// stay within the invocations a device allows per workgroup.
constexpr std::uint32_t kConvTileX = 16;
constexpr std::uint32_t kConvTileY = 8;
// Samples of conv.comp's shared input window (kTileSamples there).
constexpr std::uint32_t kConvTileSamples = 3072;
// The deconv: 8 x 8 output pixels per workgroup, 4 output channels per invocation (the U-Nets'
// deconvs have 64 outputs or the picture's 3: 4 serves both with at most one idle lane).
constexpr std::uint32_t kDeconvGroup = 8;
constexpr std::uint32_t kDeconvOutputs = 4;
// Groups along one dimension of a dispatch that every Vulkan device must accept.
constexpr std::uint32_t kMaxGroups = 65535;

// Push structs reach the shader as raw bytes, so the order and width of their members must match
// the block the shader declares. Every member here is four bytes wide, which leaves no padding:
// fifteen members make 60 bytes, within the 128 that Vulkan guarantees for push constants.
struct ConvPush {
    std::uint32_t cin, cout;
    std::int32_t height, width, outHeight, outWidth, pad;
    std::uint32_t edge, weightOffset, biasOffset, activation;
    float slope, scale, residualScale;
    std::uint32_t chunk;
};
struct ScaleAddPush {
    std::uint32_t count;
    float a, b;
};
// Both are in samples, not bytes, so the same values serve float32 and float16 storage.
struct CopyPush {
    std::uint32_t count, offset;
};
struct CountPush {
    std::uint32_t count;
};
struct D2sPush {
    std::uint32_t channels, height, width, factor, crd;
};
struct BilinearPush {
    std::uint32_t channels;
    std::int32_t height, width;
};
// map.comp's modes.
enum class MapMode : std::uint32_t { Relu, Mul, Clamp, Prelu, ChannelMul };
// MapMode has a 32-bit underlying type, so the mode takes four bytes like its neighbours and the
// struct stays at 24.
struct MapPush {
    std::uint32_t count, plane;
    MapMode mode;
    std::uint32_t offset;
    float a, b;
};
struct UpsamplePush {
    std::uint32_t channels, height, width, factor;
};
struct CropPush {
    std::uint32_t channels, height, width, outHeight, outWidth, left, top;
};
// The input's sides and the padding are signed because positions before the picture's edge are
// negative: output column 0 under a padding of 2 lies at input column -2.
struct ReflectPush {
    std::uint32_t channels;
    std::int32_t height, width;
    std::uint32_t outHeight, outWidth;
    std::int32_t pad;
};
struct GapPush {
    std::uint32_t plane;
};
struct DensePush {
    std::uint32_t cin, cout, weightOffset, biasOffset, activation;
    float slope;
};
// The same four-byte rule holds as for ConvPush: thirteen members, 52 bytes.
struct DeconvPush {
    std::uint32_t cin, cout;
    std::int32_t height, width, outHeight, outWidth, kernel, stride, trim;
    std::uint32_t weightOffset, biasOffset, activation;
    float slope;
};

// Output channels per conv invocation: each sample read then serves that many multiply-adds. The
// narrow networks have 8 or 12 outputs, which 4 divides with no idle lanes; wide layers take 8
// (more would cost registers that GPUs need to hide memory latency).
std::uint32_t convOutputs(const Layer& conv) { return conv.conv().cout <= 12 ? 4 : 8; }

// These numbers are a contract with the conv, deconv and dense shaders, which receive them as push
// constants. None leaves the switch and gives 0, as would a value without a case.
std::uint32_t activationCode(Activation activation) {
    switch (activation) {
        case Activation::Relu:
            return 1;
        case Activation::Leaky:
            return 2;
        case Activation::Sigmoid:
            return 3;
        case Activation::None:
            break;
    }
    return 0;
}

// The text in `what` has to bring its own verb, since the message continues with "too large": "a
// tensor is", "the model's weights are".
std::uint32_t checkedU32(std::size_t value, const char* what) {
    if (value > std::numeric_limits<std::uint32_t>::max())
        throw QiroError(std::string(what) + " too large for the Vulkan executor");
    return std::uint32_t(value);
}

std::uint32_t samplesOf(const Shape& shape) { return checkedU32(shape.floats(), "a tensor is"); }
// The sides are widened before they are multiplied, as their product can overflow an int: 70000 x
// 70000 is 4.9 billion, which then fails the 32-bit check instead of wrapping.
std::uint32_t planeOf(const Shape& shape) {
    return checkedU32(std::size_t(shape.height) * std::size_t(shape.width), "a tensor is");
}

// Workgroups of `group` along a side of `size` samples, within the count a dispatch may have.
std::uint32_t groupsAlong(int size, std::uint32_t group) {
    // Rounds up, so a partly filled last tile still gets its group: 1080 rows in groups of 8 take
    // 135, and 1081 take 136.
    const std::size_t groups = (std::size_t(size) + group - 1) / group;
    if (groups > kMaxGroups)
        throw QiroError("a tensor side of " + std::to_string(size) + " samples is too large");
    return std::uint32_t(groups);
}

// map.comp's mode and values for a sample-wise op.
MapPush mapPush(const Layer& layer, const Shape& in, const Shape& out) {
    // Relu with zero values is the starting point, and the switch changes only what another mode
    // needs.
    MapPush push{samplesOf(out), planeOf(in), MapMode::Relu, 0, 0.0f, 0.0f};
    switch (layer.op) {
        case OpKind::Mul:
            push.mode = MapMode::Mul;
            push.a = layer.scale().factor;
            break;
        case OpKind::Clamp:
            push.mode = MapMode::Clamp;
            push.a = layer.clamp().minValue;
            push.b = layer.clamp().maxValue;
            break;
        case OpKind::Prelu:
            push.mode = MapMode::Prelu;
            // Prelu binds the whole weights buffer, so its slopes are found by their offset in it.
            push.offset = std::uint32_t(layer.conv().weightOffset);
            break;
        case OpKind::ChannelMul:
            // The offset stays 0: the factors are a tensor of their own, bound by recordSampleMap
            // at its start.
            push.mode = MapMode::ChannelMul;
            break;
        // Of the ops the recorder table sends here, only Relu has no case above.
        default:
            break;
    }
    return push;
}

}  // namespace

// The binding count given for each pipeline must equal the number of buffers its recorder passes
// to the dispatch, and the push size must be that of the struct it passes.
OpShaders::OpShaders(Context& context, const Model& model, const Buffer& weights, bool half)
    : m_context(context), m_model(model), m_weights(weights), m_half(half) {
    const std::uint32_t sample[] = {kSampleGroup};
    // Making the conv pipelines now keeps shader compilation out of the first run. Layers of equal
    // form share one, so a model with fifty 3 x 3 convs of stride 1 and 64 outputs compiles a
    // single pipeline for them.
    for (const Layer& layer : model.layers)
        if (layer.op == OpKind::Conv) convPipeline(layer);
    m_crelu = pipeline("crelu", 2, sample, sizeof(CountPush));
    m_copy = pipeline("copy", 2, sample, sizeof(CopyPush));
    m_scaleAdd = pipeline("scale_add", 3, sample, sizeof(ScaleAddPush));
    m_d2s = pipeline("d2s", 2, sample, sizeof(D2sPush));
    m_bilinear = pipeline("bilinear2x", 2, sample, sizeof(BilinearPush));
    m_map = pipeline("map", 3, sample, sizeof(MapPush));
    m_upsample = pipeline("upsample", 2, sample, sizeof(UpsamplePush));
    m_crop = pipeline("crop", 2, sample, sizeof(CropPush));
    m_reflect = pipeline("reflect", 2, sample, sizeof(ReflectPush));
    m_gap = pipeline("gap", 2, sample, sizeof(GapPush));
    m_dense = pipeline("dense", 3, sample, sizeof(DensePush));
    // The order is that of the shader's specialisation constants: tile width, tile height, then
    // output channels per invocation.
    const std::uint32_t deconv[] = {kDeconvGroup, kDeconvGroup, kDeconvOutputs};
    m_deconv = pipeline("deconv", 3, deconv, sizeof(DeconvPush));
}

// Every pipeline is made through here, so all shaders of a model agree on how samples are stored:
// "conv" becomes "conv_f16" when m_half is set. A shader therefore needs both variants under these
// names.
Pipeline OpShaders::pipeline(std::string_view shader, std::uint32_t bindings,
                             std::span<const std::uint32_t> specialisation, std::uint32_t pushBytes) {
    const std::string variant = std::string(shader) + (m_half ? "_f16" : "");
    return m_context.createPipeline(variant, bindings, specialisation, pushBytes);
}

const Pipeline& OpShaders::convPipeline(const Layer& conv) {
    // Kernel and stride are constants of the pipeline, so that the device's compiler unrolls the taps.
    const std::array<std::uint32_t, 5> form = {kConvTileX, kConvTileY, convOutputs(conv),
                                               std::uint32_t(conv.conv().kernel),
                                               std::uint32_t(conv.conv().stride)};
    // The key is the full list of specialisation constants; a new constant has to join it, or
    // layers that differ in it would share a pipeline. References into a std::map stay valid when
    // later entries are added, so the returned one can be kept.
    auto it = m_convPipelines.find(form);
    if (it == m_convPipelines.end())
        it = m_convPipelines.emplace(form, pipeline("conv", 4, form, sizeof(ConvPush))).first;
    return it->second;
}

void OpShaders::dispatchSamples(const Pipeline& pipeline, std::initializer_list<BufferRange> buffers,
                                const void* push, std::size_t samples) {
    // At least one group, even for an empty tensor; the count in the push constants then tells the
    // shader that there is nothing to do.
    const std::size_t groups = std::max<std::size_t>((samples + kSampleGroup - 1) / kSampleGroup, 1);
    // A long run of groups is folded into rows. Ten million samples need 78125 groups, more than
    // one dimension may have, so they become 65535 x 2.
    const std::size_t x = std::min<std::size_t>(groups, kMaxGroups);
    // Rounding up makes the rectangle cover at least the groups needed, so invocations with an
    // index past the last sample can run too.
    const std::size_t y = (groups + x - 1) / x;
    if (y > kMaxGroups) throw QiroError("a tensor of " + std::to_string(samples) + " samples is too large");
    m_context.dispatch(pipeline, buffers, push, std::uint32_t(x), std::uint32_t(y));
}

// Built once, on first use, and shared by all objects, since the entries are member pointers that
// are bound to an object only in record.
const std::array<OpShaders::Recorder, kOpKindCount>& OpShaders::recorders() {
    static const std::array<Recorder, kOpKindCount> table = [] {
        std::array<Recorder, kOpKindCount> t;
        // Filled before the known ops are set, so that an op without a recorder throws by name
        // instead of calling through an invalid pointer.
        t.fill(&OpShaders::recordMissing);
        t[std::size_t(OpKind::Conv)] = &OpShaders::recordConv;
        t[std::size_t(OpKind::Deconv)] = &OpShaders::recordDeconv;
        t[std::size_t(OpKind::Dense)] = &OpShaders::recordDense;
        t[std::size_t(OpKind::GlobalAvg)] = &OpShaders::recordGlobalAverage;
        for (OpKind k : {OpKind::Relu, OpKind::Mul, OpKind::Clamp, OpKind::Prelu, OpKind::ChannelMul})
            t[std::size_t(k)] = &OpShaders::recordSampleMap;
        t[std::size_t(OpKind::Crelu)] = &OpShaders::recordCrelu;
        t[std::size_t(OpKind::Add)] = &OpShaders::recordAdd;
        t[std::size_t(OpKind::Concat)] = &OpShaders::recordConcat;
        t[std::size_t(OpKind::D2s)] = &OpShaders::recordDepthToSpace;
        t[std::size_t(OpKind::Bilinear2x)] = &OpShaders::recordBilinear;
        t[std::size_t(OpKind::Upsample)] = &OpShaders::recordUpsample;
        t[std::size_t(OpKind::Crop)] = &OpShaders::recordCrop;
        t[std::size_t(OpKind::Reflect)] = &OpShaders::recordReflect;
        return t;
    }();
    return table;
}

void OpShaders::record(const StepTensors& step) { (this->*recorders()[std::size_t(step.layer.op)])(step); }

void OpShaders::recordMissing(const StepTensors& s) {
    // The executor refuses a model with any such op before it plans a run.
    throw QiroError("op " + std::string(opSpec(s.layer.op).name) + " has no Vulkan shader");
}

// One dispatch covers the whole layer, including the activation and a residual sum when the plan
// has attached one to the step.
void OpShaders::recordConv(const StepTensors& s) {
    const Layer& l = s.layer;
    const Shape &in = s.inShape(), &out = s.outShape();
    // The input window of one workgroup's tile, and how many channels of it fit shared memory.
    const std::uint32_t k = std::uint32_t(l.conv().kernel), stride = std::uint32_t(l.conv().stride);
    // The first and last output pixel of a tile are (tile - 1) * stride apart, and the kernel adds
    // its own width. For a 3 x 3 kernel this is 18 x 10 = 180 samples at stride 1 and 33 x 17 =
    // 561 at stride 2.
    const std::uint32_t window = ((kConvTileX - 1) * stride + k) * ((kConvTileY - 1) * stride + k);
    // Whole channels only: a window of 180 samples gives 17 channels at a time and one of 561
    // gives 5. The push below lowers this to the layer's input count when that is smaller.
    const std::uint32_t chunk = std::max<std::uint32_t>(1, kConvTileSamples / window);
    // A negative index means that the step has no residual; tensor 0 is a valid one.
    const bool residual = s.step.residual >= 0;
    const ConvPush push{
        std::uint32_t(l.conv().cin),
        std::uint32_t(l.conv().cout),
        in.height,
        in.width,
        out.height,
        out.width,
        l.conv().pad == Padding::None ? 0 : l.conv().kernel / 2,
        l.conv().pad == Padding::Edge ? 1u : 0u,
        checkedU32(l.conv().weightOffset, "the model's weights are"),
        checkedU32(l.conv().weightOffset + m_model.convWeightCount(l), "the model's weights are"),
        activationCode(l.conv().activation),
        l.conv().slope,
        s.step.scale,
        residual ? s.step.residualScale : 0.0f,
        std::min<std::uint32_t>(chunk, std::uint32_t(l.conv().cin))};
    // Without a residual the shader reads none: the input fills the binding.
    const BufferRange sum = residual ? s.place(s.step.residual) : s.in();
    // Channels are spread over z, rounded up: 64 outputs at 8 per invocation take 8 groups, 12 at
    // 4 take 3, and 20 at 8 take 3 with half of the last one's lanes idle.
    const std::uint32_t gz = (std::uint32_t(l.conv().cout) + convOutputs(l) - 1) / convOutputs(l);
    m_context.dispatch(convPipeline(l), {s.in(), &m_weights, s.out(), sum}, &push,
                       groupsAlong(out.width, kConvTileX), groupsAlong(out.height, kConvTileY), gz);
}

// The biases directly follow the layer's weights in the shared buffer, so their offset is the
// weights' offset plus the weight count, as in the conv and dense recorders.
void OpShaders::recordDeconv(const StepTensors& s) {
    const Layer& l = s.layer;
    const Shape &in = s.inShape(), &out = s.outShape();
    const DeconvPush push{std::uint32_t(l.conv().cin),
                          std::uint32_t(l.conv().cout),
                          in.height,
                          in.width,
                          out.height,
                          out.width,
                          l.conv().kernel,
                          l.conv().stride,
                          l.conv().trim,
                          std::uint32_t(l.conv().weightOffset),
                          std::uint32_t(l.conv().weightOffset + m_model.convWeightCount(l)),
                          activationCode(l.conv().activation),
                          l.conv().slope};
    // 64 outputs take 16 groups along z, and the picture's 3 take one.
    const std::uint32_t gz = (std::uint32_t(l.conv().cout) + kDeconvOutputs - 1) / kDeconvOutputs;
    m_context.dispatch(m_deconv, {s.in(), &m_weights, s.out()}, &push, groupsAlong(out.width, kDeconvGroup),
                       groupsAlong(out.height, kDeconvGroup), gz);
}

// One invocation computes one output value, so 1000 outputs take 8 workgroups.
void OpShaders::recordDense(const StepTensors& s) {
    const Layer& l = s.layer;
    const DensePush push{std::uint32_t(l.conv().cin),
                         std::uint32_t(l.conv().cout),
                         std::uint32_t(l.conv().weightOffset),
                         std::uint32_t(l.conv().weightOffset + m_model.convWeightCount(l)),
                         activationCode(l.conv().activation),
                         l.conv().slope};
    dispatchSamples(m_dense, {s.in(), &m_weights, s.out()}, &push, std::size_t(l.conv().cout));
}

// The groups go along x only, so the channel count itself is the dispatch size.
void OpShaders::recordGlobalAverage(const StepTensors& s) {
    // One workgroup per channel (kMaxChannels is far below the groups a dispatch may have).
    const GapPush push{planeOf(s.inShape())};
    m_context.dispatch(m_gap, {s.in(), s.out()}, &push, std::uint32_t(s.inShape().channels));
}

// The middle binding changes with the op, yet must be filled in every mode, because the pipeline
// is made with three.
void OpShaders::recordSampleMap(const StepTensors& s) {
    const MapPush push = mapPush(s.layer, s.inShape(), s.outShape());
    // The per-channel values: prelu's slopes among the weights, chmul's factor tensor; the other
    // modes read none, any buffer fills the binding.
    const BufferRange perChannel = s.layer.op == OpKind::Prelu        ? BufferRange(&m_weights)
                                   : s.layer.op == OpKind::ChannelMul ? s.place(s.layer.inputs[1])
                                                                      : s.in();
    dispatchSamples(m_map, {s.in(), perChannel, s.out()}, &push, s.outShape().floats());
}

// Counts the input's samples, not the output's: one invocation writes everything that derives from
// its input sample.
void OpShaders::recordCrelu(const StepTensors& s) {
    const CountPush push{samplesOf(s.inShape())};
    dispatchSamples(m_crelu, {s.in(), s.out()}, &push, s.inShape().floats());
}

void OpShaders::recordAdd(const StepTensors& s) {
    // In the inputs' order, as the reference sums them: the first two, then each next one onto
    // the result.
    const std::vector<int>& inputs = s.layer.inputs;
    // An empty list means a plain sum; otherwise there must be a coefficient for every input.
    const auto coeff = [&](std::size_t k) {
        return s.layer.add().coeffs.empty() ? 1.0f : s.layer.add().coeffs[k];
    };
    const std::uint32_t count = samplesOf(s.outShape());
    // A single input is bound twice, with 0 as the second factor, so the same shader does the
    // scaling.
    const BufferRange second = inputs.size() > 1 ? s.place(inputs[1]) : s.in();
    const ScaleAddPush first{count, coeff(0), inputs.size() > 1 ? coeff(1) : 0.0f};
    dispatchSamples(m_scaleAdd, {s.in(), second, s.out()}, &first, count);
    // The result so far is read with factor 1 and written back in place. With coefficients 1, 0.5
    // and -1, the first pass gives A + 0.5 B and the second subtracts C from that, so the passes
    // must run in this order.
    for (std::size_t k = 2; k < inputs.size(); ++k) {
        const ScaleAddPush next{count, 1.0f, coeff(k)};
        dispatchSamples(m_scaleAdd, {s.out(), s.place(inputs[k]), s.out()}, &next, count);
    }
}

// Lays the inputs end to end in the output, one copy per input: tensors of 100 and 50 samples go
// to offsets 0 and 100. An input listed twice is copied twice.
void OpShaders::recordConcat(const StepTensors& s) {
    std::size_t offset = 0;
    for (int t : s.layer.inputs) {
        const std::size_t count = s.shape(t).floats();
        const CopyPush push{checkedU32(count, "a tensor is"), checkedU32(offset, "a tensor is")};
        dispatchSamples(m_copy, {s.place(t), s.out()}, &push, count);
        offset += count;
    }
}

// The channels are the output's but the sides are the input's. With a factor of 2, a 12 x 10 x 20
// input gives 3 x 20 x 40, which is 2400 invocations in 19 groups.
void OpShaders::recordDepthToSpace(const StepTensors& s) {
    const Shape &in = s.inShape(), &out = s.outShape();
    const D2sPush push{std::uint32_t(out.channels), std::uint32_t(in.height), std::uint32_t(in.width),
                       std::uint32_t(s.layer.d2s().factor), s.layer.d2s().crd ? 1u : 0u};
    dispatchSamples(m_d2s, {s.in(), s.out()}, &push, out.floats());
}

// No factor is pushed, as the op itself fixes it at two.
void OpShaders::recordBilinear(const StepTensors& s) {
    const Shape& in = s.inShape();
    const BilinearPush push{std::uint32_t(in.channels), in.height, in.width};
    dispatchSamples(m_bilinear, {s.in(), s.out()}, &push, s.outShape().floats());
}

// The shader gets the factor while the dispatch is sized from the planned output shape, so the two
// must agree.
void OpShaders::recordUpsample(const StepTensors& s) {
    const Shape& in = s.inShape();
    const UpsamplePush push{std::uint32_t(in.channels), std::uint32_t(in.height), std::uint32_t(in.width),
                            std::uint32_t(s.layer.upsample().factor)};
    dispatchSamples(m_upsample, {s.in(), s.out()}, &push, s.outShape().floats());
}

void OpShaders::recordCrop(const StepTensors& s) {
    // Both forms come to a window at (left, top) of the output's size, which the shape function
    // has checked lies inside the input.
    const Shape &in = s.inShape(), &out = s.outShape();
    // Only the left and top margins are needed: output pixel (x, y) comes from input pixel (left +
    // x, top + y), and the output's size bounds the other two sides.
    const CropPush push{std::uint32_t(in.channels),       std::uint32_t(in.height),
                        std::uint32_t(in.width),          std::uint32_t(out.height),
                        std::uint32_t(out.width),         std::uint32_t(s.layer.crop().left),
                        std::uint32_t(s.layer.crop().top)};
    dispatchSamples(m_crop, {s.in(), s.out()}, &push, out.floats());
}

// A single padding value serves both axes.
void OpShaders::recordReflect(const StepTensors& s) {
    const Shape &in = s.inShape(), &out = s.outShape();
    const ReflectPush push{
        std::uint32_t(in.channels), in.height, in.width, std::uint32_t(out.height), std::uint32_t(out.width),
        s.layer.reflect().padding};
    dispatchSamples(m_reflect, {s.in(), s.out()}, &push, out.floats());
}

}  // namespace qiro::vulkan
