// The metadata fuzz target's own checks over the inputs its runs start from (its seeds, the
// picture fixtures and the crashers), in every build: an input the readers and the editor handle
// as they promise must pass them, or the fuzz gate would fail without any fault to find.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace imaging {
namespace {

// The harness traps on a broken promise, so each input runs in a child process of its own.
void replay(const std::vector<std::uint8_t>& bytes) {
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    std::exit(0);
}

TEST(MetadataFuzzSeeds, EveryStartingInputPassesTheHarness) {
    int replayed = 0;
    for (const char* folder : {"../fuzz/seeds/metadata", "fixtures/imaging", "crashers"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            const std::vector<std::uint8_t> bytes = test::readBytes(entry.path().string());
            EXPECT_EXIT(replay(bytes), ::testing::ExitedWithCode(0), "") << entry.path();
            ++replayed;
        }
    }
    // The thumbnail seed, the seeds of each format and the fixtures at least.
    EXPECT_GE(replayed, 10);
}

}  // namespace
}  // namespace imaging
