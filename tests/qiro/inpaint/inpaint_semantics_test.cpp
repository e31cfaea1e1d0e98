// What the fill may and may not change: key-colour holes only, every other byte kept, the same
// result every time, and clear failures where nothing sensible can be made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qiro/inpaint/inpaint.h"
#include "test_pictures.h"

namespace qiro::inpaint {
namespace {

using testing::grain;
using testing::makePicture;
using testing::mark;
using testing::Rgba;

// Checks how inpaint treats a picture byte by byte, using synthetic pictures whose key-coloured
// pixels stand for holes. Most tests build a textured picture, paint holes with mark, call inpaint
// and compare the result with the marked input through expectOnlyHolesChanged. The texture keeps
// red within 78..132 and green within 60..128, far from the near-key colours planted below, so
// holes come from mark alone. Other tests cover progress reports, the working-area limit,
// repeatability across thread counts, and input that must be refused with InpaintError.
imaging::Image texturedPicture(int width, int height) {
    return makePicture(width, height, [](int x, int y) {
        return Rgba{testing::clampByte(90 + 3 * (x % 11) + grain(x, y, 12)),
                    testing::clampByte(60 + 2 * y % 70), testing::clampByte(140 + grain(y, x, 20)),
                    std::uint8_t(200 + (x + y) % 56)};
    });
}

// Compares squared distances, so no rounding is involved and the rim counts as inside: radius 9
// around (40, 30) covers x from 31 to 49.
bool inDisc(int x, int y, int cx, int cy, int radius) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// Every pixel that was not key-coloured comes back byte for byte; every key pixel gets a new colour.
void expectOnlyHolesChanged(const imaging::Image& input, const imaging::Image& output) {
    // The sizes must agree before the loop, because the output is indexed with the input's
    // coordinates. An ASSERT here leaves this helper but not the calling test, which carries on
    // with its own checks.
    ASSERT_EQ(output.width, input.width);
    ASSERT_EQ(output.height, input.height);
    ASSERT_EQ(output.pixels.size(), input.pixels.size());
    for (int y = 0; y < input.height; ++y) {
        for (int x = 0; x < input.width; ++x) {
            const std::uint8_t* in = input.at(x, y);
            const std::uint8_t* out = output.at(x, y);
            if (isKeyColour(in)) {
                EXPECT_FALSE(isKeyColour(out)) << "hole pixel left unfilled at " << x << "," << y;
            } else {
                // Four bytes are compared, so alpha counts for kept pixels, while for a hole just
                // the colour is checked. The first changed pixel ends the scan; unfilled holes are
                // reported one by one.
                ASSERT_TRUE(std::equal(in, in + 4, out)) << "kept pixel changed at " << x << "," << y;
            }
        }
    }
}

TEST(InpaintSemantics, OnlyKeyPixelsChangeAndOthersKeepEveryByte) {
    imaging::Image picture = texturedPicture(80, 60);
    mark(picture, [](int x, int y) { return inDisc(x, y, 40, 30, 9); });
    // Near-key colours are ordinary pixels and must survive untouched.
    const std::uint8_t nearKeys[][3] = {{0, 254, 0}, {1, 255, 0}, {0, 255, 1}};
    // Three bytes are copied, so alpha stays as the texture made it. The pixels land at x = 5, 6
    // and 7 in row 5, well outside the disc, which starts at x = 31.
    for (int k = 0; k < 3; ++k) std::copy_n(nearKeys[k], 3, picture.at(5 + k, 5));

    const imaging::Image result = inpaint(picture, InpaintParams{});
    expectOnlyHolesChanged(picture, result);
    // Each line reads the one channel in which that near-key colour differs from the key, so a
    // test with some tolerance would show up here.
    EXPECT_EQ(result.at(5, 5)[1], 254);
    EXPECT_EQ(result.at(6, 5)[0], 1);
    EXPECT_EQ(result.at(7, 5)[2], 1);
    EXPECT_EQ(countKeyPixels(result), 0u);
}

TEST(InpaintSemantics, KeyTestIgnoresAlpha) {
    imaging::Image picture = texturedPicture(48, 48);
    mark(picture, [](int x, int y) { return x >= 20 && x < 26 && y >= 20 && y < 26; });
    // Alpha has to be cleared after mark, which leaves it as it was (here 200 + 44 = 244).
    picture.at(22, 22)[3] = 0;  // a transparent key pixel is still a hole
    picture.at(30, 30)[0] = 0;  // a transparent near-key pixel is not
    picture.at(30, 30)[1] = 255;
    picture.at(30, 30)[2] = 2;
    picture.at(30, 30)[3] = 0;
    const imaging::Image result = inpaint(picture, InpaintParams{});
    expectOnlyHolesChanged(picture, result);
    EXPECT_FALSE(isKeyColour(result.at(22, 22)));
}

TEST(InpaintSemantics, PictureWithoutKeyPixelsComesBackUnchanged) {
    const imaging::Image picture = texturedPicture(37, 23);
    std::vector<double> reported;
    const imaging::Image result = inpaint(picture, InpaintParams{}, [&](double p) { reported.push_back(p); });
    EXPECT_EQ(result.pixels, picture.pixels);
    EXPECT_EQ(result.width, 37);
    EXPECT_EQ(result.height, 23);
    // The callback must run even when there is nothing to fill, so a caller waiting for 100
    // percent gets it. The ASSERT also guards back(), which is undefined on an empty vector.
    ASSERT_FALSE(reported.empty());
    EXPECT_DOUBLE_EQ(reported.back(), 100.0);
}

TEST(InpaintSemantics, SameInputGivesSameResultOnAnyThreadCount) {
    imaging::Image picture = texturedPicture(160, 140);
    mark(picture, [](int x, int y) { return inDisc(x, y, 70, 60, 20) || (y >= 100 && y < 108 && x > 10); });
    InpaintParams one;
    one.threads = 1;
    InpaintParams two;
    two.threads = 2;
    InpaintParams five;
    five.threads = 5;
    const imaging::Image first = inpaint(picture, one);
    // The repeat with one thread catches state left over from an earlier run; the runs with two
    // and five threads catch results that depend on how work is split or ordered.
    EXPECT_EQ(inpaint(picture, one).pixels, first.pixels);
    EXPECT_EQ(inpaint(picture, two).pixels, first.pixels);
    EXPECT_EQ(inpaint(picture, five).pixels, first.pixels);

    // Copied from the one-thread settings, so the seed is the sole difference between the two
    // runs. The default seed must not be 99, or the comparison below would fail.
    InpaintParams otherSeed = one;
    otherSeed.seed = 99;
    const imaging::Image reseeded = inpaint(picture, otherSeed);
    expectOnlyHolesChanged(picture, reseeded);
    EXPECT_NE(reseeded.pixels, first.pixels) << "the seed should steer the random search";
}

TEST(InpaintSemantics, ProgressRisesToOneHundred) {
    imaging::Image picture = texturedPicture(90, 90);
    mark(picture, [](int x, int y) { return inDisc(x, y, 45, 45, 14); });
    std::vector<double> reported;
    inpaint(picture, InpaintParams{}, [&](double p) { reported.push_back(p); });
    ASSERT_GE(reported.size(), 3u);
    // is_sorted accepts equal neighbours, so a repeated value passes and just a step backwards
    // fails.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_GT(reported.front(), 0.0);
    EXPECT_DOUBLE_EQ(reported.back(), 100.0);
}

TEST(InpaintSemantics, SeededRandomMarksOnAwkwardSizes) {
    // Thin, tiny and odd-sized pictures with random marks of every density: whatever the layout,
    // the fill must touch exactly the marked pixels and leave none of them in the key colour.
    const std::pair<int, int> sizes[] = {{1, 7},  {7, 1},   {2, 2},  {13, 3},
                                         {3, 40}, {31, 17}, {64, 9}, {100, 100}};
    // A fixed start value gives the same marks on each run. The state carries on from one size to
    // the next, so inserting a size or density changes the patterns of those after it.
    std::uint32_t state = 2024;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short cycles, so they are dropped. What
        // remains is below 2^24 and converts to int without turning negative.
        return state >> 8;
    };
    for (const auto& [w, h] : sizes) {
        for (int density : {2, 20, 60, 95}) {
            imaging::Image picture = texturedPicture(w, h);
            mark(picture, [&](int, int) { return int(next() % 100) < density; });
            // A fully marked picture makes inpaint throw. At 95 percent a 2 x 2 picture would be
            // fully marked about four times in five (0.95^4 = 0.81), so one pixel's green is moved
            // off the key.
            picture.at(int(next() % w), int(next() % h))[1] = 17;  // keep at least one pixel known
            // The helper's messages name just the pixel; the trace adds the size and density that
            // failed.
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(density) +
                         "%");
            expectOnlyHolesChanged(picture, inpaint(picture, InpaintParams{}));
        }
    }
}

TEST(InpaintSemantics, ManySeparateMarksGiveABoundedNumberOfProgressReports) {
    // 23 x 23 dots too far apart to share a working area: each area reports its own rounds, but the
    // reports are thinned to steps of at least a tenth of a percent, so at most 1001 of them.
    imaging::Image picture = texturedPicture(1840, 1840);
    // Dots sit at 40, 120, ... 1800 on both axes. With a margin of 36 around a one-pixel hole an
    // area is 73 pixels wide, which leaves 7 pixels between neighbours.
    mark(picture, [](int x, int y) { return x % 80 == 40 && y % 80 == 40; });
    std::vector<double> reported;
    const imaging::Image result = inpaint(picture, InpaintParams{}, [&](double p) { reported.push_back(p); });
    EXPECT_EQ(countKeyPixels(result), 0u);
    ASSERT_FALSE(reported.empty());
    EXPECT_LE(reported.size(), 1001u);
    EXPECT_GE(reported.size(), 100u) << "progress should still move in small steps";
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_DOUBLE_EQ(reported.back(), 100.0);
}

TEST(InpaintSemantics, WorkingAreaLimitIsCheckedPerGroupOfHoles) {
    imaging::Image picture = texturedPicture(400, 100);
    mark(picture, [](int x, int y) { return x >= 10 && x < 16 && y >= 40 && y < 46; });
    mark(picture, [](int x, int y) { return x >= 380 && x < 386 && y >= 40 && y < 46; });
    InpaintParams params;
    // Clipped at the picture's edges, the areas are 60 x 90 = 5400 and 64 x 90 = 5760 pixels. Each
    // is under 8000 but their sum, 11160, is not, so a limit on the total would fail here.
    params.maxWorkPixels = 8000;  // each area is 6 + 2 x 44 = 94 pixels high (clipped to 100) and < 85 wide
    EXPECT_EQ(countKeyPixels(inpaint(picture, params)), 0u);

    // The picture still has its first two holes, as the fill is returned separately. The bar is 2
    // deep, so its own area is 280 x 84 = 23520 pixels and breaks the limit whatever it merges
    // with.
    mark(picture, [](int x, int y) { return x >= 100 && x < 300 && y >= 48 && y < 52; });  // joins them
    try {
        inpaint(picture, params);
        // Reached when nothing was thrown. An exception of another type is not caught below and
        // fails the test too.
        ADD_FAILURE() << "an area above the limit was accepted";
    } catch (const InpaintError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("more than the 8000 allowed"));
    }
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits,
// without spaces.
struct EdgeCase {
    const char* name;
    int width, height;
    std::function<bool(int, int)> hole;
};

class InpaintEdgeCases : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(InpaintEdgeCases, FillsEveryHoleAndKeepsTheRest) {
    const EdgeCase& c = GetParam();
    imaging::Image picture = texturedPicture(c.width, c.height);
    mark(picture, c.hole);
    // Guards against a case whose hole lies outside its picture, which would otherwise pass
    // without filling anything.
    ASSERT_GT(countKeyPixels(picture), 0u);
    const imaging::Image result = inpaint(picture, InpaintParams{});
    expectOnlyHolesChanged(picture, result);
}

// AlmostAllMarked leaves one known pixel out of 1200. In the last case the diagonals are 4 apart,
// so four neighbouring pixels in a row always include a mark and no patch of that width is free of
// holes.
INSTANTIATE_TEST_SUITE_P(
    Shapes, InpaintEdgeCases,
    ::testing::Values(
        EdgeCase{"HoleOnLeftBorder", 64, 48, [](int x, int y) { return x < 6 && y > 10 && y < 30; }},
        EdgeCase{"HoleInCorner", 64, 48, [](int x, int y) { return x > 50 && y > 36; }},
        EdgeCase{"HoleAcrossWholeWidth", 64, 64, [](int, int y) { return y >= 28 && y < 36; }},
        EdgeCase{"SinglePixelHoles", 50, 40, [](int x, int y) { return x % 9 == 4 && y % 7 == 3; }},
        EdgeCase{"OnePixelHole", 30, 30, [](int x, int y) { return x == 15 && y == 15; }},
        EdgeCase{"SmallerThanAPatch", 5, 4, [](int x, int y) { return x == 2 && y >= 1; }},
        EdgeCase{"NarrowStrip", 200, 3, [](int x, int) { return x >= 90 && x < 110; }},
        EdgeCase{"AlmostAllMarked", 40, 30, [](int x, int y) { return !(x == 39 && y == 29); }},
        EdgeCase{"MarksEverywhereNoCleanPatch", 40, 40, [](int x, int y) { return (x + y) % 4 == 0; }}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

TEST(InpaintSemantics, TinyPicturesFallBackToNeighbourColours) {
    // No patch fits: the hole takes its known neighbours' colour.
    imaging::Image picture = makePicture(2, 1, [](int x, int) {
        // The right pixel starts black, unlike its neighbour, so a fill that let the covered
        // colour through would not give 10, 20, 30. Alpha is 255 on both sides and does not tell
        // where it came from.
        return x == 0 ? Rgba{10, 20, 30, 255} : Rgba{0, 0, 0, 255};
    });
    mark(picture, [](int x, int) { return x == 1; });
    const imaging::Image result = inpaint(picture, InpaintParams{});
    // Converted to int so that a mismatch prints as numbers rather than characters.
    EXPECT_THAT(std::vector<int>(result.pixels.begin(), result.pixels.end()),
                ::testing::ElementsAre(10, 20, 30, 255, 10, 20, 30, 255));
}

TEST(InpaintSemantics, OnePixelPictureWithoutMarkIsUnchanged) {
    const imaging::Image picture = makePicture(1, 1, [](int, int) { return Rgba{7, 8, 9, 10}; });
    EXPECT_EQ(inpaint(picture, InpaintParams{}).pixels, picture.pixels);
}

TEST(InpaintSemantics, FullyMarkedPictureFailsClearly) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{17, 9}}) {
        imaging::Image picture = texturedPicture(w, h);
        mark(picture, [](int, int) { return true; });
        try {
            inpaint(picture, InpaintParams{});
            ADD_FAILURE() << "a fully marked " << w << "x" << h << " picture was accepted";
        } catch (const InpaintError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("every pixel is marked"));
        }
    }
}

TEST(InpaintSemantics, EmptyPictureComesBackEmpty) {
    // No pixel is known here either, yet an empty picture is a valid input and not the "every
    // pixel is marked" failure above.
    const imaging::Image result = inpaint(imaging::Image{}, InpaintParams{});
    EXPECT_TRUE(result.empty());
    EXPECT_TRUE(result.pixels.empty());
}

TEST(InpaintSemantics, BufferThatDoesNotMatchTheSizeIsRejected) {
    imaging::Image picture = texturedPicture(10, 10);
    // 10 x 10 pixels of four bytes need 400, so the buffer is one byte short.
    picture.pixels.resize(399);
    EXPECT_THROW(inpaint(picture, InpaintParams{}), InpaintError);
    // The buffer stays at 399 bytes; a negative width must also end in InpaintError.
    picture.width = -10;
    EXPECT_THROW(inpaint(picture, InpaintParams{}), InpaintError);
}

}  // namespace
}  // namespace qiro::inpaint
