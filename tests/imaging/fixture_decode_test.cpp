// Decoding real files written by other tools (see fixtures/imaging/make_fixtures.py): every
// variant must give the reference picture it was made from.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "test_support.h"

namespace imaging {
namespace {

using Rgb = std::array<int, 3>;

// The reference pictures of make_fixtures.py, rows top to bottom.
const std::vector<std::vector<Rgb>> kColour = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}},
    {{200, 100, 50}, {10, 20, 30}, {128, 128, 128}, {255, 255, 0}, {0, 255, 255}},
    {{255, 0, 255}, {64, 32, 16}, {40, 80, 120}, {250, 251, 252}, {90, 180, 45}},
};
// The fourth row of Ref::Many. With the fifteen colours above it makes twenty different ones, more
// than the 16 a 4-bit palette can hold, so such a picture needs 8-bit indices.
const std::vector<Rgb> kMoreColours = {
    {11, 22, 33}, {44, 55, 66}, {77, 88, 99}, {111, 122, 133}, {144, 155, 166}};
// Indexed [y][x]. No value is 0, so with the default minAlphaForColour the colour of every pixel
// is compared, even the one with alpha 1. Only the pixel at 0,0 is fully opaque.
const int kAlpha[3][5] = {{255, 200, 150, 100, 50}, {1, 30, 60, 90, 120}, {180, 210, 240, 254, 10}};
// Every value is a multiple of 85, the step between the four levels of a 2-bit sample (0, 85, 170,
// 255). The same table therefore serves for 2, 4, 8 and 16 bits per sample without any rounding.
const int kGrey[3][5] = {{0, 85, 170, 255, 0}, {85, 170, 255, 0, 85}, {170, 255, 0, 85, 170}};

// Names the expected pictures, which reference() builds from the tables above. Several files share
// one value, so that different encodings of the same content are held to the same pixels.
enum class Ref { Colour, Alpha, Grey, GreyAlpha, Mono, Cutout, GreyCutout, Many };

// Builds the expected picture pixel by pixel: it starts from the opaque colour in the tables, then
// the switch replaces just the parts in which the chosen variant differs.
Image reference(Ref which) {
    const int h = which == Ref::Many ? 4 : 3;
    Image image(5, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < 5; ++x) {
            std::uint8_t* p = image.at(x, y);
            // Row 3 exists only for Ref::Many and comes from the extra colours, because kColour
            // ends after row 2.
            const Rgb c = y < 3 ? kColour[std::size_t(y)][std::size_t(x)] : kMoreColours[std::size_t(x)];
            int r = c[0], g = c[1], b = c[2], a = 255;
            // kGrey has three rows, so the guard keeps row 3 of Ref::Many from reading past its
            // end. The 0 used there has no effect, as that variant ignores grey.
            const int grey = y < 3 ? kGrey[y][x] : 0;
            switch (which) {
                case Ref::Colour:
                case Ref::Many:
                    break;
                case Ref::Alpha:
                    a = kAlpha[y][x];
                    break;
                case Ref::Grey:
                    r = g = b = grey;
                    break;
                case Ref::GreyAlpha:
                    r = g = b = grey, a = kAlpha[y][x];
                    break;
                case Ref::Mono:
                    // Of the four grey levels 0 and 85 become black, 170 and 255 white.
                    r = g = b = grey > 127 ? 255 : 0;
                    break;
                case Ref::Cutout:
                    // The pixel at 2,1 is the grey {128, 128, 128}, which occurs once in kColour.
                    // A file that marks one colour as transparent therefore clears exactly this
                    // pixel and no other.
                    a = (x == 2 && y == 1) ? 0 : 255;
                    break;
                case Ref::GreyCutout:
                    // Level 85 is the transparent one, which clears four pixels: 1,0 then 0,1 and
                    // 4,1 and finally 3,2.
                    r = g = b = grey, a = grey == 85 ? 0 : 255;
                    break;
            }
            p[0] = std::uint8_t(r), p[1] = std::uint8_t(g), p[2] = std::uint8_t(b), p[3] = std::uint8_t(a);
        }
    }
    return image;
}

// A file that must equal a reference picture: alpha within `tolerance`, colour within `tolerance`
// wherever the reference alpha is at least `minAlphaForColour` (colour under low alpha is not
// kept exactly by formats that premultiply).
struct ExactCase {
    // Relative to fixtures/imaging/good/. It is also what PrintTo shows for the case when a test
    // fails.
    const char* file;
    Format format;
    Ref ref;
    int tolerance = 0;
    // The default of 1 skips only fully transparent pixels, whose stored colour is never seen. A
    // value of 255 compares colour in opaque pixels alone.
    int minAlphaForColour = 1;
};

// googletest finds this through the namespace of its argument, so it has to stay beside ExactCase.
// Without it, a failing parameter would be printed as raw bytes.
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.file; }

class ExactFixtureTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactFixtureTest, DecodesToTheReferencePicture) {
    const ExactCase& c = GetParam();
    const std::string path = std::string("fixtures/imaging/good/") + c.file;
    const auto bytes = test::readBytes(path);
    ASSERT_FALSE(bytes.empty()) << "missing fixture " << path;
    // The format is checked apart from the decoding, so a failure shows whether recognition or the
    // decoder is at fault. For misnamed files the path carries the wrong suffix on purpose.
    EXPECT_EQ(sniffFormat(bytes, path), c.format);
    const Image image = readImage(path);
    const Image want = reference(c.ref);
    // The sizes are asserted, not just expected, because the loops below index both pictures by
    // the reference's width and height and would read outside a smaller result.
    ASSERT_EQ(image.width, want.width);
    ASSERT_EQ(image.height, want.height);
    ASSERT_EQ(image.pixels.size(), want.pixels.size());
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < want.width; ++x) {
            const std::uint8_t* got = image.at(x, y);
            const std::uint8_t* exp = want.at(x, y);
            EXPECT_NEAR(got[3], exp[3], c.tolerance) << "alpha at " << x << "," << y;
            // Alpha has been checked by now, so skipping affects colour alone. In Ref::Alpha a
            // limit of 100 leaves nine of the fifteen pixels to compare, and a limit of 255 leaves
            // just the one at 0,0.
            if (exp[3] < c.minAlphaForColour) continue;
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got[ch], exp[ch], c.tolerance) << "channel " << ch << " at " << x << "," << y;
        }
    }
}

// No case here sets a tolerance, so every PNG variant must match exactly. The 1-bit files use
// Ref::Mono because they can hold two values only, while two bits are already enough for
// Ref::Grey.
INSTANTIATE_TEST_SUITE_P(Png, ExactFixtureTest,
                         ::testing::Values(ExactCase{"grey1.png", Format::Png, Ref::Mono},
                                           ExactCase{"grey2.png", Format::Png, Ref::Grey},
                                           ExactCase{"grey4.png", Format::Png, Ref::Grey},
                                           ExactCase{"grey8.png", Format::Png, Ref::Grey},
                                           ExactCase{"grey16.png", Format::Png, Ref::Grey},
                                           ExactCase{"grey8-trns.png", Format::Png, Ref::GreyCutout},
                                           ExactCase{"grey2-interlaced.png", Format::Png, Ref::Grey},
                                           ExactCase{"rgb8.png", Format::Png, Ref::Colour},
                                           ExactCase{"rgb16.png", Format::Png, Ref::Colour},
                                           ExactCase{"rgb8-trns.png", Format::Png, Ref::Cutout},
                                           ExactCase{"palette1.png", Format::Png, Ref::Mono},
                                           ExactCase{"palette2.png", Format::Png, Ref::Grey},
                                           ExactCase{"palette4.png", Format::Png, Ref::Colour},
                                           ExactCase{"palette8.png", Format::Png, Ref::Colour},
                                           ExactCase{"palette8-trns.png", Format::Png, Ref::Cutout},
                                           ExactCase{"palette4-interlaced.png", Format::Png, Ref::Colour},
                                           ExactCase{"greyalpha8.png", Format::Png, Ref::GreyAlpha},
                                           ExactCase{"greyalpha16.png", Format::Png, Ref::GreyAlpha},
                                           ExactCase{"rgba8.png", Format::Png, Ref::Alpha},
                                           ExactCase{"rgba16.png", Format::Png, Ref::Alpha},
                                           ExactCase{"rgba8-interlaced.png", Format::Png, Ref::Alpha}));

// Only the 5-6-5 file has a tolerance. Its red of 200 is stored as 25 of 31 and widens to 206, six
// levels off, which the limit of 8 allows. The 8-bit palette files use Ref::Many for its twenty
// colours.
INSTANTIATE_TEST_SUITE_P(
    Bmp, ExactFixtureTest,
    ::testing::Values(
        ExactCase{"bits1.bmp", Format::Bmp, Ref::Mono}, ExactCase{"bits4.bmp", Format::Bmp, Ref::Colour},
        ExactCase{"bits4-topdown.bmp", Format::Bmp, Ref::Colour},
        ExactCase{"bits8.bmp", Format::Bmp, Ref::Many}, ExactCase{"rle8.bmp", Format::Bmp, Ref::Many},
        ExactCase{"rle4.bmp", Format::Bmp, Ref::Colour}, ExactCase{"bits24.bmp", Format::Bmp, Ref::Colour},
        ExactCase{"bits24-topdown.bmp", Format::Bmp, Ref::Colour},
        ExactCase{"os2-24.bmp", Format::Bmp, Ref::Colour},
        // The writer truncates to 5-6-5 bits: each channel within 8 levels.
        ExactCase{"bits16-565.bmp", Format::Bmp, Ref::Colour, 8},
        ExactCase{"bits32-v5-alpha.bmp", Format::Bmp, Ref::Alpha}));

INSTANTIATE_TEST_SUITE_P(
    TiffTgaPsdWebP, ExactFixtureTest,
    ::testing::Values(ExactCase{"rgb-none.tif", Format::Tiff, Ref::Colour},
                      ExactCase{"rgb-lzw.tif", Format::Tiff, Ref::Colour},
                      ExactCase{"rgb-tiled-zip.tif", Format::Tiff, Ref::Colour},
                      ExactCase{"rgb-planar.tif", Format::Tiff, Ref::Colour},
                      ExactCase{"rgb-bigendian.tif", Format::Tiff, Ref::Colour},
                      ExactCase{"rgb16.tif", Format::Tiff, Ref::Colour},
                      ExactCase{"grey8.tif", Format::Tiff, Ref::Grey},
                      ExactCase{"palette.tif", Format::Tiff, Ref::Colour},
                      ExactCase{"two-pages.tif", Format::Tiff, Ref::Colour},
                      ExactCase{"rgba-unassoc.tif", Format::Tiff, Ref::Alpha},
                      // Tiles go through libtiff's RGBA reader, which premultiplies alpha;
                      // dividing it out again is exact to 2 levels where alpha is not small.
                      ExactCase{"rgba-tiled-lzw.tif", Format::Tiff, Ref::Alpha, 2, 100},
                      ExactCase{"raw-bottom.tga", Format::Tga, Ref::Colour},
                      ExactCase{"rle-bottom.tga", Format::Tga, Ref::Colour},
                      ExactCase{"raw-top.tga", Format::Tga, Ref::Colour},
                      ExactCase{"rle-top-alpha.tga", Format::Tga, Ref::Alpha},
                      ExactCase{"colour.psd", Format::Psd, Ref::Colour},
                      ExactCase{"colour16.psd", Format::Psd, Ref::Colour},
                      ExactCase{"colour16-raw.psd", Format::Psd, Ref::Colour},
                      // ImageMagick writes the composite of a translucent document matted in a way it
                      // cannot read back itself; only alpha and the opaque pixels are comparable.
                      ExactCase{"alpha.psd", Format::Psd, Ref::Alpha, 0, 255},
                      ExactCase{"lossless-alpha.webp", Format::WebP, Ref::Alpha},
                      ExactCase{"animated.webp", Format::WebP, Ref::Colour}));

// 16-bit samples become the nearest 8-bit level, v * 255 / 65535 rounded, in every format that
// holds them; keeping the high byte instead would be off by one for most of these samples.
TEST(SixteenBitFixtures, SamplesRoundToTheNearestLevel) {
    // ROUNDING16 of make_fixtures.py; channel c of pixel i holds sample (i + shift[c]) % 8.
    const unsigned samples[] = {0x0000, 0x00FF, 0x01FF, 0x3FC0, 0x8080, 0xFE00, 0xFF00, 0xFFFF};
    // The shifts give each channel all eight samples in a different order, so swapped channels
    // show up as well. Pixel 0 holds samples 0, 3 and 5, that is 0x0000, 0x3FC0 and 0xFE00.
    const int n = 8, shift[3] = {0, 3, 5};
    for (const char* file : {"rounding16.png", "rounding16.tif", "rounding16.psd"}) {
        SCOPED_TRACE(file);
        const Image image = readImage(std::string("fixtures/imaging/good/") + file);
        ASSERT_EQ(image.width, n);
        ASSERT_EQ(image.height, 1);
        for (int x = 0; x < n; ++x) {
            for (int c = 0; c < 3; ++c) {
                const unsigned v = samples[(x + shift[c]) % n];
                // Adding 32767, half the divisor, turns the truncating division into rounding.
                // 0x00FF gives (65025 + 32767) / 65535 = 1 where its high byte is 0, and 0xFE00
                // gives 253 where its high byte is 254. The largest product, 65535 * 255, still
                // fits in 32 bits.
                EXPECT_EQ(image.at(x, 0)[c], (v * 255 + 32767) / 65535)
                    << "sample " << std::hex << v << " in channel " << c << " of pixel " << x;
            }
            // The samples cover three channels only, so alpha has to come out opaque.
            EXPECT_EQ(image.at(x, 0)[3], 255);
        }
    }
}

// Misnamed files open by what they contain.
INSTANTIATE_TEST_SUITE_P(Misnamed, ExactFixtureTest,
                         ::testing::Values(ExactCase{"png-named.jpg", Format::Png, Ref::Colour},
                                           ExactCase{"png-named.ngg", Format::Png, Ref::Colour},
                                           ExactCase{"bmp-named.png", Format::Bmp, Ref::Colour}));

// Lossy files: a 16x8 picture, left half one colour, right half another, checked inside each half.
struct Sample {
    // A position in the decoded picture, after any Exif orientation has been applied, not in the
    // stored one.
    int x, y;
    Rgb rgb;
};
struct LossyCase {
    const char* file;
    Format format;
    // The size after orientation: a stored 16x8 picture with a quarter turn is expected as 8x16.
    int width, height;
    std::vector<Sample> samples;
    // Largest difference allowed in each colour channel. It does not apply to alpha, which must be
    // exactly 255.
    int tolerance;
};

void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.file; }

class LossyFixtureTest : public ::testing::TestWithParam<LossyCase> {};

// Checks a few chosen points instead of whole pictures, since lossy coding blurs the edge between
// the two halves. The size is asserted first, because the points are read without a bounds check
// of their own.
TEST_P(LossyFixtureTest, DecodesCloseToTheSource) {
    const LossyCase& c = GetParam();
    const std::string path = std::string("fixtures/imaging/good/") + c.file;
    EXPECT_EQ(sniffFormat(test::readBytes(path), path), c.format);
    const Image image = readImage(path);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    for (const Sample& s : c.samples) {
        const std::uint8_t* p = image.at(s.x, s.y);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(p[ch], s.rgb[std::size_t(ch)], c.tolerance)
                << "channel " << ch << " at " << s.x << "," << s.y;
        EXPECT_EQ(p[3], 255);
    }
}

const Rgb kRed = {255, 0, 0}, kBlue = {0, 0, 255};

// In the rotated file the stored pixel x,y is shown at 7-y,x. The sample at 4,2 thus comes from
// 2,3 in the red left half, and the one at 3,13 from 13,4 in the blue right half. Ignoring the
// orientation would already fail on the size.
INSTANTIATE_TEST_SUITE_P(
    JpegWebP, LossyFixtureTest,
    ::testing::Values(LossyCase{"baseline.jpg",
                                Format::Jpeg,
                                16,
                                8,
                                {{3, 3, kRed}, {12, 4, kBlue}, {0, 7, kRed}, {15, 0, kBlue}},
                                8},
                      LossyCase{"progressive.jpg", Format::Jpeg, 16, 8, {{3, 3, kRed}, {12, 4, kBlue}}, 8},
                      LossyCase{
                          "grey.jpg", Format::Jpeg, 16, 8, {{3, 3, {0, 0, 0}}, {12, 4, {255, 255, 255}}}, 4},
                      LossyCase{"cmyk.jpg", Format::Jpeg, 16, 8, {{3, 3, kRed}, {12, 4, kBlue}}, 10},
                      // Exif orientation 6: shown turned a quarter clockwise, so the red half is on top.
                      LossyCase{"rotated6.jpg", Format::Jpeg, 8, 16, {{4, 2, kRed}, {3, 13, kBlue}}, 8},
                      // Exif orientation 2: mirrored left to right.
                      LossyCase{"mirrored2.jpg", Format::Jpeg, 16, 8, {{3, 3, kBlue}, {12, 4, kRed}}, 8},
                      LossyCase{"jpeg-named.bmp", Format::Jpeg, 16, 8, {{3, 3, kRed}, {12, 4, kBlue}}, 8},
                      LossyCase{"lossy.webp", Format::WebP, 16, 8, {{3, 3, kRed}, {12, 4, kBlue}}, 12}));

// Every malformed file is refused with a message naming it; none crashes, hangs or allocates
// the absurd sizes some of them declare.
TEST(MalformedFixtures, EveryOneFailsCleanlyWithItsName) {
    // Counts the files visited, so that an almost empty folder cannot pass as success.
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator("fixtures/imaging/bad")) {
        const std::string path = entry.path().string();
        const std::string file = entry.path().filename().string();
        ++seen;
        try {
            const Image image = readImage(path);
            ADD_FAILURE() << path << " decoded as " << image.width << "x" << image.height;
        } catch (const ImageError& e) {
            const std::string message = e.what();
            // rfind with position 0 can match only at the start, so this tests that the message
            // begins with the path, a colon and a space.
            EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
            // The start of the file name decides which reason is demanded, so a new fixture gets
            // the stricter check just by being named this way. The bare name is needed here, as
            // the path begins with the folder.
            if (file.rfind("huge", 0) == 0) {
                EXPECT_NE(message.find("too large"), std::string::npos) << message;
            }
            if (file.rfind("truncated", 0) == 0 || file.rfind("signature-only", 0) == 0 ||
                file.rfind("oversized", 0) == 0) {
                EXPECT_NE(message.find("damaged"), std::string::npos) << message;
            }
        }
    }
    EXPECT_GT(seen, 30) << "the malformed fixtures are missing";
}

TEST(MalformedFixtures, ReasonsAreSpecific) {
    // Returns "no error" when the file decodes, so the comparison fails with readable text. The
    // explicit std::string return type matters: a plain const char* from what() would point into
    // an exception already destroyed when the lambda returns.
    auto messageOf = [](const std::string& file) -> std::string {
        try {
            readImage("fixtures/imaging/bad/" + file);
        } catch (const ImageError& e) {
            return e.what();
        }
        return "no error";
    };
    // These three compare the whole message, while the later ones look for the telling part only
    // and leave the rest of the wording free. The last two also show that a .png or .jpg suffix
    // does not get unrecognised content decoded.
    EXPECT_EQ(messageOf("empty.png"), "fixtures/imaging/bad/empty.png: empty file");
    EXPECT_EQ(messageOf("text.png"), "fixtures/imaging/bad/text.png: not a supported picture format");
    EXPECT_EQ(messageOf("zeros.jpg"), "fixtures/imaging/bad/zeros.jpg: not a supported picture format");
    EXPECT_NE(messageOf("bad-crc.png").find("damaged PNG data"), std::string::npos);
    EXPECT_NE(messageOf("truncated-baseline.jpg").find("damaged JPEG data"), std::string::npos);
    EXPECT_NE(messageOf("palette-overrun.bmp").find("palette"), std::string::npos);
    EXPECT_NE(messageOf("odd-depth.bmp").find("pixel depth 7"), std::string::npos);
}

}  // namespace
}  // namespace imaging
