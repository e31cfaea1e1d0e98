// One scale of the fill's pyramid: the working area's pixels, which of them are holes, and which
// patches can serve as sources and which must be synthesised.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image.h"

namespace qiro::inpaint {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Level {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;      // 4 bytes per pixel, hole pixels hold the current estimate
    std::vector<std::uint8_t> hole;      // 1 where the pixel is to be filled
    std::vector<std::uint8_t> sourceOk;  // 1 where the patch centred here lies inside and has no hole
    std::vector<std::int32_t> sources;   // indices with sourceOk, raster order
    std::vector<std::int32_t> holes;     // indices of hole pixels, raster order
    std::vector<std::int32_t> targets;   // indices whose patch covers a hole pixel, raster order

    std::size_t pixelCount() const { return std::size_t(width) * std::size_t(height); }
};

// The working area of the picture as the finest level: holes are the key-colour pixels.
Level cropLevel(const imaging::Image& picture, const Rect& area);

// The next coarser level: half the size (rounded up). A coarse pixel is a hole only when all of its
// pixels are; otherwise it is the mean of its known pixels. Keeping every bit of known context at
// the coarse scales lets the structure found there line up with the hole's real border.
Level downsample(const Level& fine);

// Fills sourceOk, sources, holes and targets for square patches of the given radius.
void indexPatches(Level& level, int radius);

}  // namespace qiro::inpaint
