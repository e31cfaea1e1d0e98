// The in-memory form of a model: tensors, layers in execution order and the conv weights.
// Built only by the loader (model_loader.h), which has checked every count; executors trust it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

enum class OpKind { Conv, Relu, Crelu, Add, Concat, Mul, Clamp, Upsample, D2s, Bilinear2x, Inpaint };
enum class Padding { Zero, Edge };
enum class ModelKind { Network, Inpaint };

// A tensor of the graph. Its spatial size is `scale` times the picture fed to the graph, so the
// same graph runs on any tile size.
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
    // conv
    int kernel = 0;
    int cin = 0;
    int cout = 0;
    Padding pad = Padding::Zero;
    bool fusedRelu = false;
    std::size_t weightOffset = 0;  // into Model::weights: cout*cin*k*k OIHW weights, then cout biases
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
