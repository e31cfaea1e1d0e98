/*
 * Plain loops over raw float samples, split over OpenMP threads so that no two threads write the
 * same output sample. The callers own the buffers and must have sized them; nothing is checked
 * here. A sample's sum is formed in a fixed order on one thread, so the thread count does not
 * change the result.
 */
#include "cpu/conv_layout_kernels.h"

#include <algorithm>
#include <cstring>

namespace qiro::cpu {

void upsampleChannelsLast(const float* from, const Shape& inShape, int f, float* to, const Shape& outShape) {
    const std::size_t channels = std::size_t(inShape.channels);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < outShape.height; ++y) {
        // Integer division picks the source: with f = 2, output rows 0 and 1 read input row 0,
        // rows 2 and 3 read row 1.
        const float* row = from + std::size_t(y / f) * inShape.width * channels;
        float* target = to + std::size_t(y) * outShape.width * channels;
        for (int x = 0; x < outShape.width; ++x)
            std::memcpy(target + x * channels, row + (x / f) * channels, channels * sizeof(float));
    }
}

void copyRows(const std::vector<const float*>& rows, std::size_t rowFloats, float* to) {
#pragma omp parallel for schedule(static)
    for (int r = 0; r < int(rows.size()); ++r)
        std::memcpy(to + std::size_t(r) * rowFloats, rows[std::size_t(r)], rowFloats * sizeof(float));
}

void averageChannelsLast(const float* from, int channels, std::size_t pixels, float* to) {
    constexpr int kChannelsAtOnce = 16;
#pragma omp parallel for schedule(static)
    // Threads share out the channels, not the pixels, so each sum meets its pixels in order. For
    // 40 channels the groups start at 0, 16 and 32, and the last has 8.
    for (int first = 0; first < channels; first += kChannelsAtOnce) {
        const int count = std::min(kChannelsAtOnce, channels - first);
        double sums[kChannelsAtOnce] = {};
        for (std::size_t p = 0; p < pixels; ++p)
            for (int c = 0; c < count; ++c) sums[c] += from[p * channels + first + c];
        for (int c = 0; c < count; ++c) to[first + c] = float(sums[c] / double(pixels));
    }
}

void channelMulChannelsLast(const float* from, const float* factors, std::size_t channels,
                            std::ptrdiff_t pixels, float* to) {
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t p = 0; p < pixels; ++p)
        for (std::size_t c = 0; c < channels; ++c) to[p * channels + c] = from[p * channels + c] * factors[c];
}

void addRows(float* sum, const std::vector<std::vector<const float*>>& inputRows, int rows,
             std::size_t rowFloats, const std::vector<float>& coeffs) {
    const auto coeff = [&](std::size_t k) { return coeffs.empty() ? 1.0f : coeffs[k]; };
    // Split into pieces for the threads whether there are rows or one run of samples.
    const std::size_t pieceFloats = rows > 1 ? rowFloats : std::max<std::size_t>(1, (rowFloats + 63) / 64);
    // One run of 1000 samples gives pieces of 16 and 63 of them, the last holding samples 992 to
    // 999. The minimum piece of 1 keeps this division valid for an empty run, which gives no
    // pieces.
    const std::ptrdiff_t pieces =
        std::ptrdiff_t(rows > 1 ? rows : (rowFloats + pieceFloats - 1) / pieceFloats);
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t p = 0; p < pieces; ++p) {
        const std::size_t row = rows > 1 ? std::size_t(p) : 0;
        const std::size_t begin = rows > 1 ? 0 : std::size_t(p) * pieceFloats;
        const std::size_t end = rows > 1 ? rowFloats : std::min(rowFloats, begin + pieceFloats);
        float* target = sum + row * rowFloats;
        if (inputRows.size() == 2) {  // the common case, vectorised; the sum may be either input
            const float* a = inputRows[0][row];
            const float* b = inputRows[1][row];
            const float ca = coeff(0);
            const float cb = coeff(1);
            for (std::size_t i = begin; i < end; ++i) target[i] = ca * a[i] + cb * b[i];
            continue;
        }
        for (std::size_t i = begin; i < end; ++i) {
            // Held in a local until every input is read, because `target` may be one of the
            // inputs.
            float s = coeff(0) * inputRows[0][row][i];
            for (std::size_t k = 1; k < inputRows.size(); ++k) s += coeff(k) * inputRows[k][row][i];
            target[i] = s;
        }
    }
}

}  // namespace qiro::cpu
