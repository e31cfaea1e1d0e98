// Shared helpers of the decoders and encoders; not part of the public interface.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace imaging::detail {

// Throws ImageError "<name>: <reason>".
[[noreturn]] void fail(const std::string& name, const std::string& reason);

// Throws unless width x height is a picture we are willing to allocate (both sides positive, each
// at most kMaxSide, the product at most kMaxPixels and `maxPixels`). Called before any pixel
// buffer exists.
void checkDimensions(std::uint64_t width, std::uint64_t height, const std::string& name,
                     std::uint64_t maxPixels = kMaxPixels);

// Throws "<name>: damaged <format> data (too little data for WxH pixels)" unless `dataBytes`
// bytes, each coding at most `pixelsPerByte` pixels, could fill a width x height picture; pictures
// up to kFreePixels always pass. Decoders call it before allocating, with the bytes that carry
// pixels (not comments or other padding a file can add at will).
void checkPlausibleSize(std::uint64_t width, std::uint64_t height, std::uint64_t dataBytes,
                        std::uint64_t pixelsPerByte, const std::string& name, const char* format);

// For a callback inside a C library, which no exception may cross: the exception being handled,
// as an ImageError (kept whole when it is one: PictureTooLarge carries the declared size), to be
// thrown again once the library has returned. Call it only from a catch block.
std::exception_ptr currentAsImageError() noexcept;

// The decoders, one per format. Each takes the whole file and returns 8-bit RGBA, or throws
// ImageError naming `name`.
Image decodePng(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits);
Image decodeBmp(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits);
Image decodeJpeg(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits);
Image decodeWebP(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits);
Image decodeTiff(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits);
Image decodeTga(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits);
Image decodePsd(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits);

// The bytes a file of `format` starts with, from the codec table (codecs.cpp), for the encoders
// that write them by hand (BMP, the banded PNG encoder); empty for a format whose signature is not
// a fixed prefix (WebP, TIFF) or that has none (TGA).
std::span<const std::uint8_t> signatureOf(Format format);

std::vector<std::uint8_t> encodeBmp(const Image& image);
// `report`, when given, is told what of the metadata was left out (see WriteReport).
std::vector<std::uint8_t> encodeJpeg(const Image& image, int quality, const std::string& name,
                                     const Metadata& metadata = {}, WriteReport* report = nullptr);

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
