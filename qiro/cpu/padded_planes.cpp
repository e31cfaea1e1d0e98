/*
 * Completes the one-sample border of a padded plane; rows must be finished first, because the edge
 * copies take whole rows and so fill the corners too.
 */
#include "cpu/padded_planes.h"

#include <algorithm>
#include <cstring>

namespace qiro::cpu {

void finishPlaneRow(float* plane, const PlaneGeometry& g, int y) {
    float* row = plane + std::size_t(y + 1) * g.stride();
    row[0] = row[1];
    row[g.width + 1] = row[g.width];
    // Fills nothing when width is a multiple of 16.
    std::fill(row + g.width + 2, row + g.stride(), 0.0f);
}

void finishPlaneEdges(float* plane, const PlaneGeometry& g) {
    const std::size_t stride = g.stride();
    std::memcpy(plane, plane + stride, stride * sizeof(float));
    std::memcpy(plane + std::size_t(g.height + 1) * stride, plane + std::size_t(g.height) * stride,
                stride * sizeof(float));
}

}  // namespace qiro::cpu
