/*
 * Lists the machine's Vulkan devices and opens one by index. probeDevices starts an instance, has
 * listingOrder filter, sort and describe its physical devices, and lets the instance go when it
 * returns; openDevice starts another and gives it to the context. An index counts positions in the
 * instance's own device list, not in the sorted listing. Having no instance means an empty list
 * when probing but an error when opening.
 */
#include "vulkan/probe.h"

#include <charconv>
#include <cstdio>

#include "qiro/error.h"

namespace qiro::vulkan {

namespace {

std::string typeText(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return "discrete GPU";
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return "integrated GPU";
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return "virtual GPU";
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            return "software Vulkan on the processor";
        default:
            return "other Vulkan device";
    }
}

// Lower ranks are listed first. The loop in listingOrder runs up to the highest rank, 3, and has
// to be extended along with this switch, or devices of a new rank would never be listed.
int listingRank(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return 0;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return 1;
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            return 3;
        default:
            return 2;
    }
}

}  // namespace

// The shift rounds down, so one byte less than 1 GiB reads "1023 MiB", and no memory at all reads
// "0 MiB". The largest 64-bit value still fits the 32 characters.
std::string memoryText(std::uint64_t bytes) {
    char text[32];
    if (bytes < (std::uint64_t(1) << 30))
        std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(bytes >> 20));
    else
        std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / double(std::uint64_t(1) << 30));
    return text;
}

// The version is packed into bit fields: 4206852 unpacks to 1, 3 and 260.
std::string versionText(std::uint32_t apiVersion) {
    return std::to_string(VK_API_VERSION_MAJOR(apiVersion)) + "." +
           std::to_string(VK_API_VERSION_MINOR(apiVersion)) + "." +
           std::to_string(VK_API_VERSION_PATCH(apiVersion));
}

std::vector<ListedDevice> listingOrder(const std::vector<PhysicalDevice>& devices, bool includeSoftware,
                                       bool includeHardware) {
    std::vector<ListedDevice> listed;
    // One pass per rank keeps equal kinds in their given order. A processor device, an integrated
    // and a discrete GPU at 0, 1 and 2 are listed as 2, 1, 0 when both switches are on.
    for (int rank = 0; rank <= 3; ++rank)
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const PhysicalDevice& d = devices[i];
            if (listingRank(d.type) != rank) continue;
            const bool software = d.type == VK_PHYSICAL_DEVICE_TYPE_CPU;
            // Each device answers to one switch only, so turning hardware off does not hide
            // software devices.
            if (software ? !includeSoftware : !includeHardware) continue;
            listed.push_back({int(i), d.name,
                              typeText(d.type) + ", " + memoryText(d.memoryBytes) + ", Vulkan " +
                                  versionText(d.apiVersion)});
        }
    return listed;
}

ContextOptions contextOptions(const EnvironmentOptions& environment) {
    ContextOptions options;
    // The switch that keeps the CPU's convolutions in float32 keeps the device's tensors so too.
    options.float32Only = environment.float32Only;
    const std::string& value = environment.vulkanMemoryMib;
    // An unset budget keeps the default of ContextOptions.
    if (value.empty()) return options;
    std::uint64_t mebibytes = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, mebibytes);
    // The whole text has to be digits: "4096MiB" stops early and "-1" does not parse. The upper
    // bound keeps the shift below within 64 bits, as 2^40 MiB is 2^60 bytes.
    if (error != std::errc() || stop != end || mebibytes == 0 || mebibytes > (std::uint64_t(1) << 40))
        throw QiroError(std::string(kVulkanMemoryVariable) + "=" + value + ": not a number of MiB");
    options.memoryBudgetBytes = mebibytes << 20;
    return options;
}

std::vector<ListedDevice> probeDevices(const EnvironmentOptions& environment) {
    // Starting the loader and its drivers costs a run 0.1 s on a machine with a software driver
    // (LLVM starts up): none of that when no device would be listed anyway.
    const bool software = environment.vulkanSoftware;
    const bool hardware = environment.vulkanHardware;
    if (!software && !hardware) return {};
    const std::shared_ptr<Instance> instance = Instance::create();
    if (!instance) return {};
    try {
        return listingOrder(instance->physicalDevices(), software, hardware);
    } catch (const std::exception&) {
        // A driver that cannot list its devices leaves the CPU, as on a machine without one.
        return {};
    }
}

std::unique_ptr<Context> openDevice(int index, const ContextOptions& options) {
    // The physical device belongs to this instance, which the context keeps.
    std::shared_ptr<Instance> instance = Instance::create();
    if (!instance) throw QiroError("the Vulkan driver no longer starts");
    const std::vector<PhysicalDevice> devices = instance->physicalDevices();
    // The sign is tested first, since a negative index would turn into a huge one in the cast.
    if (index < 0 || std::size_t(index) >= devices.size()) throw QiroError("the Vulkan device is gone");
    return std::make_unique<Context>(std::move(instance), devices[std::size_t(index)], options);
}

}  // namespace qiro::vulkan
