/*
 * Keeps the input and output buffers of the runs in flight and moves samples between them and the
 * host. For each run, writeInput comes before its dispatches, recordOutputCopy after them, and
 * readOutput once the device has finished.
 */
#include "vulkan/run_ring.h"

#include <cstring>

#include "qiro/model_file.h"

namespace qiro::vulkan {

RunRing::RunRing(Context& context, bool half) : m_context(context), m_half(half) {}

// Staging buffers are not counted. Each buffer counts as at least 4 bytes, so one 16-bit sample, 2
// bytes, counts as 4.
std::size_t RunRing::deviceBytes(std::size_t inputSamples, std::size_t outputSamples) const {
    return size() * (std::max<std::size_t>(inputSamples * sampleBytes(), 4) +
                     std::max<std::size_t>(outputSamples * sampleBytes(), 4));
}

void RunRing::clear() {
    for (Slot& slot : m_slots) slot = Slot{};
    m_inputSamples = m_outputSamples = 0;
}

void RunRing::resize(std::size_t inputSamples, std::size_t outputSamples) {
    // Old buffers go first, so that both sets never need memory at once.
    clear();
    try {
        const bool staged = !m_context.unifiedMemory();
        for (Slot& slot : m_slots) {
            slot.input = m_context.createBuffer(inputSamples * sampleBytes());
            slot.output = m_context.createBuffer(outputSamples * sampleBytes());
            if (staged) {
                slot.hostInput = m_context.createHostBuffer(inputSamples * sampleBytes());
                slot.hostOutput = m_context.createHostBuffer(outputSamples * sampleBytes());
            }
        }
    } catch (...) {
        // Drops the slots already made, so a failure never leaves a partly filled ring.
        clear();
        throw;
    }
    m_inputSamples = inputSamples;
    m_outputSamples = outputSamples;
}

void RunRing::writeInput(Slot& slot, std::span<const float> values) {
    // An empty host buffer marks memory that the host maps directly.
    const bool staged = slot.hostInput.bytes() != 0;
    void* to = Context::mapped(staged ? slot.hostInput : slot.input);
    if (m_half) {
        auto* half = static_cast<std::uint16_t*>(to);
        for (std::size_t i = 0; i < values.size(); ++i) half[i] = floatToHalf(values[i]);
    } else {
        std::memcpy(to, values.data(), values.size_bytes());
    }
    if (staged) m_context.recordCopy(slot.hostInput, slot.input, values.size() * sampleBytes());
}

void RunRing::recordOutputCopy(Slot& slot) {
    // Without staging there is nothing to record, as readOutput maps the output itself.
    if (slot.hostOutput.bytes() != 0)
        m_context.recordCopy(slot.output, slot.hostOutput, m_outputSamples * sampleBytes());
}

void RunRing::readOutput(const Slot& slot, std::span<float> values) const {
    const void* from = Context::mapped(slot.hostOutput.bytes() != 0 ? slot.hostOutput : slot.output);
    if (m_half) {
        const auto* half = static_cast<const std::uint16_t*>(from);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = halfToFloat(half[i]);
    } else {
        std::memcpy(values.data(), from, values.size_bytes());
    }
}

}  // namespace qiro::vulkan
