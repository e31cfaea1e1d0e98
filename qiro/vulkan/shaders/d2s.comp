#version 450
// Depth to space: output sample (c, y, x) is input channel (i*f + j)*C + c (DCR order) or
// (c*f + i)*f + j (CRD order) at (y/f, x/f), where i = y%f and j = x%f.
layout(local_size_x_id = 0) in;

layout(std430, binding = 0) readonly buffer Src { float src[]; };
layout(std430, binding = 1) writeonly buffer Dst { float dst[]; };

layout(push_constant) uniform Push {
    uint channels;  // of the output
    uint height;    // of the input
    uint width;
    uint factor;
    uint crd;
};

// The sample of this invocation: dispatches of more than 65535 workgroups spread over y.
uint sampleIndex() {
    return (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
}

void main() {
    const uint i = sampleIndex();
    const uint outWidth = width * factor;
    const uint outPlane = height * factor * outWidth;
    if (i >= channels * outPlane) return;
    const uint c = i / outPlane;
    const uint y = (i % outPlane) / outWidth;
    const uint x = i % outWidth;
    const uint dy = y % factor;
    const uint dx = x % factor;
    const uint from = crd != 0 ? (c * factor + dy) * factor + dx : (dy * factor + dx) * channels + c;
    dst[i] = src[(from * height + y / factor) * width + x / factor];
}
