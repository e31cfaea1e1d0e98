// How many input pixels of context each output pixel of a graph depends on.
#pragma once

#include "qiro/graph.h"

namespace qiro {

// The receptive radius of the graph output, in input pixels, rounded up: a conv of size k on a
// tensor `s` times the input adds (k/2)/s, bilinear2x adds one sample of its input grid, and the
// replicating ops (upsample, d2s) add the half-pixel their rounding can shift. Follows the widest path.
int receptiveRadius(const Model& model);

// The halo each tile gets: the model's halo= when given, else receptiveRadius().
int tileHalo(const Model& model);

}  // namespace qiro
