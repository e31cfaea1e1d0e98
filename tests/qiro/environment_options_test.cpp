// What the engine takes from its environment: each variable's values and what they mean, read in
// the one place that reads them.
#include "qiro/environment_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "imaging/cpu_level.h"
#include "test_support/scoped_variable.h"

namespace qiro {
namespace {

using test_support::ScopedVariable;

// One row of a switch's table. An empty optional means the variable is not set at all, which is a
// different input from an empty string, so the tables list both.
struct SwitchCase {
    std::optional<std::string> value;
    bool on;
};

// Checks one on/off variable against its table. `field` picks the member to compare, so the same
// loop serves switches with different rules.
void expectSwitch(const char* variable, std::initializer_list<SwitchCase> cases,
                  const std::function<bool(const EnvironmentOptions&)>& field) {
    for (const SwitchCase& c : cases) {
        // Must come before the read below: the options are read afresh for each row, while this
        // row's value is in place.
        const ScopedVariable set(variable, c.value);
        EXPECT_EQ(field(readEnvironmentOptions()), c.on) << variable << "=" << c.value.value_or("(unset)");
    }
}

TEST(EnvironmentOptions, Float32IsForcedByAnyValueButZero) {
    expectSwitch(kForceFloat32Variable,
                 {{std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}},
                 [](const EnvironmentOptions& o) { return o.float32Only; });
}

// Stricter than the float32 switch: "yes" turns that one on but leaves this one off.
TEST(EnvironmentOptions, SoftwareVulkanDevicesOnlyWithOne) {
    expectSwitch(kVulkanSoftwareVariable,
                 {{std::nullopt, false}, {"", false}, {"0", false}, {"yes", false}, {"1", true}},
                 [](const EnvironmentOptions& o) { return o.vulkanSoftware; });
}

// The default is reversed here: unset and empty both leave the GPUs listed, and "0" turns them
// off.
TEST(EnvironmentOptions, GpusAreListedUnlessTurnedOff) {
    expectSwitch(kVulkanHardwareVariable, {{std::nullopt, true}, {"1", true}, {"", true}, {"0", false}},
                 [](const EnvironmentOptions& o) { return o.vulkanHardware; });
}

// The memory budget is kept as written: a malformed one fails the Vulkan runs it would limit
// (tests/qiro/vulkan/devices_test.cpp), not the CPU's.
TEST(EnvironmentOptions, TheVulkanMemoryBudgetIsKeptAsWritten) {
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("64"),
          std::optional<std::string>("12x")}) {
        // "12x" must come back as the same text, neither parsed nor rejected, and an unset
        // variable reads as an empty string.
        const ScopedVariable set(kVulkanMemoryVariable, value);
        EXPECT_EQ(readEnvironmentOptions().vulkanMemoryMib, value.value_or(""));
    }
}

TEST(EnvironmentOptions, TheCpuCapIsTheEnginesVariableElseOneDnns) {
    struct Case {
        std::optional<std::string> own, oneDnn;
        const char* cap;
        bool oneDnnSet;
    };
    // An empty string counts as unset for both variables: an empty `own` falls through to oneDNN's
    // "SSE41", and an empty `oneDnn` leaves `oneDnnSet` false. The flag tells only whether
    // oneDNN's variable holds a value, so it is true even where the engine's "AVX2" wins.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "", false},
        {"AVX2", std::nullopt, "AVX2", false},
        {std::nullopt, "SSE41", "SSE41", true},
        {"AVX2", "SSE41", "AVX2", true},
        {"", "SSE41", "SSE41", true},
        {"AVX2", "", "AVX2", false},
    };
    for (const Case& c : cases) {
        const ScopedVariable own(imaging::kMaxCpuIsaVariable, c.own);
        const ScopedVariable oneDnn(kOneDnnMaxCpuIsaVariable, c.oneDnn);
        const EnvironmentOptions o = readEnvironmentOptions();
        EXPECT_EQ(o.cpuLevelCap, c.cap) << c.own.value_or("(unset)") << " " << c.oneDnn.value_or("(unset)");
        EXPECT_EQ(o.oneDnnCapSet, c.oneDnnSet)
            << c.own.value_or("(unset)") << " " << c.oneDnn.value_or("(unset)");
    }
}

// The engine's cap reaches its own kernels and oneDNN; oneDNN's own cap, when set, stays as it is.
TEST(EnvironmentOptions, TheCpuCapIsHandedToTheKernelsAndToOneDnn) {
    const ScopedVariable clear(kOneDnnMaxCpuIsaVariable, std::nullopt);
    EnvironmentOptions capped;
    capped.cpuLevelCap = "SSE41";
    applyCpuLevelCap(capped);
    // The engine's own kernels have no SSE4.1 level, so this cap puts them on the portable one,
    // while oneDNN gets the name unchanged.
    EXPECT_EQ(imaging::cpuLevel(), imaging::CpuLevel::Portable);
    EXPECT_STREQ(std::getenv(kOneDnnMaxCpuIsaVariable), "SSE41");

    const ScopedVariable own(kOneDnnMaxCpuIsaVariable, "AVX2");
    // These options are built by hand, so the flag has to be set to match the variable. The cap is
    // still "SSE41", so finding "AVX2" afterwards shows that nothing was written over it.
    capped.oneDnnCapSet = true;
    applyCpuLevelCap(capped);
    EXPECT_STREQ(std::getenv(kOneDnnMaxCpuIsaVariable), "AVX2");

    // The level outlasts the call that set it. Applying options without a cap lifts it, so later
    // tests in this process do not stay on the portable kernels.
    applyCpuLevelCap(EnvironmentOptions{});
    EXPECT_EQ(imaging::cpuLevel(), imaging::processorCpuLevel());
}

}  // namespace
}  // namespace qiro
