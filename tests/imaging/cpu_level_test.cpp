#include "imaging/cpu_level.h"

#include <gtest/gtest.h>

namespace imaging {
namespace {

TEST(CpuLevel, CapValuesNameTheLevelTheyAllowAsOneDnnNamesThem) {
    struct Case {
        const char* value;
        std::optional<CpuLevel> cap;
    };
    const Case cases[] = {
        {"SSE41", CpuLevel::Portable},         {"AVX", CpuLevel::Portable},
        {"AVX2", CpuLevel::Avx2},              {"avx2", CpuLevel::Avx2},
        {"AVX2_VNNI", CpuLevel::Avx2},         {"AVX512_CORE", CpuLevel::Avx512},
        {"AVX512_CORE_BF16", CpuLevel::Avx512}, {"AVX512_CORE_AMX", CpuLevel::Avx512},
        {"ALL", std::nullopt},                 {"", std::nullopt},
        {"AVX9000", std::nullopt},             {"DEFAULT", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cpuLevelCap(c.value), c.cap) << '"' << c.value << '"';
}

// The environment cap of this run (CTest runs the engine suites at each level) is what dispatch
// sees, never more than the processor has.
TEST(CpuLevel, DispatchIsTheProcessorsLevelCappedByTheEnvironment) {
    const CpuLevel processor = processorCpuLevel();
    const std::optional<CpuLevel> cap = cpuLevelCap(cpuLevelCapSetting());
    EXPECT_EQ(cpuLevel(), cap ? std::min(processor, *cap) : processor);
    EXPECT_LE(cpuLevel(), processor);
}

}  // namespace
}  // namespace imaging
