// Where the fill works: groups of nearby holes, each with a rectangle of picture around it from
// which its patches are taken. Separate groups are filled one after another, so the work follows
// the amount of marks rather than the picture's size.
#pragma once

#include <cstddef>
#include <vector>

#include "imaging/image.h"
#include "level.h"

namespace qiro::inpaint {

struct WorkArea {
    Rect area;                  // the part of the picture the group works on (holes and sources)
    std::size_t holeCount = 0;  // key-colour pixels inside it
    int thickness = 0;          // largest chessboard distance from one of them to a known pixel
};

// Splits the key-colour pixels into 8-connected holes, grows each hole's bounding box by the source
// margin (`margin`, or 32 + 4 x its thickness when 0) and merges boxes that overlap, until none do.
// Every key pixel lies in exactly one returned area, and no area holds a key pixel of another.
// Areas come in raster order of their top-left corners. Empty when there is no key pixel.
std::vector<WorkArea> planWorkAreas(const imaging::Image& picture, int margin);

}  // namespace qiro::inpaint
