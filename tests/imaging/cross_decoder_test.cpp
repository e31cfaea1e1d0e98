// Our PNG and BMP readers against an independent decoder (stb_image, compiled here for just
// those two formats) on every fixture it understands and on pictures our writers made.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <filesystem>
#include <memory>

#include "imaging/image.h"
#include "test_support.h"

namespace imaging {
namespace {

// The other decoder's RGBA, or an empty picture when it does not support the file.
Image decodeWithStb(const std::vector<std::uint8_t>& bytes) {
    int w = 0, h = 0, comp = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> data(
        stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp, 4), stbi_image_free);
    if (!data) return Image();
    Image image(w, h);
    std::copy(data.get(), data.get() + image.pixels.size(), image.pixels.begin());
    return image;
}

TEST(CrossDecoder, FixturesDecodeTheSameAsAnIndependentDecoder) {
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator("fixtures/imaging/good")) {
        const std::string path = entry.path().string();
        const auto bytes = test::readBytes(path);
        const Format format = sniffFormat(bytes, path);
        if (format != Format::Png && format != Format::Bmp) continue;
        const Image theirs = decodeWithStb(bytes);
        if (theirs.empty()) continue;  // a variant the other decoder lacks (RLE bitmaps)
        const Image ours = readImage(path);
        ASSERT_EQ(ours.width, theirs.width) << path;
        ASSERT_EQ(ours.height, theirs.height) << path;
        // 5- and 6-bit channels of 16-bit bitmaps widen to 8 bits by rounding here and by bit
        // replication there, which differ by one level for some values; 16-bit samples are
        // rounded here and cut to their high byte there (rounding16 holds such samples).
        const bool roundingDiffers =
            path.find("bits16") != std::string::npos || path.find("rounding16") != std::string::npos;
        const int tolerance = roundingDiffers ? 1 : 0;
        int worst = 0;
        for (std::size_t i = 0; i < ours.pixels.size(); ++i)
            worst = std::max(worst, std::abs(int(ours.pixels[i]) - int(theirs.pixels[i])));
        EXPECT_LE(worst, tolerance) << path;
        ++compared;
    }
    EXPECT_GE(compared, 25);
}

TEST(CrossDecoder, OurWritersAreReadTheSameByAnIndependentDecoder) {
    test::ScratchDir dir;
    for (unsigned seed = 0; seed < 6; ++seed) {
        const bool opaque = seed % 2 == 0;
        const Image original = test::randomImage(int(3 + seed * 7), int(2 + seed * 3), seed, opaque);
        writeBmp(original, dir.file("r.bmp"));
        writePng(original, dir.file("r.png"), PngOptions{6, 8, int(seed)});
        EXPECT_EQ(decodeWithStb(test::readBytes(dir.file("r.bmp"))).pixels, original.pixels) << seed;
        EXPECT_EQ(decodeWithStb(test::readBytes(dir.file("r.png"))).pixels, original.pixels) << seed;
    }
}

}  // namespace
}  // namespace imaging
