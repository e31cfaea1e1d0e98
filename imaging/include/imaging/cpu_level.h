// The instruction-set level the program's own run-time dispatched kernels may use (the small-channel
// convs, the resampling passes): what the processor has, capped from the environment so that every
// level can be tested and measured on one machine. The library reads no environment: a program reads
// the variables at start-up and sets the cap once (setCpuLevelCap), before any kernel runs.
//
// The cap is QIRO_MAX_CPU_ISA, else oneDNN's own ONEDNN_MAX_CPU_ISA, with oneDNN's values: "SSE41",
// "AVX" (both mean no AVX2 kernels here), "AVX2", "AVX2_VNNI", "AVX512_CORE", "AVX512_CORE_BF16", ...,
// "ALL". So one variable caps the program's kernels and oneDNN's alike (qiro hands its cap on to
// oneDNN). An unknown value caps nothing, as oneDNN ignores it too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace imaging {

enum class CpuLevel { Portable, Avx2, Avx512 };

// The environment variable read first; ONEDNN_MAX_CPU_ISA when it is unset or empty.
inline constexpr const char* kMaxCpuIsaVariable = "QIRO_MAX_CPU_ISA";

// The level a cap value stands for; nullopt for no cap ("ALL", empty, unknown).
std::optional<CpuLevel> cpuLevelCap(std::string_view value);

// The highest level the processor runs (AVX-512 means AVX512F; AVX2 means AVX2 with FMA).
CpuLevel processorCpuLevel();

// The cap setting of a program's environment from the two variables' values ("" for unset): the
// first that is not empty.
std::string cpuLevelCapSetting(std::string_view ownValue, std::string_view oneDnnValue);

// Caps cpuLevel() by `setting` (see cpuLevelCap; "" for none). Programs call it once at start-up.
void setCpuLevelCap(std::string_view setting);

// The level to dispatch to: the processor's, capped by setCpuLevelCap.
CpuLevel cpuLevel();

}  // namespace imaging
