// Marks shaped like the repaint page's brush strokes, for the benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/image.h"
#include "qiro/inpaint/inpaint.h"

namespace qiro::inpaint::bench {

// Paints the key colour along the segment (x0, y0)-(x1, y1) with a round brush of the given width.
// Returns the number of pixels newly marked.
inline std::size_t paintStroke(imaging::Image& image, double x0, double y0, double x1, double y1,
                               double width) {
    const double r = width / 2;
    const int minX = std::max(0, int(std::floor(std::min(x0, x1) - r)));
    const int maxX = std::min(image.width - 1, int(std::ceil(std::max(x0, x1) + r)));
    const int minY = std::max(0, int(std::floor(std::min(y0, y1) - r)));
    const int maxY = std::min(image.height - 1, int(std::ceil(std::max(y0, y1) + r)));
    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    std::size_t marked = 0;
    for (int y = minY; y <= maxY; ++y) {
        for (int x = minX; x <= maxX; ++x) {
            // Distance from the pixel to the segment.
            const double t = len2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / len2, 0.0, 1.0) : 0.0;
            const double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
            if (ex * ex + ey * ey > r * r) continue;
            std::uint8_t* p = image.at(x, y);
            if (isKeyColour(p)) continue;
            p[0] = kKeyRed;
            p[1] = kKeyGreen;
            p[2] = kKeyBlue;
            ++marked;
        }
    }
    return marked;
}

// Marks about `fraction` of the picture with 20-pixel strokes scattered over it, the way a user
// removes wires, blemishes and small objects. Deterministic.
inline void markScatteredStrokes(imaging::Image& image, double fraction) {
    const std::size_t goal = std::size_t(fraction * double(image.width) * double(image.height));
    std::size_t marked = 0;
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    };
    while (marked < goal) {
        const double x = next() * image.width, y = next() * image.height;
        const double angle = next() * 6.283185307, length = 60 + next() * 200;
        marked += paintStroke(image, x, y, x + std::cos(angle) * length, y + std::sin(angle) * length, 20);
    }
}

}  // namespace qiro::inpaint::bench
