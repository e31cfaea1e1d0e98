#version 450
#extension GL_GOOGLE_include_directive : require
// Copies `count` floats to `offset` floats into the destination: a concat of planar tensors is
// their planes one after the other.
#include "common.glsl"

layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer Src { SAMPLE src[]; };
layout(std430, binding = 1) writeonly buffer Dst { SAMPLE dst[]; };

layout(push_constant) uniform Push {
    uint count;
    uint offset;
};

void main() {
    const uint i = sampleIndex();
    if (i >= count) return;
    dst[offset + i] = src[i];
}
