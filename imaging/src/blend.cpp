#include <algorithm>

#include "imaging/image.h"

namespace imaging {

void drawBlend(Image& target, const Image& source, int x, int y, int opacity) {
    opacity = std::clamp(opacity, 0, 255);
    if (target.empty() || source.empty() || opacity == 0) return;
    // Clip the source rectangle to the target, in 64-bit so extreme offsets cannot overflow.
    const long long x0 = std::max<long long>(0, x), y0 = std::max<long long>(0, y);
    const long long x1 = std::min<long long>(target.width, (long long)x + source.width);
    const long long y1 = std::min<long long>(target.height, (long long)y + source.height);
    if (x0 >= x1 || y0 >= y1) return;

    // All in integers over the denominator 255 * 255: a = srcA * opacity / 65025 exactly, and
    // each result is rounded to nearest by adding half the denominator before dividing.
    constexpr unsigned kDen = 255 * 255;
    for (long long ty = y0; ty < y1; ++ty) {
        std::uint8_t* dst = target.at(int(x0), int(ty));
        const std::uint8_t* src = source.at(int(x0 - x), int(ty - y));
        for (long long tx = x0; tx < x1; ++tx, dst += 4, src += 4) {
            const unsigned a = unsigned(src[3]) * unsigned(opacity);  // a in units of 1/65025
            const unsigned keep = kDen - a;
            for (int c = 0; c < 3; ++c) dst[c] = std::uint8_t((dst[c] * keep + src[c] * a + kDen / 2) / kDen);
            // Source-over alpha: a + dstA * (1 - a), with a scaled back to 0..255.
            dst[3] = std::uint8_t((255u * a + dst[3] * keep + kDen / 2) / kDen);
        }
    }
}

}  // namespace imaging
