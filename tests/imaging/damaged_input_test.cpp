// Damaged copies of every good fixture, made by seeded byte edits: each must either decode to a
// well-formed picture or fail with an ImageError naming the file. Under the sanitizer build this
// also shows that no decoder reads or writes out of bounds on them.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "codec_internal.h"
#include "imaging/image.h"
#include "test_support.h"

namespace imaging {
namespace {

// Damaged headers may declare large pictures; a low limit keeps each attempt small and fast.
class DamagedInputTest : public ::testing::Test {
  protected:
    void SetUp() override { detail::setPixelLimitForTesting(1 << 20); }
    void TearDown() override { detail::setPixelLimitForTesting(kMaxPixels); }
};

std::vector<std::uint8_t> damage(std::vector<std::uint8_t> bytes, std::mt19937& rng) {
    switch (rng() % 4) {
        case 0:  // flip a few bits anywhere
            for (int i = 0, n = 1 + int(rng() % 4); i < n; ++i)
                bytes[rng() % bytes.size()] ^= std::uint8_t(1u << (rng() % 8));
            break;
        case 1:  // overwrite a byte with an extreme value, often a size or count field
            bytes[rng() % std::min<std::size_t>(bytes.size(), 64)] = (rng() & 1) ? 0xFF : 0x00;
            break;
        case 2:  // cut the file short
            bytes.resize(1 + rng() % bytes.size());
            break;
        case 3:  // duplicate a stretch in the middle
        {
            const std::size_t at = rng() % bytes.size(), len = 1 + rng() % 32;
            const std::vector<std::uint8_t> copy(
                bytes.begin() + std::ptrdiff_t(at),
                bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), at + len)));
            bytes.insert(bytes.begin() + std::ptrdiff_t(at), copy.begin(), copy.end());
            break;
        }
    }
    return bytes;
}

TEST_F(DamagedInputTest, EveryDamagedCopyDecodesOrFailsCleanly) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator("fixtures/imaging/good")) {
        const std::string name = entry.path().filename().string();
        const std::vector<std::uint8_t> original = test::readBytes(entry.path().string());
        ASSERT_FALSE(original.empty()) << name;
        ++files;
        std::mt19937 rng(unsigned(std::hash<std::string>{}(name)));
        for (int round = 0; round < 150; ++round) {
            const std::vector<std::uint8_t> bytes = damage(original, rng);
            try {
                const Image image = decodeImage(bytes, name);
                ASSERT_GT(image.width, 0) << name << " round " << round;
                ASSERT_GT(image.height, 0) << name << " round " << round;
                ASSERT_EQ(image.pixels.size(), std::size_t(image.width) * std::size_t(image.height) * 4)
                    << name << " round " << round;
            } catch (const ImageError& e) {
                ASSERT_EQ(std::string(e.what()).rfind(name + ": ", 0), 0u) << e.what();
            }
        }
    }
    EXPECT_GT(files, 50);
}

}  // namespace
}  // namespace imaging
