#include "imaging/cpu_level.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace imaging {

std::optional<CpuLevel> cpuLevelCap(std::string_view value) {
    std::string upper(value);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    const auto startsWith = [&](std::string_view prefix) {
        return std::string_view(upper).substr(0, prefix.size()) == prefix;
    };
    if (startsWith("AVX512")) return CpuLevel::Avx512;
    if (startsWith("AVX2")) return CpuLevel::Avx2;
    // oneDNN's levels below AVX2: no kernel of ours uses more than SSE2 there.
    if (upper == "AVX" || upper == "SSE41") return CpuLevel::Portable;
    return std::nullopt;
}

CpuLevel processorCpuLevel() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return CpuLevel::Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return CpuLevel::Avx2;
#endif
    return CpuLevel::Portable;
}

std::string cpuLevelCapSetting(std::string_view ownValue, std::string_view oneDnnValue) {
    return std::string(ownValue.empty() ? oneDnnValue : ownValue);
}

namespace {

// The level dispatch sees; read on every dispatch decision, so an atomic rather than a plain value.
std::atomic<CpuLevel>& dispatchLevel() {
    static std::atomic<CpuLevel> level{processorCpuLevel()};
    return level;
}

}  // namespace

void setCpuLevelCap(std::string_view setting) {
    const CpuLevel processor = processorCpuLevel();
    const std::optional<CpuLevel> cap = cpuLevelCap(setting);
    dispatchLevel().store(cap ? std::min(processor, *cap) : processor);
}

CpuLevel cpuLevel() { return dispatchLevel().load(std::memory_order_relaxed); }

}  // namespace imaging
