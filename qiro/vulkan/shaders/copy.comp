#version 450
// Copies `count` floats to `offset` floats into the destination: a concat of planar tensors is
// their planes one after the other.
layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer Src { float src[]; };
layout(std430, binding = 1) writeonly buffer Dst { float dst[]; };

layout(push_constant) uniform Push {
    uint count;
    uint offset;
};

// The sample of this invocation: dispatches of more than 65535 workgroups spread over y.
uint sampleIndex() {
    return (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
}

void main() {
    const uint i = sampleIndex();
    if (i >= count) return;
    dst[offset + i] = src[i];
}
