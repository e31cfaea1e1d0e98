// Behaviours of single codecs that the fixture table does not reach.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>

#include "codec_internal.h"
#include "exif_orientation.h"
#include "imaging/image.h"
#include "png_bands.h"
#include "test_support.h"

namespace imaging {
namespace {

// A 3x2 picture whose pixels carry their own position: red = x, green = y.
Image positions() {
    Image image(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            std::uint8_t* p = image.at(x, y);
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = 0, p[3] = 255;
        }
    return image;
}

// The encoders that write a signature by hand take it from the codec table, so what they write is
// what detection recognises, without a name to help.
TEST(CodecTable, HandWrittenSignaturesAreTheTablesOwn) {
    const Image image = positions();
    const std::pair<Format, std::vector<std::uint8_t>> cases[] = {
        {Format::Bmp, detail::encodeBmp(image)},
        {Format::Png, detail::encodePngInBands(image, PngOptions{}, 1)},
    };
    for (const auto& [format, written] : cases) {
        const std::span<const std::uint8_t> signature = detail::signatureOf(format);
        ASSERT_FALSE(signature.empty());
        ASSERT_GE(written.size(), signature.size());
        EXPECT_TRUE(std::equal(signature.begin(), signature.end(), written.begin()));
        EXPECT_EQ(sniffFormat(written), format);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(detail::signatureOf(Format::Png).begin(),
                                        detail::signatureOf(Format::Png).end()),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    // Formats without a fixed leading signature have none to hand out.
    EXPECT_TRUE(detail::signatureOf(Format::Tga).empty());
    EXPECT_TRUE(detail::signatureOf(Format::WebP).empty());
    EXPECT_TRUE(detail::signatureOf(Format::Unknown).empty());
}

struct OrientationCase {
    int orientation;
    int width, height;
    // Source (x, y) shown at the top-left and at the top-right corner of the result.
    int topLeftX, topLeftY, topRightX, topRightY;
};

class OrientationTest : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(OrientationTest, TurnsThePictureUpright) {
    const OrientationCase& c = GetParam();
    const Image out = detail::applyExifOrientation(positions(), c.orientation);
    ASSERT_EQ(out.width, c.width);
    ASSERT_EQ(out.height, c.height);
    EXPECT_EQ(out.at(0, 0)[0], c.topLeftX);
    EXPECT_EQ(out.at(0, 0)[1], c.topLeftY);
    EXPECT_EQ(out.at(out.width - 1, 0)[0], c.topRightX);
    EXPECT_EQ(out.at(out.width - 1, 0)[1], c.topRightY);
}

INSTANTIATE_TEST_SUITE_P(
    AllEight, OrientationTest,
    ::testing::Values(OrientationCase{1, 3, 2, 0, 0, 2, 0}, OrientationCase{2, 3, 2, 2, 0, 0, 0},
                      OrientationCase{3, 3, 2, 2, 1, 0, 1}, OrientationCase{4, 3, 2, 0, 1, 2, 1},
                      OrientationCase{5, 2, 3, 0, 0, 0, 1}, OrientationCase{6, 2, 3, 0, 1, 0, 0},
                      OrientationCase{7, 2, 3, 2, 1, 2, 0}, OrientationCase{8, 2, 3, 2, 0, 2, 1}));

TEST(ExifOrientation, ReadsBothByteOrdersAndIgnoresDamage) {
    const std::vector<std::uint8_t> little = {'I',  'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12,
                                              0x01, 3,   0,  1, 0, 0, 0, 6, 0, 0, 0};
    const std::vector<std::uint8_t> big = {'M',  'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01,
                                           0x12, 0,   3, 0,  0, 0, 1, 0, 8, 0, 0};
    EXPECT_EQ(detail::exifOrientation(little), 6);
    EXPECT_EQ(detail::exifOrientation(big), 8);
    std::vector<std::uint8_t> outOfRange = little;
    outOfRange[18] = 9;
    EXPECT_EQ(detail::exifOrientation(outOfRange), 1);
    std::vector<std::uint8_t> cut(little.begin(), little.begin() + 15);
    EXPECT_EQ(detail::exifOrientation(cut), 1);
    std::vector<std::uint8_t> badOffset = little;
    badOffset[4] = 200;
    EXPECT_EQ(detail::exifOrientation(badOffset), 1);
    EXPECT_EQ(detail::exifOrientation({}), 1);
}

TEST(JpegWriter, RoundTripsFlatColoursAndDropsAlpha) {
    test::ScratchDir dir;
    Image image(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            std::uint8_t* p = image.at(x, y);
            p[0] = x < 8 ? 200 : 20, p[1] = 100, p[2] = x < 8 ? 30 : 220, p[3] = 77;
        }
    writeJpeg(image, dir.file("out.jpg"), 95);
    const auto bytes = test::readBytes(dir.file("out.jpg"));
    EXPECT_EQ(sniffFormat(bytes, "out.jpg"), Format::Jpeg);
    const Image back = readImage(dir.file("out.jpg"));
    ASSERT_EQ(back.width, 16);
    ASSERT_EQ(back.height, 16);
    EXPECT_NEAR(back.at(3, 8)[0], 200, 4);
    EXPECT_NEAR(back.at(3, 8)[2], 30, 4);
    EXPECT_NEAR(back.at(12, 8)[0], 20, 4);
    EXPECT_NEAR(back.at(12, 8)[2], 220, 4);
    EXPECT_EQ(back.at(5, 5)[3], 255);
}

TEST(JpegWriter, LowerQualityGivesSmallerFilesAndBadQualityIsRefused) {
    test::ScratchDir dir;
    const Image image = test::randomImage(64, 64, 11, true);
    writeJpeg(image, dir.file("q90.jpg"), 90);
    writeJpeg(image, dir.file("q20.jpg"), 20);
    EXPECT_LT(std::filesystem::file_size(dir.file("q20.jpg")),
              std::filesystem::file_size(dir.file("q90.jpg")));
    EXPECT_THROW(writeJpeg(image, dir.file("q0.jpg"), 0), ImageError);
    EXPECT_THROW(writeJpeg(image, dir.file("q101.jpg"), 101), ImageError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("q0.jpg")));
}

TEST(WebPLoading, MissingLibraryGivesAClearMessage) {
    const auto bytes = test::readBytes("fixtures/imaging/good/lossy.webp");
    ASSERT_FALSE(bytes.empty());
    detail::setWebPLibraryNamesForTesting("libnorvale-absent-webp.so.0", "libnorvale-absent-webpdemux.so.0");
    std::string message;
    try {
        decodeImage(bytes, "photo.webp");
    } catch (const ImageError& e) {
        message = e.what();
    }
    detail::setWebPLibraryNamesForTesting("libwebp.so.7", "libwebpdemux.so.2");
    EXPECT_EQ(message.rfind("photo.webp: reading WebP pictures needs libnorvale-absent-webp.so.0", 0), 0u)
        << message;
    // And with the real library back, the same bytes decode.
    EXPECT_EQ(decodeImage(bytes, "photo.webp").width, 16);
}

TEST(BmpReader, ThirtyTwoBitWithoutMasksIsOpaqueWhenTheFourthByteIsUnused) {
    // 2x1, 32 bits, no compression, fourth bytes zero: an ordinary opaque picture.
    std::vector<std::uint8_t> bmp = {'B', 'M', 62, 0, 0, 0, 0,  0,  0,  0, 54, 0,  0,  0, 40, 0,
                                     0,   0,   2,  0, 0, 0, 1,  0,  0,  0, 1,  0,  32, 0, 0,  0,
                                     0,   0,   8,  0, 0, 0, 0,  0,  0,  0, 0,  0,  0,  0, 0,  0,
                                     0,   0,   0,  0, 0, 0, 10, 20, 30, 0, 40, 50, 60, 0};
    const Image image = decodeImage(bmp, "x.bmp");
    ASSERT_EQ(image.width, 2);
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));
    // With any non-zero fourth byte, it is alpha.
    bmp[61] = 128;
    EXPECT_EQ(decodeImage(bmp, "x.bmp").pixels, (std::vector<std::uint8_t>{30, 20, 10, 0, 60, 50, 40, 128}));
}

}  // namespace
}  // namespace imaging

namespace imaging {
namespace {

// A progressive JPEG whose last scan is repeated many times: libjpeg only warns about each
// repeat, so without a cap such a file keeps the decoder busy in proportion to its length.
TEST(JpegReader, RefusesEndlessScans) {
    const auto original = test::readBytes("fixtures/imaging/good/progressive.jpg");
    ASSERT_GT(original.size(), 4u);
    // Find the last start-of-scan marker and the end-of-image marker.
    std::size_t lastScan = 0, end = 0;
    for (std::size_t i = 0; i + 1 < original.size(); ++i) {
        if (original[i] != 0xFF) continue;
        if (original[i + 1] == 0xDA) lastScan = i;
        if (original[i + 1] == 0xD9) end = i;
    }
    ASSERT_GT(lastScan, 0u);
    ASSERT_GT(end, lastScan);
    std::vector<std::uint8_t> bytes(original.begin(), original.begin() + std::ptrdiff_t(end));
    for (int i = 0; i < 1100; ++i)
        bytes.insert(bytes.end(), original.begin() + std::ptrdiff_t(lastScan),
                     original.begin() + std::ptrdiff_t(end));
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    try {
        decodeImage(bytes, "scans.jpg");
        FAIL() << "decoded a file with 1100 repeated scans";
    } catch (const ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("more than 1000 scans"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace imaging

namespace imaging {
namespace {

// Opening a FIFO for reading waits for a writer; the picture reader (which the window uses too)
// must refuse it at once instead.
TEST(ReadImage, RefusesAFifoWithoutWaitingForAWriter) {
    test::ScratchDir dir;
    const std::string fifo = dir.file("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto reading = std::async(std::launch::async, [&]() -> std::string {
        try {
            readImage(fifo);
        } catch (const ImageError& e) {
            return e.what();
        }
        return "decoded";
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Release the blocked open so the test ends, then report the hang.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        reading.wait();
        FAIL() << "readImage waited on a FIFO";
    }
    EXPECT_EQ(reading.get(), fifo + ": not a regular file");
}

}  // namespace
}  // namespace imaging

namespace imaging {
namespace {

// The writers rename a finished file over the target; over a FIFO or a device (as root, /dev/null)
// that would replace it with a plain file for everyone, so such a target is refused.
TEST(WriteFileAtomically, RefusesATargetThatIsNotARegularFile) {
    test::ScratchDir dir;
    const std::string fifo = dir.file("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Image image = test::randomImage(4, 4, 3, true);
    try {
        writePng(image, fifo);
        ADD_FAILURE() << "wrote over a FIFO";
    } catch (const ImageError& e) {
        EXPECT_EQ(std::string(e.what()), fifo + ": not a regular file");
    }
    EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1) << "a temporary file was left behind";
}

}  // namespace
}  // namespace imaging

namespace imaging {
namespace {

// The temporary name adds a suffix; names up to the file system's limit must still work.
TEST(WriteFileAtomically, NamesOfTheLongestLengthWork) {
    test::ScratchDir dir;
    const Image image = test::randomImage(4, 4, 5, true);
    for (std::size_t length : {248u, 255u}) {
        const std::string path = dir.file(std::string(length - 4, 'n') + ".png");
        writePng(image, path);
        EXPECT_EQ(readImage(path).pixels, image.pixels) << length;
    }
}

}  // namespace
}  // namespace imaging

namespace imaging {
namespace {

// A 1x1 RGB + alpha document, uncompressed, whose composite pixel is stored as `rgba`.
std::vector<std::uint8_t> psdPixel(std::array<std::uint8_t, 4> rgba) {
    std::vector<std::uint8_t> b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 4,  // version, channels
                                   0,   0,   0,   1,   0, 0, 0, 1, 0, 8, 0, 3,        // 1x1, 8 bits, RGB
                                   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0,        // empty sections
                                   0,   0};                                           // raw
    b.insert(b.end(), rgba.begin(), rgba.end());
    return b;
}

// Photoshop blends a translucent composite over white and readers take the white back out. A stored
// colour darker than that white allows (other writers, damage) made the float result negative, and
// converting it to a byte is undefined behaviour: it is clamped to 0 now.
TEST(PsdReader, WhiteMatteIsRemovedAndClampedToTheByteRange) {
    struct Case {
        std::array<std::uint8_t, 4> stored;
        std::array<std::uint8_t, 4> expected;
    };
    for (const Case& c :
         {Case{{200, 255, 127, 128}, {145, 255, 0, 128}},  // (v - 127) / (128/255), truncated
          Case{{0, 10, 126, 128}, {0, 0, 0, 128}},         // darker than the white allows
          Case{{0, 0, 0, 1}, {0, 0, 0, 1}}, Case{{90, 80, 70, 255}, {90, 80, 70, 255}},  // opaque: as stored
          Case{{90, 80, 70, 0}, {90, 80, 70, 0}}}) {
        const Image image = decodeImage(psdPixel(c.stored), "matte.psd");
        ASSERT_EQ(image.width, 1);
        EXPECT_EQ(
            (std::array<std::uint8_t, 4>{image.pixels[0], image.pixels[1], image.pixels[2], image.pixels[3]}),
            c.expected)
            << int(c.stored[0]) << "," << int(c.stored[1]) << "," << int(c.stored[2]) << ","
            << int(c.stored[3]);
    }
}

TEST(PsdReader, RunLengthRowsAndMissingChannels) {
    // 3x2, three channels, PackBits: red repeats 200, green is literal, blue is 7 then 9s.
    std::vector<std::uint8_t> b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0,
                                   0,   3,   0,   8,   0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    b.insert(b.end(), 12, 0);                                     // row byte counts (not needed to decode)
    for (std::uint8_t v : {0xFB, 200}) b.push_back(v);            // 6 x 200
    for (std::uint8_t v : {5, 1, 2, 3, 4, 5, 6}) b.push_back(v);  // 6 literals
    for (std::uint8_t v : {0, 7, 0x80, 0xFC, 9}) b.push_back(v);  // 7, a no-op, 5 x 9
    const Image image = decodeImage(b, "rle.psd");
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.begin() + 8),
              (std::vector<std::uint8_t>{200, 1, 7, 255, 200, 2, 9, 255}));
    EXPECT_EQ(image.at(2, 1)[1], 6);
    // Cut inside the packed data: refused, not padded.
    b.resize(b.size() - 2);
    EXPECT_THROW(decodeImage(b, "rle.psd"), ImageError);
}

}  // namespace
}  // namespace imaging
