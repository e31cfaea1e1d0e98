// Which number format the big convolutions compute in. bfloat16 halves the memory traffic and, on
// processors with native bf16 dot products (AVX512_BF16, AMX), doubles the multiply-add rate;
// everywhere else it would be emulated and slower, so float32 stays.
#pragma once

namespace qiro::cpu {

enum class ConvPrecision { Float32, Bfloat16 };

// The environment variable that forces float32 (any non-empty value but "0"), for comparisons.
inline constexpr const char* kForceFloat32Variable = "QIRO_FLOAT32";

// True when oneDNN will run bf16 convolutions on native instructions of this processor.
bool nativeBfloat16();

// Whether the environment forces float32 (kForceFloat32Variable set, and not to "0").
bool float32Forced();

// bfloat16 where the processor has it, unless the environment forces float32.
ConvPrecision preferredConvPrecision();

// Hands the program's instruction-set cap (imaging/cpu_level.h: QIRO_MAX_CPU_ISA) on to oneDNN, so
// that one variable caps both; oneDNN's own ONEDNN_MAX_CPU_ISA, when set, stays as it is. Call before
// anything of oneDNN runs.
void applyCpuLevelCap();

}  // namespace qiro::cpu
