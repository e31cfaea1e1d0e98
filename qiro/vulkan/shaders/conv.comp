#version 450
#extension GL_GOOGLE_include_directive : require
// A stride-1 convolution of any odd kernel, keeping the size: one invocation per output pixel,
// OUTPUTS output channels per invocation so that each input sample read serves several of them.
// Edge padding reads the input at clamped coordinates; zero padding skips samples outside.
#include "common.glsl"

layout(local_size_x_id = 0, local_size_y_id = 1) in;
layout(constant_id = 2) const uint OUTPUTS = 4;

layout(std430, binding = 0) readonly buffer Src { SAMPLE src[]; };
// All the model's weights: OIHW weights then biases, per layer at its offset.
layout(std430, binding = 1) readonly buffer Weights { SAMPLE weights[]; };
layout(std430, binding = 2) writeonly buffer Dst { SAMPLE dst[]; };

layout(push_constant) uniform Push {
    uint cin;
    uint cout;
    int height;
    int width;
    int kernel;
    uint weightOffset;
    uint biasOffset;
    uint edge;  // 1: edge padding, 0: zero padding
    uint relu;
};

void main() {
    const int x = int(gl_GlobalInvocationID.x);
    const int y = int(gl_GlobalInvocationID.y);
    const uint first = gl_GlobalInvocationID.z * OUTPUTS;
    if (x >= width || y >= height) return;
    const int radius = kernel / 2;
    const uint plane = uint(height * width);
    const uint taps = uint(kernel * kernel);
    // Channels past cout (the last group of a cout that OUTPUTS does not divide) compute with the
    // last channel's weights and are not written: the loop stays free of branches.
    uint weightBase[OUTPUTS];
    float sum[OUTPUTS];
    for (uint j = 0; j < OUTPUTS; ++j) {
        const uint o = min(first + j, cout - 1);
        weightBase[j] = weightOffset + o * cin * taps;
        sum[j] = float(weights[biasOffset + o]);
    }
    for (uint i = 0; i < cin; ++i) {
        for (int ky = 0; ky < kernel; ++ky) {
            int sy = y + ky - radius;
            if (edge != 0) sy = clamp(sy, 0, height - 1);
            else if (sy < 0 || sy >= height) continue;
            for (int kx = 0; kx < kernel; ++kx) {
                int sx = x + kx - radius;
                if (edge != 0) sx = clamp(sx, 0, width - 1);
                else if (sx < 0 || sx >= width) continue;
                const float v = float(src[i * plane + uint(sy * width + sx)]);
                const uint tap = i * taps + uint(ky * kernel + kx);
                for (uint j = 0; j < OUTPUTS; ++j) sum[j] += float(weights[weightBase[j] + tap]) * v;
            }
        }
    }
    for (uint j = 0; j < OUTPUTS; ++j) {
        if (first + j >= cout) break;
        dst[(first + j) * plane + uint(y * width + x)] = SAMPLE(relu != 0 ? max(sum[j], 0.0) : sum[j]);
    }
}
