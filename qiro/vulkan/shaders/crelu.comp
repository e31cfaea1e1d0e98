#version 450
#extension GL_GOOGLE_include_directive : require
// CReLU: the positive part of every channel, then the negated negative part (2C channels out).
#include "common.glsl"

layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer Src { SAMPLE src[]; };
layout(std430, binding = 1) writeonly buffer Dst { SAMPLE dst[]; };

layout(push_constant) uniform Push {
    uint count;  // samples of the input
};

void main() {
    const uint i = sampleIndex();
    if (i >= count) return;
    const float v = float(src[i]);
    dst[i] = SAMPLE(max(v, 0.0));
    dst[count + i] = SAMPLE(max(-v, 0.0));
}
