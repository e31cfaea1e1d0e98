// The ops of the small-channel executor other than conv, on padded planes (padded_planes.h). Each
// reads its channels through their signs and writes whole output planes: picture, border and
// rounding. Ops that act sample by sample run over the border too, which is then already right.
#pragma once

#include <vector>

#include "cpu/padded_planes.h"
#include "qiro/tensor.h"

namespace qiro::cpu {

// The picture into padded planes (one per channel) and back.
void storePicture(const Tensor& in, const std::vector<float*>& out, const PlaneGeometry& g);
void loadPicture(const std::vector<PlaneSource>& in, const PlaneGeometry& g, Tensor& out);

// A term of an add: stored planes, or the enlargement of planes by depth to space or bilinear
// interpolation computed row by row as the add needs it, so that the enlarged tensor is never
// stored (the last layers of the Anime4K networks add the two at four times the picture's size).
struct AddTerm {
    enum class Kind { Planes, DepthToSpace, Bilinear2x } kind = Kind::Planes;
    std::vector<PlaneSource> sources;  // for an enlargement, its input
    float coeff = 1.0f;
    int factor = 1;  // depth to space
    bool crd = false;
};
// out[c] = sum of the terms' coeff * value of channel c.
void addPlanes(const std::vector<AddTerm>& terms, const std::vector<float*>& out, const PlaneGeometry& g);
// The same into a plain picture of `channels` channels (the model's result, which needs no border).
void addIntoPicture(const std::vector<AddTerm>& terms, int channels, const PlaneGeometry& g, Tensor& out);
enum class SampleOp { Relu, Mul, Clamp };
// relu(v), v * a, or min(max(v, a), b), for every channel.
void mapPlanes(const std::vector<PlaneSource>& in, SampleOp op, float a, float b,
               const std::vector<float*>& out, const PlaneGeometry& g);
// Depth to space: output channel c at (X, Y) is, with i = Y mod f and j = X mod f, input channel
// (i * f + j) * C + c (DCR order) or (c * f + i) * f + j (CRD) at (X / f, Y / f). `g` is the
// output's geometry.
void depthToSpacePlanes(const std::vector<PlaneSource>& in, int factor, bool crd,
                        const std::vector<float*>& out, const PlaneGeometry& g);
// Nearest-neighbour enlargement by `factor`; `g` is the output's geometry.
void upsamplePlanes(const std::vector<PlaneSource>& in, int factor, const std::vector<float*>& out,
                    const PlaneGeometry& g);
// 2x bilinear at sample centres (weights 0.75 and 0.25, edges clamped); `g` is the output's geometry.
void bilinear2xPlanes(const std::vector<PlaneSource>& in, const std::vector<float*>& out,
                      const PlaneGeometry& g);

}  // namespace qiro::cpu
