// What the engine takes from its environment. A program reads it once, first thing in main
// (readEnvironmentOptions), and passes it down with the run's options: nothing below main looks at
// the environment itself, so a test or a benchmark states what it runs with.
#pragma once

#include <string>

namespace qiro {

// Any non-empty value but "0" keeps every computation in float32: the CPU's large convs and the
// Vulkan devices' tensors, for comparisons.
inline constexpr const char* kForceFloat32Variable = "QIRO_FLOAT32";
// "1" lists software Vulkan devices (Mesa's lavapipe): they run on the processor, slower than the
// CPU device, so only tests ask for them.
inline constexpr const char* kVulkanSoftwareVariable = "QIRO_VULKAN_SOFTWARE";
// "0" leaves the GPUs out (for a driver that misbehaves: the engine then starts no Vulkan driver at
// all unless software devices are asked for).
inline constexpr const char* kVulkanHardwareVariable = "QIRO_VULKAN";
// A whole number of MiB: the most device memory a run may take (less than the device has).
inline constexpr const char* kVulkanMemoryVariable = "QIRO_VULKAN_MEMORY_MIB";
// oneDNN's own instruction-set cap, which it reads itself; QIRO_MAX_CPU_ISA (imaging/cpu_level.h)
// is handed on to it.
inline constexpr const char* kOneDnnMaxCpuIsaVariable = "ONEDNN_MAX_CPU_ISA";

struct EnvironmentOptions {
    bool float32Only = false;     // kForceFloat32Variable
    bool vulkanSoftware = false;  // kVulkanSoftwareVariable is "1"
    bool vulkanHardware = true;   // kVulkanHardwareVariable is not "0"
    // kVulkanMemoryVariable as set, "" when unset: checked where a Vulkan device is opened, so that a
    // malformed value fails the runs it would limit and no others.
    std::string vulkanMemoryMib;
    // The instruction-set cap: QIRO_MAX_CPU_ISA, else ONEDNN_MAX_CPU_ISA; "" for none.
    std::string cpuLevelCap;
    bool oneDnnCapSet = false;  // ONEDNN_MAX_CPU_ISA is set: oneDNN takes that one
    std::string glibcTunables;  // GLIBC_TUNABLES as set (heap_setup.h)
};

// The process's environment, read once.
EnvironmentOptions readEnvironmentOptions();

// Sets the instruction-set cap for the engine's own dispatched kernels (imaging::setCpuLevelCap) and
// hands it on to oneDNN, unless oneDNN has its own. Call from main, before anything of oneDNN runs:
// oneDNN reads its variable once, when it first dispatches.
void applyCpuLevelCap(const EnvironmentOptions& environment);

}  // namespace qiro
