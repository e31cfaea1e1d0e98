// Plain reference implementations of the graph ops on CHW tensors: simple loops, double
// accumulation in the conv, no tricks. Slow; they define what the fast backends must compute.
#pragma once

#include <span>

#include "qiro/graph.h"
#include "qiro/tensor.h"

namespace qiro::reference {

// Cross-correlation, stride 1, "same" size; weights OIHW (cout x in.channels x k x k), bias[cout].
// Samples outside the picture are zero (Padding::Zero) or the nearest edge sample (Padding::Edge).
Tensor conv(const Tensor& in, const float* weights, const float* bias, int kernel, int cout, Padding pad,
            bool relu);
Tensor relu(const Tensor& in);
// [max(x, 0), max(-x, 0)]: twice the channels, positive halves first.
Tensor crelu(const Tensor& in);
Tensor add(const Tensor& a, const Tensor& b);
Tensor concat(std::span<const Tensor* const> inputs);
Tensor mul(const Tensor& in, float value);
Tensor clamp(const Tensor& in, float minValue, float maxValue);
// Nearest neighbour: out[y][x] = in[y / factor][x / factor].
Tensor upsample(const Tensor& in, int factor);
// Depth to space, DCR order: out[c][y*S+i][x*S+j] = in[(i*S+j)*C+c][y][x].
Tensor depthToSpace(const Tensor& in, int factor);
// 2x linear interpolation, source coordinate (X + 0.5)/2 - 0.5, clamped to the edge.
Tensor bilinear2x(const Tensor& in);

}  // namespace qiro::reference
