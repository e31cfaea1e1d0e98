// Pictures the fill tests build at run time (test_support/test_pictures.h), and what they do with
// them: marks in the key colour and errors over the marked pixels.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

#include "imaging/image.h"
#include "qiro/inpaint/inpaint.h"
#include "test_support/test_pictures.h"

namespace qiro::inpaint::testing {

using test_support::makePicture;
using test_support::Rgba;

// A small deterministic noise in [-amp, amp], so pictures have texture without being random.
inline int grain(int x, int y, int amp) {
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return int(h % std::uint32_t(2 * amp + 1)) - amp;
}

inline std::uint8_t clampByte(int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Paints the key colour over every pixel where `inside` holds (alpha kept).
inline void mark(imaging::Image& image, const std::function<bool(int x, int y)>& inside) {
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (!inside(x, y)) continue;
            std::uint8_t* p = image.at(x, y);
            p[0] = kKeyRed;
            p[1] = kKeyGreen;
            p[2] = kKeyBlue;
        }
    }
}

// Mean absolute difference over the RGB bytes of the pixels where `inside` holds.
inline double meanAbsError(const imaging::Image& a, const imaging::Image& b,
                           const std::function<bool(int x, int y)>& inside) {
    double sum = 0;
    long count = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (!inside(x, y)) continue;
            for (int c = 0; c < 3; ++c) sum += std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
            count += 3;
        }
    }
    return count ? sum / double(count) : 0.0;
}

}  // namespace qiro::inpaint::testing
