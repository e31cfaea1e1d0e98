#include "qiro/reference_ops.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qiro::reference {

Tensor conv(const Tensor& in, const float* weights, const float* bias, int kernel, int cout, Padding pad,
            bool relu) {
    const int cin = in.channels;
    const int h = in.height;
    const int w = in.width;
    const int p = kernel / 2;
    Tensor out(cout, h, w);
    for (int o = 0; o < cout; ++o) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double sum = bias[o];
                for (int i = 0; i < cin; ++i) {
                    const float* wk = weights + (std::size_t(o) * cin + i) * kernel * kernel;
                    for (int ky = 0; ky < kernel; ++ky) {
                        int sy = y + ky - p;
                        if (pad == Padding::Edge) {
                            sy = std::clamp(sy, 0, h - 1);
                        } else if (sy < 0 || sy >= h) {
                            continue;
                        }
                        for (int kx = 0; kx < kernel; ++kx) {
                            int sx = x + kx - p;
                            if (pad == Padding::Edge) {
                                sx = std::clamp(sx, 0, w - 1);
                            } else if (sx < 0 || sx >= w) {
                                continue;
                            }
                            sum += double(wk[ky * kernel + kx]) * double(in.at(i, sy, sx));
                        }
                    }
                }
                float v = float(sum);
                out.at(o, y, x) = relu ? std::max(v, 0.0f) : v;
            }
        }
    }
    return out;
}

Tensor relu(const Tensor& in) {
    Tensor out = in;
    for (float& v : out.data) v = std::max(v, 0.0f);
    return out;
}

Tensor crelu(const Tensor& in) {
    Tensor out(in.channels * 2, in.height, in.width);
    const std::size_t n = in.data.size();
    for (std::size_t i = 0; i < n; ++i) {
        out.data[i] = std::max(in.data[i], 0.0f);
        out.data[n + i] = std::max(-in.data[i], 0.0f);
    }
    return out;
}

Tensor add(const Tensor& a, const Tensor& b) {
    Tensor out = a;
    for (std::size_t i = 0; i < out.data.size(); ++i) out.data[i] += b.data[i];
    return out;
}

Tensor concat(std::span<const Tensor* const> inputs) {
    int channels = 0;
    for (const Tensor* t : inputs) channels += t->channels;
    Tensor out(channels, inputs[0]->height, inputs[0]->width);
    auto dst = out.data.begin();
    for (const Tensor* t : inputs) dst = std::copy(t->data.begin(), t->data.end(), dst);
    return out;
}

Tensor mul(const Tensor& in, float value) {
    Tensor out = in;
    for (float& v : out.data) v *= value;
    return out;
}

Tensor clamp(const Tensor& in, float minValue, float maxValue) {
    Tensor out = in;
    for (float& v : out.data) v = std::min(std::max(v, minValue), maxValue);
    return out;
}

Tensor upsample(const Tensor& in, int factor) {
    Tensor out(in.channels, in.height * factor, in.width * factor);
    for (int c = 0; c < out.channels; ++c)
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) out.at(c, y, x) = in.at(c, y / factor, x / factor);
    return out;
}

Tensor depthToSpace(const Tensor& in, int factor) {
    const int c = in.channels / (factor * factor);
    Tensor out(c, in.height * factor, in.width * factor);
    for (int oc = 0; oc < c; ++oc)
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const int i = y % factor;
                const int j = x % factor;
                out.at(oc, y, x) = in.at((i * factor + j) * c + oc, y / factor, x / factor);
            }
    return out;
}

Tensor bilinear2x(const Tensor& in) {
    Tensor out(in.channels, in.height * 2, in.width * 2);
    for (int c = 0; c < out.channels; ++c)
        for (int y = 0; y < out.height; ++y) {
            // (Y + 0.5)/2 - 0.5 lies a quarter pixel before (even Y) or after (odd Y) source row Y/2.
            const double sy = (y + 0.5) / 2.0 - 0.5;
            const int y0 = int(std::floor(sy));
            const double fy = sy - y0;
            const int ya = std::clamp(y0, 0, in.height - 1);
            const int yb = std::clamp(y0 + 1, 0, in.height - 1);
            for (int x = 0; x < out.width; ++x) {
                const double sx = (x + 0.5) / 2.0 - 0.5;
                const int x0 = int(std::floor(sx));
                const double fx = sx - x0;
                const int xa = std::clamp(x0, 0, in.width - 1);
                const int xb = std::clamp(x0 + 1, 0, in.width - 1);
                const double top = in.at(c, ya, xa) * (1 - fx) + in.at(c, ya, xb) * fx;
                const double bottom = in.at(c, yb, xa) * (1 - fx) + in.at(c, yb, xb) * fx;
                out.at(c, y, x) = float(top * (1 - fy) + bottom * fy);
            }
        }
    return out;
}

}  // namespace qiro::reference
