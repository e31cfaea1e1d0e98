// The nearest-neighbour field: for every target patch (one that covers a hole pixel) the clean
// source patch that looks most like it, found by propagation and random search.
#pragma once

#include <cstdint>
#include <vector>

#include "level.h"

namespace qiro::inpaint {

struct Field {
    std::vector<std::int32_t> source;  // per pixel: centre index of the matched source patch, -1 if none
    std::vector<std::int32_t> cost;    // per pixel: sum of squared byte differences to that source
};

struct SearchSettings {
    int radius = 3;          // patch radius
    std::uint64_t seed = 1;  // random stream key, mixed with the level and round
    int threads = 1;
};

// Sum of squared differences over the target patch's pixels that lie inside the level, compared
// with the same offsets around the source centre; stops early once it reaches `limit`.
std::int32_t patchCost(const Level& level, std::int32_t target, std::int32_t source, int radius,
                       std::int32_t limit);

// A field that matches every target with a random source patch. The level must have sources.
Field randomField(const Level& level, const SearchSettings& settings, int levelIndex);

// A field for `fine` carried up from the field of the next coarser level: each target keeps the
// coarse match's offset, doubled; where the coarse pixel was no target, or the doubled offset lands
// on no clean patch, a random source is taken.
Field upsampleField(const Level& fine, const Level& coarse, const Field& coarseField,
                    const SearchSettings& settings, int levelIndex);

// Recomputes every target's cost against the level's current pixels.
void refreshCosts(const Level& level, Field& field, const SearchSettings& settings);

// One sweep over the targets, forward (top-left to bottom-right) or backward: each target tries
// its neighbours' matches shifted by one pixel, then random sources at halving distances.
void improveField(const Level& level, Field& field, const SearchSettings& settings, bool forward,
                  std::uint64_t sweepKey);

}  // namespace qiro::inpaint
