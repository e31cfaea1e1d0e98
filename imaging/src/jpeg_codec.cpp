// JPEG through libjpeg-turbo. libjpeg reports fatal errors through error_exit, which we turn into
// a longjmp back to the function that started the libjpeg call; as with libpng, only trivially
// destructible locals live between that setjmp and the libjpeg calls.
// clang-format off
// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "codec_internal.h"
#include "exif_orientation.h"
#include "fileio/byte_order.h"
#include "imaging/file_output.h"
#include "imaging/image.h"

namespace imaging {
namespace {

using detail::fail;

// A progressive file may carry any number of scans, each a pass over the whole coefficient
// buffer; real encoders use about ten. A cap stops a tiny file from keeping us busy for minutes.
constexpr int kMaxScans = 1000;

struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

void onJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings are mostly harmless (extra bytes between markers), but libjpeg also reports a
// file that ends early, or a scan whose data stops at a marker before the picture is complete, as
// a warning and fills the rest with grey; both we treat as errors.
void onJpegMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF) {
        err->truncated = true;
        std::strcpy(err->message, "file is truncated");
        std::longjmp(err->jump, 1);
    }
    if (code == JWRN_HIT_MARKER) {
        err->truncated = true;
        std::strcpy(err->message, "premature end of data segment");
        std::longjmp(err->jump, 1);
    }
}

void onJpegProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
        std::longjmp(err->jump, 1);
    }
}

struct JpegReadContext {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    jpeg_progress_mgr progress;
    Image image;
    std::vector<std::uint8_t> cmykRow;
    std::vector<std::uint8_t> exif;
    std::exception_ptr sizeError;
    const std::string* name = nullptr;
    std::uint64_t maxPixels = kMaxPixels;
    bool created = false;
    ~JpegReadContext() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Huffman-coded JPEG spends at least one bit per 8x8 block of its full-resolution component
// (the DC code); a file that declares far more blocks than it has bits of coded data is refused
// before the picture (and libjpeg's coefficient buffers) are allocated. Arithmetic coding can go
// below a bit per block, and its decoder silently reads zeros where the data ends, so only a looser
// bound holds there; a flat colour, its best real case, stays well inside it.
constexpr std::uint64_t kMaxPixelsPerByte = 2048;        // 512 at one bit per block, times four
constexpr std::uint64_t kMaxPixelsPerArithByte = 16384;  // eight times that

bool isRestartMarker(std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// Bytes of entropy-coded data in the file: the scans' data without their headers, restart markers,
// comments or application segments, which a file can add at will to look big enough.
std::uint64_t entropyCodedBytes(std::span<const std::uint8_t> b) {
    std::uint64_t total = 0;
    std::size_t at = 2;  // after SOI
    while (b.size() - at >= 4 && at < b.size()) {
        if (b[at] != 0xFF) return total;  // not a marker: damaged, libjpeg will say how
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0xD9) return total;
        if (marker == 0x01 || isRestartMarker(marker)) {  // markers without a length
            at += 2;
            continue;
        }
        at += 2 + std::size_t(fileio::readBigEndian16(b, at + 2));
        if (marker != 0xDA) continue;
        // The scan's data runs to the next marker; 0xFF 0x00 is a stuffed data byte.
        while (at < b.size()) {
            if (b[at] == 0xFF && at + 1 < b.size() && b[at + 1] != 0) {
                if (!isRestartMarker(b[at + 1])) break;
                at += 2;
                continue;
            }
            ++total;
            ++at;
        }
    }
    return total;
}

bool prepareJpegPixels(JpegReadContext& ctx, std::span<const std::uint8_t> bytes) {
    try {
        detail::checkDimensions(ctx.cinfo.output_width, ctx.cinfo.output_height, *ctx.name, ctx.maxPixels);
        detail::checkPlausibleSize(ctx.cinfo.output_width, ctx.cinfo.output_height, entropyCodedBytes(bytes),
                                   ctx.cinfo.arith_code ? kMaxPixelsPerArithByte : kMaxPixelsPerByte,
                                   *ctx.name, "JPEG");
        ctx.image = Image(int(ctx.cinfo.output_width), int(ctx.cinfo.output_height));
        if (ctx.cinfo.out_color_space == JCS_CMYK)
            ctx.cmykRow.resize(std::size_t(ctx.cinfo.output_width) * 4);
        return true;
    } catch (...) {
        ctx.sizeError = detail::currentAsImageError();
        return false;
    }
}

// The first APP1 "Exif" segment whose block parses: a junk one before the camera's own must not
// decide the orientation (readMetadata takes the same block for the saved files).
void keepExif(JpegReadContext& ctx) {
    for (jpeg_saved_marker_ptr m = ctx.cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length <= 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        const std::span<const std::uint8_t> block(m->data + 6, m->data_length - 6);
        if (!detail::isReadableExif(block)) continue;
        ctx.exif.assign(block.begin(), block.end());
        return;
    }
}

// CMYK as Adobe applications store it has every sample inverted (0 = full ink); files without
// the Adobe marker store it plainly. Either way the conversion to RGB is the naive one, which
// is what every viewer without a colour profile does.
void cmykToRgba(const std::uint8_t* cmyk, std::uint8_t* rgba, unsigned width, bool inverted) {
    for (unsigned x = 0; x < width; ++x, cmyk += 4, rgba += 4) {
        const unsigned c = inverted ? cmyk[0] : 255u - cmyk[0];
        const unsigned m = inverted ? cmyk[1] : 255u - cmyk[1];
        const unsigned y = inverted ? cmyk[2] : 255u - cmyk[2];
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        rgba[0] = std::uint8_t((c * k + 127) / 255);
        rgba[1] = std::uint8_t((m * k + 127) / 255);
        rgba[2] = std::uint8_t((y * k + 127) / 255);
        rgba[3] = 255;
    }
}

// 0 success, 1 libjpeg error (ctx.err.message), 2 size refused (ctx.sizeError).
int runJpegRead(JpegReadContext& ctx, std::span<const std::uint8_t> bytes) {
    if (setjmp(ctx.err.jump)) return 1;
    jpeg_create_decompress(&ctx.cinfo);
    ctx.created = true;
    ctx.cinfo.progress = &ctx.progress;
    jpeg_mem_src(&ctx.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&ctx.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&ctx.cinfo, TRUE);
    keepExif(ctx);

    const J_COLOR_SPACE in = ctx.cinfo.jpeg_color_space;
    ctx.cinfo.out_color_space = (in == JCS_CMYK || in == JCS_YCCK) ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_calc_output_dimensions(&ctx.cinfo);
    if (!prepareJpegPixels(ctx, bytes)) return 2;
    jpeg_start_decompress(&ctx.cinfo);
    const bool inverted = ctx.cinfo.saw_Adobe_marker;
    while (ctx.cinfo.output_scanline < ctx.cinfo.output_height) {
        const int y = int(ctx.cinfo.output_scanline);
        JSAMPROW row = ctx.cinfo.out_color_space == JCS_CMYK ? ctx.cmykRow.data() : ctx.image.row(y);
        if (jpeg_read_scanlines(&ctx.cinfo, &row, 1) != 1) break;
        if (ctx.cinfo.out_color_space == JCS_CMYK)
            cmykToRgba(ctx.cmykRow.data(), ctx.image.row(y), ctx.cinfo.output_width, inverted);
    }
    jpeg_finish_decompress(&ctx.cinfo);
    return 0;
}

struct JpegWriteContext {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> rgbRow;
    std::vector<std::uint8_t> exifSegment;  // "Exif\0\0" and the block
    bool created = false;
    ~JpegWriteContext() {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

// Exif goes first, right after the JFIF header, where readers look for it; the profile follows,
// split by libjpeg into numbered APP2 segments.
bool runJpegWrite(JpegWriteContext& ctx, const Image& image, int quality, const Metadata& metadata) {
    if (setjmp(ctx.err.jump)) return false;
    jpeg_create_compress(&ctx.cinfo);
    ctx.created = true;
    jpeg_mem_dest(&ctx.cinfo, &ctx.buffer, &ctx.size);
    ctx.cinfo.image_width = JDIMENSION(image.width);
    ctx.cinfo.image_height = JDIMENSION(image.height);
    // JPEG has no alpha: the colour channels are written as they are and alpha is dropped.
    ctx.cinfo.input_components = 4;
    ctx.cinfo.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&ctx.cinfo);
    jpeg_set_quality(&ctx.cinfo, quality, TRUE);
    jpeg_start_compress(&ctx.cinfo, TRUE);
    if (!ctx.exifSegment.empty())
        jpeg_write_marker(&ctx.cinfo, JPEG_APP0 + 1, ctx.exifSegment.data(),
                          unsigned(ctx.exifSegment.size()));
    if (!metadata.iccProfile.empty())
        jpeg_write_icc_profile(&ctx.cinfo, metadata.iccProfile.data(), unsigned(metadata.iccProfile.size()));
    while (ctx.cinfo.next_scanline < ctx.cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(int(ctx.cinfo.next_scanline)));
        jpeg_write_scanlines(&ctx.cinfo, &row, 1);
    }
    jpeg_finish_compress(&ctx.cinfo);
    return true;
}

void installErrorManager(jpeg_error_mgr* base, JpegErrorManager& err) {
    jpeg_std_error(base);
    base->error_exit = onJpegError;
    base->emit_message = onJpegMessage;
    err.message[0] = '\0';
    err.truncated = false;
}

}  // namespace

namespace detail {

Image decodeJpeg(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits) {
    JpegReadContext ctx;
    ctx.name = &name;
    ctx.maxPixels = limits.maxPixels;
    installErrorManager(&ctx.err.base, ctx.err);
    ctx.cinfo.err = &ctx.err.base;
    ctx.progress = {};
    ctx.progress.progress_monitor = onJpegProgress;
    const int result = runJpegRead(ctx, bytes);
    if (result == 1) fail(name, std::string("damaged JPEG data (") + ctx.err.message + ")");
    if (result == 2) std::rethrow_exception(ctx.sizeError);
    return applyExifOrientation(std::move(ctx.image), exifOrientation(ctx.exif));
}

std::vector<std::uint8_t> encodeJpeg(const Image& image, int quality, const std::string& name,
                                     const Metadata& metadata, WriteReport* report) {
    checkConsistent(image, name);
    if (quality < 1 || quality > 100) fail(name, "JPEG quality must be 1 to 100");
    if (image.width > 65500 || image.height > 65500)
        fail(name, "picture too large for JPEG (65500 pixels a side)");
    Metadata saved =
        metadataForSavedPicture(metadata, std::uint32_t(image.width), std::uint32_t(image.height));
    // libjpeg would split it into more than 255 segments, and its one-byte count would wrap: no
    // reader could put the profile together again.
    if (saved.iccProfile.size() > kMaxJpegIccProfileBytes) {
        saved.iccProfile.clear();
        if (report) report->iccProfileLeftOut = true;
    }
    JpegWriteContext ctx;
    if (!saved.exif.empty()) {
        ctx.exifSegment.resize(6 + saved.exif.size());
        std::memcpy(ctx.exifSegment.data(), "Exif\0", 6);  // the literal's terminator is the sixth byte
        std::copy(saved.exif.begin(), saved.exif.end(), ctx.exifSegment.begin() + 6);
    }
    installErrorManager(&ctx.err.base, ctx.err);
    ctx.cinfo.err = &ctx.err.base;
    if (!runJpegWrite(ctx, image, quality, saved)) fail(name, ctx.err.message);
    return std::vector<std::uint8_t>(ctx.buffer, ctx.buffer + ctx.size);
}

}  // namespace detail

WriteReport writeJpeg(const Image& image, const std::string& path, int quality, const Metadata& metadata) {
    WriteReport report;
    writeFileAtomically(path, detail::encodeJpeg(image, quality, path, metadata, &report));
    return report;
}

}  // namespace imaging
