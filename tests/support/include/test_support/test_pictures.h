// The test pictures of every suite, made at run time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "imaging/image.h"

namespace test_support {

struct Rgba {
    std::uint8_t r, g, b, a;
};

// A picture whose pixel (x, y) is colour(x, y). Built field by field, so a suite needs only the
// picture type, not the imaging library.
inline imaging::Image makePicture(int width, int height, const std::function<Rgba(int x, int y)>& colour) {
    imaging::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba c = colour(x, y);
            std::uint8_t* p = image.at(x, y);
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
        }
    }
    return image;
}

// The general test picture, opaque: a horizontal gradient with a little noise in red, a checkerboard
// of hard edges (8-pixel squares) over a vertical gradient in green, seeded noise in blue. Smooth
// areas, edges and texture, so every part of a network, resampler or codec has something to do;
// the same seed gives the same picture.
inline imaging::Image testPicture(int width, int height, std::uint32_t seed = 12345) {
    std::uint32_t state = seed;
    return makePicture(width, height, [&](int x, int y) {
        state = state * 1664525u + 1013904223u;
        const int noise = int(state >> 28) - 8;
        const bool square = (x / 8 + y / 8) % 2 == 0;
        return Rgba{std::uint8_t(std::clamp(255 * x / std::max(1, width - 1) + noise, 0, 255)),
                    std::uint8_t(square ? 220 : 255 * y / std::max(1, height - 1)), std::uint8_t(state >> 24),
                    255};
    });
}

}  // namespace test_support
