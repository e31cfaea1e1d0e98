// The compute pipelines of a model's ops and how each step of its plan (qiro/graph_plan.h) is
// recorded with them: one small recorder per op family, found by the layer's op.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string_view>

#include "qiro/graph.h"
#include "qiro/graph_plan.h"
#include "vulkan/context.h"

namespace qiro::vulkan {

// One step of a run as its recorder sees it: the plan's step and shapes, and where each tensor lives.
struct StepTensors {
    const Layer& layer;
    const PlanStep& step;
    const GraphPlan& plan;
    std::function<BufferRange(int tensor)> place;

    const Shape& shape(int tensor) const { return plan.shape(tensor); }
    const Shape& inShape() const { return shape(layer.inputs[0]); }
    const Shape& outShape() const { return shape(step.output); }
    BufferRange in() const { return place(layer.inputs[0]); }
    BufferRange out() const { return place(step.output); }
};

class OpShaders {
  public:
    // Makes the pipelines of every op of `model` (float16 storage variants where `half`); `weights`
    // holds the model's weights on the device. Both must outlive the shaders.
    OpShaders(Context& context, const Model& model, const Buffer& weights, bool half);

    // Records the step's dispatches. Throws QiroError for a tensor larger than a dispatch reaches.
    void record(const StepTensors& step);

  private:
    using Recorder = void (OpShaders::*)(const StepTensors&);
    static const std::array<Recorder, kOpKindCount>& recorders();

    void recordConv(const StepTensors& s);
    void recordDeconv(const StepTensors& s);
    void recordDense(const StepTensors& s);
    void recordGlobalAverage(const StepTensors& s);
    void recordSampleMap(const StepTensors& s);
    void recordCrelu(const StepTensors& s);
    void recordAdd(const StepTensors& s);
    void recordConcat(const StepTensors& s);
    void recordDepthToSpace(const StepTensors& s);
    void recordBilinear(const StepTensors& s);
    void recordUpsample(const StepTensors& s);
    void recordCrop(const StepTensors& s);
    void recordReflect(const StepTensors& s);
    void recordMissing(const StepTensors& s);

    Pipeline pipeline(std::string_view shader, std::uint32_t bindings,
                      std::span<const std::uint32_t> specialisation, std::uint32_t pushBytes);
    // The conv pipeline for this layer's kernel, stride and outputs per invocation, made once.
    const Pipeline& convPipeline(const Layer& conv);
    // One invocation per sample of the output.
    void dispatchSamples(const Pipeline& pipeline, std::initializer_list<BufferRange> buffers,
                         const void* push, std::size_t samples);

    Context& m_context;
    const Model& m_model;
    const Buffer& m_weights;
    bool m_half;
    std::map<std::array<std::uint32_t, 5>, Pipeline> m_convPipelines;
    Pipeline m_crelu, m_copy, m_scaleAdd, m_d2s, m_bilinear;
    Pipeline m_map, m_upsample, m_crop, m_reflect, m_gap, m_dense, m_deconv;
};

}  // namespace qiro::vulkan
