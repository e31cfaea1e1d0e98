#version 450
#extension GL_GOOGLE_include_directive : require
// A fully connected layer on a C x 1 x 1 tensor: one invocation per output, the dot product of the
// cin inputs with its row of weights (cout x cin), plus its bias, then the fused activation.
#include "common.glsl"
#include "activation.glsl"

layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer Src { SAMPLE src[]; };
layout(std430, binding = 1) readonly buffer Weights { SAMPLE weights[]; };
layout(std430, binding = 2) writeonly buffer Dst { SAMPLE dst[]; };

layout(push_constant) uniform Push {
    uint cin;
    uint cout;
    uint weightOffset;
    uint biasOffset;
    uint activation;
    float slope;
};

void main() {
    const uint o = sampleIndex();
    if (o >= cout) return;
    const uint row = weightOffset + o * cin;
    float sum = float(weights[biasOffset + o]);
    for (uint i = 0; i < cin; ++i) sum += float(weights[row + i]) * float(src[i]);
    dst[o] = SAMPLE(activate(sum, activation, slope));
}
