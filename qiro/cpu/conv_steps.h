// The graph executor's step for a conv or a deconv: its input in the form the primitive wants
// (reordered, or edge-padded), the primitive, and for a deconv the add of its columns, a band of
// output rows at a time.
#pragma once

#include "cpu/graph_run.h"

namespace qiro::cpu {

// Makes layer `index`'s result and lists the kernels that fill it. Throws dnnl::error.
Value runConvStep(GraphRun& run, int index, Values& values);

}  // namespace qiro::cpu
