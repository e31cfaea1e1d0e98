// Separable resampling: a horizontal pass from the source rows into an intermediate buffer,
// then a vertical pass from that buffer into the result.
//
// Arithmetic is fixed-point: samples carry 6 fraction bits (value * 64) in 16-bit integers and
// weights 14 fraction bits, so two taps at a time go through one multiply-add instruction
// (SSE2 pmaddwd) with 32-bit sums that cannot overflow (|sample| <= 255 * 64 * 1.3 after the
// first pass, the sum of |weights| <= 1.3). Results are rounded to nearest once, at the end;
// the error against exact arithmetic stays below 0.1 of a level.
//
// Alpha: the arithmetic runs on premultiplied values (colour * alpha / 255), so each source
// pixel's colour counts in proportion to its opacity; the result is divided back to straight
// alpha. Resampling straight RGBA directly would let the (meaningless) colour of transparent
// pixels bleed in and give dark fringes around cut-outs. For an opaque picture the two are the
// same, and premultiplying is skipped.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codec_internal.h"
#include "imaging/cpu_level.h"
#include "imaging/image.h"
#include "resample_kernels.h"

namespace imaging {
namespace {

using detail::AxisCoefficients;
using detail::kWeightBits;

constexpr int kSampleBits = 6;
constexpr int kFirstShift = kWeightBits;                 // first pass: back to 6 fraction bits
constexpr int kSecondShift = kWeightBits + kSampleBits;  // second pass: back to whole levels

unsigned workerCount(std::size_t work) {
    if (work < (1u << 18)) return 1;  // starting threads would cost more than they save
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// Runs fn(index) for every index in [0, count) on `workers` threads taking indexes in turn. The
// first exception thrown by any of them (out of memory, in practice) is rethrown here once all
// threads have stopped.
template <typename Fn>
void parallelFor(int count, unsigned workers, Fn fn) {
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto worker = [&] {
        try {
            for (int i = next++; i < count; i = next++) fn(i);
        } catch (...) {
            next = count;  // the others stop after their current index
            const std::lock_guard<std::mutex> lock(failureLock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < std::min<unsigned>(workers, unsigned(count)); ++w) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

// Weights of consecutive taps packed in pairs (low half = even tap), the operand layout of
// pmaddwd.
std::vector<std::int32_t> pairWeights(const AxisCoefficients& c) {
    std::vector<std::int32_t> pairs(c.weights.size() / 2);
    for (std::size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = std::int32_t(std::uint16_t(c.weights[2 * i]) |
                                (std::uint32_t(std::uint16_t(c.weights[2 * i + 1])) << 16));
    return pairs;
}

// Source row to 16-bit samples with 6 fraction bits, premultiplied when the picture has any
// translucency (colour * alpha / 255, rounded).
void loadRow(const std::uint8_t* src, int width, bool premultiply, std::int16_t* out) {
    if (!premultiply) {
        int i = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= width * 4; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_slli_epi16(_mm_unpacklo_epi8(v, zero), kSampleBits));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8),
                             _mm_slli_epi16(_mm_unpackhi_epi8(v, zero), kSampleBits));
        }
#endif
        for (; i < width * 4; ++i) out[i] = std::int16_t(src[i] << kSampleBits);
        return;
    }
    int x = 0;
#if defined(__SSE2__)
    // Two pixels per step: colour * alpha (exact in 16 bits), then * 64 / 255 as a high-half
    // multiply by round(64 / 255 * 65536); the truncation costs under 1/64 of a level.
    const __m128i zero = _mm_setzero_si128();
    const __m128i scale = _mm_set1_epi16(16448);
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    for (; x + 2 <= width; x += 2, src += 8, out += 8) {
        const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), zero);
        const __m128i a =
            _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
        const __m128i premultiplied = _mm_mulhi_epu16(_mm_mullo_epi16(c, a), scale);
        const __m128i alpha = _mm_slli_epi16(c, kSampleBits);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out),
            _mm_or_si128(_mm_andnot_si128(alphaLanes, premultiplied), _mm_and_si128(alphaLanes, alpha)));
    }
#endif
    for (; x < width; ++x, src += 4, out += 4) {
        const int a = src[3];
        for (int c = 0; c < 3; ++c) out[c] = std::int16_t((src[c] * a * 16448) >> 16);
        out[3] = std::int16_t(a << kSampleBits);
    }
}

// One row of the horizontal pass: each output pixel sums `taps` consecutive source pixels.
void horizontalRow(const std::int16_t* in, const AxisCoefficients& c, const std::int32_t* pairs, int outWidth,
                   std::int16_t* out) {
    const int half = c.taps / 2;
    for (int x = 0; x < outWidth; ++x, pairs += half, out += 4) {
        const std::int16_t* p = in + std::size_t(c.start[std::size_t(x)]) * 4;
#if defined(__SSE2__)
        __m128i acc = _mm_setzero_si128();
        for (int k = 0; k < half; ++k, p += 8) {
            // Two pixels r0 g0 b0 a0 r1 g1 b1 a1 -> r0 r1 g0 g1 b0 b1 a0 a1, then one multiply-add.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i pairsOfTaps = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(pairsOfTaps, _mm_set1_epi32(pairs[k])));
        }
        acc = _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(1 << (kFirstShift - 1))), kFirstShift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(acc, acc));
#else
        int sum[4] = {0, 0, 0, 0};
        for (int k = 0; k < half; ++k, p += 8) {
            const int w0 = std::int16_t(pairs[k] & 0xFFFF), w1 = std::int16_t(std::uint32_t(pairs[k]) >> 16);
            for (int ch = 0; ch < 4; ++ch) sum[ch] += p[ch] * w0 + p[4 + ch] * w1;
        }
        for (int ch = 0; ch < 4; ++ch)
            out[ch] =
                std::int16_t(std::clamp((sum[ch] + (1 << (kFirstShift - 1))) >> kFirstShift, -32768, 32767));
#endif
    }
}

#if defined(__x86_64__)
// The horizontal pass four taps at a time with AVX2, for processors that have it (chosen at
// run time; the build targets plain x86-64). Integer arithmetic makes it bit-identical to the
// SSE2 loop. Weights come as one 256-bit vector per four taps: the first tap pair repeated in
// the low half, the second in the high half.
__attribute__((target("avx2"))) void horizontalRowAvx2(const std::int16_t* in, const AxisCoefficients& c,
                                                       const std::int32_t* quads, int quadsPerOutput,
                                                       int outWidth, std::int16_t* out) {
    for (int x = 0; x < outWidth; ++x, quads += 8 * quadsPerOutput, out += 4) {
        const std::int16_t* p = in + std::size_t(c.start[std::size_t(x)]) * 4;
        __m256i acc = _mm256_setzero_si256();
        for (int q = 0; q < quadsPerOutput; ++q, p += 16) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i pairsOfTaps = _mm256_unpacklo_epi16(v, _mm256_srli_si256(v, 8));
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quads + 8 * q));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(pairsOfTaps, w));
        }
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (kFirstShift - 1))), kFirstShift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(sum, sum));
    }
}

// The AVX2 weight layout: taps padded to a multiple of four with zero weights.
std::vector<std::int32_t> quadWeights(const std::vector<std::int32_t>& pairs, int taps, int outWidth,
                                      int& quadsPerOutput) {
    const int pairsPerOutput = taps / 2;
    quadsPerOutput = (pairsPerOutput + 1) / 2;
    std::vector<std::int32_t> quads(std::size_t(outWidth) * std::size_t(quadsPerOutput) * 8, 0);
    for (int x = 0; x < outWidth; ++x)
        for (int k = 0; k < pairsPerOutput; ++k) {
            std::int32_t* lane = quads.data() +
                                 (std::size_t(x) * std::size_t(quadsPerOutput) + std::size_t(k / 2)) * 8 +
                                 std::size_t(k % 2) * 4;
            std::fill(lane, lane + 4, pairs[std::size_t(x) * std::size_t(pairsPerOutput) + std::size_t(k)]);
        }
    return quads;
}

std::atomic<bool> g_allowAvx2{true};

bool useAvx2() { return g_allowAvx2.load() && cpuLevel() >= CpuLevel::Avx2; }
#endif

// One row of the vertical pass into 32-bit sums (scale 2^20): `taps` rows of the buffer, two
// at a time, 8 samples per step.
void verticalRow(const std::int16_t* mid, std::size_t stride, int start, const std::int32_t* pairs, int taps,
                 std::size_t samples, std::int32_t* sums) {
    const int half = taps / 2;
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i < samples; i += 8) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        const std::int16_t* r = mid + std::size_t(start) * stride + i;
        for (int k = 0; k < half; ++k, r += 2 * stride) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + stride));
            const __m128i w = _mm_set1_epi32(pairs[k]);
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 4), hi);
    }
#else
    for (; i < samples; ++i) {
        std::int32_t sum = 0;
        const std::int16_t* r = mid + std::size_t(start) * stride + i;
        for (int k = 0; k < half; ++k, r += 2 * stride) {
            const int w0 = std::int16_t(pairs[k] & 0xFFFF), w1 = std::int16_t(std::uint32_t(pairs[k]) >> 16);
            sum += r[0] * w0 + r[stride] * w1;
        }
        sums[i] = sum;
    }
#endif
}

std::uint8_t roundToByte(std::int32_t sum) {
    return std::uint8_t(std::clamp((sum + (1 << (kSecondShift - 1))) >> kSecondShift, 0, 255));
}

void storeRow(const std::int32_t* sums, int width, bool premultiplied, std::uint8_t* out) {
    if (!premultiplied) {
        for (int i = 0; i < width * 4; ++i) out[i] = roundToByte(sums[i]);
        return;
    }
    constexpr float kScale = 1.0f / float(1 << kSecondShift);
    for (int x = 0; x < width; ++x, sums += 4, out += 4) {
        const float a = std::clamp(float(sums[3]) * kScale, 0.0f, 255.0f);
        out[3] = std::uint8_t(a + 0.5f);
        if (a <= 0.0f) {
            out[0] = out[1] = out[2] = 0;
            continue;
        }
        // A premultiplied colour cannot exceed its alpha; clamping there first keeps ringing
        // at the edge of a cut-out from turning into bright specks when divided out.
        const float f = 255.0f / a;
        for (int c = 0; c < 3; ++c)
            out[c] = std::uint8_t(std::clamp(float(sums[c]) * kScale, 0.0f, a) * f + 0.5f);
    }
}

// Output rows per band: enough that a band's horizontal pass covers about 256 source rows (so
// the rows shared with the next band are a small overhead), few enough that every worker gets
// several bands.
int bandHeight(int inHeight, int outHeight, unsigned workers) {
    const double scale = double(inHeight) / double(outHeight);
    int rows = std::clamp(int(256.0 / scale) + 1, 8, 512);
    const int perWorker = (outHeight + int(2 * workers) - 1) / int(2 * workers);
    return std::max(1, std::min(rows, perWorker));
}

}  // namespace

bool isOpaque(const Image& image) {
    const std::uint8_t* p = image.pixels.data();
    const std::size_t n = image.pixels.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four pixels at a time: every alpha byte (each fourth) must compare equal to 255.
    const __m128i ones = _mm_set1_epi8(-1);
    for (; i + 16 <= n; i += 16) {
        const __m128i eq = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), ones);
        if ((_mm_movemask_epi8(eq) & 0x8888) != 0x8888) return false;
    }
#endif
    for (i += 3; i < n; i += 4)
        if (p[i] != 255) return false;
    return true;
}

namespace detail {
void allowAvx2ResamplingForTesting(bool allow) {
#if defined(__x86_64__)
    g_allowAvx2.store(allow);
#else
    (void)allow;
#endif
}
}  // namespace detail

Image resample(const Image& source, int width, int height, Filter filter) {
    if (width < 0 || height < 0) detail::fail("resample", "negative target size");
    if (width == 0 || height == 0) return Image();
    detail::checkConsistent(source, "resample");
    Image result(width, height);

    const AxisCoefficients cx = detail::computeAxisCoefficients(source.width, width, filter);
    const AxisCoefficients cy = detail::computeAxisCoefficients(source.height, height, filter);
    const std::vector<std::int32_t> pairsX = pairWeights(cx), pairsY = pairWeights(cy);
    const bool premultiply = !isOpaque(source);
#if defined(__x86_64__)
    const bool avx2 = useAvx2();
    int quadsPerOutput = 0;
    const std::vector<std::int32_t> quadsX =
        avx2 ? quadWeights(pairsX, cx.taps, width, quadsPerOutput) : std::vector<std::int32_t>();
#endif

    // The output is made in bands of rows. Each band runs the horizontal pass over just the
    // source rows its windows cover, into a buffer that stays in cache, then the vertical pass.
    // Buffer rows are padded to whole SIMD steps (8 samples); windows reaching past the last
    // source row (only when the source is shorter than the window) read zero rows.
    const std::size_t samples = std::size_t(width) * 4;
    const std::size_t stride = (samples + 7) & ~std::size_t(7);
    const unsigned workers =
        workerCount(std::size_t(width) * std::size_t(height) * std::size_t(cx.taps + cy.taps) +
                    std::size_t(source.width) * std::size_t(source.height));
    const int band = bandHeight(source.height, height, workers);
    const int bands = (height + band - 1) / band;

    parallelFor(bands, workers, [&](int b) {
        const int y0 = b * band, y1 = std::min(height, y0 + band);
        const int r0 = cy.start[std::size_t(y0)];
        const int r1 = cy.start[std::size_t(y1 - 1)] + cy.taps;
        // Scratch buffers, one set per thread, grown as needed and reused across bands.
        thread_local std::vector<std::int16_t> row, mid;
        thread_local std::vector<std::int32_t> sums;
        // Windows may reach past the last source pixel: by up to `taps` pixels, plus two more
        // where the AVX2 loop pads the taps to a multiple of four.
        row.resize(std::size_t(std::max(source.width, cx.taps)) * 4 + 16);
        mid.resize(stride * std::size_t(r1 - r0));
        sums.resize(stride);
        std::fill(row.begin() + std::ptrdiff_t(source.width) * 4, row.end(), std::int16_t(0));
        for (int r = r0; r < r1; ++r) {
            std::int16_t* out = mid.data() + stride * std::size_t(r - r0);
            if (r >= source.height) {
                std::fill(out, out + stride, std::int16_t(0));
                continue;
            }
            loadRow(source.row(r), source.width, premultiply, row.data());
#if defined(__x86_64__)
            if (avx2)
                horizontalRowAvx2(row.data(), cx, quadsX.data(), quadsPerOutput, width, out);
            else
#endif
                horizontalRow(row.data(), cx, pairsX.data(), width, out);
            std::fill(out + samples, out + stride, std::int16_t(0));
        }
        for (int y = y0; y < y1; ++y) {
            verticalRow(mid.data(), stride, cy.start[std::size_t(y)] - r0,
                        pairsY.data() + std::size_t(y) * std::size_t(cy.taps / 2), cy.taps, samples,
                        sums.data());
            storeRow(sums.data(), width, premultiply, result.row(y));
        }
    });
    return result;
}

}  // namespace imaging
