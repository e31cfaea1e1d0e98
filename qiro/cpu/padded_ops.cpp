#include "cpu/padded_ops.h"

#include <algorithm>
#include <cstring>

#include "cpu/channel_rows.h"

namespace qiro::cpu {

namespace {

void finishEdges(const std::vector<float*>& out, const PlaneGeometry& g) {
    for (float* plane : out) finishPlaneEdges(plane, g);
}

// dst[x] = (or +=) k * src[from + x] for x < n; stored planes (the usual terms) in loops the
// compiler vectorises.
void addRow(const PlaneSource& src, std::size_t from, std::size_t n, float k, bool first, float* dst) {
    const float* s = src.plane + from;
    if (src.sign == ChannelSign::Raw && first)
        for (std::size_t x = 0; x < n; ++x) dst[x] = k * s[x];
    else if (src.sign == ChannelSign::Raw)
        for (std::size_t x = 0; x < n; ++x) dst[x] += k * s[x];
    else if (first)
        for (std::size_t x = 0; x < n; ++x) dst[x] = k * applySign(s[x], src.sign);
    else
        for (std::size_t x = 0; x < n; ++x) dst[x] += k * applySign(s[x], src.sign);
}

// Row y of channel c of the depth to space of `in` (C = `channels` outputs), `g` the output's
// geometry, into dst[0, width).
void depthToSpaceRow(const std::vector<PlaneSource>& in, int factor, bool crd, int channels, int c, int y,
                     const PlaneGeometry& g, float* dst) {
    const PlaneGeometry from{g.width / factor, g.height / factor};
    const int i = y % factor;
    for (int j = 0; j < factor; ++j) {
        // Output columns j, j + factor, ... all read the same input channel.
        const int channel = crd ? (c * factor + i) * factor + j : (i * factor + j) * channels + c;
        const PlaneSource src = in[std::size_t(channel)];
        const float* row = src.plane + from.index(0, y / factor);
        for (int x = j, sx = 0; x < g.width; x += factor, ++sx) dst[x] = applySign(row[sx], src.sign);
    }
}

// Row y of the 2x bilinear enlargement of `in`, `g` the output's geometry, into dst[0, width).
void bilinear2xRow(const PlaneSource& in, int y, const PlaneGeometry& g, float* dst) {
    const PlaneGeometry from{g.width / 2, g.height / 2};
    // Source coordinate (Y + 0.5)/2 - 0.5: even rows sit a quarter before row Y/2, odd rows a
    // quarter after it, so the weights are always 0.75 and 0.25. The far neighbour of an edge
    // row or column is the border, which repeats the edge: the clamp comes for free.
    const int near = y / 2;
    const int far = y % 2 ? near + 1 : near - 1;
    const float* r0 = in.plane + from.index(0, near);
    const float* r1 = in.plane + from.index(0, far);
    for (int x = 0; x < g.width; ++x) {
        const int nx = x / 2;
        const int fx = x % 2 ? nx + 1 : nx - 1;
        const float top = 0.75f * applySign(r0[nx], in.sign) + 0.25f * applySign(r0[fx], in.sign);
        const float bottom = 0.75f * applySign(r1[nx], in.sign) + 0.25f * applySign(r1[fx], in.sign);
        dst[x] = 0.75f * top + 0.25f * bottom;
    }
}

// Row y of channel c of the sum of `terms` (C = `channels`), `g` the output's geometry, into
// dst[0, width).
void addTermsRow(const std::vector<AddTerm>& terms, int channels, int c, int y, const PlaneGeometry& g, float* dst) {
    // An enlargement's row goes through a buffer of the thread's own.
    thread_local std::vector<float> row;
    row.resize(std::size_t(g.width));
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const AddTerm& t = terms[i];
        switch (t.kind) {
            case AddTerm::Kind::Planes:
                addRow(t.sources[std::size_t(c)], g.index(0, y), std::size_t(g.width), t.coeff, i == 0, dst);
                continue;
            case AddTerm::Kind::DepthToSpace:
                depthToSpaceRow(t.sources, t.factor, t.crd, channels, c, y, g, row.data());
                break;
            case AddTerm::Kind::Bilinear2x:
                bilinear2xRow(t.sources[std::size_t(c)], y, g, row.data());
                break;
        }
        addRow({row.data(), ChannelSign::Raw}, 0, std::size_t(g.width), t.coeff, i == 0, dst);
    }
}

}  // namespace

void storePicture(const Tensor& in, const std::vector<float*>& out, const PlaneGeometry& g) {
    forChannelRows(in.channels, in.height, [&](int c, int y) {
        std::memcpy(out[std::size_t(c)] + g.index(0, y), in.plane(c) + std::size_t(y) * in.width,
                    std::size_t(in.width) * sizeof(float));
        finishPlaneRow(out[std::size_t(c)], g, y);
    });
    finishEdges(out, g);
}

void loadPicture(const std::vector<PlaneSource>& in, const PlaneGeometry& g, Tensor& out) {
    out = Tensor::uninitialized(int(in.size()), g.height, g.width);
    forChannelRows(out.channels, g.height, [&](int c, int y) {
        const PlaneSource src = in[std::size_t(c)];
        const float* row = src.plane + g.index(0, y);
        float* dst = out.plane(c) + std::size_t(y) * g.width;
        for (int x = 0; x < g.width; ++x) dst[x] = applySign(row[x], src.sign);
    });
}

void mapPlanes(const std::vector<PlaneSource>& in, SampleOp op, float a, float b,
               const std::vector<float*>& out, const PlaneGeometry& g) {
    const std::size_t stride = g.stride();
    forChannelRows(int(out.size()), g.height + 2, [&](int c, int row) {
        const PlaneSource src = in[std::size_t(c)];
        const float* s = src.plane + std::size_t(row) * stride;
        float* dst = out[std::size_t(c)] + std::size_t(row) * stride;
        for (std::size_t x = 0; x < stride; ++x) {
            const float v = applySign(s[x], src.sign);
            switch (op) {
                case SampleOp::Relu:
                    dst[x] = std::max(v, 0.0f);
                    break;
                case SampleOp::Mul:
                    dst[x] = v * a;
                    break;
                case SampleOp::Clamp:
                    dst[x] = std::min(std::max(v, a), b);
                    break;
            }
        }
    });
}

void depthToSpacePlanes(const std::vector<PlaneSource>& in, int factor, bool crd,
                        const std::vector<float*>& out, const PlaneGeometry& g) {
    forChannelRows(int(out.size()), g.height, [&](int c, int y) {
        depthToSpaceRow(in, factor, crd, int(out.size()), c, y, g, out[std::size_t(c)] + g.index(0, y));
        finishPlaneRow(out[std::size_t(c)], g, y);
    });
    finishEdges(out, g);
}

void upsamplePlanes(const std::vector<PlaneSource>& in, int factor, const std::vector<float*>& out,
                    const PlaneGeometry& g) {
    const PlaneGeometry from{g.width / factor, g.height / factor};
    forChannelRows(int(out.size()), g.height, [&](int c, int y) {
        const PlaneSource src = in[std::size_t(c)];
        const float* row = src.plane + from.index(0, y / factor);
        float* dst = out[std::size_t(c)] + g.index(0, y);
        for (int x = 0; x < g.width; ++x) dst[x] = applySign(row[x / factor], src.sign);
        finishPlaneRow(out[std::size_t(c)], g, y);
    });
    finishEdges(out, g);
}

void bilinear2xPlanes(const std::vector<PlaneSource>& in, const std::vector<float*>& out,
                      const PlaneGeometry& g) {
    forChannelRows(int(out.size()), g.height, [&](int c, int y) {
        bilinear2xRow(in[std::size_t(c)], y, g, out[std::size_t(c)] + g.index(0, y));
        finishPlaneRow(out[std::size_t(c)], g, y);
    });
    finishEdges(out, g);
}

void addPlanes(const std::vector<AddTerm>& terms, const std::vector<float*>& out, const PlaneGeometry& g) {
    const bool stored = std::all_of(terms.begin(), terms.end(),
                                    [](const AddTerm& t) { return t.kind == AddTerm::Kind::Planes; });
    if (stored) {
        // Sample by sample over whole planes, border included: the sum of borders is the border.
        const std::size_t stride = g.stride();
        forChannelRows(int(out.size()), g.height + 2, [&](int c, int row) {
            float* dst = out[std::size_t(c)] + std::size_t(row) * stride;
            for (std::size_t i = 0; i < terms.size(); ++i)
                addRow(terms[i].sources[std::size_t(c)], std::size_t(row) * stride, stride, terms[i].coeff,
                       i == 0, dst);
        });
        return;
    }
    forChannelRows(int(out.size()), g.height, [&](int c, int y) {
        addTermsRow(terms, int(out.size()), c, y, g, out[std::size_t(c)] + g.index(0, y));
        finishPlaneRow(out[std::size_t(c)], g, y);
    });
    finishEdges(out, g);
}

void addIntoPicture(const std::vector<AddTerm>& terms, int channels, const PlaneGeometry& g, Tensor& out) {
    out = Tensor::uninitialized(channels, g.height, g.width);
    forChannelRows(channels, g.height, [&](int c, int y) {
        addTermsRow(terms, channels, c, y, g, out.plane(c) + std::size_t(y) * std::size_t(g.width));
    });
}

}  // namespace qiro::cpu
