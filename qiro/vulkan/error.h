// Failures of Vulkan calls as the engine's own error: the message names the call and its result,
// e.g. "vkCreateDevice: VK_ERROR_INITIALIZATION_FAILED".
#pragma once

#include <vulkan/vulkan.h>

#include <string>

#include "qiro/error.h"

namespace qiro::vulkan {

class VulkanError : public QiroError {
  public:
    VulkanError(const char* call, VkResult result);
    VkResult result() const { return m_result; }

  private:
    VkResult m_result;
};

// "VK_ERROR_DEVICE_LOST", or "VkResult -1000012345" for a code this header does not know.
std::string resultName(VkResult result);

// Throws VulkanError for every result but VK_SUCCESS; std::bad_alloc for the out-of-memory results,
// so that a run short of device memory is retried with smaller tiles like one short of host memory.
void check(VkResult result, const char* call);

}  // namespace qiro::vulkan
