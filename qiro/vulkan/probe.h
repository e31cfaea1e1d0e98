// Which Vulkan devices the engine lists, in which order, and how each is described.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vulkan/context.h"
#include "vulkan/instance.h"

namespace qiro::vulkan {

// "1" lists software Vulkan devices (Mesa's lavapipe): they run on the processor, slower than the
// CPU device, so only tests ask for them.
inline constexpr const char* kSoftwareVariable = "QIRO_VULKAN_SOFTWARE";
// "0" leaves the GPUs out (see hardwareDevicesWanted()).
inline constexpr const char* kHardwareVariable = "QIRO_VULKAN";
// A whole number of MiB: the most device memory a run may take (less than the device has).
inline constexpr const char* kMemoryVariable = "QIRO_VULKAN_MEMORY_MIB";

struct ListedDevice {
    int index = 0;        // position in Instance::physicalDevices()
    std::string name;     // as the driver reports it
    std::string details;  // "discrete GPU, 8.0 GiB, Vulkan 1.3.260"
};

// Discrete GPUs first, then integrated, then the others, each kind in the loader's order; software
// devices only when `includeSoftware`, the others only when `includeHardware`.
std::vector<ListedDevice> listingOrder(const std::vector<PhysicalDevice>& devices, bool includeSoftware,
                                       bool includeHardware = true);

// "512 MiB" below 1 GiB, "7.8 GiB" from there.
std::string memoryText(std::uint64_t bytes);
// "1.3.260"
std::string versionText(std::uint32_t apiVersion);

// Whether the environment asks for software devices.
bool softwareDevicesWanted();
// Whether GPUs are listed: always, unless the environment says QIRO_VULKAN=0 (for a driver that
// misbehaves: the engine then starts no Vulkan driver at all unless software devices are asked for).
bool hardwareDevicesWanted();
// The context options the environment sets; throws QiroError for a malformed value.
ContextOptions contextOptionsFromEnvironment();

// The devices of this machine to list; empty when there is no Vulkan driver or it fails to list.
std::vector<ListedDevice> probeDevices();

// Opens device `index` (ListedDevice::index) with `options`, or with the environment's. Throws
// QiroError "<device name>: <reason>".
std::unique_ptr<Context> openDevice(int index, const ContextOptions& options);
std::unique_ptr<Context> openDevice(int index);

}  // namespace qiro::vulkan
