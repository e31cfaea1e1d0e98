// Building the pyramid levels and finding the source and target patches of each.
#include "level.h"

#include <algorithm>

#include "qiro/inpaint/inpaint.h"

namespace qiro::inpaint {

// Leaves sourceOk and the three index lists empty, so indexPatches has to run on the result before
// it can be searched. The area must lie within the picture, since nothing is clipped here. Hole
// pixels keep the key colour in rgba until a fill or a coarser estimate overwrites them.
Level cropLevel(const imaging::Image& picture, const Rect& area) {
    Level level;
    level.width = area.width;
    level.height = area.height;
    level.rgba.resize(level.pixelCount() * 4);
    level.hole.resize(level.pixelCount());
    for (int y = 0; y < area.height; ++y) {
        const std::uint8_t* src = picture.at(area.x, area.y + y);
        std::copy(src, src + std::size_t(area.width) * 4,
                  level.rgba.data() + std::size_t(y) * area.width * 4);
        for (int x = 0; x < area.width; ++x) {
            level.hole[std::size_t(y) * area.width + x] = isKeyColour(src + std::size_t(x) * 4) ? 1 : 0;
        }
    }
    return level;
}

Level downsample(const Level& fine) {
    Level coarse;
    // Rounding up gives an odd last column or row a coarse pixel of its own: width 5 becomes 3,
    // and coarse column 2 averages fine column 4 alone. It also keeps x / 2 in range for every
    // fine x when estimates are carried back down.
    coarse.width = (fine.width + 1) / 2;
    coarse.height = (fine.height + 1) / 2;
    coarse.rgba.assign(coarse.pixelCount() * 4, 0);
    coarse.hole.assign(coarse.pixelCount(), 0);
    for (int cy = 0; cy < coarse.height; ++cy) {
        for (int cx = 0; cx < coarse.width; ++cx) {
            unsigned sum[4] = {0, 0, 0, 0};
            // Counts 0 to 4 known pixels and is the divisor below; adding half of it first rounds
            // to nearest. Known values 10, 11 and 11 sum to 32, and (32 + 1) / 3 gives 11.
            unsigned known = 0;
            for (int fy = 2 * cy; fy < std::min(2 * cy + 2, fine.height); ++fy) {
                for (int fx = 2 * cx; fx < std::min(2 * cx + 2, fine.width); ++fx) {
                    const std::size_t i = std::size_t(fy) * fine.width + fx;
                    if (fine.hole[i]) continue;
                    for (int c = 0; c < 4; ++c) sum[c] += fine.rgba[i * 4 + c];
                    ++known;
                }
            }
            const std::size_t ci = std::size_t(cy) * coarse.width + cx;
            if (known == 0) {
                coarse.hole[ci] = 1;
            } else {
                // Rounded mean of the known pixels only, so a mark never bleeds into a known value.
                for (int c = 0; c < 4; ++c)
                    coarse.rgba[ci * 4 + c] = std::uint8_t((sum[c] + known / 2) / known);
            }
        }
    }
    return coarse;
}

void indexPatches(Level& level, int radius) {
    const int w = level.width, h = level.height;
    // Summed-area table of the hole mask: a patch is a clean source when its hole count is zero.
    std::vector<std::int32_t> table(std::size_t(w + 1) * (h + 1), 0);
    // Row 0 and column 0 of the table stay zero, so windows touching the top or left edge need no
    // special case.
    for (int y = 0; y < h; ++y) {
        std::int32_t rowSum = 0;
        for (int x = 0; x < w; ++x) {
            rowSum += level.hole[std::size_t(y) * w + x];
            table[std::size_t(y + 1) * (w + 1) + x + 1] = table[std::size_t(y) * (w + 1) + x + 1] + rowSum;
        }
    }
    // Takes the total up to the bottom-right corner, subtracts the parts above and to the left,
    // and adds back the corner subtracted twice.
    auto holesIn = [&](int x0, int y0, int x1, int y1) {  // inclusive bounds, clipped by the caller
        return table[std::size_t(y1 + 1) * (w + 1) + x1 + 1] - table[std::size_t(y0) * (w + 1) + x1 + 1] -
               table[std::size_t(y1 + 1) * (w + 1) + x0] + table[std::size_t(y0) * (w + 1) + x0];
    };
    level.sourceOk.assign(level.pixelCount(), 0);
    level.sources.clear();
    level.holes.clear();
    level.targets.clear();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::int32_t i = y * w + x;
            if (level.hole[i]) level.holes.push_back(i);
            // Sources need a whole patch inside the level: with width 10 and radius 3, x runs from
            // 3 to 6. A side shorter than 2 * radius + 1 yields no sources.
            const bool inside = x >= radius && y >= radius && x < w - radius && y < h - radius;
            const int count = holesIn(std::max(0, x - radius), std::max(0, y - radius),
                                      std::min(w - 1, x + radius), std::min(h - 1, y + radius));
            // Known pixels within radius of a hole are targets too, not just the holes. A clean
            // pixel too near the edge ends up in neither list.
            if (count > 0) {
                level.targets.push_back(i);
            } else if (inside) {
                level.sourceOk[i] = 1;
                level.sources.push_back(i);
            }
        }
    }
}

}  // namespace qiro::inpaint
