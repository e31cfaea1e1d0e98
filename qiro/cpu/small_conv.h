// Direct convolutions for layers with few channels (3 to 16 in for a 3x3, up to 128 for a 1x1,
// at most 16 out), on the padded planes of padded_planes.h. oneDNN's kernels want channel blocks
// of 16: an 8-channel layer would compute as many zero channels as real ones and pass over memory
// once per layer at a few flops per byte. Here a row of output is vectorised along x, each loaded
// input vector feeds up to 16 accumulators (4 or 8 output channels times 2 to 4 column vectors)
// held in registers, and the CReLU of the Anime4K networks is applied while loading: a channel
// pair max(v, 0), max(-v, 0) costs one load of v.
#pragma once

#include <cstddef>
#include <vector>

#include "cpu/padded_planes.h"

namespace qiro::cpu {

struct SmallConvChannel {
    int plane = 0;  // index into the conv's distinct input planes
    ChannelSign sign = ChannelSign::Raw;
};

// Weights rearranged for the kernel: output channels in groups of 8 (or 4 for a last group of up
// to 4), and within a group, per input plane and tap, the group's weights for v (or for max(v, 0)
// and then for min(v, 0) when the conv reads any plane signed).
struct SmallConvWeights {
    int kernel = 0;  // 1 or 3
    int outputs = 0;
    int planes = 0;
    bool pairs = false;
    std::vector<int> groupSizes;  // 8 or 4 each
    std::vector<float> packed;
    std::vector<float> bias;  // one per output channel, then zeros up to the last group's size
};

// `weights` is cout x cin x k x k (OIHW), then cout biases; `channels` maps the cin logical channels
// to planes. Several logical channels may read the same plane: their weights add up.
SmallConvWeights packSmallConvWeights(const float* weights, int cin, int cout, int kernel,
                                      const std::vector<SmallConvChannel>& channels, int planes);

struct SmallConvRun {
    const SmallConvWeights* weights = nullptr;
    std::vector<const float*> inputs;  // one padded plane per distinct input plane
    std::vector<float*> outputs;       // one padded plane per output channel
    PlaneGeometry geometry;
    bool relu = false;        // applied to the outputs
    bool accumulate = false;  // add to what the outputs hold instead of starting from the bias
};

// Computes picture rows [firstRow, endRow) of every output plane, borders of those rows included;
// the top and bottom border rows are left to finishPlaneEdges. Uses the widest vectors this
// processor has.
void runSmallConvRows(const SmallConvRun& run, int firstRow, int endRow);

// The same with the portable kernel, whatever the processor (tests compare the two).
void runSmallConvRowsPortable(const SmallConvRun& run, int firstRow, int endRow);

}  // namespace qiro::cpu
