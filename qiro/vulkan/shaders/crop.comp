#version 450
#extension GL_GOOGLE_include_directive : require
// The outHeight x outWidth window of the input at (left, top), every channel; the executor has
// checked that it lies inside the input.
#include "common.glsl"

layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer Src { SAMPLE src[]; };
layout(std430, binding = 1) writeonly buffer Dst { SAMPLE dst[]; };

layout(push_constant) uniform Push {
    uint channels;
    uint height;  // of the input
    uint width;
    uint outHeight;
    uint outWidth;
    uint left;
    uint top;
};

void main() {
    const uint i = sampleIndex();
    const uint outPlane = outHeight * outWidth;
    if (i >= channels * outPlane) return;
    const uint c = i / outPlane;
    const uint y = (i % outPlane) / outWidth;
    const uint x = i % outWidth;
    dst[i] = src[(c * height + top + y) * width + left + x];
}
