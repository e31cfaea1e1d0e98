// A smooth first guess for the holes, used at the coarsest scale and as the whole fill when the
// picture has no clean patch to copy from (tiny pictures, marks everywhere).
#pragma once

#include "level.h"

namespace qiro::inpaint {

// Fills the level's hole pixels from the outside in: each ring of hole pixels takes the rounded mean
// of its already-known 8-neighbours. Needs at least one known pixel; holes with none stay as they are.
void diffusionFill(Level& level);

}  // namespace qiro::inpaint
