#version 450
#extension GL_GOOGLE_include_directive : require
// out = a * x + b * y over `count` floats: an add of a network with its coefficients (more inputs
// are added one at a time onto the result, in their order).
#include "common.glsl"

layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer X { SAMPLE x[]; };
layout(std430, binding = 1) readonly buffer Y { SAMPLE y[]; };
layout(std430, binding = 2) writeonly buffer Out { SAMPLE result[]; };

layout(push_constant) uniform Push {
    uint count;
    float a;
    float b;
};

void main() {
    const uint i = sampleIndex();
    if (i >= count) return;
    result[i] = SAMPLE(a * float(x[i]) + b * float(y[i]));
}
