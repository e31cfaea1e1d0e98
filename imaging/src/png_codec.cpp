// PNG through libpng. libpng reports errors by longjmp; every function that calls into libpng
// keeps only trivially destructible locals between its setjmp and the calls, and all owned
// objects live in a context that outlives the jump.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "codec_internal.h"
#include "fileio/byte_order.h"
#include "imaging/file_output.h"
#include "imaging/image.h"
#include "png_bands.h"

namespace imaging {
namespace {

// Cap on what libpng may allocate for one ancillary chunk (text, ICC profiles, ...): a hostile
// file cannot make us hold more than this for metadata we do not use.
constexpr png_alloc_size_t kMaxChunkBytes = 16u << 20;

// Deflate cannot expand its input more than about 1032 times; allowing twice that, image data
// that could not possibly hold the declared picture is refused before anything is allocated.
constexpr std::uint64_t kMaxDeflateRatio = 2100;

// Total length of the IDAT chunks, walking the chunk list in memory (lengths are checked against
// the bytes present; a damaged list simply ends the walk, libpng reports it later).
std::uint64_t imageDataBytes(std::span<const std::uint8_t> b) {
    std::uint64_t total = 0;
    std::size_t at = 8;
    while (b.size() - at >= 12 && at < b.size()) {
        const std::uint32_t length = fileio::readBigEndian32(b, at);
        if (std::memcmp(b.data() + at + 4, "IDAT", 4) == 0) total += length;
        if (length > b.size() - at - 12) break;
        at += 12 + std::size_t(length);
    }
    return total;
}

struct PngReadContext {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
    std::string error;
    Image image;
    std::vector<png_bytep> rows;
    const std::string* name = nullptr;
    std::uint64_t maxPixels = kMaxPixels;
    std::exception_ptr sizeError;
};

void onPngError(png_structp png, png_const_charp message) {
    auto* ctx = static_cast<PngReadContext*>(png_get_error_ptr(png));
    ctx->error = message ? message : "unknown error";
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* ctx = static_cast<PngReadContext*>(png_get_io_ptr(png));
    if (ctx->bytes.size() - ctx->offset < length) png_error(png, "file is truncated");
    std::memcpy(out, ctx->bytes.data() + ctx->offset, length);
    ctx->offset += length;
}

// Allocates the picture and row pointers once the header is known. Returns false (with
// ctx.sizeError set) rather than throwing, because it runs between setjmp and libpng calls.
bool preparePixels(PngReadContext& ctx, png_uint_32 w, png_uint_32 h, int bitsPerPixel) {
    try {
        detail::checkDimensions(w, h, *ctx.name, ctx.maxPixels);
        const std::uint64_t rawBytes =
            std::uint64_t(h) * ((std::uint64_t(w) * std::uint64_t(bitsPerPixel) + 7) / 8);
        if (rawBytes > imageDataBytes(ctx.bytes) * kMaxDeflateRatio + 4096)
            detail::fail(*ctx.name, "damaged PNG data (too little image data for " + std::to_string(w) + "x" +
                                        std::to_string(h) + " pixels)");
        ctx.image = Image(int(w), int(h));
        ctx.rows.resize(h);
        for (png_uint_32 y = 0; y < h; ++y) ctx.rows[y] = ctx.image.row(int(y));
        return true;
    } catch (...) {
        ctx.sizeError = detail::currentAsImageError();
        return false;
    }
}

struct PngReadHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReadHandles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Returns 0 on success, 1 when libpng failed (ctx.error), 2 when the size was refused.
int runPngRead(PngReadHandles& h, PngReadContext& ctx) {
    if (setjmp(png_jmpbuf(h.png))) return 1;
    png_set_read_fn(h.png, &ctx, readFromMemory);
    png_set_user_limits(h.png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(h.png, kMaxChunkBytes);
    png_read_info(h.png, h.info);

    png_uint_32 w = 0, hgt = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(h.png, h.info, &w, &hgt, &depth, &colorType, &interlace, nullptr, nullptr);
    const int fileBitsPerPixel = depth * png_get_channels(h.png, h.info);

    // Everything becomes 8-bit RGBA: palettes and low grey depths expand, tRNS becomes an alpha
    // channel, 16-bit samples are scaled (rounded, not truncated) to 8 bits.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(h.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(h.png);
    if (png_get_valid(h.png, h.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(h.png);
    if (depth == 16) png_set_scale_16(h.png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(h.png);
    png_set_filler(h.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(h.png);
    png_read_update_info(h.png, h.info);
    if (png_get_rowbytes(h.png, h.info) != png_size_t(w) * 4) png_error(h.png, "unexpected row layout");

    if (!preparePixels(ctx, w, hgt, fileBitsPerPixel)) return 2;
    png_read_image(h.png, ctx.rows.data());
    // The end chunks are not needed for the pixels; a file cut right after its image data
    // still decodes completely, so we do not read them.
    return 0;
}

struct PngWriteContext {
    std::vector<std::uint8_t> out;
    std::string error;
};

void onPngWriteError(png_structp png, png_const_charp message) {
    auto* ctx = static_cast<PngWriteContext*>(png_get_error_ptr(png));
    ctx->error = message ? message : "unknown error";
    png_longjmp(png, 1);
}

void writeToMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* ctx = static_cast<PngWriteContext*>(png_get_io_ptr(png));
    try {
        ctx->out.insert(ctx->out.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

void flushMemory(png_structp) {}

struct PngWriteHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriteHandles() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

bool runPngWrite(PngWriteHandles& h, PngWriteContext& ctx, const Image& image, const PngOptions& options,
                 const Metadata& metadata, const std::vector<png_bytep>& rows, WriteReport& report) {
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_set_write_fn(h.png, &ctx, writeToMemory, flushMemory);
    png_set_compression_level(h.png, options.zlibLevel);
    if (options.subFilterOnly) png_set_filter(h.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    const int colorType = options.colorType == 2 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(h.png, h.info, png_uint_32(image.width), png_uint_32(image.height), options.bitDepth,
                 colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // libpng checks the profile once more against the picture; a profile it objects to is left
    // out with a warning instead of failing the save, and reported to the caller.
    png_set_benign_errors(h.png, 1);
    if (!metadata.iccProfile.empty()) {
        png_set_iCCP(h.png, h.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, metadata.iccProfile.data(),
                     png_uint_32(metadata.iccProfile.size()));
        if (!png_get_valid(h.png, h.info, PNG_INFO_iCCP)) report.iccProfileLeftOut = true;
    }
    if (!metadata.exif.empty())
        png_set_eXIf_1(h.png, h.info, png_uint_32(metadata.exif.size()),
                       const_cast<png_bytep>(metadata.exif.data()));
    png_write_info(h.png, h.info);
    png_write_image(h.png, const_cast<png_bytepp>(rows.data()));
    png_write_end(h.png, nullptr);
    return true;
}

// Converts the RGBA rows into the layout of the chosen colour type and depth (16-bit samples
// are big-endian, v * 257 so that 255 maps to 65535).
std::vector<std::uint8_t> packRows(const Image& image, const PngOptions& options) {
    const int channels = options.colorType == 2 ? 3 : 4;
    const int bytesPerSample = options.bitDepth / 8;
    const std::size_t rowBytes = std::size_t(image.width) * std::size_t(channels * bytesPerSample);
    std::vector<std::uint8_t> packed(rowBytes * std::size_t(image.height));
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.row(y);
        std::uint8_t* dst = packed.data() + rowBytes * std::size_t(y);
        for (int x = 0; x < image.width; ++x, src += 4) {
            for (int c = 0; c < channels; ++c) {
                *dst++ = src[c];
                if (bytesPerSample == 2) *dst++ = src[c];  // v * 257 == (v << 8) | v
            }
        }
    }
    return packed;
}

}  // namespace

namespace detail {

Image decodePng(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits) {
    PngReadContext ctx;
    ctx.maxPixels = limits.maxPixels;
    ctx.bytes = bytes;
    ctx.name = &name;
    PngReadHandles h;
    h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, onPngError, onPngWarning);
    if (!h.png) fail(name, "out of memory");
    h.info = png_create_info_struct(h.png);
    if (!h.info) fail(name, "out of memory");
    const int result = runPngRead(h, ctx);
    if (result == 1) fail(name, "damaged PNG data (" + ctx.error + ")");
    if (result == 2) std::rethrow_exception(ctx.sizeError);
    return std::move(ctx.image);
}

}  // namespace detail

std::vector<std::uint8_t> encodePng(const Image& image, const PngOptions& options, const Metadata& metadata,
                                    WriteReport* report) {
    const std::string name = "PNG encoder";
    detail::checkConsistent(image, name);
    if (options.colorType != 2 && options.colorType != 6) detail::fail(name, "colour type must be 2 or 6");
    if (options.bitDepth != 8 && options.bitDepth != 16) detail::fail(name, "bit depth must be 8 or 16");
    if (options.zlibLevel < 0 || options.zlibLevel > 9) detail::fail(name, "zlib level must be 0 to 9");

    const Metadata saved =
        metadataForSavedPicture(metadata, std::uint32_t(image.width), std::uint32_t(image.height));
    if (options.subFilterOnly && options.threads > 1 && options.bitDepth == 8 && saved.empty() &&
        !image.empty())
        return detail::encodePngInBands(image, options, options.threads);

    std::vector<std::uint8_t> packed = packRows(image, options);
    const std::size_t rowBytes = packed.size() / std::size_t(image.height);
    std::vector<png_bytep> rows(std::size_t(image.height));
    for (int y = 0; y < image.height; ++y) rows[std::size_t(y)] = packed.data() + rowBytes * std::size_t(y);

    PngWriteContext ctx;
    PngWriteHandles h;
    h.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, onPngWriteError, onPngWarning);
    if (!h.png) detail::fail(name, "out of memory");
    h.info = png_create_info_struct(h.png);
    if (!h.info) detail::fail(name, "out of memory");
    WriteReport found;
    if (!runPngWrite(h, ctx, image, options, saved, rows, found)) detail::fail(name, ctx.error);
    if (report) *report = found;
    return std::move(ctx.out);
}

WriteReport writePng(const Image& image, const std::string& path, const PngOptions& options,
                     const Metadata& metadata) {
    std::vector<std::uint8_t> bytes;
    WriteReport report;
    try {
        bytes = encodePng(image, options, metadata, &report);
    } catch (const ImageError& e) {
        // Re-issue the encoder's reason under the file's name.
        const std::string what = e.what();
        const auto colon = what.find(": ");
        detail::fail(path, colon == std::string::npos ? what : what.substr(colon + 2));
    }
    writeFileAtomically(path, bytes);
    return report;
}

}  // namespace imaging
