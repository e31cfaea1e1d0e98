#version 450
// out = a * x + b * y over `count` floats: an add of a network with its coefficients (more inputs
// are added one at a time onto the result, in their order).
layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer X { float x[]; };
layout(std430, binding = 1) readonly buffer Y { float y[]; };
layout(std430, binding = 2) writeonly buffer Out { float result[]; };

layout(push_constant) uniform Push {
    uint count;
    float a;
    float b;
};

// The sample of this invocation: dispatches of more than 65535 workgroups spread over y.
uint sampleIndex() {
    return (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
}

void main() {
    const uint i = sampleIndex();
    if (i >= count) return;
    result[i] = a * x[i] + b * y[i];
}
