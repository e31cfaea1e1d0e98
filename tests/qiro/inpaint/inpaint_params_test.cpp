// Parameters from the model file: defaults, every key, and every way a value can be wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qiro/inpaint/inpaint.h"

namespace qiro::inpaint {
namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// Parameters are tested by both routes: as key and value text through parseParams, and as fields
// set directly and passed to validate. Good text must land in the matching field and leave the
// others at their defaults, while bad input must throw InpaintError. The table of bad keys also
// checks the message, since that is what tells a user which entry to correct.
TEST(InpaintParams, DefaultsAreValid) { EXPECT_NO_THROW(validate(InpaintParams{})); }

TEST(InpaintParams, EveryKeyIsRead) {
    // The values all differ, so two keys stored in each other's fields would show. The seed is
    // above 4294967295, so reading it through 32 bits would change it.
    const InpaintParams p = parseParams(Keys{{"patch", "9"},
                                             {"iterations", "7"},
                                             {"fine_iterations", "3"},
                                             {"passes", "4"},
                                             {"levels", "5"},
                                             {"margin", "100"},
                                             {"seed", "12345678901"}});
    EXPECT_EQ(p.patchSize, 9);
    EXPECT_EQ(p.iterations, 7);
    EXPECT_EQ(p.fineIterations, 3);
    EXPECT_EQ(p.passes, 4);
    EXPECT_EQ(p.levels, 5);
    EXPECT_EQ(p.margin, 100);
    EXPECT_EQ(p.seed, 12345678901ULL);
}

TEST(InpaintParams, MissingKeysKeepDefaults) {
    const InpaintParams p = parseParams(Keys{{"passes", "3"}});
    EXPECT_EQ(p.passes, 3);
    // Compared with a fresh InpaintParams, not a literal, so a changed default needs no edit here.
    EXPECT_EQ(p.patchSize, InpaintParams{}.patchSize);
    EXPECT_EQ(p.seed, InpaintParams{}.seed);
}

struct BadKeys {
    const char* name;
    Keys keys;
    // Only a part of the expected text; the rest of the message may change freely.
    const char* message;
};

class InpaintBadParams : public ::testing::TestWithParam<BadKeys> {};

TEST_P(InpaintBadParams, AreRejectedWithTheKeyNamed) {
    try {
        parseParams(GetParam().keys);
        // Reached only when nothing was thrown; an exception of another type is not caught below
        // and fails the test as well.
        ADD_FAILURE() << "accepted";
    } catch (const InpaintError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(GetParam().message));
    }
}

// Patch sizes 1 and 17 are odd, so only the range check can reject them, while 8 tests oddness.
// The 20-digit value exceeds 64 bits and counts as no number at all. 4294967297 is 2^32 + 1 and
// would shrink to 1 if narrowed to 32 bits before the range check. Row names become test names, so
// they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, InpaintBadParams,
    ::testing::Values(BadKeys{"EvenPatch", {{"patch", "8"}}, "patch=8 must be odd"},
                      BadKeys{"PatchTooSmall", {{"patch", "1"}}, "patch=1 is out of range"},
                      BadKeys{"PatchTooLarge", {{"patch", "17"}}, "patch=17 is out of range"},
                      BadKeys{"NoIterations", {{"iterations", "0"}}, "iterations=0"},
                      BadKeys{"NoFineIterations", {{"fine_iterations", "0"}}, "fine_iterations=0"},
                      BadKeys{"NegativePasses", {{"passes", "-2"}}, "passes=-2"},
                      BadKeys{"TooManyLevels", {{"levels", "17"}}, "levels=17"},
                      BadKeys{"NegativeMargin", {{"margin", "-1"}}, "margin=-1"},
                      BadKeys{"NegativeSeed", {{"seed", "-5"}}, "seed=-5"},
                      BadKeys{"NotANumber", {{"patch", "7x"}}, "patch=7x is not a whole number"},
                      BadKeys{"Fraction", {{"passes", "1.5"}}, "passes=1.5 is not a whole number"},
                      BadKeys{"EmptyValue", {{"levels", ""}}, "levels= is not a whole number"},
                      BadKeys{"Overflow", {{"passes", "99999999999999999999"}}, "not a whole number"},
                      BadKeys{"HugeButParsable", {{"iterations", "4294967297"}}, "out of range"},
                      BadKeys{"UnknownKey", {{"radius", "3"}}, "unknown inpaint parameter radius"},
                      BadKeys{"RepeatedKey", {{"patch", "5"}, {"patch", "7"}}, "patch is given twice"}),
    [](const ::testing::TestParamInfo<BadKeys>& info) { return std::string(info.param.name); });

TEST(InpaintParams, ValidateRejectsOutOfRangeFields) {
    // Each entry spoils one field of otherwise valid defaults, including threads and
    // maxWorkPixels, which the key tests above do not set.
    const std::vector<std::function<void(InpaintParams&)>> breakers = {
        [](InpaintParams& p) { p.patchSize = 4; },
        [](InpaintParams& p) { p.iterations = 51; },
        [](InpaintParams& p) { p.passes = 0; },
        [](InpaintParams& p) { p.levels = -1; },
        [](InpaintParams& p) { p.threads = -1; },
        [](InpaintParams& p) { p.maxWorkPixels = 0; },
        [](InpaintParams& p) { p.maxWorkPixels = kMaxWorkPixels + 1; },
        [](InpaintParams& p) { p.fineIterations = 0; },
    };
    for (std::size_t i = 0; i < breakers.size(); ++i) {
        // A fresh object per case keeps one broken field from hiding the next.
        InpaintParams p;
        breakers[i](p);
        EXPECT_THROW(validate(p), InpaintError) << "case " << i;
        EXPECT_THROW(inpaint(imaging::Image{}, p), InpaintError) << "case " << i;
    }
}

}  // namespace
}  // namespace qiro::inpaint
