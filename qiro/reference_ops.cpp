/*
 * Computes each graph op directly from its definition and returns the result as a new tensor,
 * leaving the inputs unchanged. conv, deconv and dense run on one thread, add up in double and
 * finish through activate, which applies the layer's activation to the narrowed float. The other
 * ops split their output among OpenMP threads that write separate samples or planes, so most of
 * them can start from uninitialized memory, provided that the loops fill every sample. Some ops
 * throw std::invalid_argument on shapes they cannot handle; the rest rely on the caller for
 * matching shapes and array lengths.
 */
#include "qiro/reference_ops.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qiro::reference {

// The ops between convs are memory-bound passes over tensors of up to hundreds of megabytes: each
// runs on every core, one channel (or one stretch of samples) per thread, and writes its output once
// instead of copying the input first. Every sample is computed alone, so the threads do not change
// a result.
namespace {

// f is called from several threads at once and in no fixed order, so it must depend on its
// argument alone and change no shared state.
template <class F>
Tensor mapSamples(const Tensor& in, F f) {
    Tensor out = Tensor::uninitialized(in.channels, in.height, in.width);
    const std::ptrdiff_t n = std::ptrdiff_t(in.data.size());
    const float* src = in.data.data();
    float* dst = out.data.data();
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = f(src[i]);
    return out;
}

}  // namespace

// slope matters only for Leaky. Sigmoid is evaluated in double and narrowed at the end.
float activate(float v, Activation act, float slope) {
    switch (act) {
        case Activation::Relu:
            return std::max(v, 0.0f);
        case Activation::Leaky:
            return v < 0.0f ? v * slope : v;
        case Activation::Sigmoid:
            return float(1.0 / (1.0 + std::exp(-double(v))));
        case Activation::None:
            break;
    }
    return v;
}

int convOutputSize(int size, int kernel, int stride, Padding pad) {
    const int padded = pad == Padding::None ? size : size + 2 * (kernel / 2);
    // The early 0 is needed because integer division truncates towards zero: a padded size of 2
    // with kernel 3 and stride 2 would otherwise give -1 / 2 + 1 = 1. For size 5 with the same
    // kernel and stride, padding gives (7 - 3) / 2 + 1 = 3 and no padding gives 2.
    return padded < kernel ? 0 : (padded - kernel) / stride + 1;
}

Tensor conv(const Tensor& in, const float* weights, const float* bias, const ConvParams& conv) {
    const int cin = in.channels;
    const int h = in.height;
    const int w = in.width;
    const int k = conv.kernel;
    const int p = conv.pad == Padding::None ? 0 : k / 2;
    const int oh = convOutputSize(h, k, conv.stride, conv.pad);
    const int ow = convOutputSize(w, k, conv.stride, conv.pad);
    // A size of 0 from convOutputSize means that the kernel does not fit even once.
    if (oh <= 0 || ow <= 0) throw std::invalid_argument("conv input smaller than its kernel");
    Tensor out(conv.cout, oh, ow);
    for (int o = 0; o < conv.cout; ++o) {
        for (int y = 0; y < oh; ++y) {
            for (int x = 0; x < ow; ++x) {
                double sum = bias[o];
                for (int i = 0; i < cin; ++i) {
                    // Kernels are stored by output channel, then input channel. With 2 input
                    // channels and k = 3, the kernel for o = 1, i = 1 starts at (2 + 1) * 9 = 27.
                    const float* wk = weights + (std::size_t(o) * cin + i) * k * k;
                    for (int ky = 0; ky < k; ++ky) {
                        int sy = y * conv.stride + ky - p;
                        if (conv.pad == Padding::Edge) {
                            sy = std::clamp(sy, 0, h - 1);
                        } else if (sy < 0 || sy >= h) {
                            // Leaving the sample out equals reading a zero, which is what zero
                            // padding means. Without padding this is never reached, because p is 0
                            // and the output size keeps the kernel inside the input.
                            continue;
                        }
                        for (int kx = 0; kx < k; ++kx) {
                            int sx = x * conv.stride + kx - p;
                            if (conv.pad == Padding::Edge) {
                                sx = std::clamp(sx, 0, w - 1);
                            } else if (sx < 0 || sx >= w) {
                                continue;
                            }
                            sum += double(wk[ky * k + kx]) * double(in.at(i, sy, sx));
                        }
                    }
                }
                // The sum is narrowed to float only once, after the bias and all products are in.
                out.at(o, y, x) = activate(float(sum), conv.activation, conv.slope);
            }
        }
    }
    return out;
}

// Transposed convolution. Neighbouring inputs land s samples apart and their kernels may overlap,
// so the results are gathered in a double buffer before anything is activated. For example, height
// 4 with stride 2 and kernel 4 gives a full height of 3 * 2 + 4 = 10, and a trim of 1 leaves 8.
Tensor deconv(const Tensor& in, const float* weights, const float* bias, const ConvParams& conv) {
    const int k = conv.kernel;
    const int s = conv.stride;
    const int fullH = (in.height - 1) * s + k;
    const int fullW = (in.width - 1) * s + k;
    const int oh = fullH - 2 * conv.trim;
    const int ow = fullW - 2 * conv.trim;
    if (oh <= 0 || ow <= 0) throw std::invalid_argument("deconv output would be empty");
    // Scatter form: every input sample adds its kernel, unflipped, at (y*s, x*s) of the full output.
    std::vector<double> sum(std::size_t(conv.cout) * oh * ow);
    for (int o = 0; o < conv.cout; ++o)
        for (int i = 0; i < in.channels; ++i) {
            const float* wk = weights + (std::size_t(o) * in.channels + i) * k * k;
            for (int y = 0; y < in.height; ++y)
                for (int x = 0; x < in.width; ++x) {
                    const double v = in.at(i, y, x);
                    for (int ky = 0; ky < k; ++ky) {
                        // Subtracting trim moves from full to trimmed coordinates; contributions
                        // that fall in the removed border are skipped.
                        const int oy = y * s + ky - conv.trim;
                        if (oy < 0 || oy >= oh) continue;
                        for (int kx = 0; kx < k; ++kx) {
                            const int ox = x * s + kx - conv.trim;
                            if (ox < 0 || ox >= ow) continue;
                            sum[(std::size_t(o) * oh + oy) * ow + ox] += v * wk[ky * k + kx];
                        }
                    }
                }
        }
    Tensor out(conv.cout, oh, ow);
    // Bias and activation wait until the scatter is complete: several inputs may add to one
    // sample, but the bias must count once, and the activation applies to the total.
    for (int o = 0; o < conv.cout; ++o)
        for (std::size_t j = 0; j < out.planeSize(); ++j)
            out.plane(o)[j] =
                activate(float(sum[o * out.planeSize() + j] + bias[o]), conv.activation, conv.slope);
    return out;
}

// slopes holds one factor per channel, applied to negative samples only.
Tensor prelu(const Tensor& in, const float* slopes) {
    Tensor out = Tensor::uninitialized(in.channels, in.height, in.width);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < out.channels; ++c) {
        const float* src = in.plane(c);
        float* dst = out.plane(c);
        for (std::size_t j = 0; j < out.planeSize(); ++j)
            dst[j] = src[j] < 0.0f ? src[j] * slopes[c] : src[j];
    }
    return out;
}

// Reduces each channel to one value in a 1x1 tensor, the shape in which channelMul can use it as
// factors. The double sum limits rounding error over large planes.
Tensor globalAverage(const Tensor& in) {
    Tensor out(in.channels, 1, 1);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < in.channels; ++c) {
        double sum = 0;
        for (std::size_t j = 0; j < in.planeSize(); ++j) sum += in.plane(c)[j];
        out.data[c] = float(sum / double(in.planeSize()));
    }
    return out;
}

// The input is read as one flat vector in storage order, channel after channel, so the weights
// form cout rows of n values and depend on the input having the size they were made for.
Tensor dense(const Tensor& in, const float* weights, const float* bias, const ConvParams& conv) {
    Tensor out(conv.cout, 1, 1);
    const std::size_t n = in.data.size();
    for (int o = 0; o < conv.cout; ++o) {
        double sum = bias[o];
        for (std::size_t i = 0; i < n; ++i) sum += double(weights[o * n + i]) * in.data[i];
        out.data[o] = activate(float(sum), conv.activation, conv.slope);
    }
    return out;
}

// Only the first in.channels values of factors are read, one for each plane, so it needs at least
// that many.
Tensor channelMul(const Tensor& in, const Tensor& factors) {
    Tensor out = Tensor::uninitialized(in.channels, in.height, in.width);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < out.channels; ++c) {
        const float* src = in.plane(c);
        float* dst = out.plane(c);
        for (std::size_t j = 0; j < out.planeSize(); ++j) dst[j] = src[j] * factors.data[c];
    }
    return out;
}

Tensor crop(const Tensor& in, int x, int y, int width, int height) {
    // The check comes before the allocation and the raw row copies, which would otherwise read
    // beyond the planes.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > in.width || y + height > in.height)
        throw std::invalid_argument("crop outside the tensor");
    Tensor out = Tensor::uninitialized(in.channels, height, width);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < in.channels; ++c)
        for (int r = 0; r < height; ++r)
            std::copy_n(in.plane(c) + std::size_t(y + r) * in.width + x, width, &out.at(c, r, 0));
    return out;
}

// Pads every side by pad, then rounds the size up to a multiple of align. The extra rows and
// columns go at the bottom and right, so the input always starts at (pad, pad). Height 5 with pad
// 2 and align 4 gives 9, then 12.
Tensor reflect(const Tensor& in, int pad, int align) {
    // Mirror without repeating the edge sample: index -1 reads 1, index n reads n - 2.
    auto mirror = [](int i, int n) {
        // With a single sample the period would be 0, and the remainder below would divide by
        // zero.
        if (n == 1) return 0;
        const int period = 2 * (n - 1);
        // The mirrored pattern repeats every 2 * (n - 1) samples, so padding wider than the input
        // folds back as often as needed. For n = 5 the period is 8, and index 6 reads 8 - 6 = 2.
        i %= period;
        // In C++ the remainder of a negative number is zero or negative, so it is moved into
        // range: -2 becomes 6, which reads sample 2.
        if (i < 0) i += period;
        return i < n ? i : period - i;
    };
    auto alignUp = [align](int v) { return (v + align - 1) / align * align; };
    const int oh = alignUp(in.height + 2 * pad);
    const int ow = alignUp(in.width + 2 * pad);
    Tensor out = Tensor::uninitialized(in.channels, oh, ow);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < in.channels; ++c)
        for (int y = 0; y < oh; ++y) {
            const int sy = mirror(y - pad, in.height);
            for (int x = 0; x < ow; ++x) out.at(c, y, x) = in.at(c, sy, mirror(x - pad, in.width));
        }
    return out;
}

Tensor relu(const Tensor& in) {
    return mapSamples(in, [](float v) { return std::max(v, 0.0f); });
}

// Planes lie one after another, so the negative half starts n samples in, and one pass over the
// input fills both halves.
Tensor crelu(const Tensor& in) {
    Tensor out = Tensor::uninitialized(in.channels * 2, in.height, in.width);
    const std::ptrdiff_t n = std::ptrdiff_t(in.data.size());
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        out.data[i] = std::max(in.data[i], 0.0f);
        out.data[n + i] = std::max(-in.data[i], 0.0f);
    }
    return out;
}

// Weighted sum of at least one input. Empty coeffs means a factor of 1 for each; otherwise there
// must be a coefficient for every input.
Tensor add(std::span<const Tensor* const> inputs, const std::vector<float>& coeffs) {
    for (const Tensor* t : inputs)
        if (t->channels != inputs[0]->channels || t->height != inputs[0]->height ||
            t->width != inputs[0]->width)
            throw std::invalid_argument("add of tensors of different shapes");
    auto coeff = [&](std::size_t k) { return coeffs.empty() ? 1.0f : coeffs[k]; };
    Tensor out = Tensor::uninitialized(inputs[0]->channels, inputs[0]->height, inputs[0]->width);
    const std::ptrdiff_t n = std::ptrdiff_t(out.data.size());
    // One pass over the output: each sample sums its inputs in their order, as a loop per input would.
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        // Starts from the first product and keeps the input order, because float addition rounds
        // differently when terms are regrouped.
        float sum = coeff(0) * inputs[0]->data[i];
        for (std::size_t k = 1; k < inputs.size(); ++k) sum += coeff(k) * inputs[k]->data[i];
        out.data[i] = sum;
    }
    return out;
}

// Needs at least one input, whose height and width the others must match; channel counts may
// differ.
Tensor concat(std::span<const Tensor* const> inputs) {
    int channels = 0;
    for (const Tensor* t : inputs) {
        if (t->height != inputs[0]->height || t->width != inputs[0]->width)
            throw std::invalid_argument("concat of tensors of different sizes");
        channels += t->channels;
    }
    Tensor out = Tensor::uninitialized(channels, inputs[0]->height, inputs[0]->width);
    // Channel by channel: plane c of the output is plane c - first of the input that holds it.
    std::vector<std::pair<const Tensor*, int>> source;
    // The flat table lets each thread find its plane without counting through the inputs. With
    // inputs of 3 and 2 channels, output plane 3 is plane 0 of the second input.
    for (const Tensor* t : inputs)
        for (int c = 0; c < t->channels; ++c) source.emplace_back(t, c);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < channels; ++c)
        std::copy_n(source[c].first->plane(source[c].second), out.planeSize(), out.plane(c));
    return out;
}

Tensor mul(const Tensor& in, float value) {
    return mapSamples(in, [value](float v) { return v * value; });
}

Tensor clamp(const Tensor& in, float minValue, float maxValue) {
    // If minValue exceeds maxValue this yields maxValue, a case in which std::clamp is undefined.
    // NaN passes through both comparisons unchanged.
    return mapSamples(in, [=](float v) { return std::min(std::max(v, minValue), maxValue); });
}

Tensor upsample(const Tensor& in, int factor) {
    Tensor out = Tensor::uninitialized(in.channels, in.height * factor, in.width * factor);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < out.channels; ++c)
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) out.at(c, y, x) = in.at(c, y / factor, x / factor);
    return out;
}

// Turns each group of factor * factor channels into a block of pixels; crd selects how those
// channels are ordered. in.channels should be a multiple of factor * factor, since the division
// drops a remainder.
Tensor depthToSpace(const Tensor& in, int factor, bool crd) {
    const int c = in.channels / (factor * factor);
    Tensor out = Tensor::uninitialized(c, in.height * factor, in.width * factor);
#pragma omp parallel for schedule(static)
    for (int oc = 0; oc < c; ++oc)
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const int i = y % factor;
                const int j = x % factor;
                // With crd, the channels of one output plane are adjacent; otherwise, those of one
                // block position are. For factor 2, 3 output channels, oc = 1, i = 1 and j = 0,
                // the source is (1 * 2 + 1) * 2 + 0 = 6 with crd and (1 * 2 + 0) * 3 + 1 = 7
                // without.
                const int from = crd ? (oc * factor + i) * factor + j : (i * factor + j) * c + oc;
                out.at(oc, y, x) = in.at(from, y / factor, x / factor);
            }
    return out;
}

Tensor bilinear2x(const Tensor& in) {
    Tensor out = Tensor::uninitialized(in.channels, in.height * 2, in.width * 2);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < out.channels; ++c)
        for (int y = 0; y < out.height; ++y) {
            // (Y + 0.5)/2 - 0.5 lies a quarter pixel before (even Y) or after (odd Y) source row Y/2.
            const double sy = (y + 0.5) / 2.0 - 0.5;
            // floor, not a plain cast, because the first row lies at -0.25: floor gives row -1 and
            // weight 0.75, while a cast would give row 0 and a negative weight.
            const int y0 = int(std::floor(sy));
            const double fy = sy - y0;
            // At the borders both rows clamp to the same edge row, so the blend returns that row
            // whatever the weight. Output row 1 lies at 0.25 and takes 0.75 of row 0 and 0.25 of
            // row 1.
            const int ya = std::clamp(y0, 0, in.height - 1);
            const int yb = std::clamp(y0 + 1, 0, in.height - 1);
            for (int x = 0; x < out.width; ++x) {
                const double sx = (x + 0.5) / 2.0 - 0.5;
                const int x0 = int(std::floor(sx));
                const double fx = sx - x0;
                const int xa = std::clamp(x0, 0, in.width - 1);
                const int xb = std::clamp(x0 + 1, 0, in.width - 1);
                // Blends along x in both source rows first, then between the rows, staying in
                // double until the final store.
                const double top = in.at(c, ya, xa) * (1 - fx) + in.at(c, ya, xb) * fx;
                const double bottom = in.at(c, yb, xa) * (1 - fx) + in.at(c, yb, xb) * fx;
                out.at(c, y, x) = float(top * (1 - fy) + bottom * fy);
            }
        }
    return out;
}

}  // namespace qiro::reference
