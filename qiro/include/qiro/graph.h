// The in-memory form of a model: tensors, layers in execution order and the conv weights.
// Built only by the loader (model_loader.h), which has checked every count; executors trust it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

enum class OpKind {
    Conv,
    Relu,
    Crelu,
    Add,
    Concat,
    Mul,
    Clamp,
    Upsample,
    D2s,
    Bilinear2x,
    Inpaint,
    Deconv,
    Prelu,
    GlobalAvg,
    Dense,
    ChannelMul,
    Crop,
    Reflect,  // keep last: kOpKindCount counts up to it
};
inline constexpr std::size_t kOpKindCount = std::size_t(OpKind::Reflect) + 1;
// Zero and Edge keep the size ("same"); None adds no padding, so the output shrinks ("valid").
enum class Padding { Zero, Edge, None };
// An activation fused into a conv, deconv or dense layer.
enum class Activation { None, Relu, Leaky, Sigmoid };
enum class ModelKind { Network, Inpaint };

// A tensor of the graph. Its spatial size is `scale` times the picture fed to the graph, so the
// same graph runs on any tile size; scale 0 marks a tensor whose size only the run decides
// (after a valid conv, a stride, a crop or a reflect padding).
struct TensorInfo {
    std::string name;
    int channels = 0;
    int scale = 1;
    int producer = -1;  // index of the layer that writes it; -1 for the graph input
};

struct Layer {
    OpKind op = OpKind::Relu;
    int line = 0;  // line in the .param file, for messages
    int output = -1;
    std::vector<int> inputs;
    // conv, deconv, dense (kernel 1), prelu (cout slopes)
    int kernel = 0;
    int cin = 0;
    int cout = 0;
    int stride = 1;
    int trim = 0;  // deconv: samples cut from each side of the full transposed output
    Padding pad = Padding::Zero;
    Activation activation = Activation::None;
    float slope = 0.0f;            // leaky activation
    std::size_t weightOffset = 0;  // into Model::weights: cout*cin*k*k OIHW weights, then cout biases
    std::size_t weightCount = 0;   // all floats the layer owns (0 for weightless ops)
    // add: one coefficient per input (empty: all 1)
    std::vector<float> coeffs;
    // crop: with two inputs, the second one's size times `factor` at (x, y) = (left, top);
    // with one input, `left top right bottom` samples cut away. reflect: `left` on every side,
    // then up to the next multiple of `factor` on the right and bottom.
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    // d2s channel order: false for DCR (i*S+j)*C+c, true for CRD c*S*S+i*S+j
    bool crd = false;
    // mul, clamp, upsample, d2s
    float value = 1.0f;
    float minValue = 0.0f;
    float maxValue = 0.0f;
    int factor = 1;
    // inpaint: the method's own parameters, checked by the method
    std::map<std::string, std::string> params;
};

struct Model {
    std::string name;
    std::string paramPath;
    std::string binPath;
    ModelKind kind = ModelKind::Network;
    int scale = 1;
    int range = 1;
    std::optional<int> halo;
    int input = -1;
    int output = -1;
    std::vector<TensorInfo> tensors;
    std::vector<Layer> layers;
    std::vector<float> weights;

    std::size_t convWeightCount(const Layer& conv) const {
        return std::size_t(conv.cout) * std::size_t(conv.cin) * std::size_t(conv.kernel) *
               std::size_t(conv.kernel);
    }
    const float* convWeights(const Layer& conv) const { return weights.data() + conv.weightOffset; }
    const float* convBias(const Layer& conv) const {
        return weights.data() + conv.weightOffset + convWeightCount(conv);
    }
};

}  // namespace qiro
