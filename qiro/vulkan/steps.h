// The order of work of the Vulkan executor: the model's layers, with each add that only finishes a
// conv (a residual connection, `add conv,x coeffs=a,b`) folded into that conv, which then writes the
// add's result itself (out = a * act(conv) + b * x): one pass over the tensor instead of two.
#pragma once

#include <vector>

#include "qiro/graph.h"

namespace qiro::vulkan {

struct Step {
    const Layer* layer = nullptr;
    int output = -1;    // the tensor the step writes: the folded add's output for a fused conv
    int residual = -1;  // the tensor a fused conv adds to its result, or -1
    float scale = 1.0f;
    float residualScale = 0.0f;
    // The tensors the step reads: the layer's inputs and the residual.
    std::vector<int> reads() const;
};

// One step per layer, in the model's order, but for the adds folded into the conv before them. An
// add is folded when one of its two inputs is a conv's output that nothing else reads, and the
// other input is ready before that conv runs.
std::vector<Step> planSteps(const Model& model);

}  // namespace qiro::vulkan
