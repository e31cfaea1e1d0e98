#include "qiro/cpu/precision.h"

#include <dnnl.hpp>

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

ConvPrecision preferredConvPrecision(const EnvironmentOptions& environment) {
    if (environment.float32Only) return ConvPrecision::Float32;
    return nativeBfloat16() ? ConvPrecision::Bfloat16 : ConvPrecision::Float32;
}

}  // namespace qiro::cpu
