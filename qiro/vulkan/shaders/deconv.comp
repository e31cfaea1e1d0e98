#version 450
#extension GL_GOOGLE_include_directive : require
// A transposed convolution of any kernel and stride, written as a gather: each invocation computes
// one output pixel for OUTPUTS output channels, so that each input sample read serves several.
//
// Input sample (y, x) adds its unflipped kernel at (y*stride, x*stride) of the full output, of
// which `trim` samples are cut from every side. So output row oy, at full row fy = oy + trim,
// receives input row y through kernel row ky = fy - y*stride for every y with 0 <= ky < kernel:
// y from ceil((fy - kernel + 1) / stride) to floor(fy / stride), within the input. Columns alike.
// With stride 2 and kernel 2 that is one tap per input channel, with kernel 4 two by two.
#include "common.glsl"
#include "activation.glsl"

layout(local_size_x_id = 0, local_size_y_id = 1) in;
layout(constant_id = 2) const uint OUTPUTS = 4;

layout(std430, binding = 0) readonly buffer Src { SAMPLE src[]; };
// All the model's weights: weights [cout][cin][kernel][kernel] then biases, at the layer's offsets.
layout(std430, binding = 1) readonly buffer Weights { SAMPLE weights[]; };
layout(std430, binding = 2) writeonly buffer Dst { SAMPLE dst[]; };

layout(push_constant) uniform Push {
    uint cin;
    uint cout;
    int height;  // of the input
    int width;
    int outHeight;
    int outWidth;
    int kernel;
    int stride;
    int trim;
    uint weightOffset;
    uint biasOffset;
    uint activation;
    float slope;
};

// The input rows (or columns) that reach full output row f: [first, last], empty when last < first.
ivec2 reaching(int f, int size) {
    const int lowest = f - kernel + 1;  // may be negative; f itself never is
    const int first = lowest <= 0 ? 0 : (lowest + stride - 1) / stride;
    return ivec2(first, min(f / stride, size - 1));
}

void main() {
    const int ox = int(gl_GlobalInvocationID.x);
    const int oy = int(gl_GlobalInvocationID.y);
    const uint firstOutput = gl_GlobalInvocationID.z * OUTPUTS;
    if (ox >= outWidth || oy >= outHeight) return;
    const int fy = oy + trim;
    const int fx = ox + trim;
    const ivec2 rows = reaching(fy, height);
    const ivec2 columns = reaching(fx, width);
    const uint plane = uint(height * width);
    const uint taps = uint(kernel * kernel);
    // Channels past cout (the last group of a cout that OUTPUTS does not divide) compute with the
    // last channel's weights and are not written: the loop stays free of branches.
    uint weightBase[OUTPUTS];
    float sum[OUTPUTS];
    for (uint j = 0; j < OUTPUTS; ++j) {
        const uint o = min(firstOutput + j, cout - 1);
        weightBase[j] = weightOffset + o * cin * taps;
        sum[j] = float(weights[biasOffset + o]);
    }
    for (uint i = 0; i < cin; ++i) {
        for (int y = rows.x; y <= rows.y; ++y) {
            const int ky = fy - y * stride;
            for (int x = columns.x; x <= columns.y; ++x) {
                const int kx = fx - x * stride;
                const float v = float(src[i * plane + uint(y * width + x)]);
                const uint tap = i * taps + uint(ky * kernel + kx);
                for (uint j = 0; j < OUTPUTS; ++j) sum[j] += float(weights[weightBase[j] + tap]) * v;
            }
        }
    }
    const uint outPlane = uint(outHeight * outWidth);
    for (uint j = 0; j < OUTPUTS; ++j) {
        if (firstOutput + j >= cout) break;
        dst[(firstOutput + j) * outPlane + uint(oy * outWidth + ox)] = SAMPLE(activate(sum[j], activation, slope));
    }
}
