#version 450
#extension GL_GOOGLE_include_directive : require
// Nearest-neighbour enlargement: output sample (c, y, x) is input sample (c, y/f, x/f).
#include "common.glsl"

layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer Src { SAMPLE src[]; };
layout(std430, binding = 1) writeonly buffer Dst { SAMPLE dst[]; };

layout(push_constant) uniform Push {
    uint channels;
    uint height;  // of the input
    uint width;
    uint factor;
};

void main() {
    const uint i = sampleIndex();
    const uint outWidth = width * factor;
    const uint outPlane = height * factor * outWidth;
    if (i >= channels * outPlane) return;
    const uint c = i / outPlane;
    const uint y = (i % outPlane) / outWidth;
    const uint x = i % outWidth;
    dst[i] = src[(c * height + y / factor) * width + x / factor];
}
