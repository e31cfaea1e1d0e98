// Chained networks, one at a time. A model may chain networks, each one's result the next one's
// input as unclamped floats (two 2x networks make a 4x model). Run as one graph, a tile must carry
// the context of every network at once, measured in the first one's pixels, and the memory of the
// largest network decides the tile size of all of them; run one network at a time over the whole
// picture, each needs only its own context and memory.
#pragma once

#include <vector>

#include "qiro/graph.h"

namespace qiro {

// The model cut into the networks it chains: each a model of its own whose input is the previous
// one's output (scales relative to that input, weights copied). A cut is a tensor with the
// picture's channel count that every later layer reads instead of anything before it, with a conv
// on each side of it. A model with no such tensor comes back whole.
//
// A part whose context the graph does not show (valid convs, crops) gets the padding its first
// layer mirrors around its input when none of its convs pads (the network was built to need no
// more: its valid convs and transposed convs consume exactly that margin), else the model's own halo in that
// part's pixels.
std::vector<Model> splitIntoStages(const Model& model);

}  // namespace qiro
