// The input of the model fuzz targets: a .param text, a zero byte, then the .bin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace fuzz {

struct ModelInput {
    std::string_view param;
    std::string_view bin;
};

inline ModelInput splitModelInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t zero = all.find('\0');
    if (zero == std::string_view::npos) return {all, {}};
    return {all.substr(0, zero), all.substr(zero + 1)};
}

}  // namespace fuzz
