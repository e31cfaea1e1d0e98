/*
 * Plans the executor's steps by folding adds into the convs that feed them. planSteps counts each
 * tensor's readers, drafts one step per layer, redirects a conv's step to the output of the add it
 * absorbs, then drops the absorbed adds.
 */
#include "vulkan/steps.h"

namespace qiro::vulkan {

std::vector<int> Step::reads() const {
    std::vector<int> tensors = layer->inputs;
    if (residual >= 0) tensors.push_back(residual);
    return tensors;
}

std::vector<Step> planSteps(const Model& model) {
    // How many times each tensor is read; the model's output counts as read once more.
    std::vector<int> readers(model.tensors.size(), 0);
    for (const Layer& layer : model.layers)
        for (int in : layer.inputs) ++readers[std::size_t(in)];
    // A conv output that is also the model's output thus counts 2 with one add reading it, and is
    // still written.
    ++readers[std::size_t(model.output)];

    std::vector<Step> byLayer(model.layers.size());
    std::vector<bool> folded(model.layers.size(), false);
    for (std::size_t l = 0; l < model.layers.size(); ++l) {
        // Points into the model, whose layers must outlive the steps and stay in place.
        byLayer[l].layer = &model.layers[l];
        byLayer[l].output = model.layers[l].output;
    }
    for (std::size_t l = 0; l < model.layers.size(); ++l) {
        const Layer& add = model.layers[l];
        if (add.op != OpKind::Add || add.inputs.size() != 2) continue;
        // With convs at layers 3 and 5 as inputs, k = 0 fails because 5 >= 3, and k = 1 folds into
        // layer 5.
        for (int k = 0; k < 2; ++k) {
            const int convOut = add.inputs[std::size_t(k)];
            const int other = add.inputs[std::size_t(1 - k)];
            const int conv = model.tensors[std::size_t(convOut)].producer;
            if (conv < 0 || model.layers[std::size_t(conv)].op != OpKind::Conv) continue;
            if (readers[std::size_t(convOut)] != 1 || byLayer[std::size_t(conv)].residual >= 0) continue;
            // The residual must exist when the conv runs: the graph input, or written before it.
            if (model.tensors[std::size_t(other)].producer >= conv) continue;
            Step& step = byLayer[std::size_t(conv)];
            step.output = add.output;
            step.residual = other;
            // Coefficients follow input order: k = 1 gives the conv coeffs[1] and the residual
            // coeffs[0].
            step.scale = add.add().coeffs.empty() ? 1.0f : add.add().coeffs[std::size_t(k)];
            step.residualScale = add.add().coeffs.empty() ? 1.0f : add.add().coeffs[std::size_t(1 - k)];
            folded[l] = true;
            break;
        }
    }
    std::vector<Step> steps;
    for (std::size_t l = 0; l < model.layers.size(); ++l)
        if (!folded[l]) steps.push_back(byLayer[l]);
    return steps;
}

}  // namespace qiro::vulkan
