// Separable resampling: a horizontal pass from the source rows into a float buffer, then a
// vertical pass from that buffer into the result.
//
// Alpha: the arithmetic runs on premultiplied values (colour * alpha / 255), so each source
// pixel's colour counts in proportion to its opacity; the result is divided back to straight
// alpha. Resampling straight RGBA directly would let the (meaningless) colour of transparent
// pixels bleed in and give dark fringes around cut-outs. For an opaque picture the two are the
// same, and premultiplying is skipped.
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec_internal.h"
#include "imaging/image.h"
#include "resample_kernels.h"

namespace imaging {
namespace {

using detail::AxisCoefficients;

// Runs fn(begin, end) over [0, count) split into one contiguous range per worker. Small jobs
// stay on the calling thread: starting threads costs more than they would save.
template <typename Fn>
void parallelRows(int count, std::size_t workPerRow, Fn fn) {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t total = std::size_t(count) * workPerRow;
    unsigned workers = total < (1u << 16) ? 1u : std::min<unsigned>(hw, 8u);
    workers = std::min<unsigned>(workers, unsigned(std::max(count, 1)));
    if (workers <= 1) {
        fn(0, count);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    const int step = (count + int(workers) - 1) / int(workers);
    for (unsigned w = 1; w < workers; ++w) {
        const int begin = int(w) * step, end = std::min(count, begin + step);
        if (begin < end) threads.emplace_back(fn, begin, end);
    }
    fn(0, std::min(count, step));
    for (std::thread& t : threads) t.join();
}

// Source row to float RGBA, premultiplied when the picture has any translucency.
void loadRow(const std::uint8_t* src, int width, bool premultiply, float* out) {
    if (!premultiply) {
        for (int i = 0; i < width * 4; ++i) out[i] = float(src[i]);
        return;
    }
    for (int x = 0; x < width; ++x, src += 4, out += 4) {
        const float a = float(src[3]);
        const float f = a * (1.0f / 255.0f);
        out[0] = float(src[0]) * f;
        out[1] = float(src[1]) * f;
        out[2] = float(src[2]) * f;
        out[3] = a;
    }
}

// One output row of the horizontal pass: each output pixel is a weighted sum of `taps`
// consecutive source pixels (4 floats each).
void horizontalRow(const float* in, const AxisCoefficients& c, int outWidth, float* out) {
    const int taps = c.taps;
    const float* w = c.weights.data();
    for (int x = 0; x < outWidth; ++x, w += taps, out += 4) {
        const float* p = in + std::size_t(c.start[std::size_t(x)]) * 4;
#if defined(__SSE2__)
        __m128 acc = _mm_setzero_ps();
        for (int k = 0; k < taps; ++k)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(p + 4 * k)));
        _mm_storeu_ps(out, acc);
#else
        float r = 0, g = 0, b = 0, a = 0;
        for (int k = 0; k < taps; ++k) {
            r += w[k] * p[4 * k];
            g += w[k] * p[4 * k + 1];
            b += w[k] * p[4 * k + 2];
            a += w[k] * p[4 * k + 3];
        }
        out[0] = r, out[1] = g, out[2] = b, out[3] = a;
#endif
    }
}

// acc[i] += weight * row[i] over a whole row of floats.
void accumulate(float* acc, const float* row, float weight, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 w = _mm_set1_ps(weight);
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), _mm_mul_ps(w, _mm_loadu_ps(row + i))));
        _mm_storeu_ps(acc + i + 4,
                      _mm_add_ps(_mm_loadu_ps(acc + i + 4), _mm_mul_ps(w, _mm_loadu_ps(row + i + 4))));
    }
#endif
    for (; i < n; ++i) acc[i] += weight * row[i];
}

std::uint8_t toByte(float v) {
    // Round to nearest and clamp: negative lobes of the kernels overshoot both ways.
    return std::uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f);
}

void storeRow(const float* acc, int width, bool premultiplied, std::uint8_t* out) {
    if (!premultiplied) {
        for (int i = 0; i < width * 4; ++i) out[i] = toByte(acc[i]);
        return;
    }
    for (int x = 0; x < width; ++x, acc += 4, out += 4) {
        const float a = std::clamp(acc[3], 0.0f, 255.0f);
        out[3] = toByte(a);
        if (a <= 0.0f) {
            out[0] = out[1] = out[2] = 0;
            continue;
        }
        // A premultiplied colour cannot exceed its alpha; clamping there first keeps ringing
        // at the edge of a cut-out from turning into bright specks when divided out.
        const float f = 255.0f / a;
        for (int c = 0; c < 3; ++c) out[c] = toByte(std::clamp(acc[c], 0.0f, a) * f);
    }
}

bool isOpaque(const Image& image) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        if (image.pixels[i] != 255) return false;
    return true;
}

}  // namespace

Image resample(const Image& source, int width, int height, Filter filter) {
    if (width < 0 || height < 0) detail::fail("resample", "negative target size");
    if (width == 0 || height == 0) return Image();
    detail::checkConsistent(source, "resample");
    Image result(width, height);

    const AxisCoefficients cx = detail::computeAxisCoefficients(source.width, width, filter);
    const AxisCoefficients cy = detail::computeAxisCoefficients(source.height, height, filter);
    const bool premultiply = !isOpaque(source);

    // Horizontal pass over every source row the vertical pass will read.
    const std::size_t midStride = std::size_t(width) * 4;
    std::vector<float> mid(midStride * std::size_t(source.height));
    parallelRows(source.height, std::size_t(width) * std::size_t(cx.taps), [&](int begin, int end) {
        std::vector<float> row(std::size_t(source.width) * 4);
        for (int y = begin; y < end; ++y) {
            loadRow(source.row(y), source.width, premultiply, row.data());
            horizontalRow(row.data(), cx, width, mid.data() + midStride * std::size_t(y));
        }
    });

    // Vertical pass: each output row is a weighted sum of `taps` rows of the buffer.
    parallelRows(height, std::size_t(width) * std::size_t(cy.taps), [&](int begin, int end) {
        std::vector<float> acc(midStride);
        for (int y = begin; y < end; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* w = cy.weights.data() + std::size_t(y) * std::size_t(cy.taps);
            const int start = cy.start[std::size_t(y)];
            for (int k = 0; k < cy.taps; ++k) {
                if (w[k] == 0.0f) continue;
                accumulate(acc.data(), mid.data() + midStride * std::size_t(start + k), w[k], midStride);
            }
            storeRow(acc.data(), width, premultiply, result.row(y));
        }
    });
    return result;
}

}  // namespace imaging
