// Shared helpers of the decoders and encoders; not part of the public interface.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace imaging::detail {

// Throws ImageError "<name>: <reason>".
[[noreturn]] void fail(const std::string& name, const std::string& reason);

// Throws unless width x height is a picture we are willing to allocate (both sides positive, each
// at most kMaxSide, the product at most kMaxPixels). Called before any pixel buffer exists.
void checkDimensions(std::uint64_t width, std::uint64_t height, const std::string& name);

// The decoders, one per format. Each takes the whole file and returns 8-bit RGBA, or throws
// ImageError naming `name`.
Image decodePng(std::span<const std::uint8_t> bytes, const std::string& name);
Image decodeBmp(std::span<const std::uint8_t> bytes, const std::string& name);
Image decodeJpeg(std::span<const std::uint8_t> bytes, const std::string& name);
Image decodeWebP(std::span<const std::uint8_t> bytes, const std::string& name);
Image decodeTiff(std::span<const std::uint8_t> bytes, const std::string& name);
Image decodeTga(std::span<const std::uint8_t> bytes, const std::string& name);
Image decodePsd(std::span<const std::uint8_t> bytes, const std::string& name);

std::vector<std::uint8_t> encodeBmp(const Image& image);
std::vector<std::uint8_t> encodeJpeg(const Image& image, int quality, const std::string& name);

// Throws unless the picture's size and pixel buffer agree (a caller may have built it by hand).
void checkConsistent(const Image& image, const std::string& name);

}  // namespace imaging::detail

namespace imaging::detail {
// Tests only: a lower pixel limit than kMaxPixels, so that tests feeding damaged headers do not
// allocate gigabytes; a value above kMaxPixels restores it.
void setPixelLimitForTesting(std::uint64_t limit);
// Tests only: the library names the WebP decoder loads, to check the message when they are absent.
void setWebPLibraryNamesForTesting(const char* decoderSoname, const char* demuxSoname);
}  // namespace imaging::detail
