// The one reader and writer of integers in a stated byte order.
#include "fileio/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

// Checks the fileio integer readers, writers and appenders against bytes written out by hand. In
// this array each byte but the last equals its position plus one, so a wrong offset or a swapped
// order shows in the value read. The last byte, 0xF9, has its high bit set to expose sign
// extension. The readers are compared with literals, the pointer forms with the span forms, and
// the writers with whole arrays, so an error shared by a reader and its writer can't cancel out.
constexpr std::array<std::uint8_t, 9> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xF9};

TEST(ByteOrder, ReadsEachWidthInEachOrder) {
    EXPECT_EQ(fileio::readLittleEndian16(kBytes, 0), 0x0201u);
    EXPECT_EQ(fileio::readLittleEndian32(kBytes, 0), 0x04030201u);
    EXPECT_EQ(fileio::readLittleEndian64(kBytes, 0), 0x0807060504030201ull);
    EXPECT_EQ(fileio::readBigEndian16(kBytes, 0), 0x0102u);
    EXPECT_EQ(fileio::readBigEndian32(kBytes, 0), 0x01020304u);
    // The high bit of the top byte stays a magnitude, never a sign.
    EXPECT_EQ(fileio::readLittleEndian16(kBytes, 7), 0xF908u);
    // Offset 1 is the last one that fits eight bytes: 1 + 8 = 9, the array's size.
    EXPECT_EQ(fileio::readLittleEndian64(kBytes, 1), 0xF908070605040302ull);
    EXPECT_EQ(fileio::readBigEndian32(kBytes, 5), 0x060708F9u);
}

TEST(ByteOrder, PointerFormsReadTheSameBytes) {
    EXPECT_EQ(fileio::readLittleEndian32(kBytes.data() + 1), fileio::readLittleEndian32(kBytes, 1));
    EXPECT_EQ(fileio::readBigEndian16(kBytes.data() + 3), fileio::readBigEndian16(kBytes, 3));
    // Compiles only while the pointer form stays usable in constant expressions.
    static_assert(fileio::readLittleEndian16(kBytes.data()) == 0x0201);
}

TEST(ByteOrder, ReadsPastTheEndAreRefused) {
    EXPECT_EQ(fileio::readLittleEndian32(kBytes, 5), 0xF9080706u);  // the last four bytes
    // One byte too far: 6 + 4 = 10, but there are 9.
    EXPECT_THROW(fileio::readLittleEndian32(kBytes, 6), std::out_of_range);
    EXPECT_THROW(fileio::readBigEndian16(kBytes, 8), std::out_of_range);
    EXPECT_THROW(fileio::readLittleEndian64(kBytes, 2), std::out_of_range);
    // An offset beyond the end, and one so large that offset + width would wrap around.
    EXPECT_THROW(fileio::readBigEndian32(kBytes, 100), std::out_of_range);
    // SIZE_MAX + 2 wraps to 1, which a plain "offset + width <= size" test would let through.
    EXPECT_THROW(fileio::readLittleEndian16(kBytes, SIZE_MAX), std::out_of_range);
    EXPECT_THROW(fileio::readLittleEndian16(std::span<const std::uint8_t>(), 0), std::out_of_range);
}

TEST(ByteOrder, WritersStoreWhatTheReadersRead) {
    std::array<std::uint8_t, 6> bytes{};
    fileio::writeLittleEndian32(bytes, 0, 0xA1B2C3D4u);
    fileio::writeBigEndian16(bytes, 4, 0xE5F6u);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{0xD4, 0xC3, 0xB2, 0xA1, 0xE5, 0xF6}));
    // Overwrites bytes 2 to 5, across the boundary between the two earlier values.
    fileio::writeBigEndian32(bytes, 2, 0x01020304u);
    fileio::writeLittleEndian16(bytes, 0, 0x0A0Bu);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{0x0B, 0x0A, 0x01, 0x02, 0x03, 0x04}));
    // The range check must come before the first store, or bytes 3 to 5 would already be zeroed
    // when the exception is raised.
    EXPECT_THROW(fileio::writeLittleEndian32(bytes, 3, 0), std::out_of_range);
    EXPECT_THROW(fileio::writeBigEndian16(bytes, 5, 0), std::out_of_range);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{0x0B, 0x0A, 0x01, 0x02, 0x03, 0x04}));  // untouched
}

TEST(ByteOrder, AppendersGrowTheBuffer) {
    // The byte already present shows that appending keeps the contents and starts after them.
    std::vector<std::uint8_t> out = {0x42};
    fileio::appendLittleEndian16(out, 0x1234);
    fileio::appendLittleEndian32(out, 0x89ABCDEFu);
    fileio::appendBigEndian32(out, 0x89ABCDEFu);
    EXPECT_EQ(out,
              (std::vector<std::uint8_t>{0x42, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x89, 0xAB, 0xCD, 0xEF}));
}

}  // namespace
