#version 450
#extension GL_GOOGLE_include_directive : require
// Depth to space: output sample (c, y, x) is input channel (i*f + j)*C + c (DCR order) or
// (c*f + i)*f + j (CRD order) at (y/f, x/f), where i = y%f and j = x%f.
#include "common.glsl"

layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer Src { SAMPLE src[]; };
layout(std430, binding = 1) writeonly buffer Dst { SAMPLE dst[]; };

layout(push_constant) uniform Push {
    uint channels;  // of the output
    uint height;    // of the input
    uint width;
    uint factor;
    uint crd;
};

void main() {
    const uint i = sampleIndex();
    const uint outWidth = width * factor;
    const uint outPlane = height * factor * outWidth;
    if (i >= channels * outPlane) return;
    const uint c = i / outPlane;
    const uint y = (i % outPlane) / outWidth;
    const uint x = i % outWidth;
    const uint dy = y % factor;
    const uint dx = x % factor;
    const uint from = crd != 0 ? (c * factor + dy) * factor + dx : (dy * factor + dx) * channels + c;
    dst[i] = src[(from * height + y / factor) * width + x / factor];
}
