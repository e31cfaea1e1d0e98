// The picture type shared by the application and the engine, and the operations on it.
// No Qt here: the engine links this library too.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace imaging {

// 8-bit RGBA, rows top to bottom, 4 bytes per pixel (R, G, B, A), no padding between rows.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    Image() = default;
    // A width x height picture, every byte zero (transparent black). Throws ImageError above kMaxPixels.
    Image(int width, int height);

    bool empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* row(int y) { return pixels.data() + std::size_t(y) * std::size_t(width) * 4; }
    const std::uint8_t* row(int y) const { return pixels.data() + std::size_t(y) * std::size_t(width) * 4; }
    std::uint8_t* at(int x, int y) { return row(y) + std::size_t(x) * 4; }
    const std::uint8_t* at(int x, int y) const { return row(y) + std::size_t(x) * 4; }
};

// Every failure of this library: the message names the file (where there is one) and the reason,
// e.g. "photo.png: damaged PNG data".
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Largest picture any decoder or constructor accepts (width * height), checked before allocating.
inline constexpr std::uint64_t kMaxPixels = 400'000'000;
// Largest side accepted.
inline constexpr int kMaxSide = 1 << 20;

enum class Format { Unknown, Bmp, Png, Jpeg, WebP, Tiff, Tga, Psd };

// The format recognised from the first bytes; Tga (which has no signature) only when the
// extension hint says ".tga". The extension only breaks ties.
Format sniffFormat(std::span<const std::uint8_t> head, const std::string& extensionHint);

// Decodes a whole file into RGBA. Throws ImageError naming the file on any failure.
Image readImage(const std::string& path);
// Decodes bytes already in memory; `name` is used in messages and its extension as the tie-breaker.
Image decodeImage(std::span<const std::uint8_t> bytes, const std::string& name);

struct PngOptions {
    int colorType = 6;  // 2 = RGB (alpha dropped), 6 = RGBA
    int bitDepth = 8;   // 8 or 16
    int zlibLevel = 6;  // 0..9
};
// Writers throw ImageError naming the file; a failed write leaves no file under `path`.
void writePng(const Image& image, const std::string& path, const PngOptions& options = {});
void writeJpeg(const Image& image, const std::string& path, int quality);
// 24-bit, or 32-bit when any pixel is not fully opaque.
void writeBmp(const Image& image, const std::string& path);
// In-memory PNG encoding (same options) for callers that write the file themselves.
std::vector<std::uint8_t> encodePng(const Image& image, const PngOptions& options = {});

enum class Filter { Mitchell, Lanczos2, HalfCosine };
// A new picture of exactly width x height, resampled in two separable passes with the filter's
// kernel; when shrinking, the kernel is widened by the reduction factor. A width or height of 0
// gives an empty picture.
Image resample(const Image& source, int width, int height, Filter filter);

// Draws `source` over `target` with its top-left corner at (x, y): linear blend on the stored
// values, a = source alpha * opacity / 255; colour = target * (1 - a) + source * a; alpha as
// source-over. Parts outside the target are clipped.
void drawBlend(Image& target, const Image& source, int x, int y, int opacity);

}  // namespace imaging
