// The resampling filters and the per-axis coefficient tables built from them.
#pragma once

#include <vector>

#include "imaging/image.h"

namespace imaging::detail {

// Kernel value at distance t (in source pixels at scale 1) and the radius beyond which it is 0.
double kernelValue(Filter filter, double t);
double kernelRadius(Filter filter);

// For each output position along one axis: the first source index of a window of `taps`
// consecutive source pixels and `taps` weights summing to 1. Windows always lie inside
// 0..inSize-1: taps past an edge are folded onto the edge pixel (edge clamping).
struct AxisCoefficients {
    int taps = 0;
    std::vector<int> start;      // outSize entries
    std::vector<float> weights;  // outSize * taps entries
};

// Output pixel x has its centre at source position (x + 0.5) * inSize / outSize - 0.5; when
// shrinking, the kernel is stretched by inSize / outSize so every source pixel contributes.
AxisCoefficients computeAxisCoefficients(int inSize, int outSize, Filter filter);

}  // namespace imaging::detail
