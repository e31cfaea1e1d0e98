// What every shader of the engine shares: the type tensors and weights are stored in, and the index
// of an invocation's sample.
//
// SAMPLE is float, or float16_t when the shader is compiled with QIRO_F16 (the "_f16" variants, run
// where the device has 16-bit storage). Shaders read a SAMPLE into a float, compute in float32 and
// write SAMPLE(value): only storage is 16-bit, so every sum is as exact as in the float32 variant.
#extension GL_EXT_shader_16bit_storage : enable
#ifdef QIRO_F16
#define SAMPLE float16_t
#else
#define SAMPLE float
#endif

// The sample of this invocation in a one-dimensional dispatch: dispatches of more than 65535
// workgroups spread over y. A macro, not a function: a function defined before the shader's
// local_size layout would see the default workgroup size of 1.
#define sampleIndex() \
    ((gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x)
