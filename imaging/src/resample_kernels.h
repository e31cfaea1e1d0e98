// The resampling filters and the per-axis coefficient tables built from them.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image.h"

namespace imaging::detail {

// Kernel value at distance t (in source pixels at scale 1) and the radius beyond which it is 0.
double kernelValue(Filter filter, double t);
double kernelRadius(Filter filter);

// Weights are fixed-point with this many fraction bits; each output's weights sum exactly to 1.
inline constexpr int kWeightBits = 14;

// For each output position along one axis: the first source index of a window of `taps`
// consecutive source pixels and `taps` weights. `taps` is even so that the SIMD loops can take
// weights in pairs. Windows start inside 0..inSize-1 but may reach up to max(inSize, taps) - 1;
// readers pad their buffers to that. Taps past an edge of the source are folded onto the edge
// pixel (edge clamping).
struct AxisCoefficients {
    int taps = 0;
    std::vector<int> start;             // outSize entries
    std::vector<std::int16_t> weights;  // outSize * taps entries
};

// Output pixel x has its centre at source position (x + 0.5) * inSize / outSize - 0.5; when
// shrinking, the kernel is stretched by inSize / outSize so every source pixel contributes.
AxisCoefficients computeAxisCoefficients(int inSize, int outSize, Filter filter);

}  // namespace imaging::detail

namespace imaging::detail {
// Tests only: turn the AVX2 loop off (where the processor has it) to check the SSE2 loop.
void allowAvx2ResamplingForTesting(bool allow);
}  // namespace imaging::detail
