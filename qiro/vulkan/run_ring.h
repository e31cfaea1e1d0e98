// The buffers of the runs an executor has in flight, one set (slot) per batch the context can have
// submitted at once: each run's input and output tensors in device memory and, where the host
// cannot map that memory, the host buffers they are copied through. While the device computes one
// run, the host writes the next run's input into the other slot; a slot is taken again only once
// its run's result has been read.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "vulkan/context.h"

namespace qiro::vulkan {

class RunRing {
  public:
    struct Slot {
        Buffer input, output;          // the run's input and output tensors, in the device's storage type
        Buffer hostInput, hostOutput;  // staging, where the device's memory is not the host's
    };

    // Samples stored as 16-bit floats when `half`.
    RunRing(Context& context, bool half);

    // Device memory of every slot for runs of these many input and output samples.
    std::size_t deviceBytes(std::size_t inputSamples, std::size_t outputSamples) const;
    // Makes every slot for runs of these sizes, dropping the old ones first. Throws std::bad_alloc
    // when they do not fit (the slots are then empty).
    void resize(std::size_t inputSamples, std::size_t outputSamples);
    void clear();

    Slot& slot(std::size_t index) { return m_slots[index]; }
    static constexpr std::size_t size() { return Context::kBatches; }

    // Writes a run's input into its slot, and records the copy to the device where it is staged.
    // The slot's last run must be finished.
    void writeInput(Slot& slot, std::span<const float> values);
    // Records the copy of the output back to the host, where it is staged (after the run's dispatches).
    void recordOutputCopy(Slot& slot);
    // Reads a finished run's output.
    void readOutput(const Slot& slot, std::span<float> values) const;

  private:
    std::size_t sampleBytes() const { return m_half ? 2 : 4; }

    Context& m_context;
    bool m_half;
    std::size_t m_inputSamples = 0, m_outputSamples = 0;
    std::array<Slot, Context::kBatches> m_slots;
};

}  // namespace qiro::vulkan
