// resample() against values computed directly from the kernel definitions, in double precision,
// as one two-dimensional weighted sum per output pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/image.h"
#include "resample_kernels.h"
#include "test_support.h"

namespace imaging {
namespace {

double kernel(Filter f, double t) {
    t = std::fabs(t);
    switch (f) {
        case Filter::Mitchell:
            if (t < 1) return (21 * t * t * t - 36 * t * t + 16) / 18;
            if (t < 2) return (-7 * t * t * t + 36 * t * t - 60 * t + 32) / 18;
            return 0;
        case Filter::Lanczos2: {
            if (t >= 2) return 0;
            if (t == 0) return 1;
            const double pt = std::numbers::pi * t;
            return (std::sin(pt) / pt) * (std::sin(pt / 2) / (pt / 2));
        }
        case Filter::HalfCosine:
            return t < 1 ? (1 + std::cos(std::numbers::pi * t)) / 2 : 0;
    }
    return 0;
}

double radius(Filter f) { return f == Filter::HalfCosine ? 1 : 2; }

// Weights of every source index (edge-clamped) for output position x along one axis.
std::vector<double> axisWeights(int in, int out, int x, Filter f) {
    const double scale = double(in) / out, stretch = std::max(1.0, scale);
    const double centre = (x + 0.5) * scale - 0.5;
    std::vector<double> w(std::size_t(in), 0.0);
    double sum = 0;
    for (int j = int(std::floor(centre - 3 * stretch)); j <= int(std::ceil(centre + 3 * stretch)); ++j) {
        const double k = std::fabs(j - centre) / stretch < radius(f) ? kernel(f, (j - centre) / stretch) : 0;
        w[std::size_t(std::clamp(j, 0, in - 1))] += k;
        sum += k;
    }
    for (double& v : w) v /= sum;
    return w;
}

// The exact (unrounded) value of channel c at output (x, y) for an opaque source.
double referenceValue(const Image& src, int outW, int outH, int x, int y, int c, Filter f) {
    const auto wx = axisWeights(src.width, outW, x, f);
    const auto wy = axisWeights(src.height, outH, y, f);
    double v = 0;
    for (int j = 0; j < src.height; ++j)
        for (int i = 0; i < src.width; ++i) v += wx[std::size_t(i)] * wy[std::size_t(j)] * src.at(i, j)[c];
    return v;
}

struct ResampleCase {
    int inW, inH, outW, outH;
    Filter filter;
};

void PrintTo(const ResampleCase& c, std::ostream* os) {
    const char* names[] = {"Mitchell", "Lanczos2", "HalfCosine"};
    *os << c.inW << "x" << c.inH << "->" << c.outW << "x" << c.outH << " " << names[int(c.filter)];
}

class ResampleReferenceTest : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(ResampleReferenceTest, OpaquePictureMatchesTheDirectSum) {
    const ResampleCase& c = GetParam();
    const Image src = test::randomImage(c.inW, c.inH, unsigned(c.inW * 131 + c.outH), true);
    const Image out = resample(src, c.outW, c.outH, c.filter);
    ASSERT_EQ(out.width, c.outW);
    ASSERT_EQ(out.height, c.outH);
    for (int y = 0; y < c.outH; ++y) {
        for (int x = 0; x < c.outW; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                const double exact =
                    std::clamp(referenceValue(src, c.outW, c.outH, x, y, ch, c.filter), 0.0, 255.0);
                // Rounded to nearest; the fixed-point arithmetic may only pick the other
                // neighbour when the exact value lies within 0.1 of a half.
                ASSERT_LE(std::fabs(out.at(x, y)[ch] - exact), 0.6)
                    << "channel " << ch << " at " << x << "," << y << " exact " << exact;
            }
            ASSERT_EQ(out.at(x, y)[3], 255);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ResampleReferenceTest,
    ::testing::Values(ResampleCase{16, 12, 4, 3, Filter::Mitchell},    // shrink by 4
                      ResampleCase{17, 13, 5, 6, Filter::Mitchell},    // uneven shrink
                      ResampleCase{6, 5, 24, 20, Filter::Lanczos2},    // enlarge by 4
                      ResampleCase{7, 4, 10, 9, Filter::Lanczos2},     // uneven enlarge
                      ResampleCase{20, 3, 7, 11, Filter::Lanczos2},    // shrink one way, enlarge the other
                      ResampleCase{9, 9, 4, 4, Filter::HalfCosine},    // shrink
                      ResampleCase{5, 4, 13, 9, Filter::HalfCosine},   // enlarge
                      ResampleCase{8, 8, 8, 8, Filter::Mitchell},      // same size still filters
                      ResampleCase{1, 1, 3, 2, Filter::Mitchell},      // a single pixel spreads
                      ResampleCase{2, 3, 1, 1, Filter::Lanczos2},      // down to one pixel
                      ResampleCase{64, 48, 16, 12, Filter::Mitchell},  // large enough for threads
                      ResampleCase{40, 30, 160, 120, Filter::Lanczos2}));

TEST(Resample, HandComputedMitchellEnlargement) {
    // [0, 255] doubled: centres at -0.25, 0.25, 0.75, 1.25. The second output is
    // 255 * (M(0.75) + M(1.75)) = 255 * (4.609375 - 0.265625) / 18 = 61.5 -> 62, the first
    // 255 * M(1.25) < 0 -> clamped to 0; the other two mirror them.
    Image src(2, 1);
    for (int c = 0; c < 3; ++c) src.at(1, 0)[c] = 255;
    src.at(0, 0)[3] = src.at(1, 0)[3] = 255;
    const Image out = resample(src, 4, 1, Filter::Mitchell);
    ASSERT_EQ(out.width, 4);
    EXPECT_EQ(out.at(0, 0)[0], 0);
    EXPECT_EQ(out.at(1, 0)[0], 62);
    EXPECT_EQ(out.at(2, 0)[0], 193);
    EXPECT_EQ(out.at(3, 0)[0], 255);
}

TEST(Resample, TranslucentPictureIsFilteredPremultiplied) {
    // Colour counts by its alpha: the result equals the premultiplied direct sum divided by
    // the resampled alpha, within one level (the division rounds twice).
    const Image src = test::randomImage(12, 10, 77, false);
    const int outW = 5, outH = 7;
    const Image out = resample(src, outW, outH, Filter::Lanczos2);
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            const auto wx = axisWeights(src.width, outW, x, Filter::Lanczos2);
            const auto wy = axisWeights(src.height, outH, y, Filter::Lanczos2);
            double sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < src.height; ++j)
                for (int i = 0; i < src.width; ++i) {
                    const std::uint8_t* p = src.at(i, j);
                    const double w = wx[std::size_t(i)] * wy[std::size_t(j)];
                    for (int c = 0; c < 3; ++c) sum[c] += w * p[c] * p[3] / 255.0;
                    sum[3] += w * p[3];
                }
            const double a = std::clamp(sum[3], 0.0, 255.0);
            EXPECT_NEAR(out.at(x, y)[3], a, 0.5 + 1e-3) << x << "," << y;
            if (a < 8) continue;  // colour under nearly no alpha is not well defined
            for (int c = 0; c < 3; ++c) {
                const double colour = std::clamp(sum[c], 0.0, a) * 255.0 / a;
                EXPECT_NEAR(out.at(x, y)[c], colour, 1.0) << "channel " << c << " at " << x << "," << y;
            }
        }
    }
}

TEST(Resample, TransparentPixelsLendNoColour) {
    // Left half opaque red, right half fully transparent green: no green may appear anywhere.
    Image src(8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            std::uint8_t* p = src.at(x, y);
            if (x < 4)
                p[0] = 255, p[3] = 255;
            else
                p[1] = 255, p[3] = 0;
        }
    for (Filter f : {Filter::Mitchell, Filter::Lanczos2, Filter::HalfCosine}) {
        const Image out = resample(src, 13, 6, f);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                if (out.at(x, y)[3] == 0) continue;
                EXPECT_EQ(out.at(x, y)[0], 255) << x << "," << y;
                EXPECT_EQ(out.at(x, y)[1], 0) << x << "," << y;
            }
        EXPECT_EQ(out.at(0, 0)[3], 255);
        EXPECT_EQ(out.at(12, 5)[3], 0);
    }
}

TEST(Resample, ConstantPictureStaysConstant) {
    Image src(9, 7);
    for (std::size_t i = 0; i < src.pixels.size(); i += 4)
        src.pixels[i] = 10, src.pixels[i + 1] = 200, src.pixels[i + 2] = 77, src.pixels[i + 3] = 255;
    for (Filter f : {Filter::Mitchell, Filter::Lanczos2, Filter::HalfCosine})
        for (auto [w, h] : {std::pair{3, 2}, std::pair{31, 29}, std::pair{9, 1}}) {
            const Image out = resample(src, w, h, f);
            for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
                ASSERT_EQ(out.pixels[i], 10);
                ASSERT_EQ(out.pixels[i + 1], 200);
                ASSERT_EQ(out.pixels[i + 2], 77);
                ASSERT_EQ(out.pixels[i + 3], 255);
            }
        }
}

TEST(Resample, SizesAtTheEdges) {
    const Image src = test::randomImage(4, 4, 5, true);
    EXPECT_TRUE(resample(src, 0, 5, Filter::Mitchell).empty());
    EXPECT_TRUE(resample(src, 5, 0, Filter::Mitchell).empty());
    EXPECT_THROW(resample(src, -1, 5, Filter::Mitchell), ImageError);
    EXPECT_THROW(resample(Image(), 3, 3, Filter::Mitchell), ImageError);
    EXPECT_THROW(resample(src, 100000, 100000, Filter::Mitchell), ImageError);
}

}  // namespace
}  // namespace imaging

namespace imaging {
namespace {

TEST(Resample, WideAndNarrowSimdLoopsAgreeExactly) {
    for (const ResampleCase& c :
         {ResampleCase{57, 33, 13, 9, Filter::Mitchell}, ResampleCase{30, 20, 71, 45, Filter::Lanczos2},
          ResampleCase{3, 2, 11, 7, Filter::HalfCosine}, ResampleCase{200, 150, 47, 31, Filter::Lanczos2}}) {
        for (bool opaque : {true, false}) {
            const Image src = test::randomImage(c.inW, c.inH, unsigned(c.inW + c.outW), opaque);
            detail::allowAvx2ResamplingForTesting(false);
            const Image narrow = resample(src, c.outW, c.outH, c.filter);
            detail::allowAvx2ResamplingForTesting(true);
            const Image wide = resample(src, c.outW, c.outH, c.filter);
            EXPECT_EQ(narrow.pixels, wide.pixels) << c.inW << "x" << c.inH << " opaque " << opaque;
        }
    }
}

}  // namespace
}  // namespace imaging

namespace imaging {
namespace {

// Pictures large enough to be split into bands over several threads, checked against the exact
// separable sum (two passes in double precision over the non-zero weights).
TEST(Resample, BandedAndThreadedWorkMatchesTheExactSum) {
    for (const ResampleCase& c : {ResampleCase{1200, 900, 290, 210, Filter::Mitchell},
                                  ResampleCase{300, 200, 700, 500, Filter::Lanczos2}}) {
        const Image src = test::randomImage(c.inW, c.inH, 99, true);
        const Image out = resample(src, c.outW, c.outH, c.filter);
        ASSERT_EQ(out.width, c.outW);
        ASSERT_EQ(out.height, c.outH);
        struct Tap {
            int index;
            double weight;
        };
        auto taps = [&](int in, int outSize) {
            std::vector<std::vector<Tap>> all(static_cast<std::size_t>(outSize));
            for (int x = 0; x < outSize; ++x) {
                const auto w = axisWeights(in, outSize, x, c.filter);
                for (int i = 0; i < in; ++i)
                    if (w[std::size_t(i)] != 0) all[std::size_t(x)].push_back({i, w[std::size_t(i)]});
            }
            return all;
        };
        const auto tx = taps(c.inW, c.outW), ty = taps(c.inH, c.outH);
        std::vector<double> mid(std::size_t(c.outW) * std::size_t(c.inH) * 3);
        for (int y = 0; y < c.inH; ++y)
            for (int x = 0; x < c.outW; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    double v = 0;
                    for (const Tap& t : tx[std::size_t(x)]) v += t.weight * src.at(t.index, y)[ch];
                    mid[(std::size_t(y) * std::size_t(c.outW) + std::size_t(x)) * 3 + std::size_t(ch)] = v;
                }
        double worst = 0;
        for (int y = 0; y < c.outH; ++y)
            for (int x = 0; x < c.outW; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    double v = 0;
                    for (const Tap& t : ty[std::size_t(y)])
                        v +=
                            t.weight * mid[(std::size_t(t.index) * std::size_t(c.outW) + std::size_t(x)) * 3 +
                                           std::size_t(ch)];
                    worst = std::max(worst, std::fabs(out.at(x, y)[ch] - std::clamp(v, 0.0, 255.0)));
                }
        EXPECT_LE(worst, 0.6) << c.inW << "x" << c.inH << " -> " << c.outW << "x" << c.outH;
    }
}

// The one opacity test of the tree (the BMP writer, the resampler, the engine and the window's
// workflows ask it): one pixel below 255 anywhere, including the tail after the vector loop's
// blocks of four pixels, makes a picture not opaque.
TEST(IsOpaqueTest, OneTranslucentPixelAnywhereCounts) {
    EXPECT_TRUE(isOpaque(Image()));
    for (const int width : {1, 3, 4, 5, 8, 9, 17}) {
        Image picture(width, 2);
        for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = i % 4 == 3 ? 255 : 0;
        EXPECT_TRUE(isOpaque(picture)) << width;
        for (int pixel = 0; pixel < width * 2; ++pixel) {
            for (const std::uint8_t alpha : {std::uint8_t(0), std::uint8_t(254)}) {
                Image probe = picture;
                probe.pixels[std::size_t(pixel) * 4 + 3] = alpha;
                EXPECT_FALSE(isOpaque(probe)) << width << " wide, pixel " << pixel << " alpha " << int(alpha);
            }
        }
        // Colour values of 255 or 0 elsewhere never count.
        for (std::size_t i = 0; i < picture.pixels.size(); ++i)
            if (i % 4 != 3) picture.pixels[i] = 254;
        EXPECT_TRUE(isOpaque(picture)) << width;
    }
}

}  // namespace
}  // namespace imaging
