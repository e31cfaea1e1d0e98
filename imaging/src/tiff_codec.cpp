// TIFF through libtiff's RGBA interface, which handles every photometric interpretation,
// sample layout, bit depth and compression libtiff knows. Only the first page is read.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec_internal.h"
#include "imaging/image.h"

namespace imaging {
namespace {

using detail::fail;

// libtiff allocates strip and tile buffers from sizes in the file; a hostile header must not
// make it reserve more than this in one piece.
constexpr tmsize_t kMaxTiffAllocation = tmsize_t(1) << 30;

struct TiffSource {
    std::span<const std::uint8_t> bytes;
    toff_t offset = 0;
    std::string error;
};

tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<TiffSource*>(h);
    if (size < 0 || s->offset >= s->bytes.size()) return 0;
    const tmsize_t n = std::min<tmsize_t>(size, tmsize_t(s->bytes.size() - s->offset));
    std::memcpy(buf, s->bytes.data() + s->offset, std::size_t(n));
    s->offset += toff_t(n);
    return n;
}
tmsize_t writeProc(thandle_t, void*, tmsize_t) { return 0; }
toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    toff_t base = 0;
    if (whence == SEEK_CUR) base = s->offset;
    if (whence == SEEK_END) base = s->bytes.size();
    // Offsets past the end are allowed (reads there return nothing), as with a real file.
    s->offset = base + off;
    return s->offset;
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

// Keeps the first error libtiff reports (it tends to add follow-on errors) and stops libtiff
// from printing it.
int onTiffError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* s = static_cast<TiffSource*>(user);
    if (s->error.empty()) {
        char message[512];
        std::vsnprintf(message, sizeof message, fmt, ap);
        s->error = message;
    }
    return 1;
}
int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOptions {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    ~TiffOptions() { TIFFOpenOptionsFree(opts); }
};
struct TiffHandle {
    TIFF* tif = nullptr;
    ~TiffHandle() {
        if (tif) TIFFClose(tif);
    }
};
struct RgbaReader {
    TIFFRGBAImage img{};
    bool begun = false;
    ~RgbaReader() {
        if (begun) TIFFRGBAImageEnd(&img);
    }
};

// The common layouts (8-bit RGB, RGBA with straight alpha, grey, grey + alpha; interleaved
// samples in strips, top-left origin) are read row by row as stored. That is exact, where the
// general RGBA reader premultiplies straight alpha and loses precision dividing it out again.
// Returns false when the file has another layout.
bool readCommonLayout(TIFF* tif, std::uint32_t w, std::uint32_t h, Image& image) {
    std::uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG,
                  orientation = ORIENTATION_TOPLEFT;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (bits != 8 || planar != PLANARCONFIG_CONTIG || orientation != ORIENTATION_TOPLEFT ||
        sampleFormat != SAMPLEFORMAT_UINT || TIFFIsTiled(tif))
        return false;
    const bool rgb = photometric == PHOTOMETRIC_RGB, grey = photometric == PHOTOMETRIC_MINISBLACK;
    const int colourSamples = rgb ? 3 : grey ? 1 : 0;
    if (colourSamples == 0 || samples < colourSamples || samples > colourSamples + 1) return false;
    if (samples == colourSamples + 1) {
        std::uint16_t extraCount = 0;
        std::uint16_t* extraKinds = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) || extraCount != 1 ||
            extraKinds[0] != EXTRASAMPLE_UNASSALPHA)
            return false;
    }
    if (TIFFScanlineSize64(tif) != std::uint64_t(w) * samples) return false;

    std::vector<std::uint8_t> line(std::size_t(w) * samples);
    for (std::uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return false;
        std::uint8_t* out = image.row(int(y));
        const std::uint8_t* in = line.data();
        for (std::uint32_t x = 0; x < w; ++x, out += 4, in += samples) {
            out[0] = in[0];
            out[1] = rgb ? in[1] : in[0];
            out[2] = rgb ? in[2] : in[0];
            out[3] = samples > colourSamples ? in[colourSamples] : 255;
        }
    }
    return true;
}

// Bytes of strip or tile data that lie inside the file (libtiff takes offsets and counts from the
// directory, or estimates the counts when they are missing).
std::uint64_t pixelDataInFile(TIFF* tif, std::uint64_t fileSize) {
    const std::uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count && total < fileSize; ++i) {
        const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
        if (offset < fileSize) total += std::min<std::uint64_t>(TIFFGetStrileByteCount(tif, i), fileSize - offset);
    }
    return std::min(total, fileSize);
}

// Refuses a directory whose strips or tiles could not hold the picture, before it is allocated:
// uncompressed data must all be there; the codecs TIFF uses expand at most about 1400 times (LZW,
// deflate) or, for blank fax rows, a few thousand: 4096 is allowed.
void checkPixelDataPresent(TIFF* tif, std::uint32_t w, std::uint32_t h, std::uint64_t fileSize,
                           const std::string& name) {
    std::uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t decoded =
        (std::uint64_t(w) * std::max<std::uint64_t>(bits, 1) * std::max<std::uint64_t>(samples, 1) + 7) / 8 * h;
    const std::uint64_t ratio = compression == COMPRESSION_NONE ? 1 : 4096;
    if (std::uint64_t(w) * h > kFreePixels && decoded > pixelDataInFile(tif, fileSize) * ratio)
        fail(name, "damaged TIFF data (too little data for " + std::to_string(w) + "x" + std::to_string(h) +
                       " pixels)");
}

}  // namespace

namespace detail {

Image decodeTiff(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits) {
    TiffSource source{bytes, 0, {}};
    TiffOptions options;
    if (!options.opts) fail(name, "out of memory");
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.opts, kMaxTiffAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.opts, onTiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.opts, onTiffWarning, &source);
    auto damaged = [&](const char* fallback) {
        fail(name,
             "damaged TIFF data (" + (source.error.empty() ? std::string(fallback) : source.error) + ")");
    };

    TiffHandle handle;
    // "m": never memory-map (we have no file); "h": read only the header's first directory.
    handle.tif = TIFFClientOpenExt(name.c_str(), "rm", &source, readProc, writeProc, seekProc, closeProc,
                                   sizeProc, mapProc, unmapProc, options.opts);
    if (!handle.tif) damaged("cannot read the header");

    std::uint32_t w = 0, h = 0;
    TIFFGetField(handle.tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(handle.tif, TIFFTAG_IMAGELENGTH, &h);
    checkDimensions(w, h, name, limits.maxPixels);
    checkPixelDataPresent(handle.tif, w, h, bytes.size(), name);

    Image image(static_cast<int>(w), static_cast<int>(h));
    if (readCommonLayout(handle.tif, w, h, image)) {
        if (!source.error.empty()) damaged("");
        return image;
    }
    if (!source.error.empty()) damaged("");

    char reason[1024] = "";
    if (!TIFFRGBAImageOK(handle.tif, reason))
        fail(name, std::string("unsupported TIFF layout (") + reason + ")");
    RgbaReader reader;
    if (!TIFFRGBAImageBegin(&reader.img, handle.tif, 0, reason)) damaged(reason);
    reader.begun = true;
    reader.img.req_orientation = ORIENTATION_TOPLEFT;

    // The raster is 32-bit words 0xAABBGGRR, which on a little-endian machine are the bytes
    // R, G, B, A: exactly our layout.
    static_assert(std::endian::native == std::endian::little);
    auto* raster = reinterpret_cast<std::uint32_t*>(image.pixels.data());
    if (!TIFFRGBAImageGet(&reader.img, raster, w, h)) damaged("cannot decode the pixels");
    if (!source.error.empty()) damaged("");

    // libtiff hands out alpha pictures premultiplied (it converts unassociated alpha too);
    // we keep straight alpha, so divide it back out.
    if (reader.img.alpha != 0) {
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            const unsigned a = image.pixels[i + 3];
            if (a == 0 || a == 255) continue;
            for (int c = 0; c < 3; ++c)
                image.pixels[i + std::size_t(c)] =
                    std::uint8_t(std::min(255u, (image.pixels[i + std::size_t(c)] * 255u + a / 2) / a));
        }
    }
    return image;
}

}  // namespace detail
}  // namespace imaging
