// The ops the graph executor runs between convs without leaving the convs' channels-last layout
// ([y][x][c], float32): each reads and writes raw samples, and gives the same values, in the same
// order of operations, as the op's reference kernel on plain tensors.
#pragma once

#include <cstddef>
#include <vector>

#include "qiro/graph.h"
#include "qiro/op_registry.h"

namespace qiro::cpu {

// Nearest-neighbour enlargement by `factor`: each pixel's channels are copied as one run.
void upsampleChannelsLast(const float* from, const Shape& in, int factor, float* to, const Shape& out);
// Row r of `to` (rows of `rowFloats` samples) is a copy of rows[r]: a crop's window made a tensor.
void copyRows(const std::vector<const float*>& rows, std::size_t rowFloats, float* to);
// to[c] = the average of channel c over `pixels` pixels, summed in double sample after sample.
void averageChannelsLast(const float* from, int channels, std::size_t pixels, float* to);
// to = from times one factor per channel; `to` may be `from`.
void channelMulChannelsLast(const float* from, const float* factors, std::size_t channels,
                            std::ptrdiff_t pixels, float* to);
// sum = the sum over inputs k of coeff_k * input k (coeff 1 when `coeffs` is empty). Input k's rows
// are inputRows[k] (`rows` of `rowFloats` samples each; one row is one run of the whole tensor).
// `sum` may be any of the inputs.
void addRows(float* sum, const std::vector<std::vector<const float*>>& inputRows, int rows,
             std::size_t rowFloats, const std::vector<float>& coeffs);

}  // namespace qiro::cpu
