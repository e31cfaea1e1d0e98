// Which number format the big convolutions compute in. bfloat16 halves the memory traffic and, on
// processors with native bf16 dot products (AVX512_BF16, AMX), doubles the multiply-add rate;
// everywhere else it would be emulated and slower, so float32 stays.
#pragma once

#include "qiro/environment_options.h"

namespace qiro::cpu {

enum class ConvPrecision { Float32, Bfloat16 };

// True when oneDNN will run bf16 convolutions on native instructions of this processor.
bool nativeBfloat16();

// bfloat16 where the processor has it, unless the environment forces float32.
ConvPrecision preferredConvPrecision(const EnvironmentOptions& environment);

}  // namespace qiro::cpu
