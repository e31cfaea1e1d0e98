// The method lists, the zoom list and the scale tables as data.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "engine/engine_run.h"
#include "engine/method_catalogue.h"

namespace engine {
namespace {

// Checks the method tables, the zoom texts and the scale arithmetic against literal values, so a
// changed entry, order or model name shows up as a failed test. A list text leads through its
// first character to a table entry, the entry's model name leads to the engine's arguments and to
// an output scale, and that scale with the chosen zoom gives the factor by which the result is
// shrunk. The tests follow this path both piece by piece and end to end. They share no state and
// can run in any order.
TEST(MethodCatalogue, UpscaleListInOrderWithItsModels) {
    EXPECT_EQ(upscaleMethodEntries(),
              (QStringList{"1) Cartoon / Anime", "2) Photograph", "3) Text", "4) Cartoon 2", "5) Cartoon 3",
                           "6) Cartoon 4", "7) Photo 2", "8) Photo 3", "9) Photo 4"}));
    // The default is a zero-based index while the texts count from 1, so index 1 gives "2)
    // Photograph". Moving an entry means moving this constant with it.
    EXPECT_EQ(upscaleMethodEntries()[kDefaultUpscaleMethod], QStringLiteral("2) Photograph"));
    const char* models[] = {"cartoon", "gen", "type", "cart2", "cart3", "cart4", "pho2", "pho3", "pho4"};
    // The bound comes from the table but the index also reads the local array, so a method added
    // to the table needs its model name added here at the same position.
    for (std::size_t i = 0; i < kUpscaleMethods.size(); ++i) {
        EXPECT_STREQ(kUpscaleMethods[i].model, models[i]);
    }
}

TEST(MethodCatalogue, NoiseListInOrderWithItsModels) {
    EXPECT_EQ(noiseMethodEntries(), (QStringList{"1) Cartoon / Anime", "2) Photograph", "3) JPEG Artifacts",
                                                 "4) Dithered Colors", "5) Cartoon 2", "6) Photo 2"}));
    EXPECT_EQ(noiseMethodEntries()[kDefaultNoiseMethod], QStringLiteral("3) JPEG Artifacts"));
    const char* models[] = {"cartoon", "gen", "jpg1", "gif4", "cart2", "pho2"};
    for (std::size_t i = 0; i < kNoiseMethods.size(); ++i) EXPECT_STREQ(kNoiseMethods[i].model, models[i]);
    // Indexes 2 and 3 are "3) JPEG Artifacts" and "4) Dithered Colors", the entries with the
    // models jpg1 and gif4.
    EXPECT_FALSE(kNoiseMethods[2].softHonoured);
    EXPECT_FALSE(kNoiseMethods[3].softHonoured);
}

TEST(MethodCatalogue, ZoomList) {
    EXPECT_EQ(zoomEntries(), (QStringList{"x2", "x4"}));
    EXPECT_EQ(zoomEntries()[kDefaultZoomSingle], QStringLiteral("x4"));
    EXPECT_EQ(zoomEntries()[kDefaultZoomBatch], QStringLiteral("x2"));
    EXPECT_EQ(zoomFactorFromText(QStringLiteral("x2")), 2);
    EXPECT_EQ(zoomFactorFromText(QStringLiteral("x4")), 4);
    // Text without a number after the "x" gives 0, which callers can tell from a real factor.
    EXPECT_EQ(zoomFactorFromText(QStringLiteral("x")), 0);
    EXPECT_EQ(zoomFactorFromText(QStringLiteral("xx")), 0);
}

TEST(MethodCatalogue, EntriesAreIdentifiedByTheirFirstCharacter) {
    // The assertion comes first because the next line dereferences the result. Only the "3"
    // decides here: the rest of the text matches no entry.
    ASSERT_NE(findUpscaleMethod(QStringLiteral("3) anything")), nullptr);
    EXPECT_STREQ(findUpscaleMethod(QStringLiteral("3) anything"))->model, "type");
    EXPECT_STREQ(findUpscaleMethod(QStringLiteral("9"))->model, "pho4");
    EXPECT_EQ(findUpscaleMethod(QStringLiteral("0) None")), nullptr);
    // A null string has no first character to compare, so the lookup must answer nullptr before
    // reading one.
    EXPECT_EQ(findUpscaleMethod(QString()), nullptr);
    EXPECT_STREQ(findNoiseMethod(QStringLiteral("4) Dithered Colors"))->model, "gif4");
    // The two lists are searched separately: "7" is an entry of the upscale list, but the noise
    // list ends at 6.
    EXPECT_EQ(findNoiseMethod(QStringLiteral("7) Photo 3")), nullptr);
    EXPECT_EQ(findNoiseMethod(QStringLiteral("x")), nullptr);
}

// The engine's arguments from "-n" on: the model's name and, for the models that repeat it, their
// scale.
QStringList modelArguments(const char* model) {
    EngineInvocation run;
    run.model = QLatin1String(model);
    const QStringList arguments = engineArguments(run);
    // Cuts off the input, tile, output, device and folder options, which are left at their
    // defaults here and don't matter to the model tests.
    return arguments.mid(arguments.indexOf(QStringLiteral("-n")));
}

// A choice of the upscale lists, as the engine is told it and as its result is brought to the zoom.
TEST(MethodCatalogue, UpscaleChoicesGiveTheseEngineArgumentsAndShrinkFactors) {
    struct Case {
        const char* entry;
        int zoom;
        QStringList arguments;
        // Output scale divided by zoom: the model type puts out 8 times the size, so x2 needs
        // shrinking by 4 and x4 by 2.
        int shrinkFactor;
    };
    const Case cases[] = {
        {"1) Cartoon / Anime", 2, {"-n", "cartoon", "-s", "4"}, 2},
        {"1) Cartoon / Anime", 4, {"-n", "cartoon", "-s", "4"}, 1},
        {"2) Photograph", 2, {"-n", "gen", "-s", "4"}, 2},
        {"2) Photograph", 4, {"-n", "gen", "-s", "4"}, 1},
        {"3) Text", 2, {"-n", "type", "-s", "8"}, 4},
        {"3) Text", 4, {"-n", "type", "-s", "8"}, 2},
        {"4) Cartoon 2", 4, {"-n", "cart2"}, 1},
        {"6) Cartoon 4", 2, {"-n", "cart4"}, 2},
        {"7) Photo 2", 4, {"-n", "pho2"}, 1},
        {"9) Photo 4", 2, {"-n", "pho4"}, 2},
    };
    for (const Case& c : cases) {
        const UpscaleMethod* method = findUpscaleMethod(QLatin1String(c.entry));
        ASSERT_NE(method, nullptr) << c.entry;
        EXPECT_EQ(modelArguments(method->model), c.arguments)
            << c.entry << " x" << c.zoom << " gave " << modelArguments(method->model).join(' ').toStdString();
        // The scale is looked up by model name, not read from the arguments: cart4 gets no "-s"
        // and still counts as 4, so x2 shrinks by 2.
        EXPECT_EQ(upscaleShrinkFactor(outputScale(QLatin1String(method->model)), c.zoom), c.shrinkFactor)
            << c.entry << " x" << c.zoom;
    }
}

// Every choice of the noise lists, as the engine is told it.
TEST(MethodCatalogue, NoiseChoicesGiveTheseEngineArguments) {
    const std::pair<const char*, QStringList> cases[] = {
        {"1) Cartoon / Anime", {"-n", "cartoon", "-s", "4"}},
        {"2) Photograph", {"-n", "gen", "-s", "4"}},
        {"3) JPEG Artifacts", {"-n", "jpg1", "-s", "1"}},
        {"4) Dithered Colors", {"-n", "gif4", "-s", "4"}},
        {"5) Cartoon 2", {"-n", "cart2"}},
        {"6) Photo 2", {"-n", "pho2"}},
    };
    for (const auto& [entry, arguments] : cases) {
        const NoiseMethod* method = findNoiseMethod(QLatin1String(entry));
        ASSERT_NE(method, nullptr) << entry;
        EXPECT_EQ(modelArguments(method->model), arguments)
            << entry << " gave " << modelArguments(method->model).join(' ').toStdString();
    }
}

TEST(MethodCatalogue, OutputScaleComparesTheNameExactly) {
    EXPECT_EQ(outputScale(QStringLiteral("type")), 8);
    EXPECT_EQ(outputScale(QStringLiteral("jpg1")), 1);
    EXPECT_EQ(outputScale(QStringLiteral("pho3")), 4);
    // A name that differs only in letter case is unknown, and unknown names give 0.
    EXPECT_EQ(outputScale(QStringLiteral("Gen")), 0);
}

TEST(MethodCatalogue, EveryModelWithItsOutputScale) {
    // Includes inp, which neither method list offers. Comparing whole maps catches a missing model
    // as well as an extra one, though a name listed twice would collapse into one key.
    const std::map<std::string, int> expected = {
        {"cartoon", 4}, {"gen", 4},  {"type", 8}, {"cart2", 4}, {"cart3", 4}, {"cart4", 4},
        {"pho2", 4},    {"pho3", 4}, {"pho4", 4}, {"jpg1", 1},  {"gif4", 4},  {"inp", 1},
    };
    std::map<std::string, int> models;
    for (const ModelInfo& info : kModels) models[info.name] = info.outputScale;
    EXPECT_EQ(models, expected);
    for (const auto& [name, scale] : expected)
        EXPECT_EQ(outputScale(QString::fromStdString(name)), scale) << name;
}

TEST(upscaleShrinkFactor, Table) {
    struct Case {
        int scale, zoom, factor;
    };
    // The factor is 0 when no shrinking fits: a zoom above the scale (4 to x8), one that doesn't
    // divide it (4 to x3), and zooms 1 and 0. Equal scale and zoom give 1.
    const Case cases[] = {
        {4, 2, 2}, {4, 4, 1}, {4, 8, 0}, {4, 3, 0},  {4, 1, 0}, {4, 0, 0},
        {8, 2, 4}, {8, 4, 2}, {8, 8, 1}, {8, 16, 0}, {8, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(upscaleShrinkFactor(c.scale, c.zoom), c.factor) << c.scale << " x" << c.zoom;
    }
}

}  // namespace
}  // namespace engine
