/*
 * Splits a network into consecutive smaller models at layers whose output is the one tensor later
 * layers still need from before. splitIntoStages walks the layers and keeps cuts that leave a
 * convolution on both sides; stageModel then copies each span of layers with tensor indices,
 * weights and scales of its own. The output of one stage is the input of the next, so they must
 * run in order. A model that is not a network, or has no usable cut, comes back whole.
 */
#include "qiro/stages.h"

#include <algorithm>
#include <map>

#include "qiro/receptive_field.h"

namespace qiro {

namespace {

bool isConv(const Layer& l) { return l.op == OpKind::Conv || l.op == OpKind::Deconv; }

// Whether the output of layer `p` is a cut: every later layer reads only it or tensors made after it.
bool isCut(const Model& m, int p) {
    const int t = m.layers[std::size_t(p)].output;
    const TensorInfo& info = m.tensors[std::size_t(t)];
    // A scale of 0 is decided at run time; refusing it here also keeps the remainder below from
    // dividing by zero.
    if (t == m.output || info.scale <= 0 || info.channels != m.tensors[std::size_t(m.input)].channels)
        return false;
    // The next stage's tensors are measured in the cut's pixels.
    for (std::size_t j = std::size_t(p) + 1; j < m.layers.size(); ++j)
        if (m.tensors[std::size_t(m.layers[j].output)].scale % info.scale != 0) return false;
    // A skip connection from before p into a later layer rules the cut out, since the next stage
    // receives a single tensor.
    for (std::size_t j = std::size_t(p) + 1; j < m.layers.size(); ++j)
        for (const int in : m.layers[j].inputs)
            if (in != t && m.tensors[std::size_t(in)].producer <= p) return false;
    return true;
}

// Layers (first, last] as a model of their own reading tensor `from`.
Model stageModel(const Model& m, int first, int last, int from) {
    const int inScale = m.tensors[std::size_t(from)].scale;
    Model s;
    s.name = m.name;
    s.paramPath = m.paramPath;
    s.binPath = m.binPath;
    s.kind = m.kind;
    s.range = m.range;
    std::map<int, int> index;  // tensor of m -> tensor of s
    auto addTensor = [&](int t, int producer) {
        TensorInfo info = m.tensors[std::size_t(t)];
        // Scales become relative to the stage's input: behind a cut at scale 2, a tensor at scale
        // 4 gets 2. isCut has made sure the division is exact.
        info.scale = info.scale / inScale;  // 0 (decided at run time) stays 0
        info.producer = producer;
        index[t] = int(s.tensors.size());
        s.tensors.push_back(info);
    };
    addTensor(from, -1);
    s.input = 0;
    for (int i = first + 1; i <= last; ++i) {
        Layer l = m.layers[std::size_t(i)];
        // Inputs are renumbered through the tensors added so far; at() throws if a layer reads one
        // from outside the stage.
        for (int& in : l.inputs) in = index.at(in);
        if (l.weightCount() > 0) {
            ConvParams& owner = l.as<ConvParams>();
            // Weights are packed anew, so offsets start over: blocks of 100 and 50 values land at
            // 0 and 100.
            const std::size_t at = s.weights.size();
            s.weights.insert(s.weights.end(), m.weights.begin() + std::ptrdiff_t(owner.weightOffset),
                             m.weights.begin() + std::ptrdiff_t(owner.weightOffset + owner.weightCount));
            owner.weightOffset = at;
        }
        // The layer is not pushed yet, so the current size is the index it will have as producer.
        addTensor(l.output, int(s.layers.size()));
        l.output = index.at(l.output);
        s.layers.push_back(std::move(l));
    }
    s.output = index.at(m.layers[std::size_t(last)].output);
    s.scale = s.tensors[std::size_t(s.output)].scale;
    // Without a computed radius the halo is taken from a leading reflect padding, provided no
    // convolution pads by itself. Otherwise the model's halo is converted to this stage's pixels:
    // 10 becomes 20 behind a cut at scale 2.
    if (!receptiveRadius(s)) {
        const bool unpadded = std::all_of(s.layers.begin(), s.layers.end(), [](const Layer& l) {
            return l.op != OpKind::Conv || l.conv().pad == Padding::None;
        });
        const Layer& head = s.layers.front();
        if (unpadded && head.op == OpKind::Reflect && head.inputs.front() == s.input)
            s.halo = head.reflect().padding;
        else if (m.halo)
            s.halo = *m.halo * inScale;
    }
    return s;
}

}  // namespace

std::vector<Model> splitIntoStages(const Model& model) {
    if (model.kind != ModelKind::Network) return {model};
    std::vector<int> cuts;  // layers whose output starts the next stage
    int last = -1;          // the last cut taken (-1: the input)
    for (int p = 0; p < int(model.layers.size()); ++p) {
        if (!isCut(model, p)) continue;
        auto hasConv = [&](int from, int to) {
            for (int i = from + 1; i <= to; ++i)
                if (isConv(model.layers[std::size_t(i)])) return true;
            return false;
        };
        if (hasConv(last, p) && hasConv(p, int(model.layers.size()) - 1)) {
            cuts.push_back(p);
            last = p;
        }
    }
    if (cuts.empty()) return {model};
    std::vector<Model> stages;
    int from = model.input;
    int first = -1;
    // The last layer closes the final stage: with 10 layers and a cut at 3, the spans are 0 to 3
    // and 4 to 9.
    cuts.push_back(int(model.layers.size()) - 1);
    for (const int cut : cuts) {
        stages.push_back(stageModel(model, first, cut, from));
        from = model.layers[std::size_t(cut)].output;
        first = cut;
    }
    return stages;
}

}  // namespace qiro
