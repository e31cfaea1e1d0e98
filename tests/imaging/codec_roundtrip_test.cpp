// Writers and readers together: what is written reads back as the same pixels.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "png_bands.h"
#include "test_support.h"

namespace imaging {
namespace {

using test::randomImage;
using test::ScratchDir;

TEST(ImageTest, NewPictureIsTransparentBlack) {
    const Image image(5, 3);
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.height, 3);
    ASSERT_EQ(image.pixels.size(), 5u * 3u * 4u);
    for (std::uint8_t v : image.pixels) EXPECT_EQ(v, 0);
}

TEST(ImageTest, RefusesSizesBeyondTheLimit) {
    // The area, 10^10 pixels, does not fit in a 32-bit int, so the limit has to be checked in
    // wider arithmetic or a wrapped product could slip under it.
    EXPECT_THROW(Image(100000, 100000), ImageError);
    EXPECT_THROW(Image(-1, 5), ImageError);
    // A zero side is accepted and gives an empty picture. Refusing emptiness is left to the
    // writers, which the failure tests below rely on when they build Image() and Image(0, 3).
    EXPECT_TRUE(Image(0, 7).empty());
}

TEST(PngRoundTrip, Rgba8KeepsEveryByte) {
    ScratchDir dir;
    const Image original = randomImage(7, 5, 1, false);
    PngOptions quick;
    quick.zlibLevel = 1;
    quick.subFilterOnly = true;  // as the engine writes its results
    // Both passes write the same name, so the second also replaces the file left by the first.
    for (const PngOptions& options : {PngOptions{}, quick}) {
        writePng(original, dir.file("a.png"), options);
        const Image back = readImage(dir.file("a.png"));
        EXPECT_EQ(back.width, 7);
        EXPECT_EQ(back.height, 5);
        EXPECT_EQ(back.pixels, original.pixels) << "zlib level " << options.zlibLevel;
    }
}

// The engine's results: bands deflated on threads of their own, joined into one stream. Every
// shape where the bands could go wrong: one row, fewer rows than threads, one column, and rows
// that do not divide evenly; each read back by libpng, which checks the stream and its checksum.
TEST(PngRoundTrip, RowsDeflatedInBandsReadBackExactly) {
    struct Shape {
        int width;
        int height;
        int threads;
    };
    // With 6 shapes, 2 colour types and 3 levels this makes 36 streams. 37x5 asks for more threads
    // than it has rows; 101 rows in 2 and 257 rows in 3 leave a remainder.
    for (const Shape s : {Shape{1, 1, 2}, Shape{9, 1, 4}, Shape{1, 13, 3}, Shape{37, 5, 8}, Shape{64, 101, 2},
                          Shape{300, 257, 3}})
        for (const int colorType : {6, 2})
            for (const int level : {0, 1, 9}) {
                // The seed comes from the shape, so a failing combination gives the same pixels on
                // each run.
                const Image original =
                    randomImage(s.width, s.height, std::uint32_t(s.width + s.height), false);
                PngOptions options;
                options.colorType = colorType;
                options.zlibLevel = level;
                options.subFilterOnly = true;
                // encodePngInBands gets its thread count as an argument; this field is for the
                // encodePng call at the end, which has to choose the banded path by itself to give
                // identical bytes.
                options.threads = s.threads;
                const std::vector<std::uint8_t> banded =
                    detail::encodePngInBands(original, options, s.threads);
                const Image back = decodeImage(banded, "banded.png");
                // The sizes are asserted first because the loop below indexes the decoded pixels
                // by the original's length.
                ASSERT_EQ(back.width, s.width);
                ASSERT_EQ(back.height, s.height);
                for (std::size_t i = 0; i < original.pixels.size(); ++i)
                    ASSERT_EQ(back.pixels[i], colorType == 2 && i % 4 == 3 ? 255 : original.pixels[i])
                        << s.width << "x" << s.height << " in " << s.threads << " bands, colour type "
                        << colorType << ", level " << level << ", byte " << i;
                // encodePng takes the same path for these options.
                EXPECT_EQ(encodePng(original, options), banded);
            }
}

TEST(PngRoundTrip, ColourType2DropsAlpha) {
    ScratchDir dir;
    const Image original = randomImage(6, 4, 2, false);
    // The positional values are colour type, bit depch and zlib level.
    writePng(original, dir.file("rgb.png"), PngOptions{2, 8, 1});
    const auto bytes = test::readBytes(dir.file("rgb.png"));
    ASSERT_GT(bytes.size(), 26u);
    // The 8-byte signature, the chunk's length and type (4 + 4) and the width and height (4 + 4)
    // come first, which puts the bit depth at offset 24 and the colour type at 25.
    EXPECT_EQ(bytes[24], 8);  // IHDR bit depth
    EXPECT_EQ(bytes[25], 2);  // IHDR colour type
    const Image back = readImage(dir.file("rgb.png"));
    for (std::size_t i = 0; i < original.pixels.size(); ++i)
        EXPECT_EQ(back.pixels[i], i % 4 == 3 ? 255 : original.pixels[i]) << "byte " << i;
}

TEST(PngRoundTrip, SixteenBitScalesBackExactly) {
    ScratchDir dir;
    const Image original = randomImage(5, 3, 3, false);
    writePng(original, dir.file("deep.png"), PngOptions{6, 16, 9});
    const auto bytes = test::readBytes(dir.file("deep.png"));
    EXPECT_EQ(bytes[24], 16);
    // Widening to 16 bits and narrowing again must cancel out for each byte: a 200 that came back
    // as 199 would fail here.
    EXPECT_EQ(readImage(dir.file("deep.png")).pixels, original.pixels);
}

TEST(PngRoundTrip, RejectsBadOptionsAndLeavesNoFile) {
    ScratchDir dir;
    const Image original = randomImage(2, 2, 4, true);
    // Each of the three calls spoils one value and keeps the other two valid: colour type 3, bit
    // depth 4, then level 10, one above zlib's highest.
    EXPECT_THROW(writePng(original, dir.file("bad.png"), PngOptions{3, 8, 1}), ImageError);
    EXPECT_THROW(writePng(original, dir.file("bad.png"), PngOptions{6, 4, 1}), ImageError);
    EXPECT_THROW(writePng(original, dir.file("bad.png"), PngOptions{6, 8, 10}), ImageError);
    // Checking the whole folder instead of bad.png also catches a temporary file left under
    // another name.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(BmpRoundTrip, OpaquePictureIs24Bit) {
    ScratchDir dir;
    const Image original = randomImage(5, 3, 5, true);
    writeBmp(original, dir.file("o.bmp"));
    const auto bytes = test::readBytes(dir.file("o.bmp"));
    ASSERT_GT(bytes.size(), 30u);
    // The file header takes 14 bytes and the bit count sits 14 bytes into the info header, so its
    // low byte is at 28.
    EXPECT_EQ(bytes[28], 24);
    // 5 pixels * 3 bytes = 15, padded to 16 per row.
    EXPECT_EQ(bytes.size(), 54u + 16u * 3u);
    // A 24-bit file stores no alpha, so equality also requires the reader to fill in 255.
    EXPECT_EQ(readImage(dir.file("o.bmp")).pixels, original.pixels);
}

TEST(BmpRoundTrip, TranslucentPictureIs32BitWithAlpha) {
    ScratchDir dir;
    Image original = randomImage(5, 3, 6, true);
    // One pixel that is not opaque has to be enough to switch the writer to 32 bits. This one is
    // fully transparent, and its colour must still survive the trip.
    original.at(2, 1)[3] = 0;
    original.at(4, 2)[3] = 128;
    writeBmp(original, dir.file("t.bmp"));
    const auto bytes = test::readBytes(dir.file("t.bmp"));
    ASSERT_GT(bytes.size(), 30u);
    EXPECT_EQ(bytes[28], 32);
    EXPECT_EQ(readImage(dir.file("t.bmp")).pixels, original.pixels);
}

// A smooth picture with a little texture, as photos are: what lossy coders are made for (random
// noise would make any quality look alike).
Image photoLike(int w, int h) {
    // Both sides must be at least 2, because the ramps below divide by w - 1 and h - 1 so that the
    // last column and row reach 255.
    Image image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &image.pixels[(std::size_t(y) * w + x) * 4];
            // The remainder is 0 to 16, so the texture runs from -8 to 8. At x = 2, y = 1 it is 27
            // % 17 - 8 = 2.
            const int texture = (x * 7 + y * 13) % 17 - 8;
            // At x = 0 the sum can be -8; without the clamp the cast would wrap it to 248, a
            // bright speck on the dark edge. Blue stays within 120 to 136 and needs no clamp.
            p[0] = std::uint8_t(std::clamp(x * 255 / (w - 1) + texture, 0, 255));
            p[1] = std::uint8_t(std::clamp(y * 255 / (h - 1) + texture, 0, 255));
            p[2] = std::uint8_t(128 + texture);
            p[3] = 255;
        }
    return image;
}

// Both pictures must have the same size, since b is indexed by a's length. Alpha counts in the
// mean: when both are opaque it adds nothing, so a result of 3.0 stands for an average of 4 per
// colour channel.
double meanAbsoluteDifference(const Image& a, const Image& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / double(a.pixels.size());
}

TEST(WebPRoundTrip, LosslessKeepsEveryByteColourUnderTransparencyIncluded) {
    ScratchDir dir;
    Image original = randomImage(9, 6, 11, false);
    // Fully transparent pixels whose colour still matters to whoever edits the alpha later.
    for (std::size_t i = 3; i < original.pixels.size(); i += 4 * 5) original.pixels[i] = 0;
    writeWebP(original, dir.file("a.webp"), true, 90);
    const std::vector<std::uint8_t> bytes = test::readBytes(dir.file("a.webp"));
    ASSERT_GE(bytes.size(), 16u);
    // A WebP file starts with RIFF and a 4-byte size, then WEBP at 8 and the first chunk's name at
    // 12. The name's fourth letter, at 15, tells the bitstreams apart.
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 15), "WEBPVP8");
    EXPECT_EQ(bytes[15], 'L') << "the lossless bitstream";
    const Image back = readImage(dir.file("a.webp"));
    ASSERT_EQ(back.width, 9);
    ASSERT_EQ(back.height, 6);
    // Comparing all bytes covers the colour of the transparent pixels too, which libwebp's
    // lossless coder is free to change unless asked to be exact.
    EXPECT_EQ(back.pixels, original.pixels);
}

TEST(WebPRoundTrip, LossyIsCloseAndSmallerAtLowerQuality) {
    ScratchDir dir;
    const Image original = photoLike(64, 48);
    writeWebP(original, dir.file("high.webp"), false, 90);
    writeWebP(original, dir.file("low.webp"), false, 20);
    const std::vector<std::uint8_t> high = test::readBytes(dir.file("high.webp"));
    // The name is padded with a space to four letters. A lossy file with alpha would open with a
    // VP8X chunk instead, so this relies on photoLike being opaque.
    EXPECT_EQ(std::string(high.begin() + 12, high.begin() + 16), "VP8 ") << "the lossy bitstream";
    const Image back = readImage(dir.file("high.webp"));
    ASSERT_EQ(back.width, 64);
    ASSERT_EQ(back.height, 48);
    EXPECT_LT(meanAbsoluteDifference(back, original), 3.0);
    EXPECT_NE(back.pixels, original.pixels) << "lossy coding that changes nothing is not lossy";
    EXPECT_LT(test::readBytes(dir.file("low.webp")).size(), high.size());
}

TEST(WebPRoundTrip, TranslucentPixelsKeepTheirAlphaWhenLossy) {
    ScratchDir dir;
    Image original = photoLike(32, 32);
    // Alpha cycles through 0, 100 and 200 from pixel to pixel: i = 11 is pixel 2, and 2 % 3 * 100
    // = 200. Such sharp steps would show any lossy treatment of the alpha.
    for (std::size_t i = 3; i < original.pixels.size(); i += 4)
        original.pixels[i] = std::uint8_t(i / 4 % 3 * 100);
    writeWebP(original, dir.file("t.webp"), false, 90);
    const Image back = readImage(dir.file("t.webp"));
    // The alpha plane is coded losslessly even in a lossy file.
    for (std::size_t i = 3; i < back.pixels.size(); i += 4)
        ASSERT_EQ(back.pixels[i], original.pixels[i]) << i;
}

TEST(JpegQuality, TwoQualitiesGiveDifferentFilesAndTheHigherIsCloser) {
    ScratchDir dir;
    const Image original = photoLike(64, 48);
    writeJpeg(original, dir.file("q95.jpg"), 95);
    writeJpeg(original, dir.file("q30.jpg"), 30);
    const auto high = test::readBytes(dir.file("q95.jpg")), low = test::readBytes(dir.file("q30.jpg"));
    EXPECT_LT(low.size(), high.size());
    // The two errors are compared with each other, not with fixed bounds, so the test does not
    // depend on how closely a given JPEG library codes.
    EXPECT_LT(meanAbsoluteDifference(readImage(dir.file("q95.jpg")), original),
              meanAbsoluteDifference(readImage(dir.file("q30.jpg")), original));
}

TEST(WebPWriteFailure, NamesTheFileAndLeavesNothing) {
    ScratchDir dir;
    const std::string missing = dir.file("missing-folder/out.webp");
    try {
        writeWebP(randomImage(2, 2, 7, true), missing, true, 90);
        FAIL() << "expected an error";
    } catch (const ImageError& e) {
        EXPECT_EQ(std::string(e.what()), missing + ": No such file or directory");
    }
    try {
        // One pixel past the limit in one direction only; a height of 1 keeps the picture at 64
        // KB.
        writeWebP(Image(16384, 1), dir.file("wide.webp"), true, 90);
        FAIL() << "expected an error";
    } catch (const ImageError& e) {
        EXPECT_EQ(std::string(e.what()), dir.file("wide.webp") +
                                             ": WebP pictures are at most 16383 pixels wide and high; this "
                                             "one is 16384x1");
    }
    EXPECT_THROW(writeWebP(Image(), dir.file("empty.webp"), false, 90), ImageError);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // A failed write over an old file keeps it.
    const Image first = randomImage(3, 3, 8, false);
    writeWebP(first, dir.file("keep.webp"), true, 90);
    // Image(0, 3) itself does not throw, so the error comes from the writer, with an old file
    // already in place.
    EXPECT_THROW(writeWebP(Image(0, 3), dir.file("keep.webp"), true, 90), ImageError);
    EXPECT_EQ(readImage(dir.file("keep.webp")).pixels, first.pixels);
    // A single entry means that the failed write left no temporary file beside the old one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteFailure, LeavesNoFileAndNamesIt) {
    ScratchDir dir;
    const std::string path = dir.file("missing-folder/out.png");
    try {
        writePng(randomImage(2, 2, 7, true), path);
        FAIL() << "expected an error";
    } catch (const ImageError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": No such file or directory");
    }
    EXPECT_THROW(writeBmp(Image(), dir.file("empty.bmp")), ImageError);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(WriteFailure, ReplacingKeepsOldContentUntilTheNewIsComplete) {
    ScratchDir dir;
    const std::string path = dir.file("keep.png");
    const Image first = randomImage(3, 3, 8, false);
    writePng(first, path);
    // Colour type 5 is refused, and the file from the first write must still read back whole.
    EXPECT_THROW(writePng(first, path, PngOptions{5, 8, 1}), ImageError);
    EXPECT_EQ(readImage(path).pixels, first.pixels);
    // The second picture has another shape, 32 bytes of pixels against 36, so leftover old content
    // cannot pass for it.
    const Image second = randomImage(4, 2, 9, false);
    writePng(second, path);
    EXPECT_EQ(readImage(path).pixels, second.pixels);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ReadFailure, MessagesNameTheFileAndTheReason) {
    ScratchDir dir;
    // A read that succeeds returns text matching none of the expected messages, so it fails the
    // comparison instead of passing unnoticed.
    auto messageOf = [](const std::string& path) -> std::string {
        try {
            readImage(path);
        } catch (const ImageError& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(messageOf(dir.file("photo.jpg")), dir.file("photo.jpg") + ": No such file or directory");
    test::writeBytes(dir.file("empty.png"), {});
    EXPECT_EQ(messageOf(dir.file("empty.png")), dir.file("empty.png") + ": empty file");
    test::writeBytes(dir.file("x.bin"), {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(messageOf(dir.file("x.bin")), dir.file("x.bin") + ": not a supported picture format");
    // A directory is reported with the system's own wording, unlike a FIFO, which is refused as
    // not a regular file.
    EXPECT_EQ(messageOf(dir.path().string()), dir.path().string() + ": Is a directory");

    writePng(randomImage(9, 9, 10, false), dir.file("a.png"));
    auto bytes = test::readBytes(dir.file("a.png"));
    // Half the file still holds the signature and header, so it is recognised as PNG and fails
    // only while decoding.
    bytes.resize(bytes.size() / 2);
    test::writeBytes(dir.file("a.png"), bytes);
    // Only the start of the message is compared, which leaves the detail after it free to vary.
    EXPECT_EQ(messageOf(dir.file("a.png")).rfind(dir.file("a.png") + ": damaged PNG data", 0), 0u)
        << messageOf(dir.file("a.png"));
}

}  // namespace
}  // namespace imaging

namespace imaging {
namespace {

TEST(WritePermissions, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
    test::ScratchDir dir;
    const mode_t mask = ::umask(022);  // the test runs on one thread, so reading it this way is safe
    ::umask(mask);
    writePng(randomImage(2, 2, 12, true), dir.file("new.png"));
    const auto perms = [](const std::string& p) {
        return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
    };
    // With a umask of 022 this is 0644. A temporary file created with tighter rights, as mkstemp
    // does with 0600, would fail here unless its mode were widened before the rename.
    EXPECT_EQ(perms(dir.file("new.png")), 0666u & ~unsigned(mask));
    // 0600 differs from what a usual umask gives, so a writer that applied the new-file rule again
    // would be caught.
    std::filesystem::permissions(dir.file("new.png"), std::filesystem::perms(0600));
    // Another writer does the replacing, so keeping the mode is checked for more than PNG; the
    // .png name does not matter to writeBmp.
    writeBmp(randomImage(2, 2, 13, true), dir.file("new.png"));
    EXPECT_EQ(perms(dir.file("new.png")), 0600u);
}

}  // namespace
}  // namespace imaging
