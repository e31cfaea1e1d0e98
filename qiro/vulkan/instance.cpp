/*
 * Starts Vulkan and takes a snapshot of the devices it offers. A failed start yields null, while a
 * failed listing throws through check. The records from physicalDevices hold copied properties
 * next to a raw handle that belongs to the instance, so that handle is usable only while the
 * instance lives.
 */
#include "vulkan/instance.h"

#include <algorithm>

#include "vulkan/error.h"

namespace qiro::vulkan {

std::shared_ptr<Instance> Instance::create() {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "qiro";
    app.pEngineName = "qiro";
    // 1.1 is what the shaders are compiled for (subgroup-free SPIR-V 1.3); every current driver has it.
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return nullptr;
    // The constructor is private, which std::make_shared could not reach, hence the plain new.
    return std::shared_ptr<Instance>(new Instance(InstanceHandle(instance)));
}

std::vector<PhysicalDevice> Instance::physicalDevices() const {
    std::uint32_t count = 0;
    check(vkEnumeratePhysicalDevices(get(), &count, nullptr), "vkEnumeratePhysicalDevices");
    std::vector<VkPhysicalDevice> handles(count);
    // More devices may appear between the two calls. VK_INCOMPLETE then means the array was filled
    // but could not take them all, and those that fitted are kept.
    const VkResult listed = vkEnumeratePhysicalDevices(get(), &count, handles.data());
    if (listed != VK_INCOMPLETE) check(listed, "vkEnumeratePhysicalDevices");
    // The second call stores in count how many handles it wrote; trimming to that drops null
    // entries if there are now fewer.
    handles.resize(count);

    std::vector<PhysicalDevice> devices;
    for (VkPhysicalDevice handle : handles) {
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(handle, &properties);
        VkPhysicalDeviceMemoryProperties memory{};
        vkGetPhysicalDeviceMemoryProperties(handle, &memory);
        PhysicalDevice device;
        device.handle = handle;
        // deviceName is a fixed array that the driver should terminate; do not rely on it.
        device.name.assign(
            properties.deviceName,
            std::find(properties.deviceName, properties.deviceName + VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, '\0'));
        device.type = properties.deviceType;
        device.apiVersion = properties.apiVersion;
        // Heaps are compared, not added: device-local heaps of 8 GiB and 256 MiB give 8 GiB.
        // Without a device-local heap the value stays 0.
        for (std::uint32_t i = 0; i < memory.memoryHeapCount; ++i)
            if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
                device.memoryBytes = std::max<std::uint64_t>(device.memoryBytes, memory.memoryHeaps[i].size);
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace qiro::vulkan
