/*
 * Estimates what a network costs in multiply-adds by walking its layers in order and summing a
 * count per layer, with each output's shape stored so later layers can look up their inputs.
 */
#include "qiro/multiply_adds.h"

#include <vector>

namespace qiro {

double layerMultiplyAdds(const Layer& layer, std::span<const Shape> inputs, const Shape& output) {
    // Starts in double, so large channel counts times a large picture cannot overflow an int.
    const double taps = double(layer.kernel) * layer.kernel * layer.cin * layer.cout;
    switch (layer.op) {
        case OpKind::Conv:
            return taps * output.height * output.width;
        case OpKind::Deconv:
            // A deconv spreads each input sample over the kernel, so the input's grid counts here.
            return taps * inputs[0].height * inputs[0].width;
        case OpKind::Dense:
            return double(layer.cin) * layer.cout;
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
