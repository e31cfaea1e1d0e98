#include "resample_kernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace imaging::detail {
namespace {

// Mitchell-Netravali cubic with B = C = 1/3.
double mitchell(double t) {
    t = std::fabs(t);
    if (t < 1) return (21 * t * t * t - 36 * t * t + 16) / 18;
    if (t < 2) return (-7 * t * t * t + 36 * t * t - 60 * t + 32) / 18;
    return 0;
}

double sinc(double x) {
    if (x == 0) return 1;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// Lanczos with radius 2: sinc(t) windowed by sinc(t / 2).
double lanczos2(double t) { return std::fabs(t) < 2 ? sinc(t) * sinc(t / 2) : 0; }

// Half a cosine period: (1 + cos(pi t)) / 2 for |t| < 1, a smooth tent of radius 1.
double halfCosine(double t) { return std::fabs(t) < 1 ? (1 + std::cos(std::numbers::pi * t)) / 2 : 0; }

}  // namespace

double kernelValue(Filter filter, double t) {
    switch (filter) {
        case Filter::Mitchell:
            return mitchell(t);
        case Filter::Lanczos2:
            return lanczos2(t);
        case Filter::HalfCosine:
            return halfCosine(t);
    }
    return 0;
}

double kernelRadius(Filter filter) { return filter == Filter::HalfCosine ? 1.0 : 2.0; }

AxisCoefficients computeAxisCoefficients(int inSize, int outSize, Filter filter) {
    const double scale = double(inSize) / double(outSize);
    const double stretch = std::max(scale, 1.0);
    const double support = kernelRadius(filter) * stretch;

    // First pass: each output's window and raw weights, folded onto the edges.
    const auto n = static_cast<std::size_t>(outSize);
    std::vector<int> lo(n);
    std::vector<std::vector<double>> raw(n);
    int taps = 1;
    for (int x = 0; x < outSize; ++x) {
        const double centre = (x + 0.5) * scale - 0.5;
        const int first = int(std::ceil(centre - support));
        const int last = int(std::floor(centre + support));
        const int a = std::clamp(first, 0, inSize - 1), b = std::clamp(last, 0, inSize - 1);
        std::vector<double>& w = raw[std::size_t(x)];
        w.assign(std::size_t(b - a + 1), 0.0);
        double sum = 0;
        for (int j = first; j <= last; ++j) {
            const double k = kernelValue(filter, (j - centre) / stretch);
            w[std::size_t(std::clamp(j, 0, inSize - 1) - a)] += k;
            sum += k;
        }
        if (sum == 0) {  // cannot happen for these kernels; keep the nearest pixel if it did
            std::fill(w.begin(), w.end(), 0.0);
            w[std::size_t(std::clamp(int(std::lround(centre)), a, b) - a)] = 1;
            sum = 1;
        }
        for (double& v : w) v /= sum;
        lo[std::size_t(x)] = a;
        taps = std::max(taps, b - a + 1);
    }

    // Second pass: one even tap count for all outputs, so the inner loops have no branches. A
    // short window is moved left where the source allows, so that it stays inside the source.
    taps += taps & 1;
    AxisCoefficients c;
    c.taps = taps;
    c.start.resize(n);
    c.weights.assign(n * std::size_t(taps), 0);
    constexpr double kOne = double(1 << kWeightBits);
    for (std::size_t x = 0; x < n; ++x) {
        const int start = std::max(0, std::min(lo[x], inSize - taps));
        c.start[x] = start;
        const std::vector<double>& w = raw[x];
        std::int16_t* dst = c.weights.data() + x * std::size_t(taps) + std::size_t(lo[x] - start);
        // Round each weight, then give the rounding remainder to the largest so that the sum
        // is exactly one: a flat picture must stay exactly flat.
        int sum = 0;
        std::size_t largest = 0;
        for (std::size_t k = 0; k < w.size(); ++k) {
            dst[k] = std::int16_t(std::lround(w[k] * kOne));
            sum += dst[k];
            if (std::fabs(w[k]) > std::fabs(w[largest])) largest = k;
        }
        dst[largest] = std::int16_t(dst[largest] + ((1 << kWeightBits) - sum));
    }
    return c;
}

}  // namespace imaging::detail
