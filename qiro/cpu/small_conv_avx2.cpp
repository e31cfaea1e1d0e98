// The small-conv kernel for AVX2 with FMA (8 floats a vector, 16 registers).
#define QIRO_SMALL_CONV_ISA avx2
#define QIRO_SMALL_CONV_LANES 8
#define QIRO_SMALL_CONV_ACCUMULATORS 8
#include "cpu/small_conv_kernel.inl"
