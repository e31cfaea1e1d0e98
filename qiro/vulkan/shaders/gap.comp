#version 450
#extension GL_GOOGLE_include_directive : require
// The mean of each channel: one workgroup per channel (workgroup x). Each invocation sums every
// gl_WorkGroupSize.x-th sample of the plane in float32, then the partial sums are added pairwise
// in shared memory, so no float32 sum runs over more than plane / size samples: on a 200 x 200
// plane and 128 invocations, about 300. The workgroup size must be a power of two.
#include "common.glsl"

layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer Src { SAMPLE src[]; };
layout(std430, binding = 1) writeonly buffer Dst { SAMPLE dst[]; };

layout(push_constant) uniform Push {
    uint plane;  // samples per channel
};

shared float partial[gl_WorkGroupSize.x];

void main() {
    const uint c = gl_WorkGroupID.x;
    const uint lane = gl_LocalInvocationID.x;
    const uint base = c * plane;
    float sum = 0.0;
    for (uint j = lane; j < plane; j += gl_WorkGroupSize.x) sum += float(src[base + j]);
    partial[lane] = sum;
    barrier();
    for (uint half_ = gl_WorkGroupSize.x / 2; half_ > 0; half_ /= 2) {
        if (lane < half_) partial[lane] += partial[lane + half_];
        barrier();
    }
    if (lane == 0) dst[c] = SAMPLE(partial[0] / float(plane));
}
