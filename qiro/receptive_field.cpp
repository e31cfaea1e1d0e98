#include "qiro/receptive_field.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qiro {

int receptiveRadius(const Model& model) {
    std::vector<double> radius(model.tensors.size(), 0.0);
    for (const Layer& layer : model.layers) {
        double r = 0.0;
        for (int t : layer.inputs) r = std::max(r, radius[t]);
        const double inScale = model.tensors[layer.inputs.front()].scale;
        switch (layer.op) {
            case OpKind::Conv:
                r += (layer.kernel / 2) / inScale;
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
    return int(std::ceil(radius[model.output] - 1e-9));
}

int tileHalo(const Model& model) { return model.halo ? *model.halo : receptiveRadius(model); }

}  // namespace qiro
