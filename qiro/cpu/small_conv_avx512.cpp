// The small-conv kernel for AVX-512 (16 floats a vector, 32 registers).
#define QIRO_SMALL_CONV_ISA avx512
#define QIRO_SMALL_CONV_LANES 16
#define QIRO_SMALL_CONV_ACCUMULATORS 16
#include "cpu/small_conv_kernel.inl"
