// The codec table: every entry's signature is recognised and handed to its own decoder, under any
// of its suffixes and under foreign names; the formats we save are written through the table and
// read back; the table itself is consistent (no suffix or dialog place given twice).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imaging/codecs.h"
#include "imaging/image.h"
#include "test_support.h"
#include "test_support/test_pictures.h"

namespace imaging {
namespace {

// What the tests expect of one good fixture: `file` is relative to fixtures/imaging/good/, and the
// size is that of the decoded picture. Pixels are not listed, since they are compared with what
// the entry's own decoder returns.
struct Fixture {
    const char* file;
    int width;
    int height;
};

// One small real file per format (see fixtures/imaging/make_fixtures.py). A new table entry needs
// its row here.
const std::map<Format, Fixture> kFixtures = {
    {Format::Bmp, {"bits24.bmp", 5, 3}},     {Format::Png, {"grey8.png", 5, 3}},
    {Format::Jpeg, {"baseline.jpg", 16, 8}}, {Format::WebP, {"lossy.webp", 16, 8}},
    {Format::Tga, {"raw-top.tga", 5, 3}},    {Format::Tiff, {"rgb-lzw.tif", 5, 3}},
    {Format::Psd, {"colour.psd", 5, 3}},
};

std::vector<std::string> allSuffixes(const Codec& codec) {
    std::vector<std::string> all = suffixList(codec.suffixes);
    // The list returned here lives until the loop ends, so its strings can be moved from instead
    // of copied.
    for (std::string& more : suffixList(codec.moreSuffixes)) all.push_back(std::move(more));
    return all;
}

std::string upper(std::string text) {
    // toupper is undefined for negative values other than EOF, so each char passes through
    // unsigned char first.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// A suffix of another format, to show that content wins over the name.
std::string foreignSuffix(const Codec& codec) {
    // The result depends on table order: the first entry gets the second's main suffix, later
    // entries get the first's. The fallback is reached only when the table holds no other format.
    for (const Codec& other : codecs())
        if (other.format != codec.format) return suffixList(other.suffixes).front();
    return ".bin";
}

TEST(CodecTable, EveryEntryIsRecognisedAndDecodedByItsOwnDecoder) {
    for (const Codec& codec : codecs()) {
        SCOPED_TRACE(std::string(codec.name));
        const auto found = kFixtures.find(codec.format);
        // A missing row is reported and skipped, so that the remaining entries are still checked.
        if (found == kFixtures.end()) {
            ADD_FAILURE() << "no fixture for this format";
            continue;
        }
        const Fixture& fixture = found->second;
        const std::vector<std::uint8_t> bytes =
            test::readBytes(std::string("fixtures/imaging/good/") + fixture.file);
        ASSERT_FALSE(bytes.empty()) << fixture.file;
        EXPECT_TRUE(codec.matches(bytes));

        // Each suffix is tried in both cases: ".tga" gives "picture.tga" and "PICTURE.TGA". For an
        // entry that needs its suffix, the second is accepted only if the lookup ignores case.
        std::vector<std::string> names;
        for (const std::string& suffix : allSuffixes(codec)) {
            names.push_back("picture" + suffix);
            names.push_back("PICTURE" + upper(suffix));
        }
        // Entries that need their suffix are left out, because the next test demands that they be
        // refused under these two names.
        if (!codec.needsSuffix) {
            names.push_back("picture" + foreignSuffix(codec));
            names.push_back("picture");
        }
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(sniffFormat(bytes, name), codec.format);
            const Image image = decodeImage(bytes, name);
            EXPECT_EQ(image.width, fixture.width);
            EXPECT_EQ(image.height, fixture.height);
            // Comparing with a direct call of the entry's decoder shows that the table chose that
            // decoder. Whether the pixels themselves are right is not decided here, as both sides
            // come from the same code.
            EXPECT_EQ(image.pixels, codec.decode(bytes, name, {}).pixels);
        }
    }
}

// A format without a signature is only taken under one of its own suffixes: elsewhere its header
// is just bytes, and the file is refused rather than guessed at.
TEST(CodecTable, AFormatWithoutSignatureNeedsItsSuffix) {
    // Counts the entries that reach the checks. With none, the loop would pass without testing
    // anything, which the expectation at the end rules out.
    int signatureless = 0;
    for (const Codec& codec : codecs()) {
        if (!codec.needsSuffix) continue;
        ++signatureless;
        SCOPED_TRACE(std::string(codec.name));
        const std::vector<std::uint8_t> bytes =
            test::readBytes(std::string("fixtures/imaging/good/") + kFixtures.at(codec.format).file);
        // The bare "tga" has no dot, so it must count as a name without a suffix although its
        // letters match one.
        for (const std::string& name :
             {"picture" + foreignSuffix(codec), std::string("picture"), std::string("tga")}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(sniffFormat(bytes, name), Format::Unknown);
            // ADD_FAILURE is reached only if nothing was thrown. An exception of another type is
            // not caught here and fails the test through the framework.
            try {
                decodeImage(bytes, name);
                ADD_FAILURE() << "decoded";
            } catch (const ImageError& error) {
                EXPECT_EQ(std::string(error.what()), name + ": not a supported picture format");
            }
        }
    }
    EXPECT_GT(signatureless, 0) << "the TGA entry lost its suffix rule";
}

TEST(CodecTable, WrittenFormatsRoundTripThroughTheTable) {
    test::ScratchDir dir;
    const Image original = test_support::testPicture(9, 6);
    for (const Codec& codec : codecs()) {
        SCOPED_TRACE(std::string(codec.name));
        const std::string path = dir.file("written" + suffixList(codec.suffixes).front());
        // An entry without a writer must refuse and leave nothing on disk, not even an empty file.
        if (!codec.write) {
            EXPECT_THROW(writeImage(original, path, codec.format), ImageError);
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        writeImage(original, path, codec.format);
        const std::vector<std::uint8_t> bytes = test::readBytes(path);
        // This name has no suffix at all, so a written file must be recognised by its content
        // alone. An entry with both a writer and needsSuffix would fail here.
        EXPECT_EQ(sniffFormat(bytes, "no-suffix"), codec.format);
        const Image back = readImage(path);
        ASSERT_EQ(back.width, original.width);
        ASSERT_EQ(back.height, original.height);
        // JPEG is lossy; the lossless formats give every byte back.
        if (codec.format != Format::Jpeg) {
            EXPECT_EQ(back.pixels, original.pixels);
        }
    }
}

TEST(CodecTable, SuffixesAndDialogPlacesAreGivenOnce) {
    std::set<std::string> suffixes;
    std::set<int> summaryRanks, saveRanks;
    for (const Codec& codec : codecs()) {
        SCOPED_TRACE(std::string(codec.name));
        // Addresses are compared, so codecs() and codecOf must hand out the same stored entry, not
        // copies. Two entries with one format fail too, because codecOf can return only one of
        // them.
        EXPECT_EQ(codecOf(codec.format), &codec);
        EXPECT_FALSE(codec.name.empty());
        EXPECT_FALSE(suffixList(codec.suffixes).empty());
        for (const std::string& suffix : allSuffixes(codec)) {
            EXPECT_TRUE(suffixes.insert(suffix).second) << suffix << " belongs to two formats";
            // For an empty string suffix[0] reads the terminating null character, so an empty
            // suffix fails this check without reading out of bounds.
            EXPECT_EQ(suffix[0], '.') << suffix;
            EXPECT_EQ(suffix, [&] {
                std::string lower = suffix;
                for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
                return lower;
            }()) << "suffixes are compared lower case";
        }
        EXPECT_TRUE(summaryRanks.insert(codec.summaryRank).second) << "summary rank " << codec.summaryRank;
        // Entries with a saveRank of 0 or less skip these checks and may share that value, whereas
        // summaryRank must differ for every entry.
        if (codec.saveRank > 0) {
            EXPECT_NE(codec.write, nullptr) << "offered for saving but has no writer";
            EXPECT_TRUE(saveRanks.insert(codec.saveRank).second) << "save rank " << codec.saveRank;
        }
    }
    EXPECT_EQ(codecOf(Format::Unknown), nullptr);
    EXPECT_FALSE(savedCodecs().empty());
}

TEST(CodecTable, SuffixListsSplitOnSpaces) {
    EXPECT_EQ(suffixList(".jpg .jpe .jpeg"), (std::vector<std::string>{".jpg", ".jpe", ".jpeg"}));
    EXPECT_EQ(suffixList(".bmp"), (std::vector<std::string>{".bmp"}));
    // Empty text gives no elements, not one empty string. allSuffixes relies on this for an entry
    // whose moreSuffixes is empty.
    EXPECT_TRUE(suffixList("").empty());
}

}  // namespace
}  // namespace imaging
