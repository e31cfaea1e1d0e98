// The layout of the small-channel executor: every channel is a plane of its own, with a border of
// one sample around the picture that repeats the nearest edge sample, so that a 3x3 conv with
// edge padding reads its neighbours without a test. Rows are `stride` floats long: the border, the
// width rounded up to 16, the other border. The samples past the right border (the rounding) hold
// finite values of no meaning; kernels may compute from them but never into the picture.
#pragma once

#include <cstddef>

namespace qiro::cpu {

// How a tensor's channel reads a stored plane: the CReLU of the Anime4K networks is no tensor of
// its own, only the two halves of the plane it splits.
enum class ChannelSign { Raw, Positive, Negative };  // v, max(v, 0), max(-v, 0)

inline float applySign(float v, ChannelSign sign) {
    switch (sign) {
        case ChannelSign::Positive:
            return v > 0.0f ? v : 0.0f;
        case ChannelSign::Negative:
            return v < 0.0f ? -v : 0.0f;
        default:
            return v;
    }
}

// A channel as a reader sees it: a stored plane and how to read it.
struct PlaneSource {
    const float* plane = nullptr;
    ChannelSign sign = ChannelSign::Raw;
};

struct PlaneGeometry {
    int width = 0;
    int height = 0;

    std::size_t stride() const { return std::size_t((width + 15) / 16 * 16 + 2); }
    std::size_t planeSize() const { return stride() * std::size_t(height + 2); }
    // Sample (x, y) of the picture inside a padded plane; -1 and width/height reach the border.
    std::size_t index(int x, int y) const { return std::size_t(y + 1) * stride() + std::size_t(x + 1); }
};

// Sets the border of one picture row (row y, 0-based) from its edge samples and zeroes the rounding.
void finishPlaneRow(float* plane, const PlaneGeometry& g, int y);
// Sets the top and bottom border rows from the first and last picture rows (after every row is done).
void finishPlaneEdges(float* plane, const PlaneGeometry& g);

}  // namespace qiro::cpu
