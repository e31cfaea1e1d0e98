// Which Vulkan devices the engine lists, in which order, and how each is described.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qiro/environment_options.h"
#include "vulkan/context.h"
#include "vulkan/instance.h"

namespace qiro::vulkan {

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

// The context options the environment sets (memory budget, float32 storage); throws QiroError for
// a malformed memory budget.
ContextOptions contextOptions(const EnvironmentOptions& environment);

// The devices of this machine to list: software ones and GPUs as the environment asks. Empty when
// there is no Vulkan driver or it fails to list.
std::vector<ListedDevice> probeDevices(const EnvironmentOptions& environment);

// Opens device `index` (ListedDevice::index) with `options`. Throws QiroError "<device name>: <reason>".
std::unique_ptr<Context> openDevice(int index, const ContextOptions& options);

}  // namespace qiro::vulkan
