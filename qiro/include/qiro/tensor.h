// A plain float picture with C channels, channels first (CHW), used at the engine's boundaries and
// by the reference ops.
#pragma once

#include <cstddef>
#include <vector>

namespace qiro {

struct Tensor {
    int channels = 0;
    int height = 0;
    int width = 0;
    std::vector<float> data;

    Tensor() = default;
    Tensor(int c, int h, int w) : channels(c), height(h), width(w), data(std::size_t(c) * h * w, 0.0f) {}

    std::size_t planeSize() const { return std::size_t(height) * std::size_t(width); }
    float* plane(int c) { return data.data() + std::size_t(c) * planeSize(); }
    const float* plane(int c) const { return data.data() + std::size_t(c) * planeSize(); }
    float& at(int c, int y, int x) { return plane(c)[std::size_t(y) * width + x]; }
    float at(int c, int y, int x) const { return plane(c)[std::size_t(y) * width + x]; }
};

}  // namespace qiro
