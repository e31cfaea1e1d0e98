// The fill as a whole: working area, pyramid, and the coarse-to-fine search-and-vote rounds.
#include "qiro/inpaint/inpaint.h"

#include <algorithm>
#include <limits>

#include "diffusion_fill.h"
#include "level.h"
#include "parallel.h"
#include "patch_match.h"
#include "vote.h"

namespace qiro::inpaint {
namespace {

struct HoleSummary {
    std::size_t count = 0;
    Rect bounds;        // smallest rectangle holding every key-colour pixel
    int thickness = 0;  // largest chessboard distance from a hole pixel to a known pixel
};

int chessboardDepth(const imaging::Image& picture, const Rect& box) {
    // Two-pass distance transform over the bounds grown by one pixel: the grown ring is known
    // wherever it lies inside the picture, and the picture's outside counts as unknown.
    const int x0 = std::max(0, box.x - 1), y0 = std::max(0, box.y - 1);
    const int x1 = std::min(picture.width, box.x + box.width + 1);
    const int y1 = std::min(picture.height, box.y + box.height + 1);
    const int w = x1 - x0, h = y1 - y0;
    constexpr int kFar = std::numeric_limits<int>::max() / 2;
    std::vector<int> d(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            d[std::size_t(y) * w + x] = isKeyColour(picture.at(x0 + x, y0 + y)) ? kFar : 0;
    }
    auto at = [&](int x, int y) {
        return (x < 0 || y < 0 || x >= w || y >= h) ? kFar : d[std::size_t(y) * w + x];
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int& v = d[std::size_t(y) * w + x];
            v = std::min({v, at(x - 1, y) + 1, at(x - 1, y - 1) + 1, at(x, y - 1) + 1, at(x + 1, y - 1) + 1});
        }
    }
    int deepest = 0;
    for (int y = h - 1; y >= 0; --y) {
        for (int x = w - 1; x >= 0; --x) {
            int& v = d[std::size_t(y) * w + x];
            v = std::min({v, at(x + 1, y) + 1, at(x + 1, y + 1) + 1, at(x, y + 1) + 1, at(x - 1, y + 1) + 1});
            deepest = std::max(deepest, v);
        }
    }
    return deepest;
}

HoleSummary summariseHoles(const imaging::Image& picture) {
    HoleSummary s;
    int minX = picture.width, minY = picture.height, maxX = -1, maxY = -1;
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.row(y);
        for (int x = 0; x < picture.width; ++x) {
            if (!isKeyColour(row + std::size_t(x) * 4)) continue;
            ++s.count;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    if (s.count == 0) return s;
    s.bounds = {minX, minY, maxX - minX + 1, maxY - minY + 1};
    s.thickness = chessboardDepth(picture, s.bounds);
    return s;
}

Rect grow(const Rect& r, int margin, int width, int height) {
    const long long x0 = std::max<long long>(0, (long long)r.x - margin);
    const long long y0 = std::max<long long>(0, (long long)r.y - margin);
    const long long x1 = std::min<long long>(width, (long long)r.x + r.width + margin);
    const long long y1 = std::min<long long>(height, (long long)r.y + r.height + margin);
    return {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
}

void writeBack(const Level& finest, const Rect& area, imaging::Image& out) {
    for (std::int32_t i : finest.holes) {
        const int x = i % finest.width, y = i / finest.width;
        std::copy_n(finest.rgba.data() + std::size_t(i) * 4, 4, out.at(area.x + x, area.y + y));
    }
}

// The finer level's holes start as the coarse level's filled pixels, so the first costs at this
// scale compare real estimates rather than the key colour.
void seedFromCoarser(Level& fine, const Level& coarse) {
    for (std::int32_t i : fine.holes) {
        const int cx = (i % fine.width) / 2, cy = (i / fine.width) / 2;
        std::copy_n(coarse.rgba.data() + (std::size_t(cy) * coarse.width + cx) * 4, 4,
                    fine.rgba.data() + std::size_t(i) * 4);
    }
}

}  // namespace

std::size_t countKeyPixels(const imaging::Image& rgba) {
    std::size_t count = 0;
    const std::size_t pixels = rgba.pixels.size() / 4;
    for (std::size_t i = 0; i < pixels; ++i) count += isKeyColour(rgba.pixels.data() + i * 4) ? 1 : 0;
    return count;
}

imaging::Image inpaint(const imaging::Image& rgba, const InpaintParams& params,
                       const std::function<void(double percent)>& progress) {
    validate(params);
    if (rgba.width < 0 || rgba.height < 0 ||
        std::uint64_t(rgba.width) * std::uint64_t(rgba.height) * 4 != rgba.pixels.size()) {
        throw InpaintError("picture buffer of " + std::to_string(rgba.pixels.size()) +
                           " bytes does not match its size " + std::to_string(rgba.width) + " x " +
                           std::to_string(rgba.height));
    }
    auto report = [&](double percent) {
        if (progress) progress(percent);
    };

    imaging::Image out = rgba;
    const HoleSummary holes = summariseHoles(rgba);
    if (holes.count == 0) {
        report(100.0);
        return out;
    }
    if (holes.count == std::size_t(rgba.width) * std::size_t(rgba.height)) {
        throw InpaintError(
            "every pixel is marked with the key colour (0, 255, 0): nothing is left to fill from");
    }

    const int radius = params.patchSize / 2;
    // The sources come from around the holes: far enough to find the texture that belongs there,
    // near enough that the work follows the size of the marks rather than the picture's.
    const int margin =
        params.margin > 0 ? params.margin : 32 + 4 * std::min(holes.thickness, imaging::kMaxSide);
    const Rect area = grow(holes.bounds, margin, rgba.width, rgba.height);
    if (std::uint64_t(area.width) * std::uint64_t(area.height) > kMaxWorkPixels) {
        throw InpaintError("the marked area needs a working area of " + std::to_string(area.width) + " x " +
                           std::to_string(area.height) + " pixels, more than the " +
                           std::to_string(kMaxWorkPixels) + " allowed");
    }

    SearchSettings settings;
    settings.radius = radius;
    settings.seed = params.seed;
    settings.threads = resolveThreads(params.threads);

    std::vector<Level> levels;
    levels.push_back(cropLevel(rgba, area));
    indexPatches(levels[0], radius);
    if (levels[0].sources.empty()) {
        // No clean patch anywhere (a tiny picture, or marks all over it): a smooth fill is the best
        // that can be made from what is known.
        diffusionFill(levels[0]);
        writeBack(levels[0], area, out);
        report(100.0);
        return out;
    }

    // Coarser levels until the holes are about a patch radius deep, as long as each level still
    // has clean patches to copy from.
    const int maxLevels = params.levels > 0 ? params.levels : 16;
    int depth = holes.thickness;
    while (int(levels.size()) < maxLevels) {
        if (params.levels == 0 && depth <= radius) break;
        const Level& last = levels.back();
        if (std::min(last.width, last.height) < 2 * params.patchSize) break;
        Level next = downsample(last);
        indexPatches(next, radius);
        if (next.sources.empty()) break;
        levels.push_back(std::move(next));
        depth = (depth + 1) / 2;
    }

    const int levelCount = int(levels.size());
    double totalWork = 0, doneWork = 0;
    for (int l = 0; l < levelCount; ++l) {
        totalWork += double(levels[l].targets.size()) * (l == 0 ? params.fineIterations : params.iterations);
    }

    Level& coarsest = levels.back();
    diffusionFill(coarsest);
    Field field = randomField(coarsest, settings, levelCount - 1);
    for (int l = levelCount - 1; l >= 0; --l) {
        Level& level = levels[l];
        if (l < levelCount - 1) {
            seedFromCoarser(level, levels[l + 1]);
            field = upsampleField(level, levels[l + 1], field, settings, l);
            voteHoles(level, field, settings);
        }
        const int rounds = l == 0 ? params.fineIterations : params.iterations;
        for (int round = 0; round < rounds; ++round) {
            refreshCosts(level, field, settings);
            for (int pass = 0; pass < params.passes; ++pass) {
                const std::uint64_t sweepKey =
                    (std::uint64_t(l) << 40) | (std::uint64_t(round) << 20) | std::uint64_t(pass);
                improveField(level, field, settings, pass % 2 == 0, sweepKey);
            }
            voteHoles(level, field, settings);
            doneWork += double(level.targets.size());
            report(totalWork > 0 ? std::min(100.0, 100.0 * doneWork / totalWork) : 100.0);
        }
    }
    writeBack(levels[0], area, out);
    return out;
}

}  // namespace qiro::inpaint
