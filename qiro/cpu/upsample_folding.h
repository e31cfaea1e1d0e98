// A rewrite the CPU executor applies before planning: a nearest upsample by S whose only reader is
// a conv becomes a conv on the small grid with S*S times the output channels, followed by a
// depth-to-space. The upsampled tensor (S*S times the pixels) is never stored, and the conv does
// no work on replicated samples. Exact up to summation order: a kernel tap at offset d of output
// sub-position i reads small-grid row y + floor((i + d)/S), and the borders (zero or edge) of the
// two grids coincide.
#pragma once

#include <optional>

#include "qiro/graph.h"

namespace qiro::cpu {

// The rewritten model (its weights extended with the folded kernels), or nothing when the graph
// has no such pair.
std::optional<Model> foldUpsampleIntoConv(const Model& model);

}  // namespace qiro::cpu
