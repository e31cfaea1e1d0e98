#version 450
#extension GL_GOOGLE_include_directive : require
// Mirror padding: output sample (c, y, x) is input sample (c, mirror(y - pad), mirror(x - pad)),
// where the mirror does not repeat the edge sample (-1 reads 1, n reads n - 2) and repeats with
// period 2(n - 1), so pads wider than the input keep bouncing between its edges. The output's
// size (aligned up on the right and bottom) is the executor's.
#include "common.glsl"

layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer Src { SAMPLE src[]; };
layout(std430, binding = 1) writeonly buffer Dst { SAMPLE dst[]; };

layout(push_constant) uniform Push {
    uint channels;
    int height;  // of the input
    int width;
    uint outHeight;
    uint outWidth;
    int pad;
};

int mirror(int i, int n) {
    if (n == 1) return 0;
    const int period = 2 * (n - 1);
    // i >= -pad > -period * (pad / period + 1): shifting by whole periods makes it non-negative.
    i = (i + period * (pad / period + 1)) % period;
    return i < n ? i : period - i;
}

void main() {
    const uint i = sampleIndex();
    const uint outPlane = outHeight * outWidth;
    if (i >= channels * outPlane) return;
    const uint c = i / outPlane;
    const int y = int((i % outPlane) / outWidth);
    const int x = int(i % outWidth);
    const int sy = mirror(y - pad, height);
    const int sx = mirror(x - pad, width);
    dst[i] = src[(c * uint(height) + uint(sy)) * uint(width) + uint(sx)];
}
