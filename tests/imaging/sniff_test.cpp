#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/image.h"

namespace imaging {
namespace {

struct SniffCase {
    std::vector<std::uint8_t> head;
    std::string hint;
    Format expected;
};

class SniffTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, RecognisesByContentAndUsesExtensionOnlyForTga) {
    const SniffCase& c = GetParam();
    EXPECT_EQ(sniffFormat(c.head, c.hint), c.expected);
}

// An 18-byte uncompressed true-colour TGA header for a 5x3 picture.
const std::vector<std::uint8_t> kTgaHead = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 3, 0, 24, 0};

INSTANTIATE_TEST_SUITE_P(
    Signatures, SniffTest,
    ::testing::Values(
        SniffCase{{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "x.jpg", Format::Png},
        SniffCase{{0xFF, 0xD8, 0xFF, 0xE0}, "x.png", Format::Jpeg},
        SniffCase{{'B', 'M', 0, 0}, "x.tga", Format::Bmp},
        SniffCase{{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P'}, "x", Format::WebP},
        SniffCase{{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'}, "x.webp", Format::Unknown},
        SniffCase{{'I', 'I', 42, 0}, "x.bmp", Format::Tiff}, SniffCase{{'M', 'M', 0, 42}, "", Format::Tiff},
        SniffCase{{'8', 'B', 'P', 'S'}, "x.png", Format::Psd},
        SniffCase{kTgaHead, "picture.TGA", Format::Tga}, SniffCase{kTgaHead, "picture.png", Format::Unknown},
        SniffCase{{0x89, 'P', 'N'}, "x.png", Format::Unknown}, SniffCase{{}, "x.png", Format::Unknown}));

}  // namespace
}  // namespace imaging
