#include "vulkan/vulkan_executor.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "qiro/error.h"
#include "qiro/model_file.h"

namespace qiro::vulkan {

namespace {

// The samples of a tensor as the device stores them: float32 as they are, or 16-bit floats.
std::vector<std::uint16_t> toHalf(std::span<const float> values) {
    std::vector<std::uint16_t> half(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) half[i] = floatToHalf(values[i]);
    return half;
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
    if (model.weights.size() > std::numeric_limits<std::uint32_t>::max())
        throw QiroError("the model's weights are too large for the Vulkan executor");
    m_half = m_context->halfStorage();
    m_shaders = std::make_unique<OpShaders>(*m_context, model, m_weights, m_half);
    try {
        m_weights = m_context->createBuffer(model.weights.size() * sampleBytes());
    } catch (const std::bad_alloc&) {
        throw QiroError(m_context->name() + ": the weights of " + model.binPath + " do not fit its memory");
    }
    upload(m_weights, model.weights);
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

GraphPlan VulkanExecutor::plan(int height, int width) const {
    // Every binding of a tensor starts at an offset the device can bind.
    ArenaLayout layout;
    layout.sampleBytes = sampleBytes();
    layout.alignment = std::max<std::size_t>(m_context->storageOffsetAlignment(), sampleBytes());
    layout.inputOutputApart = true;
    return GraphPlan(m_model, Backend::Vulkan, height, width, layout);
}

std::size_t VulkanExecutor::runBytes(int height, int width) const {
    const GraphPlan p = plan(height, width);
    return p.arenaBytes() +
           m_ring.deviceBytes(p.shape(m_model.input).floats(), p.shape(m_model.output).floats());
}

std::size_t VulkanExecutor::freeBytes() const {
    // A run's buffers are released before the next plan's are made, so all but the weights is free.
    const std::size_t free = std::size_t(m_context->memoryBudget() - m_weights.bytes());
    return std::min<std::size_t>(free, m_context->maxBufferBytes());
}

BufferRange VulkanExecutor::place(int tensor) {
    RunRing::Slot& slot = m_ring.slot(m_recordingSlot);
    if (tensor == m_model.input) return &slot.input;
    if (tensor == m_model.output) return &slot.output;
    if (!m_plan->inArena(tensor)) throw std::logic_error("a Vulkan step reads a tensor with no buffer");
    return BufferRange(m_arena, m_plan->offset(tensor),
                       m_plan->buffers()[std::size_t(m_plan->bufferOf(tensor))].bytes);
}

void VulkanExecutor::preparePlan(int height, int width) {
    // The old buffers go first, so that the new plan has the whole budget.
    m_arena = Buffer{};
    m_ring.clear();
    m_plan.reset();
    GraphPlan next = plan(height, width);
    try {
        Buffer arena = m_context->createBuffer(next.arenaBytes());
        m_ring.resize(next.shape(m_model.input).floats(), next.shape(m_model.output).floats());
        m_arena = std::move(arena);
    } catch (const std::bad_alloc&) {
        const std::size_t need = runBytes(height, width);
        throw OutOfMemory(m_context->name() + ": out of memory: a run of " + std::to_string(width) + "x" +
                          std::to_string(height) + " pixels needs " + std::to_string(need >> 20) +
                          " MiB of device memory; at most " + std::to_string(freeBytes() >> 20) +
                          " MiB are free for it");
    }
    m_plan.emplace(std::move(next));
}

void VulkanExecutor::submit(const Tensor& input) {
    const TensorInfo& in = m_model.tensors[std::size_t(m_model.input)];
    if (input.channels != in.channels)
        throw QiroError(m_model.paramPath + ": the input has " + std::to_string(input.channels) +
                        " channels, the model takes " + std::to_string(in.channels));
    if (m_pending.size() >= RunRing::size())
        throw std::logic_error("a Vulkan run was submitted before the last was collected");
    if (!m_plan || m_plan->height() != input.height || m_plan->width() != input.width) {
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
        const auto place = [this](int tensor) { return this->place(tensor); };
        for (const PlanStep& step : m_plan->steps())
            m_shaders->record({m_model.layers[std::size_t(step.layer)], step, *m_plan, place});
        m_ring.recordOutputCopy(slot);
    } catch (...) {
        // Nothing of a run that cannot be recorded whole reaches the device.
        m_context->discardRecorded();
        throw;
    }
    m_pending.push_back({m_recordingSlot, m_context->submitAsync(), m_plan->shape(m_model.output), {}});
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
