// What each op reads from its .param line, one struct per kind of op (the op table,
// op_registry.cpp, says which op holds which). A layer holds exactly one of them, so a field
// means one thing only and an op cannot read another op's keys by mistake.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace qiro {

// Zero and Edge keep the size ("same"); None adds no padding, so the output shrinks ("valid").
enum class Padding { Zero, Edge, None };
// An activation fused into a conv, deconv or dense layer.
enum class Activation { None, Relu, Leaky, Sigmoid };

// relu, crelu, concat, bilinear2x, gap and chmul read no keys.
using NoParams = std::monostate;

// conv, deconv, dense (a 1x1 kernel) and prelu (cin = cout slopes, no bias): the layers that own
// weights in Model::weights.
struct ConvParams {
    int kernel = 0;
    int cin = 0;
    int cout = 0;
    int stride = 1;
    int trim = 0;  // deconv: samples cut from each side of the full transposed output
    Padding pad = Padding::Zero;
    Activation activation = Activation::None;
    float slope = 0.0f;            // leaky activation
    std::size_t weightOffset = 0;  // into Model::weights: cout*cin*k*k OIHW weights, then cout biases
    std::size_t weightCount = 0;   // all floats the layer owns
};

// add: one coefficient per input (empty: all 1).
struct AddParams {
    std::vector<float> coeffs;
};

// crop: the window's corner is (left, top). With two inputs the window is the second one's size
// times `referenceFactor`; with one input, `right` and `bottom` more samples are cut away.
struct CropParams {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int referenceFactor = 1;
};

// reflect: `padding` mirrored samples on every side, then more on the right and bottom up to the
// next multiple of `alignment`.
struct ReflectParams {
    int padding = 0;
    int alignment = 1;
};

// d2s channel order: false for DCR (i*S+j)*C+c, true for CRD c*S*S+i*S+j.
struct D2sParams {
    int factor = 2;
    bool crd = false;
};

// mul: every sample times `factor`.
struct ScaleParams {
    float factor = 1.0f;
};

struct ClampParams {
    float minValue = 0.0f;
    float maxValue = 0.0f;
};

// upsample: nearest neighbour, `factor` times in each direction.
struct UpsampleParams {
    int factor = 2;
};

// inpaint: the method's own parameters, checked by the method.
struct InpaintParams {
    std::map<std::string, std::string> params;
};

using LayerParams = std::variant<NoParams, ConvParams, AddParams, CropParams, ReflectParams, D2sParams,
                                 ScaleParams, ClampParams, UpsampleParams, InpaintParams>;

}  // namespace qiro
