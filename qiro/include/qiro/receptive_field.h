// How many input pixels of context each output pixel of a graph depends on.
#pragma once

#include <optional>

#include "qiro/graph.h"

namespace qiro {

// The receptive radius of the graph output, in input pixels, rounded up: a conv of size k on a
// tensor `s` times the input adds (k/2)/s, bilinear2x adds one sample of its input grid, and the
// replicating ops (upsample, d2s) add the half-pixel their rounding can shift. Follows the widest path.
// Empty for graphs whose tensors change grid at run time (valid convs, strides, crops, mirror
// padding, global pooling): their field is not a sum of kernel radii.
std::optional<int> receptiveRadius(const Model& model);

// The halo each tile gets: the model's halo= when given, else receptiveRadius(); throws QiroError
// when neither says.
int tileHalo(const Model& model);

}  // namespace qiro
