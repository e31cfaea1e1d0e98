/*
 * Checks drawBlend, which mixes a source picture into a target in place, at an offset and with an
 * opacity. Flat pictures go through a table of colour and opacity cases, where each pixel must
 * give the same result. Two further tests cover offsets that reach past the target's edges and a
 * source whose alpha differs from pixel to pixel.
 */
#include <gtest/gtest.h>

#include <array>

#include "imaging/image.h"

namespace imaging {
namespace {

using Rgba = std::array<int, 4>;

// Pixels are four interleaved bytes, so i % 4 picks the channel: byte 6 is the blue of the second
// pixel. The cast keeps only the low eight bits, so values must lie in 0..255.
Image filled(int w, int h, Rgba v) {
    Image image(w, h);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = std::uint8_t(v[i % 4]);
    return image;
}

struct BlendCase {
    const char* what;
    Rgba target, source;
    int opacity;
    Rgba expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BlendCase; failures then show the case's text.
void PrintTo(const BlendCase& c, std::ostream* os) { *os << c.what; }

class BlendTest : public ::testing::TestWithParam<BlendCase> {};

TEST_P(BlendTest, MixesStoredValues) {
    const BlendCase& c = GetParam();
    Image target = filled(2, 2, c.target);
    drawBlend(target, filled(2, 2, c.source), 0, 0, c.opacity);
    // 2 x 2 pixels of 4 channels make 16 bytes.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(target.pixels[std::size_t(i)], c.expected[std::size_t(i % 4)]) << i;
}

// a = srcA * opacity / 255 / 255; colour = dst * (1 - a) + src * a; alpha = 255 a + dstA (1 - a).
INSTANTIATE_TEST_SUITE_P(
    Cases, BlendTest,
    ::testing::Values(
        // 100 * 128/255 + 200 * 127/255 = 149.8
        BlendCase{"opaque at 127", {100, 100, 100, 255}, {200, 0, 255, 255}, 127, {150, 50, 177, 255}},
        BlendCase{"full opacity replaces", {1, 2, 3, 255}, {9, 8, 7, 255}, 255, {9, 8, 7, 255}},
        BlendCase{"zero opacity keeps", {1, 2, 3, 255}, {9, 8, 7, 255}, 0, {1, 2, 3, 255}},
        BlendCase{"transparent source keeps", {1, 2, 3, 40}, {9, 8, 7, 0}, 255, {1, 2, 3, 40}},
        // Onto transparent black: colour 200 * 127/255 = 99.6, alpha 127.
        BlendCase{"onto transparent", {0, 0, 0, 0}, {200, 200, 200, 255}, 127, {100, 100, 100, 127}},
        // a = 128/255: alpha 128 + 128 * 127/255 = 191.75; colour 0 + 255 * 128/255 = 128.
        BlendCase{"half over half", {0, 0, 0, 128}, {255, 255, 255, 128}, 255, {128, 128, 128, 192}},
        // Opacity outside 0..255 is clamped.
        BlendCase{"opacity above range", {1, 2, 3, 255}, {9, 8, 7, 255}, 999, {9, 8, 7, 255}},
        BlendCase{"opacity below range", {1, 2, 3, 255}, {9, 8, 7, 255}, -5, {1, 2, 3, 255}}));

TEST(DrawBlend, ClipsToTheTarget) {
    Image target = filled(4, 3, {0, 0, 0, 255});
    // 3x3 white source at (-1, 1): covers target columns 0..1, rows 1..2.
    drawBlend(target, filled(3, 3, {255, 255, 255, 255}), -1, 1, 255);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(target.at(x, y)[0], (x <= 1 && y >= 1) ? 255 : 0) << x << "," << y;
    // The copy holds the result of the first blend, so any byte touched by the three blends below
    // shows up.
    const Image before = target;
    drawBlend(target, filled(3, 3, {9, 9, 9, 255}), 4, 0, 255);
    // Covers columns and rows -3..-1, ending just before the target.
    drawBlend(target, filled(3, 3, {9, 9, 9, 255}), -3, -3, 255);
    drawBlend(target, filled(3, 3, {9, 9, 9, 255}), 2147483000, -2147483000, 255);
    EXPECT_EQ(target.pixels, before.pixels);
}

TEST(DrawBlend, UsesEachSourcePixelsOwnAlpha) {
    Image target = filled(2, 1, {0, 0, 0, 255});
    Image source = filled(2, 1, {255, 255, 255, 255});
    source.at(1, 0)[3] = 51;  // a = 51 * 255 / 65025 = 0.2
    drawBlend(target, source, 0, 0, 255);
    EXPECT_EQ(target.at(0, 0)[0], 255);
    // 0 * 0.8 + 255 * 0.2 = 51, while the opaque target's alpha stays 255.
    EXPECT_EQ(target.at(1, 0)[0], 51);
    EXPECT_EQ(target.at(1, 0)[3], 255);
}

}  // namespace
}  // namespace imaging
