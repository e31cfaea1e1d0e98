// Which kernel the graph executor runs for each layer, chosen once per input size from the plan
// (who reads each tensor) and the layout each kernel leaves its result in: a conv's result stays in
// the convs' channels-last layout, and the ops between convs that can work in it do, so no tensor
// goes to plain CHW and back between two convs.
#pragma once

#include <dnnl.hpp>
#include <functional>
#include <optional>
#include <vector>

#include "qiro/cpu/precision.h"
#include "qiro/graph.h"
#include "qiro/graph_plan.h"

namespace qiro::cpu {

enum class StepKernel {
    Conv,                    // a oneDNN conv primitive
    Deconv,                  // a 1x1 conv primitive and the add of its columns, a band at a time
    ConcatInConvLayout,      // oneDNN's concat, straight into the convs' channels-last form
    CropInConvLayout,        // a window of a channels-last tensor (made, or read in place by an add)
    AverageInConvLayout,     // the channels' averages of a channels-last tensor
    ChannelMulInConvLayout,  // a channels-last tensor times one factor per channel
    UpsampleInConvLayout,    // a nearest-neighbour enlargement, channels-last
    AddInConvLayout,         // a sum of channels-last tensors (or windows), sample by sample
    Reference,               // the op's reference kernel on plain tensors
};

// How a tensor is held once its layer has run: the form the next kernels can take it in.
enum class HeldForm { Plain, ChannelsLast, ChannelsLastBfloat16, Window };

// What the readers of each tensor of one plan take, for the layouts and number formats of the convs.
class ConvReaders {
  public:
    ConvReaders(const Model& model, const GraphPlan& plan, ConvPrecision precision);

    // The first and last layers (the picture's few channels in or out) stay in float32: they cost
    // little, and rounding the picture itself or the final values to 8 significant bits would show.
    bool computesInBfloat16(int layer) const;
    dnnl::memory::data_type inputType(int layer) const;
    // The number format of the convs a tensor goes into, when it only ever goes into convs as their
    // input and they all take the same format.
    std::optional<dnnl::memory::data_type> onlyConvsRead(int tensor) const;
    // True for a conv whose result only bf16 convs read: it writes that result in bf16, the same
    // rounding their input reorder did, done on the way out, and the reorder is gone.
    bool writesBfloat16(int layer) const;
    // True when every layer that reads the tensor can take it channels-last without a reorder to
    // plain (convs, and the ops done in the convs' layout). A deconv writes such a tensor
    // channels-last.
    bool convLayoutReaders(int tensor) const;

  private:
    const Model& m_model;
    const GraphPlan& m_plan;
    ConvPrecision m_precision;
};

// The kernel of every layer (by layer) for the plan's input size. `convResult(layer)` is the form
// of a conv's result, as its primitive for this size writes it (convResultForm for the executor's).
std::vector<StepKernel> chooseStepKernels(const Model& model, const GraphPlan& plan,
                                          const ConvReaders& readers,
                                          const std::function<HeldForm(int layer)>& convResult);
// The form a conv primitive writes its result of `out` in: channels-last in the layer's result
// format, or plain where that layout is the plain one.
HeldForm convResultForm(const ConvReaders& readers, int layer, const Shape& out);

}  // namespace qiro::cpu
