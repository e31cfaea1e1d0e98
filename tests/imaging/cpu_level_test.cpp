#include "imaging/cpu_level.h"

#include <gtest/gtest.h>

#include <tuple>
#include <utility>

namespace imaging {
namespace {

TEST(CpuLevel, CapValuesNameTheLevelTheyAllowAsOneDnnNamesThem) {
    struct Case {
        const char* value;
        std::optional<CpuLevel> cap;
    };
    const Case cases[] = {
        {"SSE41", CpuLevel::Portable},
        {"AVX", CpuLevel::Portable},
        {"AVX2", CpuLevel::Avx2},
        {"avx2", CpuLevel::Avx2},
        {"AVX2_VNNI", CpuLevel::Avx2},
        {"AVX512_CORE", CpuLevel::Avx512},
        {"AVX512_CORE_BF16", CpuLevel::Avx512},
        {"AVX512_CORE_AMX", CpuLevel::Avx512},
        {"ALL", std::nullopt},
        {"", std::nullopt},
        {"AVX9000", std::nullopt},
        {"DEFAULT", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cpuLevelCap(c.value), c.cap) << '"' << c.value << '"';
}

// The program's own variable wins; oneDNN's caps where it is unset or empty.
TEST(CpuLevel, TheCapSettingIsTheOwnVariableElseOneDnns) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"", "", ""}, {"AVX2", "", "AVX2"}, {"", "SSE41", "SSE41"}, {"AVX2", "SSE41", "AVX2"}};
    for (const auto& [own, oneDnn, setting] : cases)
        EXPECT_EQ(cpuLevelCapSetting(own, oneDnn), setting) << '"' << own << "\" \"" << oneDnn << '"';
}

// The cap a program sets at start-up is what dispatch sees, never more than the processor has; no
// cap (or one dispatch does not know) leaves the processor's level.
TEST(CpuLevel, DispatchIsTheProcessorsLevelCappedByTheSetting) {
    const CpuLevel processor = processorCpuLevel();
    const std::pair<const char*, CpuLevel> cases[] = {
        {"SSE41", CpuLevel::Portable},
        {"AVX2", std::min(processor, CpuLevel::Avx2)},
        {"AVX512_CORE", processor},
        {"ALL", processor},
        {"", processor},
        {"AVX9000", processor},
    };
    for (const auto& [setting, level] : cases) {
        setCpuLevelCap(setting);
        EXPECT_EQ(cpuLevel(), level) << '"' << setting << '"';
    }
    setCpuLevelCap("");
}

}  // namespace
}  // namespace imaging
