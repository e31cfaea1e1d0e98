#include "qiro/multiply_adds.h"

#include <vector>

namespace qiro {

double layerMultiplyAdds(const Layer& layer, std::span<const Shape> inputs, const Shape& output) {
    switch (layer.op) {
        case OpKind::Conv:
        case OpKind::Deconv:
        case OpKind::Dense: {
            const ConvParams& conv = layer.conv();
            const double taps = double(conv.kernel) * conv.kernel * conv.cin * conv.cout;
            if (layer.op == OpKind::Conv) return taps * output.height * output.width;
            if (layer.op == OpKind::Deconv) return taps * inputs[0].height * inputs[0].width;
            return double(conv.cin) * conv.cout;
        }
        default:
            return 0;
    }
}

double modelMultiplyAdds(const Model& model, int width, int height) {
    if (model.kind == ModelKind::Inpaint || model.layers.empty()) return 0;
    std::vector<Shape> shapes(model.tensors.size());
    shapes[std::size_t(model.input)] = {model.tensors[std::size_t(model.input)].channels, height, width};
    double total = 0;
    std::vector<Shape> inputs;
    for (const Layer& layer : model.layers) {
        inputs.clear();
        for (int t : layer.inputs) inputs.push_back(shapes[std::size_t(t)]);
        const Shape output = outputShape(model, layer, inputs);
        shapes[std::size_t(layer.output)] = output;
        total += layerMultiplyAdds(layer, inputs, output);
    }
    return total;
}

}  // namespace qiro
