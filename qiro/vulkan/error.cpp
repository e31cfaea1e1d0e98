/*
 * Turns the result of a Vulkan call into silence, std::bad_alloc or a VulkanError. A caller passes
 * the result and the call's name to check, which picks the exception, and the VulkanError
 * constructor gets the readable half of its message from resultName.
 */
#include "vulkan/error.h"

#include <new>

namespace qiro::vulkan {

std::string resultName(VkResult result) {
    switch (result) {
// The # operator makes the returned text from the enumerator's own spelling, so a case and its
// string cannot differ.
#define QIRO_RESULT(name) \
    case name:            \
        return #name;
        QIRO_RESULT(VK_SUCCESS)
        QIRO_RESULT(VK_NOT_READY)
        QIRO_RESULT(VK_TIMEOUT)
        QIRO_RESULT(VK_INCOMPLETE)
        QIRO_RESULT(VK_ERROR_OUT_OF_HOST_MEMORY)
        QIRO_RESULT(VK_ERROR_OUT_OF_DEVICE_MEMORY)
        QIRO_RESULT(VK_ERROR_INITIALIZATION_FAILED)
        QIRO_RESULT(VK_ERROR_DEVICE_LOST)
        QIRO_RESULT(VK_ERROR_MEMORY_MAP_FAILED)
        QIRO_RESULT(VK_ERROR_LAYER_NOT_PRESENT)
        QIRO_RESULT(VK_ERROR_EXTENSION_NOT_PRESENT)
        QIRO_RESULT(VK_ERROR_FEATURE_NOT_PRESENT)
        QIRO_RESULT(VK_ERROR_INCOMPATIBLE_DRIVER)
        QIRO_RESULT(VK_ERROR_TOO_MANY_OBJECTS)
        QIRO_RESULT(VK_ERROR_FORMAT_NOT_SUPPORTED)
        QIRO_RESULT(VK_ERROR_FRAGMENTED_POOL)
        QIRO_RESULT(VK_ERROR_UNKNOWN)
        QIRO_RESULT(VK_ERROR_OUT_OF_POOL_MEMORY)
#undef QIRO_RESULT
        default:
            return "VkResult " + std::to_string(int(result));
    }
}

VulkanError::VulkanError(const char* call, VkResult result)
    : QiroError(std::string(call) + ": " + resultName(result)), m_result(result) {}

void check(VkResult result, const char* call) {
    // Non-error codes such as VK_INCOMPLETE throw as well, so a caller that accepts one must test
    // for it first.
    if (result == VK_SUCCESS) return;
    if (result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY)
        throw std::bad_alloc();
    throw VulkanError(call, result);
}

}  // namespace qiro::vulkan
