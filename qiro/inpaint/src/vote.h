// Turning the nearest-neighbour field back into pixels.
#pragma once

#include "patch_match.h"

namespace qiro::inpaint {

// Sets every hole pixel of the level to the weighted mean of what the target patches covering it
// copy there from their sources. A patch's weight falls with its cost, exp(-cost / 2s^2), where s^2
// is the 75th percentile of the per-pixel costs: good matches dominate, so edges stay sharp.
void voteHoles(Level& level, const Field& field, const SearchSettings& settings);

}  // namespace qiro::inpaint
