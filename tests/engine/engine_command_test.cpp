// The engine's command line: option table, output name, the exact string shown in messages and
// the argument list the process is started with.
#include <gtest/gtest.h>

#include "engine/engine_host.h"
#include "engine/engine_run.h"

namespace engine {
namespace {

// Pins down how one EngineInvocation becomes both a text for messages and an argument list for the
// process, and how the values that go into it are made: the scale option from the model, the
// output name, the tile size from typed text and the device number from the host's checked
// entries. The text quotes paths, while the list carries them bare, so the two must be kept in
// step when an option is added.
TEST(modelOption, FollowsTheTableExactlyWithLetterCase) {
    // Each option begins with a blank so that it can be appended straight to the model name.
    // Models without a scale option and unknown spellings both give an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"type", " -s 8"}, {"gif4", " -s 4"}, {"jpg1", " -s 1"}, {"gen", " -s 4"}, {"cartoon", " -s 4"},
        {"inp", " -s 1"},  {"cart2", ""},     {"cart3", ""},     {"cart4", ""},    {"pho2", ""},
        {"pho3", ""},      {"pho4", ""},      {"Gen", ""},       {"TYPE", ""},     {"", ""},
    };
    for (const auto& [model, option] : cases) {
        EXPECT_EQ(modelOption(QString::fromLatin1(model)), QString::fromLatin1(option)) << model;
    }
}

TEST(engineOutputName, ReplacesOrAppendsTheExtensionOfTheLastComponent) {
    // Only a dot in the last component counts: the one in the folder "a.b" is left alone and
    // "result" gets ".png" appended. Of two extensions only the last is replaced, so ".tar" stays.
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/sysimg.654321.ngg", "/tmp/sysimg.654321.png"},
        {"/tmp/a.b/result", "/tmp/a.b/result.png"},
        {"/tmp/result.png", "/tmp/result.png"},
        {"/tmp/archive.tar.gz", "/tmp/archive.tar.png"},
        {"plain", "plain.png"},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(engineOutputName(QString::fromLatin1(output)), QString::fromLatin1(expected)) << output;
    }
}

// The input path contains a blank on purpose, to show where quoting matters.
EngineInvocation sampleRun(const char* model) {
    EngineInvocation run;
    run.program = QStringLiteral("/tmp/u/QIRO/qiro");
    run.input = QStringLiteral("/home/me/my cat.jpg");
    run.tileSize = 128;
    run.engineOutput = QStringLiteral("/tmp/u/sysimg.123456.png");
    run.device = QStringLiteral("1");
    run.modelsFolder = QStringLiteral("/tmp/u/QIRO/models");
    run.model = QString::fromLatin1(model);
    return run;
}

TEST(engineCommandLine, TwoBlanksBeforeTileAndOnlyThePathsQuoted) {
    EXPECT_EQ(
        engineCommandLine(sampleRun("gen")),
        QStringLiteral("/tmp/u/QIRO/qiro -i \"/home/me/my cat.jpg\"  -t 128 -o \"/tmp/u/sysimg.123456.png\" "
                       "-g 1 -m \"/tmp/u/QIRO/models\" -n gen -s 4"));
    EXPECT_TRUE(engineCommandLine(sampleRun("pho3")).endsWith(QStringLiteral("\" -n pho3")));
    // An unknown model is still passed on by name, just without a scale.
    EXPECT_TRUE(engineCommandLine(sampleRun("Gen")).endsWith(QStringLiteral("\" -n Gen")));
}

TEST(engineArguments, SameRunAsSeparateUnquotedArguments) {
    EXPECT_EQ(engineArguments(sampleRun("type")),
              (QStringList{"-i", "/home/me/my cat.jpg", "-t", "128", "-o", "/tmp/u/sysimg.123456.png", "-g",
                           "1", "-m", "/tmp/u/QIRO/models", "-n", "type", "-s", "8"}));
    // Six options with one value each make 12 arguments; cart3 adds no "-s" pair.
    EXPECT_EQ(engineArguments(sampleRun("cart3")).size(), 12);
}

TEST(engineArguments, BestQualityAddsTheEnsembleOptionLast) {
    EngineInvocation run = sampleRun("gen");
    run.ensemble = true;
    // Skipping the 12 arguments up to the model name leaves the optional tail.
    EXPECT_EQ(engineArguments(run).mid(12), (QStringList{"-s", "4", "--ensemble"}));
    EXPECT_TRUE(engineCommandLine(run).endsWith(QStringLiteral("\" -n gen -s 4 --ensemble")));
    run.model = QStringLiteral("pho3");
    EXPECT_EQ(engineArguments(run).mid(12), (QStringList{"--ensemble"}));
}

TEST(tileSizeFromText, LimitsIntegersAndKeepsThePreviousValueForOtherText) {
    struct Case {
        const char* text;
        int previous;
        int expected;
    };
    // Integers are limited to 0 through 1024, so 5000 becomes 1024 and -7 becomes 0. Text that
    // isn't an integer, including one too large to convert, keeps the previous value instead of
    // being limited.
    const Case cases[] = {
        {"256", 128, 256}, {"5000", 128, 1024}, {"0", 128, 0},
        {"-7", 128, 0},    {"abc", 96, 96},     {"", 96, 96},
        {"12.5", 64, 64},  {" 300 ", 64, 300},  {"99999999999999999999", 64, 64},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tileSizeFromText(QString::fromLatin1(c.text), c.previous), c.expected) << c.text;
    }
}

TEST(GpuArgument, PositionOfTheFirstCheckedEntryOrZero) {
    BasicEngineHost host;
    EXPECT_EQ(GpuArgument(host), QStringLiteral("0"));
    host.setDevices({"A", "B", "C"});
    EXPECT_EQ(GpuArgument(host), QStringLiteral("0"));
    host.setDeviceChecked(2, true);
    EXPECT_EQ(GpuArgument(host), QStringLiteral("2"));
    // Entry 2 is still checked, so this shows that the lowest position wins and not the latest
    // check. Position 0 and no check at all give the same "0".
    host.setDeviceChecked(1, true);
    EXPECT_EQ(GpuArgument(host), QStringLiteral("1"));
}

}  // namespace
}  // namespace engine
