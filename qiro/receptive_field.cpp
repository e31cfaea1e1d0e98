/*
 * Adds up along the graph how far each tensor reaches into the input, which requires every layer
 * to come after the layers that produce its inputs.
 */
#include "qiro/receptive_field.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "qiro/error.h"

namespace qiro {

std::optional<int> receptiveRadius(const Model& model) {
    std::vector<double> radius(model.tensors.size(), 0.0);
    for (const Layer& layer : model.layers) {
        // Grids decided at run time (strides, valid convs, mirror padding) and whole-tensor
        // statistics have no radius this sum can follow: such models state their halo.
        if (model.tensors[layer.output].scale == 0 || layer.op == OpKind::Crop) return std::nullopt;
        double r = 0.0;
        for (int t : layer.inputs) r = std::max(r, radius[t]);
        const double inScale = model.tensors[layer.inputs.front()].scale;
        switch (layer.op) {
            case OpKind::Conv:
                // One sample here spans 1/inScale input pixels, so a 3x3 conv adds 1 at scale 1
                // but 0.5 at scale 2.
                r += (layer.conv().kernel / 2) / inScale;
                break;
            case OpKind::Bilinear2x:
                r += 1.0 / inScale;
                break;
            case OpKind::Upsample:
            case OpKind::D2s:
                r += 0.5 / inScale;
                break;
            default:
                break;
        }
        radius[layer.output] = r;
    }
    // Fractions can add up to slightly above a whole number; without the subtraction, 3.0000000001
    // would become 4.
    return int(std::ceil(radius[model.output] - 1e-9));
}

int tileHalo(const Model& model) {
    if (model.halo) return *model.halo;
    if (const std::optional<int> radius = receptiveRadius(model)) return *radius;
    throw QiroError(model.paramPath +
                    ": the model needs a halo= on its model line (its receptive field "
                    "cannot be derived from the graph)");
}

}  // namespace qiro
