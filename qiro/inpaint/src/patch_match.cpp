// Randomised correspondence search between target and source patches.
#include "patch_match.h"

#include <algorithm>
#include <limits>

#include "parallel.h"
#include "random.h"

namespace qiro::inpaint {
namespace {

// Rows per band. Bands are the unit of parallel work; propagation across a band's top or bottom
// edge reads the neighbour band's matches as they were before the sweep, so the result does not
// depend on which band finishes first.
constexpr int kBandRows = 32;

// Both ranges are half-open: the rows the band covers, and the stretch of level.targets that falls
// in those rows.
struct Band {
    int firstRow = 0;
    int endRow = 0;
    std::size_t firstTarget = 0;
    std::size_t endTarget = 0;
};

// Depends on targets being in raster order, which makes each band one contiguous stretch that
// binary search can find.
std::vector<Band> makeBands(const Level& level) {
    std::vector<Band> bands;
    const auto& targets = level.targets;
    for (int row = 0; row < level.height; row += kBandRows) {
        Band band;
        band.firstRow = row;
        band.endRow = std::min(level.height, row + kBandRows);
        // row * width is the index of the row's first pixel. At width 100 the band starting at row
        // 32 begins with the first target at or after 3200.
        band.firstTarget =
            std::lower_bound(targets.begin(), targets.end(), row * level.width) - targets.begin();
        band.endTarget =
            std::lower_bound(targets.begin(), targets.end(), band.endRow * level.width) - targets.begin();
        // Bands without targets are dropped, so a band's position in the list does not give its
        // rows, and the previous entry need not be the adjacent band.
        if (band.endTarget > band.firstTarget) bands.push_back(band);
    }
    return bands;
}

// The level must have at least one source, or the modulo divides by zero.
std::int32_t randomSource(const Level& level, Random& random) {
    return level.sources[random.next() % level.sources.size()];
}

}  // namespace

// A result below limit is the exact cost; anything else is a partial sum that only shows the
// candidate is no better. The source must have a whole patch inside the level, because its
// coordinates are not clipped.
std::int32_t patchCost(const Level& level, std::int32_t target, std::int32_t source, int radius,
                       std::int32_t limit) {
    const int w = level.width, h = level.height;
    const int tx = target % w, ty = target / w;
    const int sx = source % w, sy = source / w;
    // Offsets are clipped by the target's position alone. At tx = 1 with radius 3 they run from -1
    // to 3, so 5 columns are compared. Costs are therefore comparable between sources of one
    // target, not between targets near and far from an edge.
    const int x0 = std::max(-radius, -tx), x1 = std::min(radius, w - 1 - tx);
    const int y0 = std::max(-radius, -ty), y1 = std::min(radius, h - 1 - ty);
    const int bytes = (x1 - x0 + 1) * 4;
    const std::uint8_t* data = level.rgba.data();
    // Cannot overflow at the largest permitted patch: 15 * 15 * 4 bytes times 255 squared is
    // 58,522,500.
    std::int32_t sum = 0;
    for (int dy = y0; dy <= y1; ++dy) {
        const std::uint8_t* a = data + (std::size_t(ty + dy) * w + tx + x0) * 4;
        const std::uint8_t* b = data + (std::size_t(sy + dy) * w + sx + x0) * 4;
        std::int32_t rowSum = 0;
        for (int k = 0; k < bytes; ++k) {
            const std::int32_t d = std::int32_t(a[k]) - std::int32_t(b[k]);
            rowSum += d * d;
        }
        sum += rowSum;
        if (sum >= limit) return sum;
    }
    return sum;
}

Field randomField(const Level& level, const SearchSettings& settings, int levelIndex) {
    Field field;
    field.source.assign(level.pixelCount(), -1);
    field.cost.assign(level.pixelCount(), 0);
    // Each target gets its own generator, keyed by level and index, so its draw does not depend on
    // how many targets came before it. Pixels that are not targets keep -1.
    for (std::int32_t t : level.targets) {
        Random random(settings.seed, 1, std::uint64_t(levelIndex), std::uint64_t(t));
        field.source[t] = randomSource(level, random);
    }
    refreshCosts(level, field, settings);
    return field;
}

// Hole pixels of the fine level must already hold the coarse estimates, because the costs computed
// at the end read them.
Field upsampleField(const Level& fine, const Level& coarse, const Field& coarseField,
                    const SearchSettings& settings, int levelIndex) {
    Field field;
    field.source.assign(fine.pixelCount(), -1);
    field.cost.assign(fine.pixelCount(), 0);
    const int r = settings.radius;
    for (std::int32_t t : fine.targets) {
        const int x = t % fine.width, y = t / fine.width;
        const int cx = std::min(x / 2, coarse.width - 1), cy = std::min(y / 2, coarse.height - 1);
        const std::int32_t cs = coarseField.source[std::size_t(cy) * coarse.width + cx];
        std::int32_t chosen = -1;
        // A coarse pixel is known as soon as one of its fine pixels is, so a thin mark can vanish
        // at the coarse level and leave no match here.
        if (cs >= 0) {
            // Same relative offset at twice the resolution; the parity keeps neighbouring fine
            // targets on neighbouring fine sources.
            const int sx = std::clamp(2 * (cs % coarse.width) + (x & 1), r, fine.width - 1 - r);
            // With a coarse source row of 10, fine targets in rows 6 and 7 both read coarse row 3
            // and get source rows 20 and 21. The clamp keeps the whole patch inside the level.
            const int sy = std::clamp(2 * (cs / coarse.width) + (y & 1), r, fine.height - 1 - r);
            const std::int32_t s = sy * fine.width + sx;
            // A patch that is clean at the coarse level can still cover fine hole pixels that were
            // averaged away, so it is checked again.
            if (fine.sourceOk[s]) chosen = s;
        }
        if (chosen < 0) {
            Random random(settings.seed, 2, std::uint64_t(levelIndex), std::uint64_t(t));
            chosen = randomSource(fine, random);
        }
        field.source[t] = chosen;
    }
    refreshCosts(fine, field, settings);
    return field;
}

void refreshCosts(const Level& level, Field& field, const SearchSettings& settings) {
    const auto bands = makeBands(level);
    // Bands share no targets, so each cost entry is written by one thread only. The limit is the
    // largest int, which makes every cost exact rather than cut short.
    parallelFor(int(bands.size()), settings.threads, [&](int b) {
        for (std::size_t k = bands[b].firstTarget; k < bands[b].endTarget; ++k) {
            const std::int32_t t = level.targets[k];
            field.cost[t] = patchCost(level, t, field.source[t], settings.radius,
                                      std::numeric_limits<std::int32_t>::max());
        }
    });
}

// Stored costs must match the current pixels on entry, so refreshCosts comes first after any vote.
// The sweep changes no pixels, so costs stay valid from one pass to the next.
void improveField(const Level& level, Field& field, const SearchSettings& settings, bool forward,
                  std::uint64_t sweepKey) {
    const int w = level.width, h = level.height, r = settings.radius;
    const auto bands = makeBands(level);
    // The row just outside each band on the side propagation reads from, as it was before the sweep.
    std::vector<std::int32_t> frozen(bands.size() * std::size_t(w), -1);
    // Copied before any band starts. A forward sweep needs the row above the band and a backward
    // one the row below; at the level's border the entries stay -1 and are skipped.
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const int row = forward ? bands[b].firstRow - 1 : bands[b].endRow;
        if (row >= 0 && row < h) {
            std::copy_n(field.source.begin() + std::size_t(row) * w, w, frozen.begin() + b * w);
        }
    }
    const int step = forward ? 1 : -1;
    const int searchStart = std::max(w, h);

    parallelFor(int(bands.size()), settings.threads, [&](int b) {
        const Band& band = bands[b];
        const std::int32_t* frozenRow = frozen.data() + std::size_t(b) * w;
        const std::size_t n = band.endTarget - band.firstTarget;
        for (std::size_t k = 0; k < n; ++k) {
            // Backward sweeps walk the list from its end, so the right and lower neighbours inside
            // the band have already been improved when they are read.
            const std::int32_t t = level.targets[forward ? band.firstTarget + k : band.endTarget - 1 - k];
            const int x = t % w, y = t / w;
            std::int32_t best = field.source[t];
            std::int32_t bestCost = field.cost[t];
            auto tryCandidate = [&](int sx, int sy) {
                // Bounds come before the index is formed, since a column past the edge would
                // otherwise name a pixel in the next row.
                if (sx < r || sy < r || sx >= w - r || sy >= h - r) return;
                const std::int32_t s = sy * w + sx;
                if (s == best || !level.sourceOk[s]) return;
                const std::int32_t c = patchCost(level, t, s, r, bestCost);
                // Strictly less, so a tie keeps the present match and a target's cost never rises
                // during a sweep.
                if (c < bestCost) {
                    best = s;
                    bestCost = c;
                }
            };
            // Propagation: the neighbour already visited in this sweep, its match moved by one.
            const int nx = x - step;
            if (nx >= 0 && nx < w) {
                const std::int32_t s = field.source[std::size_t(y) * w + nx];
                // If the left neighbour matched column 40, a forward sweep tries column 41 here,
                // continuing the same copied region. Backward, the right neighbour's match is
                // moved to 39.
                if (s >= 0) tryCandidate(s % w + step, s / w);
            }
            const int ny = y - step;
            if (ny >= 0 && ny < h) {
                const bool inBand = ny >= band.firstRow && ny < band.endRow;
                const std::int32_t s = inBand ? field.source[std::size_t(ny) * w + x] : frozenRow[x];
                if (s >= 0) tryCandidate(s % w, s / w + step);
            }
            // Random search around the best match, halving the window each time.
            Random random(settings.seed, sweepKey, 3, std::uint64_t(t));
            // The centre is read again for each window, so the search follows an improvement at
            // once. A start of 100 gives windows of 100, 50, 25, 12, 6, 3 and 1.
            for (int radius = searchStart; radius >= 1; radius /= 2) {
                const int bx = best % w, by = best / w;
                tryCandidate(std::clamp(bx + random.between(-radius, radius), r, w - 1 - r),
                             std::clamp(by + random.between(-radius, radius), r, h - 1 - r));
            }
            // Stored before the next target is handled, because that target may propagate from
            // this one.
            field.source[t] = best;
            field.cost[t] = bestCost;
        }
    });
}

}  // namespace qiro::inpaint
