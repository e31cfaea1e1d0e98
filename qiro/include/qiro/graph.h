// The in-memory form of a model: tensors, layers in execution order and the conv weights.
// Built only by the loader (model_loader.h), which has checked every count; executors trust it.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qiro/layer_params.h"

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

// One step of the graph. What its op reads from its line is in `params`, the one struct of
// layer_params.h that the op table gives the op; the accessors refuse any other.
struct Layer {
    OpKind op = OpKind::Relu;
    int line = 0;  // line in the .param file, for messages
    int output = -1;
    std::vector<int> inputs;
    LayerParams params;

    // The parameters as P; throws std::logic_error when the layer holds another op's.
    template <class P>
    const P& as() const {
        if (const P* p = std::get_if<P>(&params)) return *p;
        throw std::logic_error("the layer of line " + std::to_string(line) +
                               " does not hold the parameters asked for");
    }
    template <class P>
    P& as() {
        return const_cast<P&>(std::as_const(*this).as<P>());
    }
    const ConvParams& conv() const { return as<ConvParams>(); }
    const AddParams& add() const { return as<AddParams>(); }
    const CropParams& crop() const { return as<CropParams>(); }
    const ReflectParams& reflect() const { return as<ReflectParams>(); }
    const D2sParams& d2s() const { return as<D2sParams>(); }
    const ScaleParams& scale() const { return as<ScaleParams>(); }
    const ClampParams& clamp() const { return as<ClampParams>(); }
    const UpsampleParams& upsample() const { return as<UpsampleParams>(); }
    const InpaintParams& inpaint() const { return as<InpaintParams>(); }

    // The floats the layer owns in Model::weights (0 for the ops without weights).
    std::size_t weightCount() const {
        const ConvParams* c = std::get_if<ConvParams>(&params);
        return c ? c->weightCount : 0;
    }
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

    std::size_t convWeightCount(const Layer& layer) const {
        const ConvParams& conv = layer.conv();
        return std::size_t(conv.cout) * std::size_t(conv.cin) * std::size_t(conv.kernel) *
               std::size_t(conv.kernel);
    }
    const float* convWeights(const Layer& layer) const { return weights.data() + layer.conv().weightOffset; }
    const float* convBias(const Layer& layer) const {
        return weights.data() + layer.conv().weightOffset + convWeightCount(layer);
    }
};

}  // namespace qiro
