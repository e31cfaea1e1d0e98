// Runs a network's graph on one Vulkan device, every op in a compute shader: tensors are planar (CHW)
// buffers in device memory, the weights one buffer uploaded once. Where the device can store 16-bit
// floats (and the environment does not ask for float32), tensors and weights are stored so, which
// halves memory and traffic; the shaders compute in float32 either way.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qiro/executor.h"
#include "qiro/graph_plan.h"
#include "qiro/op_registry.h"
#include "vulkan/context.h"
#include "vulkan/op_shaders.h"
#include "vulkan/run_ring.h"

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
    // Device memory left for the tensors of a run: the budget less the weights, and no more than
    // the largest buffer the device makes (the run's arena is one).
    std::size_t freeBytes() const;

  private:
    // A run submitted and not yet collected: its slot of the ring and its batch, or its result once
    // read early (before the buffers of another size replace the ring).
    struct Pending {
        std::size_t slot = 0;
        Context::Ticket ticket = 0;
        Shape shape;
        std::optional<Tensor> result;
    };
    // The engine's plan of a run of this input size on this device: its steps, its tensors' shapes
    // and their places in one arena, the input and output apart in the ring.
    GraphPlan plan(int height, int width) const;
    // Makes the buffers of runs of this input size: the plan's arena and the ring's.
    void preparePlan(int height, int width);
    // Waits for a pending run and reads its result.
    Tensor finish(const Pending& run);
    // Where a tensor of the run being recorded lives.
    BufferRange place(int tensor);
    std::size_t sampleBytes() const { return m_half ? 2 : 4; }
    // Host floats into a buffer of the storage type (the weights).
    void upload(Buffer& buffer, std::span<const float> values);

    const Model& m_model;
    // The context goes last: everything below is made from its device.
    std::unique_ptr<Context> m_context;
    bool m_half = false;  // tensors and weights stored as 16-bit floats
    Buffer m_weights;
    std::unique_ptr<OpShaders> m_shaders;
    // The plan and arena of the last run's size, kept for runs of the same size (the tiler's windows).
    std::optional<GraphPlan> m_plan;
    Buffer m_arena;
    RunRing m_ring;
    std::size_t m_recordingSlot = 0;  // the slot of the run being recorded
    std::deque<Pending> m_pending;
};

}  // namespace qiro::vulkan
