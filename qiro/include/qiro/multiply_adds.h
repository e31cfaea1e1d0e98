// How much arithmetic a model asks for: the multiply-adds of its layers with weights. The engine
// shares its progress percentages between stages by them, and the benchmarks turn run times into
// GFLOP/s with them, so that every figure counts the same work.
#pragma once

#include <span>

#include "qiro/graph.h"
#include "qiro/op_registry.h"

namespace qiro {

// Multiply-adds of one layer with these input and output shapes: a conv's kernel taps
// (kernel x kernel x cin x cout) per output sample, a deconv's per input sample (it spreads each over
// its kernel), a dense layer's weights once; 0 for the ops without weights.
double layerMultiplyAdds(const Layer& layer, std::span<const Shape> inputs, const Shape& output);

// Multiply-adds of a run of `model` on a width x height input, from the shapes its tensors take
// there (valid convs' margins included). 0 for a model without a network (kind=inpaint). Throws
// QiroError where the input is too small for the model, as a run would.
double modelMultiplyAdds(const Model& model, int width, int height);

}  // namespace qiro
