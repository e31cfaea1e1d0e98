// Reading the engine's progress and failure word from its output.
#include <gtest/gtest.h>

#include <QLocale>
#include <limits>

#include "engine/engine_host.h"
#include "engine/engine_run.h"

namespace engine {
namespace {

TEST(roundHalfEven, HalvesGoToTheEvenNeighbour) {
    const std::pair<double, double> cases[] = {
        {12.5, 12},  {13.5, 14},  {0.5, 0},   {1.5, 2},   {99.5, 100},
        {12.49, 12}, {12.51, 13}, {-0.5, -0}, {-1.5, -2},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(roundHalfEven(value), expected) << value;
}

TEST(SetProgress, RoundsAndLimitsToTheBarRange) {
    const std::pair<double, int> cases[] = {
        {12.5, 12}, {13.5, 14}, {150, 100}, {-3, 0}, {1e300, 100}, {-1e300, 0}, {100, 100},
    };
    for (const auto& [percent, expected] : cases) {
        BasicEngineHost host;
        SetProgress(host, percent);
        EXPECT_EQ(host.progress, expected) << percent;
    }
    BasicEngineHost host;
    SetProgress(host, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(host.progressHistory.empty());
}

struct ParseCase {
    const char* output;
    bool expectedResult;
    int expectedProgress;  // -1: the bar was not touched
};

class ParseEngineOutputTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseEngineOutputTest, ShowsTheLastCompletePercentage) {
    const ParseCase& c = GetParam();
    BasicEngineHost host;
    EXPECT_EQ(ParseEngineOutput(host, QByteArray(c.output)), c.expectedResult);
    EXPECT_EQ(host.progress, c.expectedProgress);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseEngineOutputTest,
    ::testing::Values(ParseCase{"loading\r\n12,50%", true, 12},     // comma as separator, half to even
                      ParseCase{"x\n13.5%", true, 14},              // half to even, upwards
                      ParseCase{"", true, 0},                       // nothing yet
                      ParseCase{"[0 CPU]  threads 2\n", true, 0},   // no "%" yet
                      ParseCase{"7.5%", true, 8},                   // the number from the start
                      ParseCase{"10%\n20%\n30.25%\r\n", true, 30},  // the last one wins
                      ParseCase{"10%\n4", true, 10},                // "4" has no "%" yet
                      ParseCase{"10%\n42.5%", true, 42},            // ... and here it has
                      ParseCase{"  \t 55 \r\n%", true, -1},         // only "\r\n" before "%": no number
                      ParseCase{"  \t 55 %", true, 55},             // blanks trimmed
                      ParseCase{"50%\nthe model failed to load", false, -1},  // failure, bar untouched
                      ParseCase{"failed", false, -1},
                      ParseCase{"Failed to read\n20%", true, 20},  // only the lowercase word counts
                      ParseCase{"\n%", true, -1},                  // empty text before "%": bar untouched
                      ParseCase{"done: 3 of 4 %", true, -1},       // not a number: bar untouched
                      ParseCase{"\n250%", true, 100}));            // limited to the bar's range

TEST(ParseEngineOutput, DecimalPointWhateverTheLocale) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    BasicEngineHost host;
    EXPECT_TRUE(ParseEngineOutput(host, "\n66.5%"));
    EXPECT_EQ(host.progress, 66);
    EXPECT_TRUE(ParseEngineOutput(host, "\n67,5%"));
    EXPECT_EQ(host.progress, 68);
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(saved);
}

TEST(ParseEngineOutput, PercentageSplitAcrossTwoChunks) {
    BasicEngineHost host;
    QByteArray output = "10%\n4";
    EXPECT_TRUE(ParseEngineOutput(host, output));
    EXPECT_EQ(host.progress, 10);
    output += "2.5%\n";
    EXPECT_TRUE(ParseEngineOutput(host, output));
    EXPECT_EQ(host.progress, 42);
}

}  // namespace
}  // namespace engine
