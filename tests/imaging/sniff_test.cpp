#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support/temp_folder.h"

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

// A file is told by its first bytes and its name, like the bytes above; what cannot be read
// throws naming the file, and a FIFO is refused at once instead of waiting for a writer.
TEST(SniffFileTest, ReadsOnlyTheStartOfRegularFiles) {
    test_support::TempFolder folder;
    const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(folder.file(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return folder.file(name);
    };
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.resize(100000, 0);  // the rest of the file is never needed
    EXPECT_EQ(sniffFile(write("named.jpg", png)), Format::Png);
    EXPECT_EQ(sniffFile(write("picture.tga", kTgaHead)), Format::Tga);
    EXPECT_EQ(sniffFile(write("notes.png", {'h', 'e', 'l', 'l', 'o'})), Format::Unknown);
    EXPECT_EQ(sniffFile(write("empty.png", {})), Format::Unknown);

    const std::string missing = folder.file("missing.png");
    try {
        sniffFile(missing);
        ADD_FAILURE() << "no error for a missing file";
    } catch (const ImageError& error) {
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    }
    const std::string fifo = folder.file("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(sniffFile(fifo), ImageError);
    EXPECT_THROW(sniffFile(folder.path().string()), ImageError);
}

}  // namespace
}  // namespace imaging
