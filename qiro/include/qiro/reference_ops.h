// Plain reference implementations of the graph ops on CHW tensors: simple loops, double
// accumulation in the conv, no tricks. Slow; they define what the fast backends must compute.
#pragma once

#include <span>
#include <vector>

#include "qiro/graph.h"
#include "qiro/tensor.h"

namespace qiro::reference {

// The activation fused into conv, deconv and dense layers.
float activate(float v, Activation act, float slope);
// Output side of a conv over `size` samples.
int convOutputSize(int size, int kernel, int stride, Padding pad);

// Cross-correlation with conv.kernel, .stride, .cout, .pad and .activation; weights OIHW
// (cout x in.channels x k x k), bias[cout]. Zero and Edge pad k/2 samples per side (zeros or the
// nearest edge sample); None pads nothing. Throws std::invalid_argument if the input is too small.
Tensor conv(const Tensor& in, const float* weights, const float* bias, const ConvParams& conv);
// Transposed conv: each input sample at (y, x) adds W[o][i] (unflipped) at (y*s, x*s) of the full
// output, ((h-1)*s + k) square, of which conv.trim samples are cut from every side.
Tensor deconv(const Tensor& in, const float* weights, const float* bias, const ConvParams& conv);
// x < 0 ? x * slopes[c] : x
Tensor prelu(const Tensor& in, const float* slopes);
// C x 1 x 1: the mean of each channel.
Tensor globalAverage(const Tensor& in);
// Fully connected on the flattened input: weights[cout][n], bias[cout], then the activation.
Tensor dense(const Tensor& in, const float* weights, const float* bias, const ConvParams& conv);
// x[c][y][x] * factors[c], factors a C x 1 x 1 tensor.
Tensor channelMul(const Tensor& in, const Tensor& factors);
// The width x height window at (x, y); throws std::invalid_argument if it leaves the tensor.
Tensor crop(const Tensor& in, int x, int y, int width, int height);
// Mirror padding by `pad` on every side (the edge sample is not repeated), then more on the right
// and bottom up to a multiple of `align`.
Tensor reflect(const Tensor& in, int pad, int align);
Tensor relu(const Tensor& in);
// [max(x, 0), max(-x, 0)]: twice the channels, positive halves first.
Tensor crelu(const Tensor& in);
// Sum of tensors of one shape, each times its coefficient (all 1 when `coeffs` is empty).
Tensor add(std::span<const Tensor* const> inputs, const std::vector<float>& coeffs);
Tensor concat(std::span<const Tensor* const> inputs);
Tensor mul(const Tensor& in, float value);
Tensor clamp(const Tensor& in, float minValue, float maxValue);
// Nearest neighbour: out[y][x] = in[y / factor][x / factor].
Tensor upsample(const Tensor& in, int factor);
// Depth to space: out[c][y*S+i][x*S+j] = in[(i*S+j)*C+c][y][x] (DCR order), or
// in[c*S*S+i*S+j][y][x] when `crd` (pixel shuffle order).
Tensor depthToSpace(const Tensor& in, int factor, bool crd = false);
// 2x linear interpolation, source coordinate (X + 0.5)/2 - 0.5, clamped to the edge.
Tensor bilinear2x(const Tensor& in);

}  // namespace qiro::reference
