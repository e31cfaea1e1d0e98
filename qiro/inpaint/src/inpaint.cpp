// The fill as a whole: working areas, pyramid, and the coarse-to-fine search-and-vote rounds.
#include "qiro/inpaint/inpaint.h"

#include <algorithm>
#include <limits>

#include "diffusion_fill.h"
#include "level.h"
#include "parallel.h"
#include "patch_match.h"
#include "vote.h"
#include "work_areas.h"

namespace qiro::inpaint {
namespace {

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

// Fills the holes of one working area of `picture` into `out`; `progress` gets the fraction done.
void fillArea(const imaging::Image& picture, const WorkArea& work, const InpaintParams& params,
              const SearchSettings& settings, imaging::Image& out,
              const std::function<void(double)>& progress) {
    const int radius = settings.radius;
    std::vector<Level> levels;
    levels.push_back(cropLevel(picture, work.area));
    indexPatches(levels[0], radius);
    if (levels[0].sources.empty()) {
        // No clean patch to copy from (a tiny picture, or marks all over it): a smooth fill is the
        // best that can be made from what is known.
        diffusionFill(levels[0]);
        writeBack(levels[0], work.area, out);
        progress(1.0);
        return;
    }

    // Coarser levels until the holes are about a patch radius deep, as long as each level still
    // has clean patches to copy from.
    const int maxLevels = params.levels > 0 ? params.levels : 16;
    int depth = work.thickness;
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
            levels[l + 1] = Level{};  // the coarser level has served its purpose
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
            progress(totalWork > 0 ? std::min(1.0, doneWork / totalWork) : 1.0);
        }
    }
    writeBack(levels[0], work.area, out);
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
    double lastReported = -1.0;
    auto report = [&](double percent) {
        // Hundreds of small areas would otherwise print thousands of lines; a tenth of a percent is
        // finer than any progress bar shows.
        if (!progress || (percent < 100.0 && percent - lastReported < 0.1)) return;
        lastReported = percent;
        progress(percent);
    };

    const std::vector<WorkArea> areas = planWorkAreas(rgba, params.margin);
    std::size_t holeTotal = 0;
    for (const WorkArea& a : areas) holeTotal += a.holeCount;
    if (holeTotal == 0) {
        report(100.0);
        return rgba;
    }
    if (holeTotal == std::size_t(rgba.width) * std::size_t(rgba.height)) {
        throw InpaintError(
            "every pixel is marked with the key colour (0, 255, 0): nothing is left to fill from");
    }
    for (const WorkArea& a : areas) {
        if (std::uint64_t(a.area.width) * std::uint64_t(a.area.height) > params.maxWorkPixels) {
            throw InpaintError("the marks need a working area of " + std::to_string(a.area.width) + " x " +
                               std::to_string(a.area.height) + " pixels, more than the " +
                               std::to_string(params.maxWorkPixels) + " allowed");
        }
    }

    imaging::Image out = rgba;
    SearchSettings settings;
    settings.radius = params.patchSize / 2;
    settings.seed = params.seed;
    settings.threads = resolveThreads(params.threads);
    // Each area's share of the progress is its share of the marked pixels.
    std::size_t holesDone = 0;
    for (const WorkArea& a : areas) {
        fillArea(rgba, a, params, settings, out, [&](double fraction) {
            report(100.0 * (double(holesDone) + fraction * double(a.holeCount)) / double(holeTotal));
        });
        holesDone += a.holeCount;
    }
    return out;
}

}  // namespace qiro::inpaint
