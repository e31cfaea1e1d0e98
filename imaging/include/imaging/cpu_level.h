// The instruction-set level the program's own run-time dispatched kernels may use (the small-channel
// convs, the resampling passes): what the processor has, capped by the environment so that every
// level can be tested and measured on one machine.
//
// The cap is QIRO_MAX_CPU_ISA, else oneDNN's own ONEDNN_MAX_CPU_ISA, with oneDNN's values: "SSE41",
// "AVX" (both mean no AVX2 kernels here), "AVX2", "AVX2_VNNI", "AVX512_CORE", "AVX512_CORE_BF16", ...,
// "ALL". So one variable caps the program's kernels and oneDNN's alike (qiro hands its cap on to
// oneDNN). An unknown value caps nothing, as oneDNN ignores it too.
#pragma once

#include <optional>
#include <string_view>

namespace imaging {

enum class CpuLevel { Portable, Avx2, Avx512 };

// The environment variable read first; ONEDNN_MAX_CPU_ISA when it is unset or empty.
inline constexpr const char* kMaxCpuIsaVariable = "QIRO_MAX_CPU_ISA";

// The level a cap value stands for; nullopt for no cap ("ALL", empty, unknown).
std::optional<CpuLevel> cpuLevelCap(std::string_view value);

// The highest level the processor runs (AVX-512 means AVX512F; AVX2 means AVX2 with FMA).
CpuLevel processorCpuLevel();

// The level to dispatch to: the processor's, capped by the environment. Read once, on first use.
CpuLevel cpuLevel();

// The cap value from the environment as set ("" when neither variable is), for handing on.
std::string_view cpuLevelCapSetting();

}  // namespace imaging
