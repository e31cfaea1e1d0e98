// The fill continues structure: straight edges and regular textures run on through the hole, far
// closer to the truth than a flat fill with the mean colour around it.
#include <gtest/gtest.h>

#include "qiro/inpaint/inpaint.h"
#include "test_pictures.h"

namespace qiro::inpaint {
namespace {

using testing::clampByte;
using testing::grain;
using testing::makePicture;
using testing::mark;
using testing::meanAbsError;
using testing::Rgba;

using Region = std::function<bool(int, int)>;

// The error of the best flat fill a naive method could make: every hole pixel set to the mean of
// the known pixels bordering the hole.
double flatFillError(const imaging::Image& truth, const Region& hole) {
    double sum[3] = {0, 0, 0};
    long count = 0;
    for (int y = 0; y < truth.height; ++y) {
        for (int x = 0; x < truth.width; ++x) {
            if (hole(x, y)) continue;
            bool borders = false;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) borders = borders || hole(x + dx, y + dy);
            }
            if (!borders) continue;
            for (int c = 0; c < 3; ++c) sum[c] += truth.at(x, y)[c];
            ++count;
        }
    }
    imaging::Image flat = truth;
    for (int y = 0; y < truth.height; ++y) {
        for (int x = 0; x < truth.width; ++x) {
            if (!hole(x, y)) continue;
            for (int c = 0; c < 3; ++c)
                flat.at(x, y)[c] = clampByte(int(std::lround(sum[c] / double(count))));
        }
    }
    return meanAbsError(flat, truth, hole);
}

struct StructureCase {
    const char* name;
    int width, height;
    std::function<Rgba(int, int)> truth;
    Region hole;
    double maxError;  // mean absolute error per byte allowed in the hole
};

class InpaintStructure : public ::testing::TestWithParam<StructureCase> {};

TEST_P(InpaintStructure, FilledPixelsAreCloseToTheTruth) {
    const StructureCase& c = GetParam();
    const imaging::Image truth = makePicture(c.width, c.height, c.truth);
    imaging::Image marked = truth;
    mark(marked, c.hole);
    const imaging::Image filled = inpaint(marked, InpaintParams{});

    const double error = meanAbsError(filled, truth, c.hole);
    const double flat = flatFillError(truth, c.hole);
    EXPECT_LT(error, c.maxError) << "flat fill error " << flat;
    EXPECT_LT(error, flat / 3) << "no better than a flat fill";
}

// Two flat areas split by a vertical edge at x = 45, with light grain.
Rgba verticalEdge(int x, int y) {
    const int g = grain(x, y, 4);
    return x < 45 ? Rgba{clampByte(40 + g), clampByte(60 + g), clampByte(90 + g), 255}
                  : Rgba{clampByte(200 + g), clampByte(180 + g), clampByte(120 + g), 255};
}

// A straight edge at 30 degrees from the horizontal.
Rgba slantedEdge(int x, int y) {
    const int g = grain(x, y, 3);
    return (y - 40) * 2 < x ? Rgba{clampByte(30 + g), clampByte(120 + g), clampByte(50 + g), 255}
                            : Rgba{clampByte(220 + g), clampByte(220 + g), clampByte(235 + g), 255};
}

// Vertical stripes with a period of 8 pixels.
Rgba stripes(int x, int y) {
    const int g = grain(x, y, 3);
    return x % 8 < 4 ? Rgba{clampByte(180 + g), clampByte(40 + g), clampByte(40 + g), 255}
                     : Rgba{clampByte(30 + g), clampByte(30 + g), clampByte(160 + g), 255};
}

// A checkerboard of 6-pixel squares.
Rgba checks(int x, int y) {
    const int g = grain(x, y, 3);
    const int v = ((x / 6) + (y / 6)) % 2 ? 210 : 50;
    return Rgba{clampByte(v + g), clampByte(v + g), clampByte(v + g), 255};
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, InpaintStructure,
    ::testing::Values(
        StructureCase{"StraightEdgeAcrossBand", 96, 96, verticalEdge,
                      [](int x, int y) { return x >= 0 && x < 96 && y >= 40 && y < 56; }, 5.0},
        StructureCase{"SlantedEdgeUnderBlob", 120, 120, slantedEdge,
                      [](int x, int y) { return (x - 60) * (x - 60) + (y - 70) * (y - 70) <= 12 * 12; }, 5.0},
        StructureCase{"StripesUnderSquare", 96, 80, stripes,
                      [](int x, int y) { return x >= 40 && x < 56 && y >= 30 && y < 46; }, 5.0},
        StructureCase{"CheckerboardUnderStroke", 120, 96, checks,
                      [](int x, int y) { return std::abs(y - 48 - (x - 60) / 3) < 5 && x > 20 && x < 100; },
                      5.0}),
    [](const ::testing::TestParamInfo<StructureCase>& info) { return std::string(info.param.name); });

TEST(InpaintStructureDetail, EdgeStaysWhereItWas) {
    // Beyond the mean error: each filled row keeps the dark side dark and the light side light,
    // so the edge is neither shifted nor smeared across the band.
    const imaging::Image truth = makePicture(96, 96, verticalEdge);
    imaging::Image marked = truth;
    const Region band = [](int, int y) { return y >= 40 && y < 56; };
    mark(marked, band);
    const imaging::Image filled = inpaint(marked, InpaintParams{});
    for (int y = 40; y < 56; ++y) {
        for (int x = 0; x < 96; ++x) {
            if (std::abs(x - 45) <= 1) continue;  // the edge pixels themselves may blend
            const int red = filled.at(x, y)[0];
            if (x < 45) {
                EXPECT_LT(red, 80) << "dark side at " << x << "," << y;
            } else {
                EXPECT_GT(red, 160) << "light side at " << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace qiro::inpaint
