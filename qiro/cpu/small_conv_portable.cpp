// The small-conv kernel for any x86-64 (SSE2, 4 floats a vector, 16 registers).
#define QIRO_SMALL_CONV_ISA portable
#define QIRO_SMALL_CONV_LANES 4
#define QIRO_SMALL_CONV_ACCUMULATORS 8
#include "cpu/small_conv_kernel.inl"
