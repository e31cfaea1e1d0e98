// The graph executor's steps for the ops between convs that keep the convs' channels-last layout
// (chooseStepKernels says when they may): each makes layer `index`'s result from `values` and lists
// the kernels that fill it (conv_layout_kernels.h). Throw dnnl::error.
#pragma once

#include "cpu/graph_run.h"

namespace qiro::cpu {

Value concatInConvLayout(GraphRun& run, int index, Values& values);
Value cropInConvLayout(GraphRun& run, int index, Values& values);
Value averageInConvLayout(GraphRun& run, int index, Values& values);
Value channelMulInConvLayout(GraphRun& run, int index, Values& values);
Value upsampleInConvLayout(GraphRun& run, int index, Values& values);
Value addInConvLayout(GraphRun& run, int index, Values& values);

}  // namespace qiro::cpu
