// The layout every tensor has inside the CPU executor: oneDNN's nChw<B>c for one picture, i.e.
// channels in blocks of B (8 or 16, the vector width), each block stored as H x W x B floats.
// Channels are padded up to a multiple of B and the padding lanes must always hold zeros: oneDNN
// reads them. For a single picture the channels [k*B, k*B + n*B) of a tensor form a dense tensor of
// their own, which is how concat inputs are written straight into the concat's buffer.
#pragma once

#include <cstddef>

namespace qiro::cpu {

struct BlockedView {
    float* data = nullptr;
    int channels = 0;
    int height = 0;
    int width = 0;
    int block = 16;

    int paddedChannels() const { return (channels + block - 1) / block * block; }
    std::size_t plane() const { return std::size_t(height) * std::size_t(width); }
    std::size_t size() const { return std::size_t(paddedChannels()) * plane(); }
    float* at(int c, int y, int x) const {
        return data + ((std::size_t(c / block) * height + y) * width + x) * block + c % block;
    }
};

inline std::size_t blockedSize(int channels, int height, int width, int block) {
    return std::size_t((channels + block - 1) / block * block) * std::size_t(height) * std::size_t(width);
}

}  // namespace qiro::cpu
