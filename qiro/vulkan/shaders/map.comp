#version 450
#extension GL_GOOGLE_include_directive : require
// The ops that map each sample alone: relu, mul by a value, clamp, prelu (slopes per channel) and
// chmul (factors per channel). The per-channel values are read at `offset` of the second buffer:
// the model's weights for prelu, the 1x1 factor tensor for chmul; the other modes ignore it.
#include "common.glsl"

layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer Src { SAMPLE src[]; };
layout(std430, binding = 1) readonly buffer PerChannel { SAMPLE perChannel[]; };
layout(std430, binding = 2) writeonly buffer Dst { SAMPLE dst[]; };

const uint kRelu = 0, kMul = 1, kClamp = 2, kPrelu = 3, kChannelMul = 4;

layout(push_constant) uniform Push {
    uint count;
    uint plane;  // samples per channel, for the per-channel modes
    uint mode;
    uint offset;
    float a;  // mul: the value; clamp: the minimum
    float b;  // clamp: the maximum
};

void main() {
    const uint i = sampleIndex();
    if (i >= count) return;
    const float v = float(src[i]);
    float r = v;
    if (mode == kRelu) {
        r = max(v, 0.0);
    } else if (mode == kMul) {
        r = v * a;
    } else if (mode == kClamp) {
        r = min(max(v, a), b);
    } else {
        const float channelValue = float(perChannel[offset + i / plane]);
        r = mode == kChannelMul || v < 0.0 ? v * channelValue : v;
    }
    dst[i] = SAMPLE(r);
}
