/*
 * Finds each upsample whose output is read once, by a conv, and replaces the pair with a wider
 * conv on the small grid plus a depth-to-space. A first pass counts readers and picks the pairs; a
 * second rebuilds the layer list in order, appending new tensors and weights to a copy of the
 * model. Existing tensor indices and weight offsets stay valid because both vectors only grow at
 * their ends.
 */
#include "cpu/upsample_folding.h"

#include <vector>

namespace qiro::cpu {

namespace {

// Rounds towards minus infinity, where plain division rounds towards zero: floorDiv(-1, 2) is -1,
// not 0, so a tap left of the first sub-position lands on the previous small-grid sample.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Appends the folded weights and biases of `conv` (reading an upsample by `f`) to `weights`.
void appendFoldedWeights(const Model& model, const Layer& conv, int f, std::vector<float>& weights) {
    const int k = conv.kernel;
    const int p = k / 2;
    const int k2 = k > 1 ? 3 : 1;  // |floor((i + d)/f)| <= 1 for |d| <= 2 and f >= 2
    const int p2 = k2 / 2;
    const int cin = conv.cin;
    const int cout = conv.cout;
    const float* w = model.convWeights(conv);
    const float* b = model.convBias(conv);
    const std::size_t base = weights.size();
    // The zeros matter because taps are summed into this space. `weights` must not be the model's
    // own vector: growing it could move the floats w and b point to.
    weights.resize(base + std::size_t(f) * f * cout * cin * k2 * k2 + std::size_t(f) * f * cout, 0.0f);
    float* folded = weights.data() + base;
    for (int i = 0; i < f; ++i)
        for (int j = 0; j < f; ++j)
            for (int o = 0; o < cout; ++o) {
                // d2s (DCR) reads output channel (i*f + j)*cout + o for sub-position (i, j).
                const std::size_t o2 = std::size_t(i * f + j) * cout + o;
                for (int c = 0; c < cin; ++c)
                    for (int ky = 0; ky < k; ++ky)
                        for (int kx = 0; kx < k; ++kx) {
                            // With f = 2 and k = 3, i = 0 sends ky = 0, 1, 2 to rows 0, 1, 1, and
                            // i = 1 sends them to rows 1, 1, 2. Taps that meet on one small-grid
                            // sample add up.
                            const int a = floorDiv(i + ky - p, f) + p2;
                            const int e = floorDiv(j + kx - p, f) + p2;
                            folded[((o2 * cin + c) * k2 + a) * k2 + e] +=
                                w[((std::size_t(o) * cin + c) * k + ky) * k + kx];
                        }
            }
    // The biases follow the last folded weight, where convBias looks once the conv's cout and
    // kernel are the folded ones. Each sub-position repeats the same cout biases.
    float* bias = folded + std::size_t(f) * f * cout * cin * k2 * k2;
    for (int s = 0; s < f * f; ++s)
        for (int o = 0; o < cout; ++o) bias[std::size_t(s) * cout + o] = b[o];
}

}  // namespace

std::optional<Model> foldUpsampleIntoConv(const Model& model) {
    const int nLayers = int(model.layers.size());
    std::vector<int> uses(model.tensors.size(), 0);
    std::vector<int> reader(model.tensors.size(), -1);
    for (int i = 0; i < nLayers; ++i)
        for (int t : model.layers[i].inputs) {
            ++uses[t];
            reader[t] = i;
        }
    // Being the model's result counts as a use, so an upsample that is also the output is kept.
    ++uses[model.output];
    std::vector<int> foldedUpsample(nLayers, -1);  // conv index -> the upsample it absorbs
    std::vector<char> dropped(nLayers, 0);
    bool any = false;
    for (int i = 0; i < nLayers; ++i) {
        const Layer& up = model.layers[i];
        // Exactly one use also guarantees that `reader` holds a real layer index, not -1.
        if (up.op != OpKind::Upsample || uses[up.output] != 1) continue;
        const int c = reader[up.output];
        if (model.layers[c].op != OpKind::Conv) continue;
        foldedUpsample[c] = i;
        dropped[i] = 1;
        any = true;
    }
    if (!any) return std::nullopt;

    Model out = model;
    out.layers.clear();
    for (int i = 0; i < nLayers; ++i) {
        if (dropped[i]) continue;
        Layer layer = model.layers[i];
        if (foldedUpsample[i] >= 0) {
            const Layer& up = model.layers[foldedUpsample[i]];
            const int f = up.factor;
            TensorInfo small;
            small.name = model.tensors[layer.output].name + "#folded";
            small.channels = f * f * layer.cout;
            small.scale = model.tensors[up.inputs[0]].scale;
            small.producer = int(out.layers.size());
            out.tensors.push_back(small);
            Layer conv = layer;
            conv.inputs = {up.inputs[0]};
            conv.kernel = layer.kernel > 1 ? 3 : 1;
            conv.cout = f * f * layer.cout;
            // Taken before the append, so it marks where the folded weights will begin.
            conv.weightOffset = out.weights.size();
            conv.output = int(out.tensors.size()) - 1;
            appendFoldedWeights(model, layer, f, out.weights);
            out.layers.push_back(conv);
            Layer shuffle;
            shuffle.op = OpKind::D2s;
            shuffle.line = layer.line;
            shuffle.factor = f;
            shuffle.inputs = {conv.output};
            // Writing the conv's original tensor leaves later readers unchanged. A fused
            // activation stays on the conv, which is equivalent because it works value by value.
            shuffle.output = layer.output;
            layer = shuffle;
        }
        // Dropped upsamples and added shuffles shift layer positions, so producers are renumbered
        // as layers are placed.
        out.tensors[layer.output].producer = int(out.layers.size());
        out.layers.push_back(layer);
    }
    return out;
}

}  // namespace qiro::cpu
