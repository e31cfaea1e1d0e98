/*
 * Converts pictures between plain channel planes and the blocked layout, and runs the element-wise
 * and resampling steps of a network directly on blocked tensors. Loops that treat all lanes alike
 * go over whole blocks, padding included, while loops that move single channels step through
 * memory one block at a time. The padding lanes of an output must end up zero: ops that turn zero
 * into zero get this for free, the others finish with zeroPadding. Output views must already have
 * the right shape, since the loops take their bounds from them.
 */
#include "cpu/blocked_ops.h"

#include <algorithm>
#include <cstring>

#include "cpu/channel_rows.h"

namespace qiro::cpu {

namespace {

// Indices are spread over threads in no fixed order, so fn may write only to places that belong to
// its own index.
template <class Fn>
void forFlat(std::size_t n, Fn fn) {
#pragma omp parallel for schedule(static)
    for (long i = 0; i < long(n); ++i) fn(std::size_t(i));
}

}  // namespace

// Padding lanes exist only in the last block, and only if channels is not a multiple of block.
// With 20 channels in blocks of 16, used is 4 and lanes 4 to 15 of the second block are cleared at
// every pixel.
void zeroPadding(const BlockedView& t) {
    const int used = t.channels % t.block;
    if (used == 0) return;
    float* last = t.data + std::size_t(t.channels / t.block) * t.plane() * t.block;
    const int block = t.block;
    forFlat(t.plane(), [&](std::size_t p) {
        float* lanes = last + p * block;
        for (int l = used; l < block; ++l) lanes[l] = 0.0f;
    });
}

void toBlocked(const Tensor& in, const BlockedView& out) {
    const int b = out.block;
    forChannelRows(in.channels, in.height, [&](int c, int y) {
        const float* src = in.plane(c) + std::size_t(y) * in.width;
        float* dst = out.at(c, y, 0);
        for (int x = 0; x < in.width; ++x) dst[std::size_t(x) * b] = src[x];
    });
    // The loop fills real channels only, and the buffer may still hold what an earlier tensor left
    // in it.
    zeroPadding(out);
}

void fromBlocked(const BlockedView& in, Tensor& out) {
    out = Tensor(in.channels, in.height, in.width);
    const int b = in.block;
    forChannelRows(in.channels, in.height, [&](int c, int y) {
        float* dst = out.plane(c) + std::size_t(y) * in.width;
        const float* src = in.at(c, y, 0);
        for (int x = 0; x < in.width; ++x) dst[x] = src[std::size_t(x) * b];
    });
}

// Index i reads just the element it writes, so in and out may be the same buffer; the same goes
// for mul, clamp and add.
void reluBlocked(const BlockedView& in, const BlockedView& out) {
    forFlat(in.size(), [&](std::size_t i) { out.data[i] = std::max(in.data[i], 0.0f); });
}

void mulBlocked(const BlockedView& in, float value, const BlockedView& out) {
    // Padding lanes stay zero: value is finite (checked by the loader).
    forFlat(in.size(), [&](std::size_t i) { out.data[i] = in.data[i] * value; });
}

void clampBlocked(const BlockedView& in, float minValue, float maxValue, const BlockedView& out) {
    forFlat(in.size(),
            [&](std::size_t i) { out.data[i] = std::min(std::max(in.data[i], minValue), maxValue); });
    // The bounds need not include zero: a minValue of 0.1 would leave 0.1 in the padding lanes.
    zeroPadding(out);
}

void addBlocked(const BlockedView& a, const BlockedView& b, const BlockedView& out) {
    forFlat(a.size(), [&](std::size_t i) { out.data[i] = a.data[i] + b.data[i]; });
}

// The positive parts go to the first c channels of out and the negated negative parts to the next
// c: an input of -3 gives 0 and 3.
void creluBlocked(const BlockedView& in, const BlockedView& out) {
    const int c = in.channels;
    const int b = in.block;
    forChannelRows(c, in.height, [&](int ch, int y) {
        const float* src = in.at(ch, y, 0);
        float* positive = out.at(ch, y, 0);
        float* negative = out.at(c + ch, y, 0);
        for (int x = 0; x < in.width; ++x) {
            const float v = src[std::size_t(x) * b];
            positive[std::size_t(x) * b] = std::max(v, 0.0f);
            negative[std::size_t(x) * b] = std::max(-v, 0.0f);
        }
    });
    zeroPadding(out);
}

void copyChannels(const BlockedView& in, const BlockedView& out, int offset) {
    // In blocks of 16, 20 channels at offset 32 pass if out has 52 channels, since they end it.
    // With 60 they must go lane by lane, or the padding copied along would overwrite channels 52
    // to 59.
    if (offset % in.block == 0 && (in.channels % in.block == 0 || offset + in.channels == out.channels)) {
        // Whole blocks: one contiguous copy (the padding of a last block lands in out's padding).
        float* dst = out.data + std::size_t(offset) * in.plane();
        const std::size_t n = in.size();
        // Pieces of 4096 floats share the copy among threads; 10000 floats make three pieces, the
        // last of 1808.
        forFlat((n + 4095) / 4096, [&](std::size_t k) {
            const std::size_t begin = k * 4096;
            std::memcpy(dst + begin, in.data + begin, std::min<std::size_t>(4096, n - begin) * sizeof(float));
        });
        return;
    }
    const int b = in.block;
    forChannelRows(in.channels, in.height, [&](int c, int y) {
        const float* src = in.at(c, y, 0);
        float* dst = out.at(offset + c, y, 0);
        for (int x = 0; x < in.width; ++x) dst[std::size_t(x) * b] = src[std::size_t(x) * b];
    });
}

void upsampleBlocked(const BlockedView& in, int factor, const BlockedView& out) {
    const int blocks = in.paddedChannels() / in.block;
    const int b = in.block;
    forChannelRows(blocks, out.height, [&](int cb, int y) {
        // Channel cb * b is lane 0 of its block, so this points at a whole block of lanes to copy
        // together.
        const float* src = in.at(cb * b, y / factor, 0);
        float* dst = out.at(cb * b, y, 0);
        for (int x = 0; x < out.width; ++x)
            std::memcpy(dst + std::size_t(x) * b, src + std::size_t(x / factor) * b, b * sizeof(float));
    });
}

void depthToSpaceBlocked(const BlockedView& in, int factor, const BlockedView& out) {
    const int c = out.channels;
    const int b = in.block;
    forChannelRows(c, out.height, [&](int oc, int y) {
        const int i = y % factor;
        float* dst = out.at(oc, y, 0);
        // With factor 2 and 3 output channels, the pixel at y = 1, x = 0 has i = 1, j = 0 and
        // reads input channels 6 to 8.
        for (int j = 0; j < factor; ++j) {
            // Output columns j, j + factor, ... all read input channel (i*S + j)*C + oc.
            const float* src = in.at((i * factor + j) * c + oc, y / factor, 0);
            for (int x = j, sx = 0; x < out.width; x += factor, ++sx)
                dst[std::size_t(x) * b] = src[std::size_t(sx) * b];
        }
    });
    zeroPadding(out);
}

void bilinear2xBlocked(const BlockedView& in, const BlockedView& out) {
    const int blocks = in.paddedChannels() / in.block;
    const int b = in.block;
    forChannelRows(blocks, out.height, [&](int cb, int y) {
        // Source coordinate (Y + 0.5)/2 - 0.5: even rows sit a quarter before row Y/2, odd rows a
        // quarter after it, so the weights are always 0.75 and 0.25 (edges clamp).
        const int near = y / 2;
        // Row 3 takes 0.75 of source row 1 and 0.25 of row 2; row 2 takes 0.75 of row 1 and 0.25
        // of row 0. Row 0 would need row -1 and gets row 0 twice.
        const int far = std::clamp(y % 2 ? near + 1 : near - 1, 0, in.height - 1);
        const float* r0 = in.at(cb * b, near, 0);
        const float* r1 = in.at(cb * b, far, 0);
        float* dst = out.at(cb * b, y, 0);
        for (int x = 0; x < out.width; ++x) {
            const int nx = x / 2;
            const int fx = std::clamp(x % 2 ? nx + 1 : nx - 1, 0, in.width - 1);
            for (int l = 0; l < b; ++l) {
                const float top = 0.75f * r0[nx * b + l] + 0.25f * r0[fx * b + l];
                const float bottom = 0.75f * r1[nx * b + l] + 0.25f * r1[fx * b + l];
                dst[std::size_t(x) * b + l] = 0.75f * top + 0.25f * bottom;
            }
        }
    });
}

void edgePadBlocked(const BlockedView& in, int pad, const BlockedView& out) {
    const int blocks = in.paddedChannels() / in.block;
    const int b = in.block;
    forChannelRows(blocks, out.height, [&](int cb, int y) {
        // With pad 1, output rows 0 and 1 both read source row 0, and the last two both read the
        // last source row.
        const int sy = std::clamp(y - pad, 0, in.height - 1);
        const float* src = in.at(cb * b, sy, 0);
        float* dst = out.at(cb * b, y, 0);
        for (int x = 0; x < out.width; ++x) {
            const int sx = std::clamp(x - pad, 0, in.width - 1);
            std::memcpy(dst + std::size_t(x) * b, src + std::size_t(sx) * b, b * sizeof(float));
        }
    });
}

}  // namespace qiro::cpu
