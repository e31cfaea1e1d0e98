#version 450
#extension GL_GOOGLE_include_directive : require
// Bilinear enlargement by 2 with half-pixel centres: output (Y + 0.5)/2 - 0.5 lies a quarter pixel
// before (even Y) or after (odd Y) input row Y/2; rows and columns past the edge repeat it.
#include "common.glsl"

layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer Src { SAMPLE src[]; };
layout(std430, binding = 1) writeonly buffer Dst { SAMPLE dst[]; };

layout(push_constant) uniform Push {
    uint channels;
    int height;  // of the input
    int width;
};

void main() {
    const uint i = sampleIndex();
    const uint outWidth = uint(width) * 2;
    const uint outPlane = uint(height) * 2 * outWidth;
    if (i >= channels * outPlane) return;
    const uint c = i / outPlane;
    const int y = int((i % outPlane) / outWidth);
    const int x = int(i % outWidth);
    // The weights are exact in binary: 0.25 and 0.75.
    const int y0 = (y - 1) >> 1;
    const int x0 = (x - 1) >> 1;
    const float fy = (y & 1) != 0 ? 0.25 : 0.75;
    const float fx = (x & 1) != 0 ? 0.25 : 0.75;
    const int ya = clamp(y0, 0, height - 1), yb = clamp(y0 + 1, 0, height - 1);
    const int xa = clamp(x0, 0, width - 1), xb = clamp(x0 + 1, 0, width - 1);
    const uint plane = c * uint(height * width);
    const float top = float(src[plane + ya * width + xa]) * (1.0 - fx) + float(src[plane + ya * width + xb]) * fx;
    const float bottom =
        float(src[plane + yb * width + xa]) * (1.0 - fx) + float(src[plane + yb * width + xb]) * fx;
    dst[i] = SAMPLE(top * (1.0 - fy) + bottom * fy);
}
