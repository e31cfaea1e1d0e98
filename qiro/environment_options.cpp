/*
 * Gathers the settings the engine takes from environment variables into one struct, then applies
 * the CPU level cap from it. Reading changes nothing; applying changes the process's environment,
 * so it belongs before oneDNN's first use.
 */
#include "qiro/environment_options.h"

#include <cstdlib>

#include "imaging/cpu_level.h"

namespace qiro {

namespace {

std::string valueOf(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one look the same to the callers.
    return value ? std::string(value) : std::string();
}

}  // namespace

EnvironmentOptions readEnvironmentOptions() {
    EnvironmentOptions o;
    const std::string float32 = valueOf(kForceFloat32Variable);
    o.float32Only = !float32.empty() && float32 != "0";
    o.vulkanSoftware = valueOf(kVulkanSoftwareVariable) == "1";
    o.vulkanHardware = valueOf(kVulkanHardwareVariable) != "0";
    o.vulkanMemoryMib = valueOf(kVulkanMemoryVariable);
    const std::string oneDnnCap = valueOf(kOneDnnMaxCpuIsaVariable);
    o.cpuLevelCap = imaging::cpuLevelCapSetting(valueOf(imaging::kMaxCpuIsaVariable), oneDnnCap);
    o.oneDnnCapSet = !oneDnnCap.empty();
    o.glibcTunables = valueOf("GLIBC_TUNABLES");
    return o;
}

void applyCpuLevelCap(const EnvironmentOptions& environment) {
    imaging::setCpuLevelCap(environment.cpuLevelCap);
    // A cap given to oneDNN directly wins; otherwise the engine's cap is passed on to it.
    if (!environment.cpuLevelCap.empty() && !environment.oneDnnCapSet)
        ::setenv(kOneDnnMaxCpuIsaVariable, environment.cpuLevelCap.c_str(), 1);
}

}  // namespace qiro
