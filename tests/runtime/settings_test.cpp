// config.txt: the number-line rule, line splitting, defaults, and the three-line CR LF file.
#include "runtime/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "test_support/scoped_variable.h"

namespace {

using runtime::Settings;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

// Table-driven tests that pin how config.txt text becomes a Settings and back, from the rule for a
// single number up to whole files on disk. The early tests feed strings to the parser and compare
// fields, while the format tests compare exact bytes, because trailing lines at their defaults are
// left out. The file tests work in a ScratchDir of their own and build on the same rules through
// saving and loading. The helpers choices and withMetadata build the inputs, so a changed default
// in Settings shows up in the expected bytes of many tests.
struct NumberCase {
    std::string line;
    // Empty when the line must be rejected, which keeps a rejected line apart from one that holds
    // 0.
    std::optional<std::int32_t> value;
};

TEST(SettingsTest, NumberLineRule) {
    // Spaces and tabs may lead but not trail, and a vertical tab is no blank. Both ends of the
    // 32-bit range are accepted and one step beyond is rejected, not clamped. Overflow goes by
    // value, not by digit count: a long run of zeros before 42 still gives 42. The "5\0" row
    // passes its length, since a string built from the bare literal would stop at the NUL and
    // become a valid "5".
    const std::vector<NumberCase> cases = {
        {"0", 0},
        {"128", 128},
        {"007", 7},
        {" 64", 64},
        {"\t64", 64},
        {" \t -5", -5},
        {"+7", 7},
        {"-0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"00000000000000000000000042", 42},
        {"64 ", std::nullopt},
        {"64\t", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"- 5", std::nullopt},
        {"+-5", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"$10", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
        {"1,000", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999999", std::nullopt},
        {std::string("5\0", 2), std::nullopt},
        {"\v5", std::nullopt},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE("line \"" + c.line + "\"");
        EXPECT_EQ(runtime::parseNumberLine(c.line), c.value);
        // The fallback form must agree with the optional one. No row has -77 as its value, so a
        // fallback cannot pass for a parsed number.
        EXPECT_EQ(runtime::parseNumberLine(c.line, -77), c.value.value_or(-77));
    }
}

TEST(SettingsTest, TileSizeIsBroughtIntoRange) {
    // Inputs are 64-bit so that the range check has to come before any narrowing: INT64_MAX cut to
    // 32 bits would be -1 and end up as 0 instead of 1024.
    const std::vector<std::pair<std::int64_t, int>> cases = {
        {-2147483648LL, 0}, {-1, 0},           {0, 0}, {1, 1}, {128, 128}, {1024, 1024}, {1025, 1024},
        {5000, 1024},       {INT64_MAX, 1024},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(runtime::clampTileSize(input), expected) << input;
}

// The raw file text and the three fields expected from it; the label names the row when a check
// fails.
struct ParseCase {
    const char* label;
    std::string text;
    int tileSize;
    int deviceIndex;
    std::string languageCode;
};

TEST(SettingsTest, ParseTable) {
    // A line that is no valid number costs just its own field: "64 " gives the default 128 while
    // the 2 below it is still read. Range is not checked here, so 5000 and -3 come through for
    // clampTileSize to handle later. 4294967296 must give -1, because cut to 32 bits it would be
    // 0, a believable device. The BOM literals are split from the text after them, as a hex escape
    // would otherwise swallow digits such as the 64.
    const std::vector<ParseCase> cases = {
        {"no file content", "", 128, -1, "EN"},
        {"only 256", "256", 256, -1, "EN"},
        {"first-run file", "128\r\n0\r\nEN\r\n", 128, 0, "EN"},
        {"LF lines, UTF-8 BOM",
         "\xEF\xBB\xBF"
         "64\n1\nDE",
         64, 1, "DE"},
        {"CR lines", "64\r1\rde\r", 64, 1, "de"},
        {"CR LF mixed with LF and CR", "512\n3\r\nFR\r", 512, 3, "FR"},
        {"CR CR LF is a blank line between", "1\r\r\n2", 1, -1, "2"},
        {"LF CR is a blank line between", "1\n\r2", 1, -1, "2"},
        {"leading blank kept on the number", " 64\r\n", 64, -1, "EN"},
        {"trailing blank spoils the number", "64 \r\n2\r\n", 128, 2, "EN"},
        {"letters give the defaults", "abc\r\nxyz\r\n\r\n", 128, -1, "EN"},
        {"out of range kept as read", "5000\r\n", 5000, -1, "EN"},
        {"negative tile size kept as read", "-3\r\n", -3, -1, "EN"},
        {"missing first two lines", "\r\n\r\nFR", 128, -1, "FR"},
        {"language line taken whole", "1\r\n2\r\n DE \t", 1, 2, " DE \t"},
        {"lines after the third ignored", "1\n2\n3\n4\n5", 1, 2, "3"},
        {"BOM only", "\xEF\xBB\xBF", 128, -1, "EN"},
        {"BOM not at the start is content",
         "1\n\xEF\xBB\xBF"
         "2\nEN",
         1, -1, "EN"},
        {"device beyond 32 bits", "1\r\n4294967296\r\nPL", 1, -1, "PL"},
        {"negative device kept", "1\r\n-2\r\nPL", 1, -2, "PL"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The later lines have tests of their own below, so a row with more than three lines
        // checks here just that they leave these fields alone.
        const Settings settings = runtime::parseSettings(c.text);
        EXPECT_EQ(settings.tileSize, c.tileSize);
        EXPECT_EQ(settings.deviceIndex, c.deviceIndex);
        EXPECT_EQ(settings.languageCode, c.languageCode);
    }
}

// The settings with the three lines every version has, the rest at their defaults.
Settings choices(int tileSize, int deviceIndex, const std::string& languageCode) {
    // The fields not set here must stay at their defaults, or formatSettings would add lines and
    // the three-line expectations would fail.
    Settings settings;
    settings.tileSize = tileSize;
    settings.deviceIndex = deviceIndex;
    settings.languageCode = languageCode;
    return settings;
}

// Works on its own copy, so it can wrap a call to choices directly and leaves a caller's object
// unchanged.
Settings withMetadata(Settings settings, bool keep) {
    settings.keepMetadata = keep;
    return settings;
}

TEST(SettingsTest, LinesAreAlwaysSeven) {
    // Empty text still gives seven empty strings, so code that uses the result can index a line
    // without checking the size first.
    EXPECT_EQ(runtime::settingsLines(""), (std::vector<std::string>{"", "", "", "", "", "", ""}));
    EXPECT_EQ(runtime::settingsLines("a\r\n"), (std::vector<std::string>{"a", "", "", "", "", "", ""}));
    // Eight lines with all three kinds of line break mixed; the eighth, "h", is dropped.
    EXPECT_EQ(runtime::settingsLines("a\r\nb\nc\rd\ne\nf\r\ng\nh"),
              (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
}

// Files of earlier versions have no fourth line: they must keep metadata, as must anything but a
// plain 0 there.
TEST(SettingsTest, KeepMetadataLine) {
    // The fourth line goes by the number rule, so " 0" and "00" both turn keeping off, while "no"
    // and a blank line leave it on.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"128\r\n0\r\nEN\r\n", true},
        {"128\r\n0\r\nEN", true},
        {"128\r\n0\r\nEN\r\n0\r\n", false},
        {"128\n0\nEN\n 0", false},
        {"128\r\n0\r\nEN\r\n1\r\n", true},
        {"128\r\n0\r\nEN\r\n\r\n", true},
        {"128\r\n0\r\nEN\r\nno\r\n", true},
        {"128\r\n0\r\nEN\r\n00\r\n", false},
        {"128\r\n0\r\nEN\r\n1\r\n0\r\n", true},  // the fifth line is another choice
    };
    for (const auto& [text, keep] : cases) EXPECT_EQ(runtime::parseSettings(text).keepMetadata, keep) << text;
    // Off is written as a fourth line; on leaves the three lines earlier versions wrote.
    EXPECT_EQ(runtime::formatSettings(withMetadata(choices(128, 0, "EN"), false)), "128\r\n0\r\nEN\r\n0\r\n");
    EXPECT_EQ(runtime::formatSettings(withMetadata(choices(128, 0, "EN"), true)), "128\r\n0\r\nEN\r\n");
    // The cut of the language code matters more once a line follows it: uncut, "extra" would
    // become the fourth line and push the 0 to the fifth, and the file would read back as keeping
    // metadata.
    EXPECT_EQ(runtime::formatSettings(withMetadata(choices(64, 1, "DE\r\nextra"), false)),
              "64\r\n1\r\nDE\r\n0\r\n");
    for (const bool keep : {true, false})
        EXPECT_EQ(runtime::parseSettings(runtime::formatSettings(withMetadata(choices(256, 1, "SV"), keep)))
                      .keepMetadata,
                  keep);
}

// Only a plain 1 on the fifth line turns the eight-times-slower mode on; writing it on keeps the
// fourth line in its place whatever metadata keeping is.
TEST(SettingsTest, BestQualityLine) {
    // The fifth line counts by position: a blank fourth line still holds its place, so the " 1"
    // after it turns the mode on. A 2 does not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"128\r\n0\r\nEN\r\n", false},
        {"128\r\n0\r\nEN\r\n1\r\n1\r\n", true},
        {"128\r\n0\r\nEN\r\n0\r\n1", true},
        {"128\r\n0\r\nEN\r\n\r\n 1", true},
        {"128\r\n0\r\nEN\r\n1\r\n0\r\n", false},
        {"128\r\n0\r\nEN\r\n1\r\n2\r\n", false},
        {"128\r\n0\r\nEN\r\n1\r\nyes\r\n", false},
    };
    for (const auto& [text, best] : cases) EXPECT_EQ(runtime::parseSettings(text).bestQuality, best) << text;
    Settings best = choices(128, 0, "EN");
    best.bestQuality = true;
    // Metadata keeping is at its default here, yet its 1 is written; without it the mode's 1 would
    // land on the fourth line and be lost.
    EXPECT_EQ(runtime::formatSettings(best), "128\r\n0\r\nEN\r\n1\r\n1\r\n");
    best.keepMetadata = false;
    EXPECT_EQ(runtime::formatSettings(best), "128\r\n0\r\nEN\r\n0\r\n1\r\n");
    for (const bool keep : {true, false})
        for (const bool quality : {true, false}) {
            Settings settings = withMetadata(choices(256, 1, "SV"), keep);
            settings.bestQuality = quality;
            const Settings again = runtime::parseSettings(runtime::formatSettings(settings));
            EXPECT_EQ(again.keepMetadata, keep);
            EXPECT_EQ(again.bestQuality, quality);
        }
}

// Files of earlier versions have no sixth line and get the quality every JPEG had before; a
// number outside 1..100 is no quality a JPEG can be written at, so it is invalid like letters.
TEST(SettingsTest, JpegQualityLine) {
    // Five complete lines, so whatever a row appends becomes the sixth. The rows without it end
    // earlier and must give 90.
    const std::string head = "128\r\n0\r\nEN\r\n1\r\n0\r\n";
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 90},
        {"128\r\n0\r\nEN\r\n", 90},
        {"128\r\n0\r\nEN\r\n0\r\n1\r\n", 90},
        {head + "75\r\n", 75},
        {head + " 1", 1},
        {head + "100\r\n", 100},
        {head + "\r\n", 90},
        {head + "0\r\n", 90},
        {head + "101\r\n", 90},
        {head + "-75\r\n", 90},
        {head + "75%\r\n", 90},
        {head + "high\r\n", 90},
        {head + "99999999999\r\n", 90},
    };
    for (const auto& [text, quality] : cases)
        EXPECT_EQ(runtime::parseSettings(text).jpegQuality, quality) << text;
    Settings settings = choices(128, 0, "EN");
    settings.jpegQuality = 75;
    // The lines before it keep their places, at their defaults.
    EXPECT_EQ(runtime::formatSettings(settings), "128\r\n0\r\nEN\r\n1\r\n0\r\n75\r\n");
    // Back at the default 90, the sixth line goes, and with it the fourth and fifth that were
    // there just to hold its place.
    settings.jpegQuality = 90;
    EXPECT_EQ(runtime::formatSettings(settings), "128\r\n0\r\nEN\r\n");
    // Writing stops after the last line that differs from its default: here that is the fourth.
    settings.keepMetadata = false;
    EXPECT_EQ(runtime::formatSettings(settings), "128\r\n0\r\nEN\r\n0\r\n");
}

// Lossless unless the seventh line is a plain 0, as the metadata line reads its number.
TEST(SettingsTest, WebPLosslessLine) {
    // One line longer than the head in the JPEG test, so the appended text is the seventh line. In
    // the last row an eighth line follows and must change nothing.
    const std::string head = "128\r\n0\r\nEN\r\n1\r\n0\r\n90\r\n";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"128\r\n0\r\nEN\r\n1\r\n0\r\n75\r\n", true},
        {head + "0\r\n", false},
        {head + " 0", false},
        {head + "1\r\n", true},
        {head + "\r\n", true},
        {head + "lossy\r\n", true},
        {head + "0\r\nmore\r\n", false},
    };
    for (const auto& [text, lossless] : cases)
        EXPECT_EQ(runtime::parseSettings(text).webpLossless, lossless) << text;
    Settings settings = choices(128, 0, "EN");
    settings.webpLossless = false;
    // The quality appears as 90 although it is the default, since the seventh line needs six
    // before it.
    EXPECT_EQ(runtime::formatSettings(settings), "128\r\n0\r\nEN\r\n1\r\n0\r\n90\r\n0\r\n");
    // Every combination of the later lines reads back as written.
    for (const bool keep : {true, false})
        for (const bool best : {true, false})
            for (const int quality : {1, 90, 100})
                for (const bool lossless : {true, false}) {
                    // The qualities tried are both ends of the valid range and the default, the
                    // value that may be left out of the file.
                    Settings written = withMetadata(choices(256, 1, "SV"), keep);
                    written.bestQuality = best;
                    written.jpegQuality = quality;
                    written.webpLossless = lossless;
                    const Settings read = runtime::parseSettings(runtime::formatSettings(written));
                    EXPECT_EQ(read.keepMetadata, keep);
                    EXPECT_EQ(read.bestQuality, best);
                    EXPECT_EQ(read.jpegQuality, quality);
                    EXPECT_EQ(read.webpLossless, lossless);
                }
}

TEST(SettingsTest, FormatWritesExactlyThreeCrLfLines) {
    EXPECT_EQ(runtime::formatSettings(choices(128, 0, "EN")), "128\r\n0\r\nEN\r\n");
    // An empty code still gets its line, and values are written as they are, with no clamping.
    // Such a blank third line reads back as "EN", so an empty code does not survive a round trip.
    EXPECT_EQ(runtime::formatSettings(choices(0, -1, "")), "0\r\n-1\r\n\r\n");
    EXPECT_EQ(runtime::formatSettings(choices(1024, 3, "de")), "1024\r\n3\r\nde\r\n");
    // A code with a line break would add lines; it is cut before the break.
    EXPECT_EQ(runtime::formatSettings(choices(64, 1, "DE\r\nextra")), "64\r\n1\r\nDE\r\n");
    EXPECT_EQ(runtime::formatSettings(choices(64, 1, "FR\nx")), "64\r\n1\r\nFR\r\n");
}

TEST(SettingsTest, SaveThenLoadRoundTrips) {
    ScratchDir dir;
    const std::string path = dir.file("config.txt");
    ASSERT_TRUE(runtime::saveSettingsFile(path, choices(256, 1, "SV")));
    // The bytes are checked before loading, so that matching mistakes in the writer and the reader
    // cannot cancel out.
    EXPECT_EQ(readFile(path), "256\r\n1\r\nSV\r\n");
    const Settings settings = runtime::loadSettingsFile(path);
    EXPECT_EQ(settings.tileSize, 256);
    EXPECT_EQ(settings.deviceIndex, 1);
    EXPECT_EQ(settings.languageCode, "SV");

    // Saving again replaces the whole file, whatever it held.
    writeFile(path, "1\r\n2\r\n3\r\n4\r\n5\r\n");
    // The old file is 15 bytes and the new one 12: writing over it without truncating would leave
    // "5\r\n" behind as a fourth line.
    ASSERT_TRUE(runtime::saveSettingsFile(path, choices(128, 0, "EN")));
    EXPECT_EQ(readFile(path), "128\r\n0\r\nEN\r\n");
}

TEST(SettingsTest, MissingOrUnreadableFileGivesTheDefaults) {
    ScratchDir dir;
    // A FIFO in the file's place must not hold the start-up waiting for a writer.
    ASSERT_EQ(::mkfifo(dir.file("pipe.txt").c_str(), 0600), 0);
    // A path with nothing there, a folder and a FIFO. The FIFO has to exist, hence the ASSERT
    // above; otherwise its path would be a second absent file and prove nothing.
    for (const std::string& path : {dir.file("absent.txt"), dir.path().string(), dir.file("pipe.txt")}) {
        SCOPED_TRACE(path);
        const Settings settings = runtime::loadSettingsFile(path);
        EXPECT_EQ(settings.tileSize, 128);
        EXPECT_EQ(settings.deviceIndex, -1);
        EXPECT_EQ(settings.languageCode, "EN");
    }
}

TEST(SettingsTest, OnlyTheStartOfAHugeFileIsRead) {
    ScratchDir dir;
    const std::string path = dir.file("config.txt");
    // The filler forms the fourth line, after the three under test. Their values all differ from
    // the defaults, so a load that gave up on the large file would fail the checks.
    writeFile(path, "32\r\n2\r\nIT\r\n" + std::string(runtime::kMaxSettingsFileBytes * 2, 'x'));
    const Settings settings = runtime::loadSettingsFile(path);
    EXPECT_EQ(settings.tileSize, 32);
    EXPECT_EQ(settings.deviceIndex, 2);
    EXPECT_EQ(settings.languageCode, "IT");
}

TEST(SettingsTest, MissingFoldersAreCreatedPrivate) {
    ScratchDir dir;
    const std::string path = dir.file("config/norvale/config.txt");
    // Two folder levels are missing here, and the save has to create both before it can write.
    ASSERT_TRUE(runtime::saveSettingsFile(path, choices(64, 0, "DE")));
    EXPECT_EQ(readFile(path), "64\r\n0\r\nDE\r\n");
    // The struct keyword is needed because stat is also the name of a function.
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("config/norvale").c_str(), &info), 0);
    // The mask drops the file-type bits that st_mode also carries. The mode is checked on the
    // innermost folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SettingsTest, WriteFailureGivesItsReasonAndKeepsTheOldFile) {
    ScratchDir dir;
    // A file where a folder should be: nothing can be created below it.
    writeFile(dir.file("plain"), "not a folder");
    std::string error;
    EXPECT_FALSE(runtime::saveSettingsFile(dir.file("plain/config.txt"), choices(128, 0, "EN"), &error));
    // The message starts with the path the caller asked for, followed by the system's text for the
    // error.
    EXPECT_EQ(error, dir.file("plain/config.txt") + ": Not a directory");

    // A write that runs out of room (the file size limit stands in for a full disk).
    const std::string path = dir.file("config.txt");
    writeFile(path, "64\r\n1\r\nDE\r\n");
    {
        // The new text takes 13 bytes, so the write fails partway. The limit applies to the whole
        // process, so the block ends it as soon as the failure has been checked.
        testing_support::FileSizeLimit limit(4);
        EXPECT_FALSE(runtime::saveSettingsFile(path, choices(1024, 0, "EN"), &error));
        // error still holds the first failure's message, so this also shows that a new reason
        // replaces the old one rather than being appended.
        EXPECT_EQ(error, path + ": File too large");
    }
    // The old settings must survive a failed write, which rules out truncating the file in place
    // before writing.
    EXPECT_EQ(readFile(path), "64\r\n1\r\nDE\r\n");
    // The two entries are "plain" and config.txt; a partly written helper file left in the folder
    // would make three.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
        2);
}

TEST(SettingsTest, WriteProblemIsFoundWithoutTouchingTheDisk) {
    ScratchDir dir;
    writeFile(dir.file("plain"), "not a folder");
    // An empty string means that nothing stands in the way.
    EXPECT_EQ(runtime::settingsWriteProblem(dir.file("config.txt")), "");
    EXPECT_EQ(runtime::settingsWriteProblem(dir.file("a/b/config.txt")), "");
    // The folders a and a/b would have to be created for a save; the check accepts that but must
    // not create them itself.
    EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
    // Names the existing entry that blocks the way, unlike a failed save, whose message names the
    // full settings path.
    EXPECT_EQ(runtime::settingsWriteProblem(dir.file("plain/norvale/config.txt")),
              dir.file("plain") + ": Not a directory");
}

using test_support::ScopedVariable;

TEST(SettingsTest, UserSettingsPathFollowsTheBaseDirectoryRules) {
    // Stays set for the whole test, while each XDG_CONFIG_HOME below is undone at the end of its
    // own scope.
    ScopedVariable home("HOME", "/home/ada");
    {
        ScopedVariable config("XDG_CONFIG_HOME", "/srv/config");
        EXPECT_EQ(runtime::userSettingsPath(), "/srv/config/norvale/config.txt");
    }
    // Unset, empty and relative values all fall back to .config under HOME. The cast gives the
    // null the same type as the literals, without which the list's element type could not be
    // deduced, and it picks the ScopedVariable constructor that unsets on null.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        ScopedVariable config("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(runtime::userSettingsPath(), "/home/ada/.config/norvale/config.txt")
            << (ignored ? ignored : "unset");
    }
}

}  // namespace
