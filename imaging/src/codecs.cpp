// The table of picture formats (codecs.h) and the signature tests of its entries.
#include "imaging/codecs.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "codec_internal.h"
#include "fileio/byte_order.h"

namespace imaging {
namespace {

// The signatures that are a fixed prefix of the file; the encoders that write one by hand take it
// from here (signatureOf).
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// FF D8 is the JPEG start-of-image marker. The third byte is the FF that opens the next marker,
// whose second byte differs from file to file, so the fixed prefix ends here.
constexpr std::array<std::uint8_t, 3> kJpegSignature = {0xFF, 0xD8, 0xFF};
constexpr std::array<std::uint8_t, 4> kPsdSignature = {'8', 'B', 'P', 'S'};
constexpr std::array<std::uint8_t, 2> kBmpSignature = {'B', 'M'};

bool startsWith(std::span<const std::uint8_t> head, std::span<const std::uint8_t> sig,
                std::size_t offset = 0) {
    // The length test must come before the comparison, because std::equal reads as many bytes of
    // head as sig has. With offset 8 and a four-byte signature, a head of 11 bytes gives false and
    // one of 12 is compared.
    if (head.size() < offset + sig.size()) return false;
    return std::equal(sig.begin(), sig.end(), head.begin() + offset);
}
// A braced list cannot convert to the span parameter of the other overload. The list's array lives
// until the caller's full expression ends, so the span made from it is valid for the whole call.
bool startsWith(std::span<const std::uint8_t> head, std::initializer_list<std::uint8_t> sig,
                std::size_t offset = 0) {
    return startsWith(head, std::span(sig.begin(), sig.size()), offset);
}

bool isPng(std::span<const std::uint8_t> h) { return startsWith(h, kPngSignature); }
bool isJpeg(std::span<const std::uint8_t> h) { return startsWith(h, kJpegSignature); }
// Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are skipped. RIFF alone would also
// match WAV and AVI files.
bool isWebP(std::span<const std::uint8_t> h) {
    return startsWith(h, {'R', 'I', 'F', 'F'}) && startsWith(h, {'W', 'E', 'B', 'P'}, 8);
}
// Classic TIFF (42) and BigTIFF (43), either byte order.
bool isTiff(std::span<const std::uint8_t> h) {
    // The number after the byte-order mark is stored in that same order: 42 is 42, 0 after II and
    // 0, 42 after MM.
    return startsWith(h, {'I', 'I', 42, 0}) || startsWith(h, {'M', 'M', 0, 42}) ||
           startsWith(h, {'I', 'I', 43, 0}) || startsWith(h, {'M', 'M', 0, 43});
}
bool isPsd(std::span<const std::uint8_t> h) { return startsWith(h, kPsdSignature); }
bool isBmp(std::span<const std::uint8_t> h) { return startsWith(h, kBmpSignature); }

// TGA has no signature; the header must at least be self-consistent before we call it one.
bool plausibleTgaHeader(std::span<const std::uint8_t> h) {
    // 18 bytes is the fixed TGA header. This test covers the reads below, the furthest of which is
    // byte 16.
    if (h.size() < 18) return false;
    const int colorMapType = h[1], imageType = h[2], bpp = h[16];
    if (colorMapType > 1) return false;
    // Types 1 to 3 are colour-mapped, true-colour and grey pixels, and 9 to 11 are the same three
    // run-length encoded. Type 0, a file without a picture, is refused.
    const bool typeOk = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                        imageType == 10 || imageType == 11;
    if (!typeOk) return false;
    if (bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    // Both sides are 16-bit, low byte first: 0x80 0x02 at offset 12 gives a width of 640.
    const int width = fileio::readLittleEndian16(h, 12), height = fileio::readLittleEndian16(h, 14);
    return width > 0 && height > 0;
}

WriteReport writePngEntry(const Image& image, const std::string& path, const WriteOptions& options) {
    return writePng(image, path, options.png, options.metadata);
}
// JPEG holds no alpha channel: a picture with transparent pixels is laid over white first, as it
// shows on a page, never left as the colour its transparent pixels hold (black as often as not).
WriteReport writeJpegEntry(const Image& image, const std::string& path, const WriteOptions& options) {
    // An opaque picture goes straight to the encoder, which spares a second full-size pixel
    // buffer.
    if (isOpaque(image)) return writeJpeg(image, path, options.jpegQuality, options.metadata);
    Image page(image.width, image.height);
    // The fill covers all four channels, so the page is opaque as well as white before the picture
    // is laid on it.
    std::fill(page.pixels.begin(), page.pixels.end(), std::uint8_t(255));
    drawBlend(page, image, 0, 0, 255);
    return writeJpeg(page, path, options.jpegQuality, options.metadata);
}
// The lossy quality is the same jpegQuality setting that the JPEG writer uses.
WriteReport writeWebPEntry(const Image& image, const std::string& path, const WriteOptions& options) {
    return writeWebP(image, path, options.webpLossless, options.jpegQuality, options.metadata);
}
WriteReport writeBmpEntry(const Image& image, const std::string& path, const WriteOptions&) {
    writeBmp(image, path);
    return {};
}

// In the order of the open dialog's filters. The signatures do not overlap, so the order does not
// decide detection; the format without a signature is tried after all the others anyway.
constexpr std::array kCodecs = {
    Codec{.format = Format::Bmp,
          .name = "Windows Bitmap",
          .suffixes = ".bmp",
          .summaryRank = 2,
          .saveRank = 3,
          .matches = isBmp,
          .decode = detail::decodeBmp,
          .write = writeBmpEntry},
    Codec{.format = Format::Png,
          .name = "Portable Network Graphic",
          .suffixes = ".png",
          .summaryRank = 3,
          .saveRank = 1,
          .matches = isPng,
          .decode = detail::decodePng,
          .write = writePngEntry},
    Codec{.format = Format::Jpeg,
          .name = "JPEG Image",
          .suffixes = ".jpg .jpe .jpeg .jfif .jfi",
          .summaryRank = 1,
          .saveRank = 2,
          .matches = isJpeg,
          .decode = detail::decodeJpeg,
          .write = writeJpegEntry},
    Codec{.format = Format::WebP,
          .name = "WEBP Image",
          .suffixes = ".webp",
          .summaryRank = 4,
          .saveRank = 4,
          .matches = isWebP,
          .decode = detail::decodeWebP,
          .write = writeWebPEntry},
    Codec{.format = Format::Tga,
          .name = "TGA Image",
          .suffixes = ".tga",
          .moreSuffixes = ".tpic .icb .vda .vst",
          .summaryRank = 7,
          .matches = plausibleTgaHeader,
          .needsSuffix = true,
          .decode = detail::decodeTga},
    Codec{.format = Format::Tiff,
          .name = "TIFF Image",
          .suffixes = ".tiff .tif",
          .summaryRank = 6,
          .matches = isTiff,
          .decode = detail::decodeTiff},
    Codec{.format = Format::Psd,
          .name = "PSD Image",
          .suffixes = ".psd",
          .summaryRank = 5,
          .matches = isPsd,
          .decode = detail::decodePsd},
};

}  // namespace

// The spans point at constants with static storage, so a caller may keep one for as long as the
// program runs.
std::span<const std::uint8_t> detail::signatureOf(Format format) {
    switch (format) {
        case Format::Png:
            return kPngSignature;
        case Format::Jpeg:
            return kJpegSignature;
        case Format::Psd:
            return kPsdSignature;
        case Format::Bmp:
            return kBmpSignature;
        default:
            return {};
    }
}

std::span<const Codec> codecs() { return kCodecs; }

const Codec* codecOf(Format format) {
    // The loop variable has to be a reference: the address returned is then that of the table
    // entry, which outlives the call, and not of a copy that dies with the loop.
    for (const Codec& codec : kCodecs)
        if (codec.format == format) return &codec;
    return nullptr;
}

std::vector<std::string> suffixList(std::string_view suffixes) {
    std::vector<std::string> list;
    while (!suffixes.empty()) {
        const std::size_t space = suffixes.find(' ');
        // A space at position 0 comes from a leading or doubled space and adds no empty suffix.
        // When no space is left, substr takes the whole remainder.
        if (space != 0) list.emplace_back(suffixes.substr(0, space));
        // Without this break the last suffix would loop forever: npos + 1 wraps to 0, so
        // remove_prefix would remove nothing.
        if (space == std::string_view::npos) break;
        // For ".tiff .tif" the space is at 5, so six characters go and ".tif" is left for the next
        // round.
        suffixes.remove_prefix(space + 1);
    }
    return list;
}

// Pointers into the static table, sorted by saveRank; with the present ranks that is PNG, JPEG,
// BMP, WebP. The caller does not own the entries.
std::vector<const Codec*> savedCodecs() {
    std::vector<const Codec*> saved;
    for (const Codec& codec : kCodecs)
        if (codec.saveRank > 0 && codec.write) saved.push_back(&codec);
    // Stable, so entries given the same rank would keep their table order.
    std::stable_sort(saved.begin(), saved.end(),
                     [](const Codec* a, const Codec* b) { return a->saveRank < b->saveRank; });
    return saved;
}

WriteReport writeImage(const Image& image, const std::string& path, Format format,
                       const WriteOptions& options) {
    const Codec* codec = codecOf(format);
    // The null test has to come first, since codecOf returns null for a format outside the table.
    // TIFF, for one, is found but has no writer, so it ends here too. fail never returns, which
    // makes the call below valid.
    if (!codec || !codec->write) detail::fail(path, "this picture format cannot be written");
    return codec->write(image, path, options);
}

}  // namespace imaging
