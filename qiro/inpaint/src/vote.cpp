// Patch voting: a gather over the patches that cover each hole pixel.
#include "vote.h"

#include <algorithm>
#include <cmath>

#include "parallel.h"

namespace qiro::inpaint {
namespace {

// Hole pixels per unit of parallel work.
constexpr std::size_t kVoteChunk = 4096;

// Pixels of the target patch that lie inside the level (the cost is summed over these only).
int insideCount(const Level& level, std::int32_t target, int radius) {
    const int x = target % level.width, y = target / level.width;
    const int cols = std::min(radius, level.width - 1 - x) + std::min(radius, x) + 1;
    const int rows = std::min(radius, level.height - 1 - y) + std::min(radius, y) + 1;
    return cols * rows;
}

}  // namespace

void voteHoles(Level& level, const Field& field, const SearchSettings& settings) {
    const int w = level.width, h = level.height, r = settings.radius;
    if (level.targets.empty()) return;

    // Cost per pixel and channel byte, so patches cut by the border compare fairly.
    std::vector<float> meanCost(level.targets.size());
    for (std::size_t k = 0; k < level.targets.size(); ++k) {
        const std::int32_t t = level.targets[k];
        meanCost[k] = float(field.cost[t]) / float(insideCount(level, t, r) * 4);
    }
    std::vector<float> sorted = meanCost;
    auto quartile = sorted.begin() + std::ptrdiff_t(sorted.size() * 3 / 4);
    std::nth_element(sorted.begin(), quartile, sorted.end());
    // The floor keeps the weights finite when most patches match exactly (flat areas, clean texture).
    const float twoSigma2 = 2.0f * std::max(*quartile, 1.0f);

    std::vector<float> weight(level.pixelCount(), 0.0f);
    for (std::size_t k = 0; k < level.targets.size(); ++k) {
        // Capped so that even the worst patch keeps a tiny positive weight: no pixel is left unvoted.
        weight[level.targets[k]] = std::exp(-std::min(meanCost[k] / twoSigma2, 60.0f));
    }

    const int chunks = int((level.holes.size() + kVoteChunk - 1) / kVoteChunk);
    parallelFor(chunks, settings.threads, [&](int chunk) {
        const std::size_t begin = std::size_t(chunk) * kVoteChunk;
        const std::size_t end = std::min(level.holes.size(), begin + kVoteChunk);
        for (std::size_t k = begin; k < end; ++k) {
            const std::int32_t p = level.holes[k];
            const int px = p % w, py = p / w;
            double sum[4] = {0, 0, 0, 0};
            double total = 0;
            for (int ty = std::max(0, py - r); ty <= std::min(h - 1, py + r); ++ty) {
                for (int tx = std::max(0, px - r); tx <= std::min(w - 1, px + r); ++tx) {
                    const std::int32_t t = ty * w + tx;
                    const std::int32_t s = field.source[t];
                    if (s < 0) continue;
                    // The pixel that the source patch puts where p lies in the target patch. It lies
                    // in a clean source patch, so it is never a hole: reading while writing is safe.
                    const std::size_t q = std::size_t(s / w + (py - ty)) * w + std::size_t(s % w + (px - tx));
                    const double wt = weight[t];
                    for (int c = 0; c < 4; ++c) sum[c] += wt * level.rgba[q * 4 + c];
                    total += wt;
                }
            }
            if (total <= 0) continue;
            for (int c = 0; c < 4; ++c) {
                level.rgba[std::size_t(p) * 4 + c] =
                    std::uint8_t(std::lround(std::clamp(sum[c] / total, 0.0, 255.0)));
            }
        }
    });
}

}  // namespace qiro::inpaint
