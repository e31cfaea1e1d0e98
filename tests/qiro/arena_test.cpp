// The executors' arena: buffers alive at once never share bytes, and an arena that goes away hands
// its mapping, pages and all, to the next one.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/arena.h"

namespace qiro::cpu {
namespace {

TEST(Arena, BuffersAliveAtOnceNeverOverlapAndDeadOnesShare) {
    // Lifetimes: a and b overlap; c starts after both end and fits where a was.
    const std::vector<BufferLife> buffers = {{1000, 0, 5}, {3000, 2, 8}, {900, 9, 12}};
    std::vector<std::size_t> offsets;
    const std::size_t total = placeBuffers(buffers, offsets);
    ASSERT_EQ(offsets.size(), 3u);
    const bool apart = offsets[0] + 1000 <= offsets[1] || offsets[1] + 3000 <= offsets[0];
    EXPECT_TRUE(apart) << offsets[0] << " and " << offsets[1];
    EXPECT_EQ(total, 4032u);  // both live ones, each rounded up to 64 bytes
    EXPECT_LT(offsets[2] + 900, total + 1);
    for (const std::size_t offset : offsets) EXPECT_EQ(offset % 64, 0u);
}

TEST(Arena, TheNextArenaStartsFromTheMappingTheLastOneLeft) {
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    char* first = nullptr;
    {
        ArenaMemory a;
        a.reserve(6 * kMiB);
        first = a.data();
        std::memset(first, 7, 6 * kMiB);
    }
    ArenaMemory b;
    b.reserve(4 * kMiB);
    EXPECT_EQ(b.data(), first);
    EXPECT_GE(b.bytes(), 6 * kMiB);
    // Growing keeps the pages it had: what was written is still there.
    b.reserve(64 * kMiB);
    EXPECT_GE(b.bytes(), 64 * kMiB);
    EXPECT_EQ(b.data()[0], 7);
    EXPECT_EQ(b.data()[6 * kMiB - 1], 7);
    b.data()[64 * kMiB - 1] = 1;  // the new part is mapped too
    // Two arenas at once get two mappings.
    ArenaMemory c;
    c.reserve(2 * kMiB);
    EXPECT_FALSE(b.contains(c.data()));
}

}  // namespace
}  // namespace qiro::cpu
