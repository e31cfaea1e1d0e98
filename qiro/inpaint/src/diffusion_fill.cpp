// Onion-peel fill: breadth-first from the known pixels, one ring at a time.
#include "diffusion_fill.h"

#include <cstdint>
#include <vector>

namespace qiro::inpaint {

void diffusionFill(Level& level) {
    const int w = level.width, h = level.height;
    std::vector<std::uint8_t> known(level.pixelCount());
    for (std::size_t i = 0; i < known.size(); ++i) known[i] = level.hole[i] ? 0 : 1;

    auto forNeighbours = [&](std::int32_t i, auto&& fn) {
        const int x = i % w, y = i / w;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if ((dx || dy) && nx >= 0 && ny >= 0 && nx < w && ny < h) fn(ny * w + nx);
            }
        }
    };

    // First ring: hole pixels touching a known pixel. `queued` keeps each pixel in one ring only.
    std::vector<std::uint8_t> queued(level.pixelCount(), 0);
    std::vector<std::int32_t> ring;
    for (std::int32_t i : level.holes) {
        bool touches = false;
        forNeighbours(i, [&](std::int32_t n) { touches = touches || known[n]; });
        if (touches) {
            ring.push_back(i);
            queued[i] = 1;
        }
    }
    std::vector<std::int32_t> nextRing;
    while (!ring.empty()) {
        // Means are taken from the previous rings only, then the ring is marked known as a whole,
        // so the result does not depend on the order within a ring.
        std::vector<std::uint8_t> values(ring.size() * 4);
        for (std::size_t k = 0; k < ring.size(); ++k) {
            unsigned sum[4] = {0, 0, 0, 0};
            unsigned count = 0;
            forNeighbours(ring[k], [&](std::int32_t n) {
                if (!known[n]) return;
                for (int c = 0; c < 4; ++c) sum[c] += level.rgba[std::size_t(n) * 4 + c];
                ++count;
            });
            for (int c = 0; c < 4; ++c) values[k * 4 + c] = std::uint8_t((sum[c] + count / 2) / count);
        }
        nextRing.clear();
        for (std::size_t k = 0; k < ring.size(); ++k) {
            for (int c = 0; c < 4; ++c) level.rgba[std::size_t(ring[k]) * 4 + c] = values[k * 4 + c];
            known[ring[k]] = 1;
        }
        for (std::int32_t i : ring) {
            forNeighbours(i, [&](std::int32_t n) {
                if (!known[n] && !queued[n]) {
                    queued[n] = 1;
                    nextRing.push_back(n);
                }
            });
        }
        ring.swap(nextRing);
    }
}

}  // namespace qiro::inpaint
