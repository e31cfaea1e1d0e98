// The picture type shared by the application and the engine, and the operations on it.
// No Qt here: the engine links this library too.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/metadata.h"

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

// The picture's header declares more pixels than the limits allow; thrown before decoding, with
// the declared size for callers that word their own message.
class PictureTooLarge : public ImageError {
  public:
    PictureTooLarge(const std::string& message, std::uint64_t width, std::uint64_t height)
        : ImageError(message), width(width), height(height) {}
    std::uint64_t width;
    std::uint64_t height;
};

// Largest picture any decoder or constructor accepts (width * height), checked before allocating.
inline constexpr std::uint64_t kMaxPixels = 400'000'000;
// Largest side accepted.
inline constexpr int kMaxSide = 1 << 20;
// Pixels any file may declare whatever its size (4 MB decoded): the plausibility bounds of the
// decoders only apply above it, so tiny flat pictures in any coding still open.
inline constexpr std::uint64_t kFreePixels = 1 << 20;

enum class Format { Unknown, Bmp, Png, Jpeg, WebP, Tiff, Tga, Psd };

// The format recognised from the first bytes, by the table of codecs.h: every signature first;
// a format without one (Tga) only when the extension hint is one of its suffixes. The extension
// only breaks ties. Without a hint only a format with a signature is recognised.
Format sniffFormat(std::span<const std::uint8_t> head, const std::string& extensionHint = {});
// The same for the file at `path` (its name is the hint), reading only its first bytes. A FIFO or
// device is refused without waiting on it. Throws ImageError naming the file when it cannot be
// read.
Format sniffFile(const std::string& path);

// What a caller allows one decode to cost. The picture's size is checked against it from the
// header, before any pixel buffer exists.
struct DecodeLimits {
    std::uint64_t maxPixels = kMaxPixels;  // width * height; above kMaxPixels counts as kMaxPixels
};

// Decodes a whole file into RGBA. Throws ImageError naming the file on any failure, including a
// picture above `limits` ("picture too large (WxH pixels, more than the N allowed)") and a header
// declaring a picture that the file's data could not plausibly fill ("too little data for WxH
// pixels"; every format has its own bound of pixels per byte, and any file may declare a picture
// of up to kFreePixels).
// Supported: PNG (all colour types and depths, interlaced, tRNS; 16-bit scaled to 8), BMP
// (1/2/4/8/16/24/32-bit, RLE4/RLE8, BITFIELDS, OS/2 and V4/V5 headers, both row orders),
// JPEG (baseline, progressive, greyscale, CMYK/YCCK incl. Adobe-inverted; Exif orientation
// applied), WebP (libwebp.so.7 loaded at run time; animations give their first frame), TIFF
// (first page, any layout libtiff's RGBA reader knows), TGA (raw and RLE, both origins) and PSD
// (the flattened composite).
Image readImage(const std::string& path, const DecodeLimits& limits = {});
// Decodes bytes already in memory; `name` is used in messages and its extension as the tie-breaker.
Image decodeImage(std::span<const std::uint8_t> bytes, const std::string& name,
                  const DecodeLimits& limits = {});

struct PngOptions {
    int colorType = 6;  // 2 = RGB (alpha dropped), 6 = RGBA
    int bitDepth = 8;   // 8 or 16
    int zlibLevel = 6;  // 0..9
    // Every row with the Sub filter instead of libpng's per-row choice among all five: several
    // times faster to encode, for files that are read back once rather than kept.
    bool subFilterOnly = false;
    // With subFilterOnly, 8 bits and no metadata: the rows are deflated in this many bands at
    // once, one thread each.
    int threads = 1;
};
// What a writer left out of the metadata it was to carry, beyond what metadataForSavedPicture
// drops by design (a damaged part, a grey or CMYK profile): the picture itself is written whole,
// and the caller tells the user what is missing.
struct WriteReport {
    // A whole RGB profile the file cannot hold: one above kMaxJpegIccProfileBytes in a JPEG, or
    // one libpng will not embed in a PNG (an abstract or device link profile, say).
    bool iccProfileLeftOut = false;
};

// Writers throw ImageError naming the file; a failed write leaves no file under `path`.
// PNG, JPEG and WebP carry `metadata` as metadataForSavedPicture (metadata.h) makes it for the
// picture's size: PNG in iCCP and eXIf chunks, JPEG in APP2 "ICC_PROFILE" and APP1 "Exif"
// segments, WebP in ICCP and EXIF chunks. They answer what they could not carry.
WriteReport writePng(const Image& image, const std::string& path, const PngOptions& options = {},
                     const Metadata& metadata = {});
WriteReport writeJpeg(const Image& image, const std::string& path, int quality,
                      const Metadata& metadata = {});
// WebP with alpha, through libwebp loaded at run time (libwebp.so.7, and libwebpmux.so.3 when
// there is metadata to carry): lossless gives back every byte of the picture, colour under
// transparent pixels included; lossy codes it at `quality` (1..100, libwebp's scale). Sides are at
// most 16383 pixels; an empty picture or a missing library is refused with the reason.
WriteReport writeWebP(const Image& image, const std::string& path, bool lossless, int quality,
                      const Metadata& metadata = {});
// 24-bit, or 32-bit when any pixel is not fully opaque.
void writeBmp(const Image& image, const std::string& path);
// In-memory PNG encoding (same options) for callers that write the file themselves; `report`,
// when given, is told what was left out as by writePng.
std::vector<std::uint8_t> encodePng(const Image& image, const PngOptions& options = {},
                                    const Metadata& metadata = {}, WriteReport* report = nullptr);

// Resampling kernels, t in source pixels (stretched by the reduction factor when shrinking):
//   Mitchell   Mitchell-Netravali, B = C = 1/3: (21|t|^3 - 36t^2 + 16) / 18 for |t| < 1,
//              (-7|t|^3 + 36t^2 - 60|t| + 32) / 18 for 1 <= |t| < 2, else 0
//   Lanczos2   sinc(t) * sinc(t / 2) for |t| < 2, else 0 (sinc(x) = sin(pi x) / (pi x))
//   HalfCosine (1 + cos(pi t)) / 2 for |t| < 1, else 0
enum class Filter { Mitchell, Lanczos2, HalfCosine };
// A new picture of exactly width x height, resampled in two separable passes with the filter's
// kernel; when shrinking, the kernel is widened by the reduction factor. A width or height of 0
// gives an empty picture; a negative one, an empty source or a result above kMaxPixels throws.
// Output pixel x is centred on source position (x + 0.5) * scale - 0.5; pixels beyond the edges
// repeat the edge pixel; weights are normalised to sum to 1; results are rounded to nearest and
// clamped to 0..255. Colour is weighted by alpha (the sums run on premultiplied values and are
// divided back), so fully transparent pixels lend no colour and cut-outs get no dark fringes;
// an opaque picture gives exactly the plain weighted sum.
Image resample(const Image& source, int width, int height, Filter filter);

// True when every pixel has alpha 255 (an empty picture is opaque).
bool isOpaque(const Image& image);

// Draws `source` over `target` with its top-left corner at (x, y): linear blend on the stored
// values, a = source alpha * opacity / 255; colour = target * (1 - a) + source * a; alpha as
// source-over. Parts outside the target are clipped.
void drawBlend(Image& target, const Image& source, int x, int y, int opacity);

}  // namespace imaging
