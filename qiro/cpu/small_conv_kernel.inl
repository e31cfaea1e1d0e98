// The small-conv kernel, compiled once per instruction set by small_conv_<isa>.cpp, each of which
// defines QIRO_SMALL_CONV_ISA (the namespace), QIRO_SMALL_CONV_LANES (floats per vector) and
// QIRO_SMALL_CONV_ACCUMULATORS (vectors a step may keep in registers besides its loads). The
// vectors are GCC's generic ones: the compiler maps them onto whatever the file is compiled for.
#include <algorithm>
#include <cstring>

#include "cpu/small_conv.h"

namespace qiro::cpu::QIRO_SMALL_CONV_ISA {

namespace {

constexpr int kLanes = QIRO_SMALL_CONV_LANES;
constexpr int kAccumulators = QIRO_SMALL_CONV_ACCUMULATORS;
typedef float Vec __attribute__((vector_size(kLanes * sizeof(float))));

inline Vec load(const float* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float* p, Vec v) { std::memcpy(p, &v, sizeof v); }

// G output channels starting at `firstOutput` (`outputsHere` of them real, the rest padding of a
// last group) over C vectors of columns starting at sample `at` of the padded planes. Every input
// vector is loaded once and multiplied into all G x C accumulators.
template <int G, int C, int K, bool Pairs>
inline void step(const SmallConvRun& run, const float* w, const float* bias, int firstOutput, int outputsHere,
                 std::size_t at) {
    Vec acc[G][C];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c)
            acc[g][c] = run.accumulate && g < outputsHere ? load(run.outputs[std::size_t(firstOutput + g)] + at + c * kLanes)
                                                          : Vec{} + bias[g];
    const std::size_t stride = run.geometry.stride();
    // A 3x3's first tap is the sample up and left; the border makes it valid on every edge.
    const std::size_t first = K == 3 ? at - stride - 1 : at;
    for (const float* plane : run.inputs) {
        const float* base = plane + first;
#pragma GCC unroll 3
        for (int ky = 0; ky < K; ++ky) {
#pragma GCC unroll 3
            for (int kx = 0; kx < K; ++kx) {
                const float* src = base + std::size_t(ky) * stride + std::size_t(kx);
                Vec v[C];
#pragma GCC unroll 4
                for (int c = 0; c < C; ++c) v[c] = load(src + c * kLanes);
                if constexpr (Pairs) {
                    // max(v, 0) and min(v, 0) = v - max(v, 0); the packing turned the weights
                    // of max(-v, 0) into weights of min(v, 0).
                    Vec positive[C];
                    Vec negative[C];
#pragma GCC unroll 4
                    for (int c = 0; c < C; ++c) {
                        positive[c] = v[c] > 0.0f ? v[c] : 0.0f;
                        negative[c] = v[c] - positive[c];
                    }
#pragma GCC unroll 8
                    for (int g = 0; g < G; ++g) {
                        const float wp = w[g];
                        const float wn = w[G + g];
#pragma GCC unroll 4
                        for (int c = 0; c < C; ++c) acc[g][c] += positive[c] * wp + negative[c] * wn;
                    }
                    w += 2 * G;
                } else {
#pragma GCC unroll 8
                    for (int g = 0; g < G; ++g) {
                        const float wv = w[g];
#pragma GCC unroll 4
                        for (int c = 0; c < C; ++c) acc[g][c] += v[c] * wv;
                    }
                    w += G;
                }
            }
        }
    }
    for (int g = 0; g < outputsHere; ++g) {
        float* out = run.outputs[std::size_t(firstOutput + g)] + at;
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            Vec r = acc[g][c];
            if (run.relu) r = r > 0.0f ? r : 0.0f;
            store(out + c * kLanes, r);
        }
    }
}

// One picture row of one group of outputs: as many full steps as fit, then single vectors. The
// last vector may run into the rounding past the border; its results land there too.
template <int G, int K, bool Pairs>
void groupRow(const SmallConvRun& run, const float* w, const float* bias, int firstOutput, int outputsHere, int y) {
    constexpr int C = kAccumulators / G;
    const int vectors = (run.geometry.width + kLanes - 1) / kLanes;
    const std::size_t rowStart = run.geometry.index(0, y);
    int v = 0;
    for (; v + C <= vectors; v += C)
        step<G, C, K, Pairs>(run, w, bias, firstOutput, outputsHere, rowStart + std::size_t(v) * kLanes);
    for (; v < vectors; ++v)
        step<G, 1, K, Pairs>(run, w, bias, firstOutput, outputsHere, rowStart + std::size_t(v) * kLanes);
}

template <int G>
void groupRowFor(const SmallConvRun& run, const float* w, const float* bias, int firstOutput, int outputsHere,
                 int y) {
    const SmallConvWeights& weights = *run.weights;
    if (weights.kernel == 3) {
        if (weights.pairs)
            groupRow<G, 3, true>(run, w, bias, firstOutput, outputsHere, y);
        else
            groupRow<G, 3, false>(run, w, bias, firstOutput, outputsHere, y);
    } else {
        if (weights.pairs)
            groupRow<G, 1, true>(run, w, bias, firstOutput, outputsHere, y);
        else
            groupRow<G, 1, false>(run, w, bias, firstOutput, outputsHere, y);
    }
}

}  // namespace

void convRows(const SmallConvRun& run, int firstRow, int endRow) {
    const SmallConvWeights& weights = *run.weights;
    const std::size_t perOutput = std::size_t(weights.planes) * std::size_t(weights.kernel * weights.kernel) *
                                  std::size_t(weights.pairs ? 2 : 1);
    for (int y = firstRow; y < endRow; ++y) {
        const float* w = weights.packed.data();
        const float* bias = weights.bias.data();
        int first = 0;
        for (const int size : weights.groupSizes) {
            const int here = std::min(size, weights.outputs - first);
            if (size == 8)
                groupRowFor<8>(run, w, bias, first, here, y);
            else
                groupRowFor<4>(run, w, bias, first, here, y);
            w += std::size_t(size) * perOutput;
            bias += size;
            first += size;
        }
        for (float* out : run.outputs) finishPlaneRow(out, run.geometry, y);
    }
}

}  // namespace qiro::cpu::QIRO_SMALL_CONV_ISA
