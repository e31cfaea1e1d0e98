// The ICC profile and Exif block carried from a source file into saved PNG and JPEG files: the
// Exif editor on sound and damaged blocks, the readers' reassembly and bounds, and round trips
// through the real writers.
#include "imaging/metadata.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs.h"
#include "test_support.h"
#include "test_support/metadata_samples.h"

namespace imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::exifSample;
using test_support::expectedSavedExif;
using test_support::srgbLikeIccProfile;

// Overwrites four bytes in place, highest byte first: i = 0 shifts by 24, i = 3 by 0. It never
// grows the vector, so at + 4 must not pass the end.
void put32be(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}

// The segments of a JPEG between SOI and the first segment that is not APPn, each whole
// (marker, length, payload), and the rest of the file.
struct JpegParts {
    std::vector<Bytes> appSegments;
    // Starts with the marker of the first segment that is not APPn, so SOI, the segments and this,
    // in that order, give the file back byte for byte.
    Bytes rest;
};

// Checks no bounds, so it is only for complete JPEG files such as the writer's own output.
// Starting at 2 skips SOI, which joinJpeg puts back.
JpegParts splitJpeg(const Bytes& file) {
    JpegParts parts;
    std::size_t at = 2;
    while (file[at] == 0xFF && file[at + 1] >= 0xE0 && file[at + 1] <= 0xEF) {
        // The stored length counts its own two bytes but not the two marker bytes, hence the 2
        // added below. Length bytes 00 10 mean 16, and the whole segment takes 18 bytes.
        const std::size_t length = (std::size_t(file[at + 2]) << 8) | file[at + 3];
        parts.appSegments.emplace_back(file.begin() + std::ptrdiff_t(at),
                                       file.begin() + std::ptrdiff_t(at + 2 + length));
        at += 2 + length;
    }
    parts.rest.assign(file.begin() + std::ptrdiff_t(at), file.end());
    return parts;
}

// Segments go in exactly as given, in the order given, with no check of their contents. That lets
// a test reorder, repeat or damage them and leave everything else as it was.
Bytes joinJpeg(const std::vector<Bytes>& segments, const Bytes& rest) {
    Bytes file{0xFF, 0xD8};
    for (const Bytes& s : segments) file.insert(file.end(), s.begin(), s.end());
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

// Expects a whole segment as splitJpeg cuts it: the marker's second byte at 1 (E2 is APP2) and the
// payload from 4, after marker and length. The name is compared only for APP2 segments, as others
// may be too short for it.
bool isIccSegment(const Bytes& s) {
    return s[1] == 0xE2 && std::memcmp(s.data() + 4, "ICC_PROFILE", 11) == 0;
}

class MetadataTest : public ::testing::Test {
  protected:
    test::ScratchDir dir;
    // Several tests repeat 40 and 30 as literals when they check decoded sizes or build the
    // expected Exif, so a change here has to be made there too.
    Image picture = test::randomImage(40, 30, 7, true);
};

TEST(ExifEditTest, ResetsOrientationAndSetsSizesLeavingEveryOtherByte) {
    struct Case {
        bool little;
        bool widthShort;
        std::uint32_t width, height;
    };
    // Both byte orders are covered. 70000 does not fit in 16 bits; 65535 is the largest value that
    // does and 65536 the first that does not.
    const Case cases[] = {
        {true, true, 1200, 900},    {false, true, 1200, 900},
        {true, true, 70000, 50000}, {false, true, 70000, 50000},  // SHORT fields become LONG
        {true, false, 65535, 2},    {false, false, 3, 65536},
    };
    for (const Case& c : cases) {
        const auto sample = exifSample(c.little, 6, 3000, 4000, c.widthShort);
        const auto saved = exifForSavedPicture(sample.bytes, c.width, c.height);
        ASSERT_TRUE(saved) << c.little << " " << c.width;
        // Compares the whole block, not just the edited fields, so a stray change to any other
        // byte fails too.
        EXPECT_EQ(*saved, expectedSavedExif(sample, c.width, c.height)) << c.little << " " << c.width;
    }
}

TEST(ExifEditTest, DamagedBlocksAreRefused) {
    const auto sample = exifSample(true, 6, 3000, 4000);
    // Takes the block by value and returns the changed copy, so each case below starts from the
    // intact sample. Bytes go in low first, matching the little-endian sample.
    auto set16 = [](Bytes b, std::size_t at, std::uint16_t v) {
        b[at] = std::uint8_t(v);
        b[at + 1] = std::uint8_t(v >> 8);
        return b;
    };
    auto set32 = [&](Bytes b, std::size_t at, std::uint32_t v) {
        return set16(set16(std::move(b), at, std::uint16_t(v)), at + 2, std::uint16_t(v >> 16));
    };
    // Entries are 12 bytes, so this is two entries after ImageWidth. Within an entry the tag is at
    // 0, the type at 2, the count at 4 and the value at 8, which explains the offsets added below.
    const std::size_t makeEntry = sample.imageWidthEntry + 24;
    struct Case {
        const char* what;
        Bytes block;
    };
    // Each block has one defect, so a failure points to one check. Orientation is addressed from
    // its value field, 8 bytes into the entry: minus 6 is the type, minus 4 the count. IFD0 starts
    // at offset 8, so a pointer set to 8 makes a loop.
    const Case cases[] = {
        {"empty", {}},
        {"header only", Bytes(sample.bytes.begin(), sample.bytes.begin() + 6)},
        {"no byte order", set16(sample.bytes, 0, 0x4949 + 1)},
        {"not 42", set16(sample.bytes, 2, 43)},
        {"IFD0 past the end", set32(sample.bytes, 4, std::uint32_t(sample.bytes.size()))},
        {"IFD0 inside the header", set32(sample.bytes, 4, 2)},
        {"entries past the end", set16(sample.bytes, 8, 2000)},
        {"cut inside IFD0", Bytes(sample.bytes.begin(), sample.bytes.begin() + 40)},
        {"value past the end", set32(sample.bytes, makeEntry + 8, 0xFFFFFFF0u)},
        {"count overflowing", set32(sample.bytes, makeEntry + 4, 0x80000000u)},
        {"unknown type", set16(sample.bytes, makeEntry + 2, 99)},
        {"orientation as LONG", set16(sample.bytes, sample.orientationValue - 6, 4)},
        {"orientation with two values", set32(sample.bytes, sample.orientationValue - 4, 2)},
        {"width with two values", set32(sample.bytes, sample.imageWidthEntry + 4, 2)},
        {"IFD1 linking back to IFD0", set32(sample.bytes, sample.ifd1NextPointer, 8)},
        {"Exif IFD is IFD0", set32(sample.bytes, sample.exifPointerValue, 8)},
        {"IFD0 linking to itself", set32(sample.bytes, sample.nextIfdPointer, 8)},
        {"Exif IFD past the end", set32(sample.bytes, sample.exifPointerValue, 0x7FFFFFFF)},
    };
    for (const Case& c : cases) EXPECT_FALSE(exifForSavedPicture(c.block, 10, 10)) << c.what;
}

// A GPS IFD laid over PixelYDimension's value (big-endian; the Exif pointer moved into the
// Orientation entry's place and the GPS pointer into its own, so that the walk reads the GPS IFD
// before the Exif IFD is patched): no entries as read, but the new height becomes its entry count.
// Sound before the edit, broken after it: refused rather than written broken.
TEST(ExifEditTest, AnIfdOverAPatchedValueIsRefused) {
    // The height of 0 matters: these bytes will also be read as the GPS IFD's entry count, which
    // must be zero before the edit.
    auto sample = exifSample(false, 6, 24, 0);
    auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            sample.bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * (bytes - 1 - i)));
    };
    const std::size_t exifEntry = sample.orientationValue - 8, gpsEntry = sample.exifPointerValue - 8;
    // The Exif entry has to be copied over Orientation first, because the lines below turn its old
    // place into the GPS entry.
    std::copy_n(sample.bytes.begin() + std::ptrdiff_t(gpsEntry), 12,
                sample.bytes.begin() + std::ptrdiff_t(exifEntry));
    // Only the tag and the value are rewritten; the type and count stay as the Exif pointer had
    // them, since both entries point to an IFD.
    put(gpsEntry, 0x8825, 2);
    put(gpsEntry + 8, std::uint32_t(sample.pixelYEntry + 8), 4);
    ASSERT_TRUE(exifForSavedPicture(sample.bytes, 10, 0));  // the value stays 0: still sound
    // 70000 is 00 01 11 70 in big-endian, so the GPS IFD's two-byte count would become 1 and the
    // bytes after it would be taken for an entry.
    EXPECT_FALSE(exifForSavedPicture(sample.bytes, 10, 70000));
    EXPECT_FALSE(exifForSavedPicture(sample.bytes, 10, 3));
}

// The thumbnail's data is cut off when it ends the block, and zeroed when something follows it.
TEST(ExifEditTest, ThumbnailIsUnlinkedAndItsDataDropped) {
    const auto sample = exifSample(true, 1, 24, 16);
    const auto cut = exifForSavedPicture(sample.bytes, 24, 16);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), sample.thumbnailOffset);
    Bytes followed = sample.bytes;
    followed.insert(followed.end(), {'t', 'a', 'i', 'l'});
    const auto zeroed = exifForSavedPicture(followed, 24, 16);
    ASSERT_TRUE(zeroed);
    Bytes expected = test_support::expectedSavedExif(sample, 24, 16);
    // The expected block ends where the thumbnail began. Growing it to the old size fills that gap
    // with zeros, so the tail stays at its old offset, as it must for anything that refers to it.
    expected.resize(sample.bytes.size(), 0);
    expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(*zeroed, expected);
}

TEST(ExifEditTest, MetadataForSavedPictureKeepsOnlyWhatIsSound) {
    const Bytes icc = srgbLikeIccProfile();
    ASSERT_TRUE(isRgbIccProfile(icc));
    Bytes grey = icc;
    // Bytes 16 to 19 of the header name the colour space, so this profile no longer claims to be
    // RGB.
    std::memcpy(grey.data() + 16, "GRAY", 4);
    // The header still states the old size, which is now four bytes more than there is.
    Bytes cut(icc.begin(), icc.end() - 4);
    Bytes noSignature = icc;
    // Byte 36 is the first of the "acsp" signature found in every ICC profile.
    noSignature[36] = 'x';
    const auto exif = exifSample(false, 8, 10, 10);
    Bytes badExif = exif.bytes;
    // The sample is big-endian, so 42 is stored as 00 2A and its low byte is at 3.
    badExif[3] = 0;  // no longer 42

    EXPECT_EQ(metadataForSavedPicture({icc, exif.bytes}, 5, 6).iccProfile, icc);
    EXPECT_EQ(metadataForSavedPicture({icc, exif.bytes}, 5, 6).exif, expectedSavedExif(exif, 5, 6));
    for (const Bytes& profile : {grey, cut, noSignature}) {
        const Metadata saved = metadataForSavedPicture({profile, exif.bytes}, 5, 6);
        EXPECT_TRUE(saved.iccProfile.empty());
        EXPECT_FALSE(saved.exif.empty());  // the other part is kept
    }
    const Metadata withoutExif = metadataForSavedPicture({icc, badExif}, 5, 6);
    EXPECT_TRUE(withoutExif.exif.empty());
    EXPECT_EQ(withoutExif.iccProfile, icc);
    Bytes huge = exif.bytes;
    // One byte over the limit, the smallest size that has to be refused.
    huge.resize(kMaxExifBytes + 1);
    EXPECT_TRUE(metadataForSavedPicture({{}, huge}, 5, 6).exif.empty());
}

TEST_F(MetadataTest, JpegPngAndWebPCarryTheProfileAndTheAdjustedExif) {
    struct Case {
        Format format;
        bool webpLossless;
        const char* name;
    };
    const Case cases[] = {{Format::Jpeg, true, "out.jpg"},
                          {Format::Png, true, "out.png"},
                          {Format::WebP, true, "lossless.webp"},
                          {Format::WebP, false, "lossy.webp"}};
    for (const Case& c : cases) {
        const Format format = c.format;
        for (const bool little : {true, false}) {
            const auto exif = exifSample(little, 6, 3000, 4000);
            const Metadata source{srgbLikeIccProfile(), exif.bytes};
            const std::string path = dir.file(c.name);
            WriteOptions options;
            options.webpLossless = c.webpLossless;
            options.metadata = source;
            writeImage(picture, path, format, options);
            const Metadata saved = readMetadataFile(path);
            EXPECT_EQ(saved.iccProfile, source.iccProfile) << c.name << little;
            EXPECT_EQ(saved.exif, expectedSavedExif(exif, 40, 30)) << c.name << little;
            // The decoder no longer turns the picture: it keeps the size it was saved at.
            const Image back = readImage(path);
            EXPECT_EQ(back.width, 40);
            EXPECT_EQ(back.height, 30);
            if (format == Format::WebP && c.webpLossless) {
                EXPECT_EQ(back.pixels, picture.pixels);
            }
        }
    }
}

TEST_F(MetadataTest, WithoutMetadataOrForBmpNothingIsAdded) {
    const std::string png = dir.file("plain.png"), jpg = dir.file("plain.jpg"), bmp = dir.file("out.bmp");
    writePng(picture, png);
    writeJpeg(picture, jpg, 90);
    const std::string webp = dir.file("plain.webp");
    writeWebP(picture, webp, true, 90);
    EXPECT_TRUE(readMetadataFile(png).empty());
    EXPECT_TRUE(readMetadataFile(jpg).empty());
    EXPECT_TRUE(readMetadataFile(webp).empty());
    EXPECT_EQ(readImage(webp).pixels, picture.pixels);
    // BMP cannot hold them: written without them, and without an error.
    WriteOptions options;
    options.metadata = {srgbLikeIccProfile(), exifSample(true, 6, 1, 1).bytes};
    writeImage(picture, bmp, Format::Bmp, options);
    EXPECT_EQ(readImage(bmp).width, 40);
    EXPECT_TRUE(readMetadataFile(bmp).empty());
    EXPECT_TRUE(readMetadataFile(dir.file("missing.jpg")).empty());
}

TEST_F(MetadataTest, JpegProfileSegmentsAreJoinedInSequenceOrderOrRefused) {
    const Bytes profile = test_support::iccProfileOfSize(150000);  // three APP2 segments
    ASSERT_TRUE(isWholeIccProfile(profile));
    const std::string path = dir.file("big.jpg");
    writeJpeg(picture, path, 90, {profile, {}});
    const JpegParts parts = splitJpeg(test::readBytes(path));
    std::vector<Bytes> other, icc;
    for (const Bytes& s : parts.appSegments) (isIccSegment(s) ? icc : other).push_back(s);
    ASSERT_EQ(icc.size(), 3u);

    auto withIcc = [&](const std::vector<Bytes>& iccSegments) {
        std::vector<Bytes> all = other;
        all.insert(all.end(), iccSegments.begin(), iccSegments.end());
        return readMetadata(joinJpeg(all, parts.rest)).iccProfile;
    };
    EXPECT_EQ(withIcc(icc), profile);
    EXPECT_EQ(withIcc({icc[2], icc[0], icc[1]}), profile);  // any order in the file
    Bytes wrongCount = icc[1];
    wrongCount[4 + 13] = 4;
    Bytes zeroSequence = icc[1];
    zeroSequence[4 + 12] = 0;
    const std::vector<std::vector<Bytes>> refused = {
        {icc[0], icc[1]},                  // one missing
        {icc[0], icc[1], icc[1]},          // one twice, one missing
        {icc[0], icc[1], icc[2], icc[2]},  // one twice
        {icc[0], wrongCount, icc[2]},      // the counts disagree
        {icc[0], zeroSequence, icc[2]},
    };
    for (const auto& segments : refused) EXPECT_TRUE(withIcc(segments).empty()) << segments.size();
    // The pixels still decode from such a file.
    EXPECT_EQ(decodeImage(joinJpeg(other, parts.rest), "x.jpg").width, 40);
}

// A JPEG numbers its profile segments in one byte: 255 segments of 65519 bytes are the most it
// holds. A larger profile (a PNG or WebP source may carry up to 16 MiB) is left out whole, not
// written as segments whose numbering wraps, and the writer says so; a PNG holds it.
TEST_F(MetadataTest, AProfileTooLargeForJpegIsLeftOutAndSaid) {
    ASSERT_EQ(kMaxJpegIccProfileBytes, 16707345u);
    for (const std::size_t size : {kMaxJpegIccProfileBytes, kMaxJpegIccProfileBytes + 1}) {
        const Bytes profile = test_support::iccProfileOfSize(size);
        ASSERT_EQ(profile.size(), size);
        ASSERT_TRUE(isRgbIccProfile(profile));
        const std::string jpeg = dir.file("big.jpg");
        const WriteReport report = writeJpeg(picture, jpeg, 90, {profile, {}});
        const JpegParts parts = splitJpeg(test::readBytes(jpeg));
        const auto iccSegments =
            std::count_if(parts.appSegments.begin(), parts.appSegments.end(), isIccSegment);
        const bool fits = size <= kMaxJpegIccProfileBytes;
        EXPECT_EQ(report.iccProfileLeftOut, !fits) << size;
        EXPECT_EQ(iccSegments, fits ? 255 : 0) << size;
        EXPECT_EQ(readMetadataFile(jpeg).iccProfile, fits ? profile : Bytes()) << size;
        EXPECT_EQ(readImage(jpeg).width, 40) << size;
    }
    const Bytes largest = test_support::iccProfileOfSize(kMaxIccProfileBytes);
    WriteOptions options;
    options.metadata = {largest, {}};
    const std::string png = dir.file("big.png");
    EXPECT_FALSE(writeImage(picture, png, Format::Png, options).iccProfileLeftOut);
    EXPECT_EQ(readMetadataFile(png).iccProfile, largest);
    EXPECT_TRUE(writeImage(picture, dir.file("big.jpg"), Format::Jpeg, options).iccProfileLeftOut);
}

// libpng will not embed an abstract profile (a colour transform, not a picture's colours): the
// PNG is written without it and says so. A JPEG has no such rule and carries it.
TEST_F(MetadataTest, AProfileLibpngRefusesIsLeftOutAndSaid) {
    const Bytes abstract = test_support::abstractIccProfile();
    ASSERT_TRUE(isRgbIccProfile(abstract));
    const std::string png = dir.file("abstract.png"), jpeg = dir.file("abstract.jpg");
    EXPECT_TRUE(writePng(picture, png, {}, {abstract, {}}).iccProfileLeftOut);
    EXPECT_TRUE(readMetadataFile(png).iccProfile.empty());
    EXPECT_EQ(readImage(png).width, 40);
    EXPECT_FALSE(writeJpeg(picture, jpeg, 90, {abstract, {}}).iccProfileLeftOut);
    EXPECT_EQ(readMetadataFile(jpeg).iccProfile, abstract);
    // A profile both take: nothing to say.
    EXPECT_FALSE(writePng(picture, png, {}, {srgbLikeIccProfile(), {}}).iccProfileLeftOut);
    EXPECT_FALSE(writeJpeg(picture, jpeg, 90, {srgbLikeIccProfile(), {}}).iccProfileLeftOut);
}

TEST_F(MetadataTest, DamagedPngChunksAreLeftOut) {
    const auto exif = exifSample(true, 1, 40, 30);
    const std::string path = dir.file("meta.png");
    writePng(picture, path, {}, {srgbLikeIccProfile(), exif.bytes});
    const Bytes file = test::readBytes(path);
    // Returns the offset of the chunk's length field. The walk begins after the 8-byte signature,
    // so 0 can stand for "not found".
    auto chunkAt = [&](const char* type) {
        for (std::size_t at = 8; at + 8 <= file.size();) {
            const std::uint32_t length =
                std::uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
            if (std::memcmp(file.data() + at + 4, type, 4) == 0) return at;
            // Besides its data, a chunk has 4 bytes each of length, type and checksum.
            at += 12 + length;
        }
        return std::size_t(0);
    };
    const std::size_t iccp = chunkAt("iCCP"), exifChunk = chunkAt("eXIf");
    ASSERT_NE(iccp, 0u);
    ASSERT_NE(exifChunk, 0u);
    Bytes badCrc = file;
    // Skips length and type to reach the first data byte. Only the eXIf chunk is damaged, so the
    // profile must still be read.
    badCrc[exifChunk + 8] ^= 1;  // the data no longer matches its checksum
    const Metadata withoutExif = readMetadata(badCrc);
    EXPECT_TRUE(withoutExif.exif.empty());
    EXPECT_EQ(withoutExif.iccProfile, srgbLikeIccProfile());
    Bytes cutLength = file;
    put32be(cutLength, iccp, 0xFFFFFF00u);  // a length past the end stops the walk
    EXPECT_TRUE(readMetadata(cutLength).empty());
    // Keeps 8 bytes of chunk header and 12 of data, so the file ends inside the profile chunk.
    EXPECT_TRUE(readMetadata(Bytes(file.begin(), file.begin() + std::ptrdiff_t(iccp) + 20)).empty());
}

// An APP1 segment carrying `block` after the "Exif\0\0" prefix.
Bytes exifSegment(const Bytes& block) {
    const std::size_t length = 2 + 6 + block.size();
    Bytes s = {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
    s.insert(s.end(), block.begin(), block.end());
    return s;
}

// Some files carry an APP1 "Exif" segment that is no TIFF structure before the camera's own; its
// first bytes may even match the byte order marks. The first block that parses is the picture's:
// it turns the picture upright and is the one the saved files carry.
TEST_F(MetadataTest, TheFirstExifBlockThatParsesIsThePictures) {
    const auto camera = exifSample(false, 6, 40, 30);
    const Bytes plain = [&] {
        const std::string path = dir.file("plain.jpg");
        writeJpeg(picture, path, 90);
        return test::readBytes(path);
    }();
    const JpegParts parts = splitJpeg(plain);
    auto bytesOf = [](const char* text, std::size_t size) { return Bytes(text, text + size); };
    Bytes ifd0PastTheEnd = bytesOf("MM\0*\0\0\0\x08", 8);
    ifd0PastTheEnd[7] = 200;
    Bytes entriesPastTheEnd = bytesOf("II*\0\x08\0\0\0\x05\0", 10);  // five entries announced, none there
    const struct {
        const char* what;
        Bytes junk;
    } cases[] = {
        {"MM and junk", bytesOf("MM junk that is no TIFF header", 30)},
        {"II* and junk", bytesOf("II*\x01\x08\0\0\0\0\0\0\0", 12)},
        {"IFD0 past the end", ifd0PastTheEnd},
        {"IFD0 entries past the end", entriesPastTheEnd},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> segments = parts.appSegments;
        segments.insert(segments.begin(), {exifSegment(c.junk), exifSegment(camera.bytes)});
        const Bytes file = joinJpeg(segments, parts.rest);
        EXPECT_EQ(readMetadata(file).exif, camera.bytes) << c.what;
        const Image shown = decodeImage(file, "camera.jpg");
        EXPECT_EQ(shown.width, 30) << c.what;  // turned by orientation 6
        EXPECT_EQ(shown.height, 40) << c.what;
    }
    // Of two blocks that parse, the first counts.
    const auto first = exifSample(true, 8, 40, 30);
    std::vector<Bytes> segments = parts.appSegments;
    segments.insert(segments.begin(), {exifSegment(first.bytes), exifSegment(camera.bytes)});
    EXPECT_EQ(readMetadata(joinJpeg(segments, parts.rest)).exif, first.bytes);
}

// A PNG chunk: length, type, data and checksum.
Bytes pngChunk(const char* type, const Bytes& data) {
    Bytes chunk(4);
    put32be(chunk, 0, std::uint32_t(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, uInt(data.size() + 4));
    chunk.resize(chunk.size() + 4);
    put32be(chunk, chunk.size() - 4, std::uint32_t(crc));
    return chunk;
}

Bytes iccpChunk(const Bytes& profile) {
    Bytes data = {'i', 'c', 'c', 0, 0};
    uLongf packedSize = compressBound(uLong(profile.size()));
    Bytes packed(packedSize);
    EXPECT_EQ(compress(packed.data(), &packedSize, profile.data(), uLong(profile.size())), Z_OK);
    data.insert(data.end(), packed.begin(), packed.begin() + std::ptrdiff_t(packedSize));
    return pngChunk("iCCP", data);
}

// PNG allows one iCCP chunk. Only the first is inflated: a file of many, each claiming a large
// profile and falling one byte short of it, would otherwise cost a full inflation per chunk.
TEST_F(MetadataTest, OnlyThePngsFirstProfileChunkIsRead) {
    const Bytes sound = srgbLikeIccProfile();
    Bytes oneByteShort = sound;
    put32be(oneByteShort, 0, std::uint32_t(sound.size() + 1));
    Bytes other = test_support::iccProfileOfSize(sound.size() + 112);
    ASSERT_TRUE(isWholeIccProfile(other));
    const std::string path = dir.file("plain.png");
    writePng(picture, path);
    const Bytes plain = test::readBytes(path);
    const std::size_t afterHeader = 8 + 12 + 13;  // signature and IHDR
    const struct {
        const char* what;
        std::vector<Bytes> profiles;
        Bytes expected;
    } cases[] = {
        {"one", {sound}, sound},
        {"a broken one, then a sound one", {oneByteShort, sound}, {}},
        {"many broken ones, then a sound one", {oneByteShort, oneByteShort, oneByteShort, sound}, {}},
        {"two sound ones", {sound, other}, sound},
    };
    for (const auto& c : cases) {
        Bytes file(plain.begin(), plain.begin() + std::ptrdiff_t(afterHeader));
        for (const Bytes& profile : c.profiles) {
            const Bytes chunk = iccpChunk(profile);
            file.insert(file.end(), chunk.begin(), chunk.end());
        }
        file.insert(file.end(), plain.begin() + std::ptrdiff_t(afterHeader), plain.end());
        EXPECT_EQ(readMetadata(file).iccProfile, c.expected) << c.what;
        EXPECT_EQ(decodeImage(file, "x.png").width, 40) << c.what;
    }
}

TEST(MetadataReadTest, WebPChunksAreFound) {
    const Bytes icc = srgbLikeIccProfile();
    const auto exif = exifSample(true, 3, 10, 10);
    // The RIFF size is left at 0 and never filled in; the chunks have to be found all the same.
    Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    // The size is little-endian and leaves out the padding byte that follows data of odd length.
    // Without that byte the next chunk would start one place too early.
    auto chunk = [&](const char* type, const Bytes& data) {
        file.insert(file.end(), type, type + 4);
        const std::uint32_t n = std::uint32_t(data.size());
        for (int i = 0; i < 4; ++i) file.push_back(std::uint8_t(n >> (8 * i)));
        file.insert(file.end(), data.begin(), data.end());
        if (n & 1) file.push_back(0);
    };
    // With all ten bytes zero, no flag announces a profile or Exif data, so both must be found by
    // their chunk types.
    chunk("VP8X", Bytes(10, 0));
    chunk("ICCP", icc);
    // Some files put this six-byte JPEG prefix before the TIFF header. The reader has to strip it,
    // as the result is compared with the bare block.
    Bytes prefixed = {'E', 'x', 'i', 'f', 0, 0};
    prefixed.insert(prefixed.end(), exif.bytes.begin(), exif.bytes.end());
    chunk("EXIF", prefixed);
    const Metadata found = readMetadata(file);
    EXPECT_EQ(found.iccProfile, icc);
    EXPECT_EQ(found.exif, exif.bytes);
    // EXIF is the last chunk, so with one byte gone it no longer fits in the file and must be left
    // out.
    EXPECT_TRUE(readMetadata(Bytes(file.begin(), file.end() - 1)).exif.empty());
}

}  // namespace
}  // namespace imaging
