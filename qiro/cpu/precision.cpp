#include "qiro/cpu/precision.h"

#include <cstdlib>
#include <cstring>
#include <dnnl.hpp>

#include "imaging/cpu_level.h"

namespace qiro::cpu {

bool nativeBfloat16() {
    // The ISA oneDNN dispatches to (it honours its own ONEDNN_MAX_CPU_ISA cap).
    switch (dnnl::get_effective_cpu_isa()) {
        case dnnl::cpu_isa::avx512_core_bf16:
        case dnnl::cpu_isa::avx512_core_amx:
            return true;
        default:
            return false;
    }
}

bool float32Forced() {
    const char* force = std::getenv(kForceFloat32Variable);
    return force && *force && std::strcmp(force, "0") != 0;
}

void applyCpuLevelCap() {
    const char* cap = std::getenv(imaging::kMaxCpuIsaVariable);
    const char* own = std::getenv("ONEDNN_MAX_CPU_ISA");
    // oneDNN reads its variable once, when it first dispatches.
    if (cap && *cap && !(own && *own)) setenv("ONEDNN_MAX_CPU_ISA", cap, 1);
}

ConvPrecision preferredConvPrecision() {
    if (float32Forced()) return ConvPrecision::Float32;
    return nativeBfloat16() ? ConvPrecision::Bfloat16 : ConvPrecision::Float32;
}

}  // namespace qiro::cpu
