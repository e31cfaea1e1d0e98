// Owners of Vulkan handles: each destroys its object once, moves but never copies. Objects made from
// a device keep that device's handle for their destruction and must be released before it.
#pragma once

#include <vulkan/vulkan.h>

#include <memory>
#include <utility>

namespace qiro::vulkan {

struct InstanceDeleter {
    void operator()(VkInstance instance) const { vkDestroyInstance(instance, nullptr); }
};
using InstanceHandle = std::unique_ptr<std::remove_pointer_t<VkInstance>, InstanceDeleter>;

struct DeviceDeleter {
    void operator()(VkDevice device) const { vkDestroyDevice(device, nullptr); }
};
using DeviceHandle = std::unique_ptr<std::remove_pointer_t<VkDevice>, DeviceDeleter>;

// An object of a device, destroyed with the device's vkDestroy*/vkFree* call.
template <typename T, void (*Destroy)(VkDevice, T, const VkAllocationCallbacks*)>
class DeviceObject {
  public:
    DeviceObject() = default;
    DeviceObject(VkDevice device, T handle) : m_device(device), m_handle(handle) {}
    DeviceObject(DeviceObject&& other) noexcept
        : m_device(other.m_device), m_handle(std::exchange(other.m_handle, T(VK_NULL_HANDLE))) {}
    DeviceObject& operator=(DeviceObject&& other) noexcept {
        if (this != &other) {
            reset();
            m_device = other.m_device;
            m_handle = std::exchange(other.m_handle, T(VK_NULL_HANDLE));
        }
        return *this;
    }
    DeviceObject(const DeviceObject&) = delete;
    DeviceObject& operator=(const DeviceObject&) = delete;
    ~DeviceObject() { reset(); }

    T get() const { return m_handle; }
    explicit operator bool() const { return m_handle != T(VK_NULL_HANDLE); }
    void reset() {
        if (m_handle != T(VK_NULL_HANDLE)) Destroy(m_device, m_handle, nullptr);
        m_handle = T(VK_NULL_HANDLE);
    }

  private:
    VkDevice m_device = VK_NULL_HANDLE;
    T m_handle = T(VK_NULL_HANDLE);
};

using BufferHandle = DeviceObject<VkBuffer, vkDestroyBuffer>;
using MemoryHandle = DeviceObject<VkDeviceMemory, vkFreeMemory>;
using ShaderModuleHandle = DeviceObject<VkShaderModule, vkDestroyShaderModule>;
using DescriptorSetLayoutHandle = DeviceObject<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout>;
using PipelineLayoutHandle = DeviceObject<VkPipelineLayout, vkDestroyPipelineLayout>;
using PipelineHandle = DeviceObject<VkPipeline, vkDestroyPipeline>;
// Descriptor sets and command buffers are freed with their pools.
using DescriptorPoolHandle = DeviceObject<VkDescriptorPool, vkDestroyDescriptorPool>;
using CommandPoolHandle = DeviceObject<VkCommandPool, vkDestroyCommandPool>;
using FenceHandle = DeviceObject<VkFence, vkDestroyFence>;

}  // namespace qiro::vulkan
