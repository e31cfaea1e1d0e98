// The engine's compute shaders, compiled to SPIR-V at build time (qiro/vulkan/shaders/*.comp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qiro::vulkan {

// The SPIR-V words of shader `name` (its file name without ".comp"); empty when there is none.
std::span<const std::uint32_t> shaderCode(std::string_view name);

}  // namespace qiro::vulkan
