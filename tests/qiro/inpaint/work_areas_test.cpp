// Grouping of the marks into working areas: far-apart holes are filled separately, near ones
// together, and every key pixel belongs to exactly one area.
#include "work_areas.h"

#include <gtest/gtest.h>

#include "test_pictures.h"

namespace qiro::inpaint {
namespace {

using testing::makePicture;
using testing::mark;
using testing::Rgba;

imaging::Image plain(int w, int h) {
    return makePicture(w, h, [](int x, int y) { return Rgba{std::uint8_t(x), std::uint8_t(y), 90, 255}; });
}

bool contains(const Rect& r, int x, int y) {
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

void expectEveryKeyPixelInOneArea(const imaging::Image& picture, const std::vector<WorkArea>& areas) {
    std::size_t total = 0;
    for (const WorkArea& a : areas) total += a.holeCount;
    EXPECT_EQ(total, countKeyPixels(picture));
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (!isKeyColour(picture.at(x, y))) continue;
            int inside = 0;
            for (const WorkArea& a : areas) inside += contains(a.area, x, y) ? 1 : 0;
            ASSERT_EQ(inside, 1) << "key pixel " << x << "," << y;
        }
    }
    for (std::size_t i = 0; i < areas.size(); ++i) {
        for (std::size_t j = i + 1; j < areas.size(); ++j) {
            const Rect& a = areas[i].area;
            const Rect& b = areas[j].area;
            EXPECT_FALSE(a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
                         b.y < a.y + a.height)
                << "areas " << i << " and " << j << " overlap";
        }
    }
}

TEST(WorkAreas, NoMarksNoAreas) { EXPECT_TRUE(planWorkAreas(plain(20, 20), 0).empty()); }

TEST(WorkAreas, FarApartHolesGetTheirOwnSmallAreas) {
    imaging::Image picture = plain(1000, 800);
    mark(picture, [](int x, int y) { return x >= 100 && x < 110 && y >= 100 && y < 104; });  // 10 x 4
    mark(picture, [](int x, int y) { return x >= 800 && x < 806 && y >= 600 && y < 606; });  // 6 x 6
    const std::vector<WorkArea> areas = planWorkAreas(picture, 0);
    ASSERT_EQ(areas.size(), 2u);
    expectEveryKeyPixelInOneArea(picture, areas);
    EXPECT_EQ(areas[0].holeCount, 40u);
    EXPECT_EQ(areas[0].thickness, 2);  // a 4-pixel-high band is 2 deep
    EXPECT_EQ(areas[1].holeCount, 36u);
    EXPECT_EQ(areas[1].thickness, 3);
    // Automatic margin: 32 + 4 x thickness around the hole's box.
    EXPECT_EQ(areas[0].area.x, 100 - 40);
    EXPECT_EQ(areas[0].area.width, 10 + 2 * 40);
    EXPECT_EQ(areas[1].area.y, 600 - 44);
    EXPECT_EQ(areas[1].area.height, 6 + 2 * 44);
}

TEST(WorkAreas, NearHolesAndChainsOfOverlapsMerge) {
    imaging::Image picture = plain(600, 200);
    // Three dots 60 pixels apart: each margin reaches the next, so all three become one area.
    for (int cx : {100, 160, 220}) mark(picture, [cx](int x, int y) { return x == cx && y == 100; });
    mark(picture, [](int x, int y) { return x == 500 && y == 20; });
    const std::vector<WorkArea> areas = planWorkAreas(picture, 0);
    ASSERT_EQ(areas.size(), 2u);
    expectEveryKeyPixelInOneArea(picture, areas);
    // Raster order of the top-left corners: the lone dot's area starts higher up.
    EXPECT_EQ(areas[0].holeCount, 1u);
    EXPECT_EQ(areas[1].holeCount, 3u);
    EXPECT_EQ(areas[1].area.x, 100 - 36);
    EXPECT_EQ(areas[1].area.width, 220 - 100 + 1 + 2 * 36);
}

TEST(WorkAreas, GivenMarginAndBorderClipping) {
    imaging::Image picture = plain(100, 100);
    mark(picture, [](int x, int y) { return x < 3 && y < 3; });
    const std::vector<WorkArea> areas = planWorkAreas(picture, 10);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].area.x, 0);
    EXPECT_EQ(areas[0].area.y, 0);
    EXPECT_EQ(areas[0].area.width, 13);
    EXPECT_EQ(areas[0].area.height, 13);
    EXPECT_EQ(areas[0].thickness, 3);  // the picture's outside is not known: the corner pixel is 3 deep
}

TEST(WorkAreas, DustAllOverBecomesOneArea) {
    imaging::Image picture = plain(400, 400);
    mark(picture, [](int x, int y) { return x % 9 == 0 && y % 9 == 0; });  // 2025 separate dots
    const std::vector<WorkArea> areas = planWorkAreas(picture, 0);
    ASSERT_EQ(areas.size(), 1u);
    expectEveryKeyPixelInOneArea(picture, areas);
}

}  // namespace
}  // namespace qiro::inpaint
