// Recipe parsing: the accepted form and a table of malformed recipes, each refused with a reason.
#include <gtest/gtest.h>

#include "modelc_error.h"
#include "recipe.h"

namespace {

using modelc::NetKind;
using modelc::parseRecipe;

// The second step has spaces before, between and after its words, so the exact path compared below
// also shows that none of them end up in the path.
TEST(Recipe, ParsesModelLineAndChainInOrder) {
    auto r = parseRecipe(
        "# a comment\n"
        "\n"
        "model gif4 scale=4 halo=12\n"
        "anime4k @websr/websr/weights/anime4k/cnn-restore-l-an.json\n"
        "   anime4k   @websr/websr/weights/anime4k/cnn-2x-l-rl.json  \n",
        "gif4.recipe");
    EXPECT_EQ(r.name, "gif4");
    EXPECT_EQ(r.scale, 4);
    EXPECT_EQ(r.halo, 12);
    // A fatal check, because the lines below index the vector and a short one would be read past
    // its end.
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_EQ(r.steps[0].kind, NetKind::Anime4k);
    EXPECT_EQ(r.steps[0].path, "@websr/websr/weights/anime4k/cnn-restore-l-an.json");
    EXPECT_EQ(r.steps[1].path, "@websr/websr/weights/anime4k/cnn-2x-l-rl.json");
}

// The second step gives no keys on purpose. It must come out as pad 0, align 1 and no residual, so
// it proves the defaults and also that the first step's 19, 2 and nearest do not carry over.
TEST(Recipe, NetStepCarriesItsFeedAndHaloDefaultsToZero) {
    auto r = parseRecipe(
        "model cart4 scale=4\nnet waifu2x/up4x pad=19 align=2 residual=nearest\nnet waifu2x/x\n", "x");
    EXPECT_EQ(r.halo, 0);
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_EQ(r.steps[0].kind, NetKind::Published);
    EXPECT_EQ(r.steps[0].path, "waifu2x/up4x");
    EXPECT_EQ(r.steps[0].pad, 19);
    EXPECT_EQ(r.steps[0].align, 2);
    EXPECT_TRUE(r.steps[0].residualNearest);
    EXPECT_EQ(r.steps[1].pad, 0);
    EXPECT_EQ(r.steps[1].align, 1);
    EXPECT_FALSE(r.steps[1].residualNearest);
}

// Our own networks are named apart from the published ones: a `trained` step reads its pair from
// the trained weights folder, with the same feeding keys.
TEST(Recipe, TrainedStepIsItsOwnKindWithTheFeedKeys) {
    auto r = parseRecipe("model gen scale=4\ntrained gen-x4 pad=2\nnet waifu2x/x\n", "x");
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_EQ(r.steps[0].kind, NetKind::Trained);
    EXPECT_EQ(r.steps[0].path, "gen-x4");
    EXPECT_EQ(r.steps[0].pad, 2);
    EXPECT_EQ(r.steps[1].kind, NetKind::Published);
}

// One row of the table. The reason is only a part of the expected message, so the rest of the
// wording may change without touching the row.
struct BadRecipe {
    const char* text;
    const char* reason;
    // GoogleTest finds this by argument lookup and prints the reason for a failing row instead of
    // the raw bytes of two pointers.
    friend void PrintTo(const BadRecipe& r, std::ostream* os) { *os << r.reason; }
};

class RecipeRejects : public testing::TestWithParam<BadRecipe> {};

// Only ModelcError counts as a refusal: an exception of another type leaves the handler and
// GoogleTest reports the test as failed. The message has to hold both the file name and the row's
// reason.
TEST_P(RecipeRejects, WithAReasonNamingTheFile) {
    try {
        parseRecipe(GetParam().text, "bad.recipe");
        FAIL() << "accepted: " << GetParam().text;
    } catch (const modelc::ModelcError& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find("bad.recipe"), std::string::npos) << msg;
        EXPECT_NE(msg.find(GetParam().reason), std::string::npos) << msg;
    }
}

// Rows about a single bad value keep the rest of the recipe well formed, so that the expected
// reason is the one that surfaces. For example, pad=x fails as a number, while pad=300 reads as a
// number and fails the range 0 to 256. The row with two model lines also lacks a network, so the
// repeated statement has to be reported ahead of that. An empty path part, as in a//b.json, shares
// its reason with absolute paths and with those that climb out through "..".
INSTANTIATE_TEST_SUITE_P(
    Malformed, RecipeRejects,
    testing::Values(BadRecipe{"", "no 'model' statement"},
                    BadRecipe{"# only a comment\n", "no 'model' statement"},
                    BadRecipe{"model gen scale=4\n", "no network"},
                    BadRecipe{"anime4k a/b.json\n", "first statement must be 'model'"},
                    BadRecipe{"model gen scale=3\nanime4k a/b.json\n", "scale must be 1, 2, 4 or 8"},
                    BadRecipe{"model gen scale=four\nanime4k a/b.json\n", "'scale' is not a number"},
                    BadRecipe{"model gen halo=3\nanime4k a/b.json\n", "needs scale="},
                    BadRecipe{"model gen scale=4 tile=3\nanime4k a/b.json\n", "unknown key 'tile'"},
                    BadRecipe{"model gen scale=4 halo=-1\nanime4k a/b.json\n", "halo must be"},
                    BadRecipe{"model g/n scale=4\nanime4k a/b.json\n", "invalid model name"},
                    BadRecipe{"model gen scale=4\nmodel gen scale=4\n", "a second 'model'"},
                    BadRecipe{"model gen scale=4\nnet a/b pad=x\n", "'pad' is not a number"},
                    BadRecipe{"model gen scale=4\nnet a/b pad=300\n", "pad must be 0 to 256"},
                    BadRecipe{"model gen scale=4\nnet a/b align=0\n", "align must be 1 to 64"},
                    BadRecipe{"model gen scale=4\nnet ../outside/b\n", "must be relative"},
                    BadRecipe{"model gen scale=4\nanime4k /etc/b.json\n", "must be relative"},
                    BadRecipe{"model gen scale=4\ntrained ../../etc/b\n", "must be relative"},
                    BadRecipe{"model gen scale=4\ntrained a tile=2\n", "unknown key 'tile'"},
                    BadRecipe{"model gen scale=4\nanime4k a//b.json\n", "must be relative"},
                    BadRecipe{"model gen scale=4\nanime4k a.json range=1\n", "unknown key 'range'"},
                    BadRecipe{"model gen scale=4\nonnx a.onnx\n", "unknown statement 'onnx'"},
                    // The Keras networks of the first generation are no longer read.
                    BadRecipe{"model gen scale=4\nesrgan a/model.json range=1\n",
                              "unknown statement 'esrgan'"}));

TEST(Recipe, ErrorNamesTheLine) {
    try {
        parseRecipe("model gen scale=4\n\n# note\nnet a pad=-7\n", "gen.recipe");
        FAIL();
    } catch (const modelc::ModelcError& e) {
        EXPECT_NE(std::string(e.what()).find("gen.recipe:4"), std::string::npos) << e.what();
    }
}

}  // namespace
