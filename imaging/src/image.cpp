/*
 * Allocates pictures and holds the size checks and error helpers that the codecs share. The size
 * limit is one process-wide value read by checkDimensions, which runs both before a buffer is
 * allocated here and again when a picture is checked for writing.
 */
#include "imaging/image.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "codec_internal.h"

namespace imaging {

Image::Image(int w, int h) {
    if (w < 0 || h < 0)
        detail::fail("picture", "negative size " + std::to_string(w) + "x" + std::to_string(h));
    // Has to precede the size check, which throws on a zero side.
    if (w == 0 || h == 0) return;  // an empty picture is allowed and owns nothing
    detail::checkDimensions(std::uint64_t(w), std::uint64_t(h), "picture");
    width = w;
    height = h;
    // Four bytes per pixel, all zero, so a new picture starts as transparent black. The casts keep
    // the product out of int arithmetic.
    pixels.assign(std::size_t(w) * std::size_t(h) * 4, 0);
}

namespace detail {

namespace {
// Atomic, so that threads may check sizes while another changes the limit.
std::atomic<std::uint64_t> g_pixelLimit{kMaxPixels};
}

void setPixelLimitForTesting(std::uint64_t limit) { g_pixelLimit.store(std::min(limit, kMaxPixels)); }

void fail(const std::string& name, const std::string& reason) { throw ImageError(name + ": " + reason); }

std::exception_ptr currentAsImageError() noexcept {
    try {
        // Rethrows the exception being handled to sort it by type; with none active, a bare throw
        // ends the program.
        throw;
    } catch (const ImageError&) {
        return std::current_exception();
    } catch (const std::exception& e) {
        return std::make_exception_ptr(ImageError(e.what()));
    } catch (...) {
        return std::make_exception_ptr(ImageError("unknown failure inside a decoder"));
    }
}

void checkDimensions(std::uint64_t w, std::uint64_t h, const std::string& name, std::uint64_t maxPixels) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    if (w == 0 || h == 0) fail(name, "picture has no pixels (" + size + ")");
    // The lower limit wins, so a caller's maxPixels can tighten the shared limit but never raise
    // it.
    const std::uint64_t limit = std::min(maxPixels, g_pixelLimit.load());
    // The sides are tested first, so the product is formed only from sides up to 2^20, at most
    // 2^40, and can't wrap around.
    if (w > std::uint64_t(kMaxSide) || h > std::uint64_t(kMaxSide) || w * h > limit)
        throw PictureTooLarge(name + ": picture too large (" + size + " pixels, more than the " +
                                  std::to_string(limit) + " allowed)",
                              w, h);
}

void checkPlausibleSize(std::uint64_t w, std::uint64_t h, std::uint64_t dataBytes, std::uint64_t pixelsPerByte,
                        const std::string& name, const char* format) {
    // Sides are at most kMaxSide (2^20) and the ratios at most 2^16, so nothing here overflows.
    if (w * h <= kFreePixels || w * h <= dataBytes * pixelsPerByte) return;
    fail(name, std::string("damaged ") + format + " data (too little data for " + std::to_string(w) + "x" +
                   std::to_string(h) + " pixels)");
}

void checkConsistent(const Image& image, const std::string& name) {
    // Tested while still signed: a negative side cast to 64 bits would become a huge number and be
    // reported as too large.
    if (image.width <= 0 || image.height <= 0) fail(name, "cannot write an empty picture");
    checkDimensions(std::uint64_t(image.width), std::uint64_t(image.height), name);
    if (image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
        fail(name, "pixel buffer does not match the picture size");
}

}  // namespace detail
}  // namespace imaging
