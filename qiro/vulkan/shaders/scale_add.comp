#version 450
// out = a * x + b * y over `count` floats: the residual add of a network, with its coefficients.
layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer X { float x[]; };
layout(std430, binding = 1) readonly buffer Y { float y[]; };
layout(std430, binding = 2) writeonly buffer Out { float result[]; };

layout(push_constant) uniform Push {
    uint count;
    float a;
    float b;
};

void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i >= count) return;
    result[i] = a * x[i] + b * y[i];
}
