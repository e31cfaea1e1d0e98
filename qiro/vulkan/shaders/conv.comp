#version 450
#extension GL_GOOGLE_include_directive : require
// A convolution of any kernel and stride, with edge, zero or no padding and a fused activation, and
// optionally a residual added to its result (out = act(conv) * scale + residual * residualScale).
//
// A workgroup computes a tile of TILE_X x TILE_Y output pixels for OUTPUTS output channels, one
// pixel per invocation. It walks the input channels in chunks: the input window the tile reads (its
// halo included) is loaded into shared memory once per chunk, with its padding resolved there, so
// every input sample is read from device memory once per workgroup instead of once per tap and
// pixel, and the inner loop has no bounds tests. Each sample read from shared memory serves OUTPUTS
// multiply-adds; the weights of a tap are the same for the whole workgroup (one broadcast read).
#include "common.glsl"
#include "activation.glsl"

layout(local_size_x_id = 0, local_size_y_id = 1) in;
layout(constant_id = 2) const uint OUTPUTS = 4;
layout(constant_id = 3) const int KERNEL = 3;
layout(constant_id = 4) const int STRIDE = 1;

layout(std430, binding = 0) readonly buffer Src { SAMPLE src[]; };
// All the model's weights: OIHW weights then biases, per layer at its offset.
layout(std430, binding = 1) readonly buffer Weights { SAMPLE weights[]; };
layout(std430, binding = 2) writeonly buffer Dst { SAMPLE dst[]; };
// Read only when residualScale is not 0 (bound to the source otherwise).
layout(std430, binding = 3) readonly buffer Residual { SAMPLE residual[]; };

layout(push_constant) uniform Push {
    uint cin;
    uint cout;
    int height;  // of the input
    int width;
    int outHeight;
    int outWidth;
    int pad;     // samples of padding before the first row and column (0 for none)
    uint edge;   // 1: padding repeats the edge, 0: padding is zero
    uint weightOffset;
    uint biasOffset;
    uint activation;  // as activation.glsl numbers them
    float slope;
    float scale;
    float residualScale;
    uint chunk;  // input channels per pass through shared memory (the host fits it to the tile)
};

// The host sizes `chunk` so that chunk * tile window samples fit (12 KiB: within the 16 KiB every
// device offers).
const uint kTileSamples = 3072;
shared float tile[kTileSamples];

void main() {
    const uint tileX = gl_WorkGroupSize.x;
    const uint tileY = gl_WorkGroupSize.y;
    const int ox = int(gl_GlobalInvocationID.x);
    const int oy = int(gl_GlobalInvocationID.y);
    const uint first = gl_WorkGroupID.z * OUTPUTS;
    const bool inside = ox < outWidth && oy < outHeight;

    // The input window of the tile: its top left input sample and its size.
    const int windowX = int(gl_WorkGroupID.x * tileX) * STRIDE - pad;
    const int windowY = int(gl_WorkGroupID.y * tileY) * STRIDE - pad;
    const uint windowWidth = (tileX - 1) * STRIDE + KERNEL;
    const uint windowSamples = windowWidth * ((tileY - 1) * STRIDE + KERNEL);
    const uint plane = uint(height * width);
    const uint taps = uint(KERNEL * KERNEL);
    const uint local = gl_LocalInvocationIndex;
    const uint invocations = tileX * tileY;

    // Channels past cout (the last group of a cout that OUTPUTS does not divide) compute with the
    // last channel's weights and are not written: the loop stays free of branches.
    uint weightBase[OUTPUTS];
    float sum[OUTPUTS];
    for (uint j = 0; j < OUTPUTS; ++j) {
        const uint o = min(first + j, cout - 1);
        weightBase[j] = weightOffset + o * cin * taps;
        sum[j] = float(weights[biasOffset + o]);
    }
    // Where this invocation's taps start in a channel's window.
    const uint origin = gl_LocalInvocationID.y * STRIDE * windowWidth + gl_LocalInvocationID.x * STRIDE;

    for (uint c0 = 0; c0 < cin; c0 += chunk) {
        const uint channels = min(chunk, cin - c0);
        for (uint i = local; i < channels * windowSamples; i += invocations) {
            const uint c = i / windowSamples;
            const uint r = i - c * windowSamples;
            int sy = windowY + int(r / windowWidth);
            int sx = windowX + int(r % windowWidth);
            float v = 0.0;
            if (edge != 0) {
                v = float(src[(c0 + c) * plane + uint(clamp(sy, 0, height - 1) * width + clamp(sx, 0, width - 1))]);
            } else if (sy >= 0 && sy < height && sx >= 0 && sx < width) {
                v = float(src[(c0 + c) * plane + uint(sy * width + sx)]);
            }
            tile[i] = v;
        }
        barrier();
        if (inside) {
            for (uint c = 0; c < channels; ++c) {
                const uint window = c * windowSamples + origin;
                const uint tapBase = (c0 + c) * taps;
                for (int ky = 0; ky < KERNEL; ++ky) {
                    for (int kx = 0; kx < KERNEL; ++kx) {
                        const float v = tile[window + uint(ky) * windowWidth + uint(kx)];
                        const uint tap = tapBase + uint(ky * KERNEL + kx);
                        for (uint j = 0; j < OUTPUTS; ++j) sum[j] += float(weights[weightBase[j] + tap]) * v;
                    }
                }
            }
        }
        barrier();
    }
    if (!inside) return;
    const uint outPlane = uint(outHeight * outWidth);
    const uint at = uint(oy * outWidth + ox);
    for (uint j = 0; j < OUTPUTS; ++j) {
        if (first + j >= cout) break;
        const uint index = (first + j) * outPlane + at;
        float v = activate(sum[j], activation, slope) * scale;
        if (residualScale != 0.0) v += residualScale * float(residual[index]);
        dst[index] = SAMPLE(v);
    }
}
