// The Vulkan instance, and what the engine needs to know about each physical device.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vulkan/handles.h"

namespace qiro::vulkan {

struct PhysicalDevice {
    VkPhysicalDevice handle = VK_NULL_HANDLE;
    std::string name;  // as the driver reports it
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    std::uint64_t memoryBytes = 0;  // the largest device-local heap
    std::uint32_t apiVersion = 0;
};

class Instance {
  public:
    // The instance, or null when there is no driver (vkCreateInstance fails): a machine without a
    // GPU then simply runs on the CPU.
    static std::shared_ptr<Instance> create();

    VkInstance get() const { return m_instance.get(); }
    // Every physical device, in the loader's order (which is stable for the life of the instance).
    std::vector<PhysicalDevice> physicalDevices() const;

  private:
    explicit Instance(InstanceHandle instance) : m_instance(std::move(instance)) {}
    InstanceHandle m_instance;
};

}  // namespace qiro::vulkan
