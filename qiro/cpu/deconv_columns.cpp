/*
 * Turns the per-tap columns of a deconv's 1x1 conv into finished output rows, and works out which
 * rows go together in a band. The work gathers: each output row looks up the input rows that land
 * on it, so threads never write the same sample and need no locks. The band functions choose the
 * band height and invert the same row equation that the add uses, so the input rows they name are
 * the ones the add reads.
 */
#include "cpu/deconv_columns.h"

#include <omp.h>

#include <algorithm>

#include "qiro/reference_ops.h"

namespace qiro::cpu {

void addColumns(const Tensor& columns, int firstInputRow, int inHeight, const Layer& l, const float* bias,
                float* out, const Shape& outShape, bool channelsLast, int firstRow, int endRow) {
    const int k = l.conv().kernel;
    const int cout = l.conv().cout;
    const int taps = cout * k * k;
    const int inWidth = columns.width;
    const std::size_t plane = std::size_t(outShape.height) * outShape.width;
    // Where sample (o, oy, ox) lives.
    const std::size_t channelStep = channelsLast ? 1 : plane;
    const std::size_t pixelStep = channelsLast ? std::size_t(cout) : 1;
    const float slope = l.conv().slope;
#pragma omp parallel for schedule(static)
    for (int oy = firstRow; oy < endRow; ++oy) {
        // In the plain layout this points into the first channel's plane, and channelStep leads to
        // the others.
        float* row = out + std::size_t(oy) * outShape.width * pixelStep;
        // The row is overwritten with the bias before any tap is added, so `out` may arrive
        // uninitialised.
        for (int ox = 0; ox < outShape.width; ++ox)
            for (int o = 0; o < cout; ++o) row[ox * pixelStep + o * channelStep] = bias[o];
        for (int ky = 0; ky < k; ++ky) {
            // With kernel 4, stride 2, trim 1 and oy = 3, reach runs 4, 3, 2, 1: ky 0 takes input
            // row 2, ky 2 takes row 1, and the odd values match no row.
            const int reach =
                oy + l.conv().trim - ky;  // y * stride, if an input row lands here with this tap
            if (reach < 0 || reach % l.conv().stride != 0 || reach / l.conv().stride >= inHeight) continue;
            // `inHeight` above is the whole input's height, while the columns start at
            // firstInputRow, hence the subtraction.
            const float* inputRow =
                columns.data.data() + std::size_t(reach / l.conv().stride - firstInputRow) * inWidth * taps;
            for (int x = 0; x < inWidth; ++x) {
                const float* sample = inputRow + std::size_t(x) * taps;
                for (int kx = 0; kx < k; ++kx) {
                    const int ox = x * l.conv().stride + kx - l.conv().trim;
                    // Taps that fall in the trimmed border are dropped: with trim 1, x = 0 and kx
                    // = 0 give column -1.
                    if (ox < 0 || ox >= outShape.width) continue;
                    const float* tap = sample + std::size_t(ky * k + kx) * cout;
                    float* target = row + ox * pixelStep;
                    if (channelsLast) {
                        for (int o = 0; o < cout; ++o) target[o] += tap[o];
                    } else {
                        for (int o = 0; o < cout; ++o) target[o * channelStep] += tap[o];
                    }
                }
            }
        }
        // Samples of the row in any order: the activation is the same function of each.
        float* const rowEnd = row + (channelsLast ? std::size_t(outShape.width) * cout : 0);
        // The activation must wait until every ky has been added, since it applies to the full
        // sum.
        const auto activateRow = [&](auto f) {
            if (channelsLast) {
                for (float* v = row; v != rowEnd; ++v) *v = f(*v);
            } else {
                for (int o = 0; o < cout; ++o)
                    for (int ox = 0; ox < outShape.width; ++ox)
                        row[o * channelStep + ox] = f(row[o * channelStep + ox]);
            }
        };
        switch (l.conv().activation) {
            case Activation::Relu:
                activateRow([](float v) { return std::max(v, 0.0f); });
                break;
            case Activation::Leaky:
                activateRow([slope](float v) { return v < 0.0f ? v * slope : v; });
                break;
            case Activation::Sigmoid:
                activateRow([&](float v) { return reference::activate(v, Activation::Sigmoid, slope); });
                break;
            case Activation::None:
                break;
        }
    }
}

int deconvBandRows(const Layer& l, const Shape& in, int outHeight) {
    const std::size_t rowBytes = std::size_t(in.width) * std::size_t(l.conv().cout) * l.conv().kernel *
                                 l.conv().kernel * sizeof(float);
    // A 512 wide input with cout 64 and kernel 2 takes 512 KiB of columns per row, so 16 input
    // rows fit.
    const int inputRows =
        int(std::max<std::size_t>(1, kDeconvBandBytes / std::max<std::size_t>(rowBytes, 1)));
    const int threads = omp_get_max_threads();
    // The thread floor can push a band past the byte budget. The thread limit must not change
    // between calls whose bands have to match.
    return std::min(outHeight, std::max(inputRows * l.conv().stride, 2 * threads));
}

std::pair<int, int> deconvBandInputs(const Layer& l, int inHeight, int firstRow, int endRow) {
    // Output row oy takes input row y with tap ky where y * stride = oy + trim - ky.
    const int lowest = firstRow + l.conv().trim - (l.conv().kernel - 1);
    // Rounds up to the first input row whose tap reaches: kernel 4, stride 2, trim 1 and rows [4,
    // 8) give lowest 2, first 1 and end 5.
    const int first = lowest <= 0 ? 0 : (lowest + l.conv().stride - 1) / l.conv().stride;
    const int end = std::min(inHeight, (endRow - 1 + l.conv().trim) / l.conv().stride + 1);
    return {first, std::max(first, end)};
}

int deconvBandInputRows(const Layer& l, const Shape& in, int outHeight) {
    const int band = deconvBandRows(l, in, outHeight);
    int most = 0;
    for (int row = 0; row < outHeight; row += band) {
        const auto [first, end] = deconvBandInputs(l, in.height, row, std::min(outHeight, row + band));
        // Bands differ in input rows because the edges clip some, so each one is measured.
        most = std::max(most, end - first);
    }
    return std::max(most, 1);
}

}  // namespace qiro::cpu
