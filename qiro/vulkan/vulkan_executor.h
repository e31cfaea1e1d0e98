// Runs a network's graph on one Vulkan device, every op in a compute shader: tensors are planar (CHW)
// buffers in device memory, the weights one buffer uploaded once. Where the device can store 16-bit
// floats (and the environment does not ask for float32), tensors and weights are stored so, which
// halves memory and traffic; the shaders compute in float32 either way.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qiro/executor.h"
#include "qiro/op_registry.h"
#include "vulkan/context.h"
#include "vulkan/run_ring.h"
#include "vulkan/steps.h"

namespace qiro::vulkan {

// Why the Vulkan executor cannot run `layer` ("op clamp", "op conv with stride 2"), or "" when it can.
std::string unsupportedOp(const Layer& layer);

class VulkanExecutor : public Executor {
  public:
    // Checks every op (QiroError naming the first without a shader), makes the pipelines and uploads
    // the weights. `model` must outlive the executor.
    VulkanExecutor(const Model& model, std::unique_ptr<Context> context);
    ~VulkanExecutor() override;

    // The whole graph in one batch of dispatches. Throws std::bad_alloc when the run's buffers do
    // not fit the device's memory budget (the tiler then tries smaller tiles).
    Tensor run(const Tensor& input) override;
    std::string describe() const override;
    // Two runs in flight: the host writes the next tile's input and stores the last tile's output
    // while the device computes.
    int maxInFlight() const override { return int(RunRing::size()); }
    void submit(const Tensor& input) override;
    Tensor collect() override;
    // Device memory of the tensors of a run on an h x w input (the weights apart).
    std::size_t runBytes(int height, int width) const;
    // Device memory left for the tensors of a run: the budget less the weights.
    std::size_t freeBytes() const;

  private:
    // Where each tensor of a run lives: tensors whose lives do not overlap share a buffer.
    struct Plan {
        int height = -1;
        int width = -1;
        std::vector<Shape> shapes;  // per tensor
        // Per tensor, -1 for tensors no layer writes or reads and for the graph's input and output,
        // which live in the run's slot of the ring.
        std::vector<int> slot;
        std::vector<std::size_t> slotBytes;  // per buffer
    };
    // A run submitted and not yet collected: its slot of the ring and its batch, or its result once
    // read early (before the buffers of another size replace the ring).
    struct Pending {
        std::size_t slot = 0;
        Context::Ticket ticket = 0;
        Shape shape;
        std::optional<Tensor> result;
    };
    Plan plan(int height, int width) const;
    // Makes the buffers of runs of this input size: the plan's and the ring's.
    void preparePlan(int height, int width);
    // Waits for a pending run and reads its result.
    Tensor finish(const Pending& run);
    void record(const Step& step, const Plan& plan);
    // The conv pipeline for this layer's kernel, stride and outputs per invocation, made once.
    const Pipeline& convPipeline(const Layer& conv);
    // The pipeline of `shader` in this executor's storage type.
    Pipeline pipeline(std::string_view shader, std::uint32_t bindings,
                      std::span<const std::uint32_t> specialisation, std::uint32_t pushBytes);
    std::size_t sampleBytes() const { return m_half ? 2 : 4; }
    // Host floats into a buffer of the storage type (the weights).
    void upload(Buffer& buffer, std::span<const float> values);
    void dispatchSamples(const Pipeline& pipeline, std::initializer_list<const Buffer*> buffers,
                         const void* push, std::size_t samples);
    // Where a tensor of the run being recorded lives.
    const Buffer& tensorBuffer(int tensor, const Plan& plan);

    const Model& m_model;
    // The context goes last: everything below is made from its device.
    std::unique_ptr<Context> m_context;
    bool m_half = false;  // tensors and weights stored as 16-bit floats
    Buffer m_weights;
    std::vector<Step> m_steps;
    std::map<std::array<std::uint32_t, 5>, Pipeline> m_convPipelines;
    Pipeline m_crelu, m_copy, m_scaleAdd, m_d2s, m_bilinear;
    Pipeline m_map, m_upsample, m_crop, m_reflect, m_gap, m_dense, m_deconv;
    // The buffers of the last run's plan, kept for runs of the same size (the tiler's windows).
    Plan m_plan;
    std::vector<Buffer> m_buffers;
    RunRing m_ring;
    std::size_t m_recordingSlot = 0;  // the slot of the run being recorded
    std::deque<Pending> m_pending;
};

}  // namespace qiro::vulkan
