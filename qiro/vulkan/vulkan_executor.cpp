#include "vulkan/vulkan_executor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "qiro/error.h"
#include "qiro/model_file.h"

namespace qiro::vulkan {

namespace {

// Workgroups: 128 invocations (the least every device offers) for the per-sample shaders and the
// channel means (whose reduction needs a power of two), and for the conv a tile of 16 x 8 output
// pixels.
constexpr std::uint32_t kSampleGroup = 128;
constexpr std::uint32_t kConvTileX = 16;
constexpr std::uint32_t kConvTileY = 8;
// Samples of conv.comp's shared input window (kTileSamples there).
constexpr std::uint32_t kConvTileSamples = 3072;
// The deconv: 8 x 8 output pixels per workgroup, 4 output channels per invocation (the U-Nets'
// deconvs have 64 outputs or the picture's 3: 4 serves both with at most one idle lane).
constexpr std::uint32_t kDeconvGroup = 8;
constexpr std::uint32_t kDeconvOutputs = 4;
constexpr std::uint32_t kMaxGroups = 65535;

struct ConvPush {
    std::uint32_t cin, cout;
    std::int32_t height, width, outHeight, outWidth, pad;
    std::uint32_t edge, weightOffset, biasOffset, activation;
    float slope, scale, residualScale;
    std::uint32_t chunk;
};

// Output channels per conv invocation: each sample read then serves that many multiply-adds. The
// narrow networks have 8 or 12 outputs, which 4 divides with no idle lanes; wide layers take 8
// (more would cost registers that GPUs need to hide memory latency).
std::uint32_t convOutputs(const Layer& conv) { return conv.conv().cout <= 12 ? 4 : 8; }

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
struct ScaleAddPush {
    std::uint32_t count;
    float a, b;
};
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
struct DeconvPush {
    std::uint32_t cin, cout;
    std::int32_t height, width, outHeight, outWidth, kernel, stride, trim;
    std::uint32_t weightOffset, biasOffset, activation;
    float slope;
};

// The samples of a tensor as the device stores them: float32 as they are, or 16-bit floats.
std::vector<std::uint16_t> toHalf(std::span<const float> values) {
    std::vector<std::uint16_t> half(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) half[i] = floatToHalf(values[i]);
    return half;
}

std::uint32_t checkedU32(std::size_t value, const char* what) {
    if (value > std::numeric_limits<std::uint32_t>::max())
        throw QiroError(std::string(what) + " too large for the Vulkan executor");
    return std::uint32_t(value);
}

// Workgroups of `group` along a side of `size` samples, within the count a dispatch may have.
std::uint32_t groupsAlong(int size, std::uint32_t group) {
    const std::size_t groups = (std::size_t(size) + group - 1) / group;
    if (groups > kMaxGroups)
        throw QiroError("a tensor side of " + std::to_string(size) + " samples is too large");
    return std::uint32_t(groups);
}

}  // namespace

std::string unsupportedOp(const Layer& layer) {
    // The op table says which ops, with which keys, have a shader (qiro/op_registry.h).
    return backendTakes(Backend::Vulkan, layer) ? "" : "op " + std::string(opSpec(layer.op).name);
}

VulkanExecutor::VulkanExecutor(const Model& model, std::unique_ptr<Context> context)
    : m_model(model), m_context(std::move(context)), m_ring(*m_context, m_context->halfStorage()) {
    for (const Layer& layer : model.layers) {
        const std::string reason = unsupportedOp(layer);
        if (!reason.empty())
            throw QiroError(m_context->name() + ": " + reason + " of " + model.paramPath + " (line " +
                            std::to_string(layer.line) + ") has no Vulkan shader");
    }
    checkedU32(model.weights.size(), "the model's weights are");
    m_half = m_context->halfStorage();
    const std::uint32_t sample[] = {kSampleGroup};
    m_steps = planSteps(model);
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
    const std::uint32_t deconv[] = {kDeconvGroup, kDeconvGroup, kDeconvOutputs};
    m_deconv = pipeline("deconv", 3, deconv, sizeof(DeconvPush));
    try {
        m_weights = m_context->createBuffer(model.weights.size() * sampleBytes());
    } catch (const std::bad_alloc&) {
        throw QiroError(m_context->name() + ": the weights of " + model.binPath + " do not fit its memory");
    }
    upload(m_weights, model.weights);
}

const Pipeline& VulkanExecutor::convPipeline(const Layer& conv) {
    // Kernel and stride are constants of the pipeline, so that the device's compiler unrolls the taps.
    const std::array<std::uint32_t, 5> form = {kConvTileX, kConvTileY, convOutputs(conv),
                                               std::uint32_t(conv.conv().kernel),
                                               std::uint32_t(conv.conv().stride)};
    auto it = m_convPipelines.find(form);
    if (it == m_convPipelines.end())
        it = m_convPipelines.emplace(form, pipeline("conv", 4, form, sizeof(ConvPush))).first;
    return it->second;
}

Pipeline VulkanExecutor::pipeline(std::string_view shader, std::uint32_t bindings,
                                  std::span<const std::uint32_t> specialisation, std::uint32_t pushBytes) {
    const std::string variant = std::string(shader) + (m_half ? "_f16" : "");
    return m_context->createPipeline(variant, bindings, specialisation, pushBytes);
}

void VulkanExecutor::upload(Buffer& buffer, std::span<const float> values) {
    if (!m_half) {
        m_context->upload(buffer, values.data(), values.size_bytes());
        return;
    }
    const std::vector<std::uint16_t> half = toHalf(values);
    m_context->upload(buffer, half.data(), half.size() * sizeof(std::uint16_t));
}

VulkanExecutor::~VulkanExecutor() {
    // Runs still in flight use buffers that go before the context.
    try {
        m_context->submit();
    } catch (const std::exception&) {
        // A device lost while the program ends: nothing left to save.
    }
}

std::string VulkanExecutor::describe() const {
    return "Vulkan " + m_context->name() + (m_half ? ", float16 storage" : ", float32");
}

VulkanExecutor::Plan VulkanExecutor::plan(int height, int width) const {
    const Model& m = m_model;
    Plan p;
    p.height = height;
    p.width = width;
    p.shapes.assign(m.tensors.size(), Shape{});
    p.slot.assign(m.tensors.size(), -1);
    // The last layer reading each tensor; the output lives to the end.
    std::vector<int> lastUse(m.tensors.size(), -1);
    for (std::size_t s = 0; s < m_steps.size(); ++s) {
        for (int in : m_steps[s].reads()) lastUse[std::size_t(in)] = int(s);
        const int out = m_steps[s].output;
        lastUse[std::size_t(out)] = std::max(lastUse[std::size_t(out)], int(s));
    }
    lastUse[std::size_t(m.output)] = int(m_steps.size());

    std::vector<int> freeSlots;
    auto take = [&](int tensor) {
        const std::size_t bytes =
            std::max<std::size_t>(p.shapes[std::size_t(tensor)].floats() * sampleBytes(), 4);
        // The smallest free buffer that holds it, else a new one.
        auto best = freeSlots.end();
        for (auto it = freeSlots.begin(); it != freeSlots.end(); ++it)
            if (p.slotBytes[std::size_t(*it)] >= bytes &&
                (best == freeSlots.end() || p.slotBytes[std::size_t(*it)] < p.slotBytes[std::size_t(*best)]))
                best = it;
        if (best != freeSlots.end()) {
            p.slot[std::size_t(tensor)] = *best;
            freeSlots.erase(best);
        } else {
            p.slot[std::size_t(tensor)] = int(p.slotBytes.size());
            p.slotBytes.push_back(bytes);
        }
    };
    // The input and output live in the ring, outside the shared buffers.
    auto inRing = [&](int tensor) { return tensor == m.input || tensor == m.output; };
    p.shapes[std::size_t(m.input)] = Shape{m.tensors[std::size_t(m.input)].channels, height, width};
    for (std::size_t s = 0; s < m_steps.size(); ++s) {
        const Step& step = m_steps[s];
        std::vector<Shape> inputs;
        for (int in : step.layer->inputs) inputs.push_back(p.shapes[std::size_t(in)]);
        const Shape shape = outputShape(m, *step.layer, inputs);
        if (step.residual >= 0 && p.shapes[std::size_t(step.residual)] != shape)
            throw QiroError(m.paramPath + ": line " + std::to_string(step.layer->line) + ": add of a " +
                            std::to_string(shape.width) + "x" + std::to_string(shape.height) + " and a " +
                            std::to_string(p.shapes[std::size_t(step.residual)].width) + "x" +
                            std::to_string(p.shapes[std::size_t(step.residual)].height) + " tensor");
        p.shapes[std::size_t(step.output)] = shape;
        // Taken before the inputs are released: no op writes over what it reads.
        if (!inRing(step.output)) take(step.output);
        std::vector<int> released;
        for (int t : step.reads())
            if (lastUse[std::size_t(t)] == int(s)) released.push_back(t);
        if (lastUse[std::size_t(step.output)] == int(s)) released.push_back(step.output);
        std::sort(released.begin(), released.end());
        released.erase(std::unique(released.begin(), released.end()), released.end());
        for (int t : released)
            if (!inRing(t)) freeSlots.push_back(p.slot[std::size_t(t)]);
    }
    return p;
}

std::size_t VulkanExecutor::runBytes(int height, int width) const {
    const Plan p = plan(height, width);
    std::size_t total = m_ring.deviceBytes(p.shapes[std::size_t(m_model.input)].floats(),
                                           p.shapes[std::size_t(m_model.output)].floats());
    for (std::size_t bytes : p.slotBytes) total += bytes;
    return total;
}

std::size_t VulkanExecutor::freeBytes() const {
    // A run's buffers are released before the next plan's are made, so all but the weights is free.
    return std::size_t(m_context->memoryBudget() - m_weights.bytes());
}

const Buffer& VulkanExecutor::tensorBuffer(int tensor, const Plan& plan) {
    if (tensor == m_model.input) return m_ring.slot(m_recordingSlot).input;
    if (tensor == m_model.output) return m_ring.slot(m_recordingSlot).output;
    return m_buffers[std::size_t(plan.slot[std::size_t(tensor)])];
}

void VulkanExecutor::dispatchSamples(const Pipeline& pipeline, std::initializer_list<const Buffer*> buffers,
                                     const void* push, std::size_t samples) {
    const std::size_t groups = std::max<std::size_t>((samples + kSampleGroup - 1) / kSampleGroup, 1);
    const std::size_t x = std::min<std::size_t>(groups, kMaxGroups);
    const std::size_t y = (groups + x - 1) / x;
    if (y > kMaxGroups) throw QiroError("a tensor of " + std::to_string(samples) + " samples is too large");
    m_context->dispatch(pipeline, buffers, push, std::uint32_t(x), std::uint32_t(y));
}

void VulkanExecutor::record(const Step& step, const Plan& plan) {
    const Layer& layer = *step.layer;
    const Buffer& out = tensorBuffer(step.output, plan);
    const Shape& outShape = plan.shapes[std::size_t(step.output)];
    const Shape& inShape = plan.shapes[std::size_t(layer.inputs[0])];
    const Buffer& in0 = tensorBuffer(layer.inputs[0], plan);
    switch (layer.op) {
        case OpKind::Conv: {
            const ConvParams& conv = layer.conv();
            // The input window of one workgroup's tile, and how many channels of it fit shared memory.
            const std::uint32_t k = std::uint32_t(conv.kernel), s = std::uint32_t(conv.stride);
            const std::uint32_t window = ((kConvTileX - 1) * s + k) * ((kConvTileY - 1) * s + k);
            const std::uint32_t chunk = std::max<std::uint32_t>(1, kConvTileSamples / window);
            const ConvPush push{
                std::uint32_t(conv.cin),
                std::uint32_t(conv.cout),
                inShape.height,
                inShape.width,
                outShape.height,
                outShape.width,
                conv.pad == Padding::None ? 0 : conv.kernel / 2,
                conv.pad == Padding::Edge ? 1u : 0u,
                checkedU32(conv.weightOffset, "the model's weights are"),
                checkedU32(conv.weightOffset + m_model.convWeightCount(layer), "the model's weights are"),
                activationCode(conv.activation),
                conv.slope,
                step.scale,
                step.residual >= 0 ? step.residualScale : 0.0f,
                std::min<std::uint32_t>(chunk, std::uint32_t(conv.cin))};
            const Buffer& residual = step.residual >= 0 ? tensorBuffer(step.residual, plan) : in0;
            const std::uint32_t outputs = convOutputs(layer);
            const std::uint32_t gz = (std::uint32_t(conv.cout) + outputs - 1) / outputs;
            m_context->dispatch(convPipeline(layer), {&in0, &m_weights, &out, &residual}, &push,
                                groupsAlong(outShape.width, kConvTileX),
                                groupsAlong(outShape.height, kConvTileY), gz);
            return;
        }
        case OpKind::Crelu: {
            const CountPush push{checkedU32(inShape.floats(), "a tensor is")};
            dispatchSamples(m_crelu, {&in0, &out}, &push, inShape.floats());
            return;
        }
        case OpKind::Concat: {
            std::size_t offset = 0;
            for (int t : layer.inputs) {
                const std::size_t count = plan.shapes[std::size_t(t)].floats();
                const CopyPush push{checkedU32(count, "a tensor is"), checkedU32(offset, "a tensor is")};
                dispatchSamples(m_copy, {&tensorBuffer(t, plan), &out}, &push, count);
                offset += count;
            }
            return;
        }
        case OpKind::Add: {
            // In the inputs' order, as the reference sums them: the first two, then each next one
            // onto the result.
            const std::vector<float>& coeffs = layer.add().coeffs;
            auto coeff = [&](std::size_t k) { return coeffs.empty() ? 1.0f : coeffs[k]; };
            const std::uint32_t count = checkedU32(outShape.floats(), "a tensor is");
            const Buffer& in1 = layer.inputs.size() > 1 ? tensorBuffer(layer.inputs[1], plan) : in0;
            const ScaleAddPush first{count, coeff(0), layer.inputs.size() > 1 ? coeff(1) : 0.0f};
            dispatchSamples(m_scaleAdd, {&in0, &in1, &out}, &first, count);
            for (std::size_t k = 2; k < layer.inputs.size(); ++k) {
                const ScaleAddPush next{count, 1.0f, coeff(k)};
                dispatchSamples(m_scaleAdd, {&out, &tensorBuffer(layer.inputs[k], plan), &out}, &next, count);
            }
            return;
        }
        case OpKind::D2s: {
            const D2sPush push{std::uint32_t(outShape.channels), std::uint32_t(inShape.height),
                               std::uint32_t(inShape.width), std::uint32_t(layer.d2s().factor),
                               layer.d2s().crd ? 1u : 0u};
            dispatchSamples(m_d2s, {&in0, &out}, &push, outShape.floats());
            return;
        }
        case OpKind::Bilinear2x: {
            const BilinearPush push{std::uint32_t(inShape.channels), inShape.height, inShape.width};
            dispatchSamples(m_bilinear, {&in0, &out}, &push, outShape.floats());
            return;
        }
        case OpKind::Relu:
        case OpKind::Mul:
        case OpKind::Clamp:
        case OpKind::Prelu:
        case OpKind::ChannelMul: {
            MapPush push{checkedU32(outShape.floats(), "a tensor is"),
                         checkedU32(std::size_t(inShape.height) * std::size_t(inShape.width), "a tensor is"),
                         MapMode::Relu,
                         0,
                         0.0f,
                         0.0f};
            // The per-channel values: prelu's slopes among the weights, chmul's factor tensor; the
            // other modes read none, any buffer fills the binding.
            const Buffer* perChannel = &in0;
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
                    push.offset = std::uint32_t(layer.conv().weightOffset);
                    perChannel = &m_weights;
                    break;
                case OpKind::ChannelMul:
                    push.mode = MapMode::ChannelMul;
                    perChannel = &tensorBuffer(layer.inputs[1], plan);
                    break;
                default:
                    break;
            }
            dispatchSamples(m_map, {&in0, perChannel, &out}, &push, outShape.floats());
            return;
        }
        case OpKind::Upsample: {
            const UpsamplePush push{std::uint32_t(inShape.channels), std::uint32_t(inShape.height),
                                    std::uint32_t(inShape.width), std::uint32_t(layer.upsample().factor)};
            dispatchSamples(m_upsample, {&in0, &out}, &push, outShape.floats());
            return;
        }
        case OpKind::Crop: {
            // Both forms come to a window at (left, top) of the output's size, which the shape
            // function has checked lies inside the input.
            const CropPush push{std::uint32_t(inShape.channels), std::uint32_t(inShape.height),
                                std::uint32_t(inShape.width),    std::uint32_t(outShape.height),
                                std::uint32_t(outShape.width),   std::uint32_t(layer.crop().left),
                                std::uint32_t(layer.crop().top)};
            dispatchSamples(m_crop, {&in0, &out}, &push, outShape.floats());
            return;
        }
        case OpKind::Reflect: {
            const ReflectPush push{std::uint32_t(inShape.channels),
                                   inShape.height,
                                   inShape.width,
                                   std::uint32_t(outShape.height),
                                   std::uint32_t(outShape.width),
                                   layer.reflect().padding};
            dispatchSamples(m_reflect, {&in0, &out}, &push, outShape.floats());
            return;
        }
        case OpKind::GlobalAvg: {
            // One workgroup per channel (kMaxChannels is far below the groups a dispatch may have).
            const GapPush push{
                checkedU32(std::size_t(inShape.height) * std::size_t(inShape.width), "a tensor is")};
            m_context->dispatch(m_gap, {&in0, &out}, &push, std::uint32_t(inShape.channels));
            return;
        }
        case OpKind::Dense: {
            const ConvParams& conv = layer.conv();
            const DensePush push{std::uint32_t(conv.cin),
                                 std::uint32_t(conv.cout),
                                 std::uint32_t(conv.weightOffset),
                                 std::uint32_t(conv.weightOffset + m_model.convWeightCount(layer)),
                                 activationCode(conv.activation),
                                 conv.slope};
            dispatchSamples(m_dense, {&in0, &m_weights, &out}, &push, std::size_t(conv.cout));
            return;
        }
        case OpKind::Deconv: {
            const ConvParams& conv = layer.conv();
            const DeconvPush push{std::uint32_t(conv.cin),
                                  std::uint32_t(conv.cout),
                                  inShape.height,
                                  inShape.width,
                                  outShape.height,
                                  outShape.width,
                                  conv.kernel,
                                  conv.stride,
                                  conv.trim,
                                  std::uint32_t(conv.weightOffset),
                                  std::uint32_t(conv.weightOffset + m_model.convWeightCount(layer)),
                                  activationCode(conv.activation),
                                  conv.slope};
            const std::uint32_t gz = (std::uint32_t(conv.cout) + kDeconvOutputs - 1) / kDeconvOutputs;
            m_context->dispatch(m_deconv, {&in0, &m_weights, &out}, &push,
                                groupsAlong(outShape.width, kDeconvGroup),
                                groupsAlong(outShape.height, kDeconvGroup), gz);
            return;
        }
        default:
            // The constructor refused every other op.
            throw QiroError("op " + std::string(opSpec(layer.op).name) + " has no Vulkan shader");
    }
}

void VulkanExecutor::preparePlan(int height, int width) {
    // The old buffers go first, so that the new plan has the whole budget.
    m_buffers.clear();
    m_ring.clear();
    m_plan = Plan{};
    Plan next = plan(height, width);
    std::vector<Buffer> buffers;
    try {
        for (std::size_t bytes : next.slotBytes) buffers.push_back(m_context->createBuffer(bytes));
        m_ring.resize(next.shapes[std::size_t(m_model.input)].floats(),
                      next.shapes[std::size_t(m_model.output)].floats());
    } catch (const std::bad_alloc&) {
        const std::size_t need = runBytes(height, width);
        throw OutOfMemory(m_context->name() + ": out of memory: a run of " + std::to_string(width) + "x" +
                          std::to_string(height) + " pixels needs " + std::to_string(need >> 20) +
                          " MiB of device memory; at most " + std::to_string(freeBytes() >> 20) +
                          " MiB are free for it");
    }
    m_buffers = std::move(buffers);
    m_plan = std::move(next);
}

void VulkanExecutor::submit(const Tensor& input) {
    const TensorInfo& in = m_model.tensors[std::size_t(m_model.input)];
    if (input.channels != in.channels)
        throw QiroError(m_model.paramPath + ": the input has " + std::to_string(input.channels) +
                        " channels, the model takes " + std::to_string(in.channels));
    if (m_pending.size() >= RunRing::size())
        throw std::logic_error("a Vulkan run was submitted before the last was collected");
    if (m_plan.height != input.height || m_plan.width != input.width) {
        // The runs in flight are read before their buffers make way for the new size's.
        for (Pending& run : m_pending)
            if (!run.result) run.result = finish(run);
        preparePlan(input.height, input.width);
    }
    // A slot no run in flight still uses: there are fewer of them than slots.
    m_recordingSlot = 0;
    while (std::any_of(m_pending.begin(), m_pending.end(),
                       [&](const Pending& run) { return !run.result && run.slot == m_recordingSlot; }))
        ++m_recordingSlot;
    RunRing::Slot& slot = m_ring.slot(m_recordingSlot);
    try {
        m_ring.writeInput(slot, input.data);
        for (const Step& step : m_steps) record(step, m_plan);
        m_ring.recordOutputCopy(slot);
    } catch (...) {
        // Nothing of a run that cannot be recorded whole reaches the device.
        m_context->discardRecorded();
        throw;
    }
    m_pending.push_back(
        {m_recordingSlot, m_context->submitAsync(), m_plan.shapes[std::size_t(m_model.output)], {}});
}

Tensor VulkanExecutor::finish(const Pending& run) {
    m_context->wait(run.ticket);
    Tensor result = Tensor::uninitialized(run.shape.channels, run.shape.height, run.shape.width);
    m_ring.readOutput(m_ring.slot(run.slot), result.data);
    return result;
}

Tensor VulkanExecutor::collect() {
    if (m_pending.empty()) throw std::logic_error("no Vulkan run to collect");
    Pending run = std::move(m_pending.front());
    m_pending.pop_front();
    return run.result ? std::move(*run.result) : finish(run);
}

Tensor VulkanExecutor::run(const Tensor& input) {
    if (!m_pending.empty()) throw std::logic_error("a Vulkan run while others are in flight");
    submit(input);
    return collect();
}

}  // namespace qiro::vulkan
