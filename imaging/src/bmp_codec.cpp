// Windows bitmaps, read and written by hand.
//
// File layout (all numbers little-endian):
//   0  "BM"
//   2  u32 file size (not trusted)       6  u32 reserved
//  10  u32 offset of the pixel data
//  14  u32 size of the info header: 12 (OS/2 core), 40 (INFO), 52/56 (INFO with masks),
//      64 (OS/2 2.x), 108 (V4), 124 (V5)
//  core header: u16 width, u16 height, u16 planes, u16 bits per pixel; palette entries are 3 bytes
//  INFO and later: i32 width, i32 height (negative = rows stored top-down), u16 planes,
//      u16 bits per pixel, u32 compression (0 none, 1 RLE8, 2 RLE4, 3 BITFIELDS, 6 ALPHABITFIELDS),
//      u32 image size, i32 x/y resolution, u32 colours used, u32 important colours;
//      at offset 40 of the header (V4/V5, or right after a 40-byte header for BITFIELDS):
//      u32 red, green, blue masks and, where present, the alpha mask. Palette entries are 4 bytes
//      (B, G, R, unused) and follow the header (and the masks of a 40-byte BITFIELDS header).
//  pixel rows: bottom-up unless the height is negative, each padded to a multiple of 4 bytes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "codec_internal.h"
#include "fileio/byte_order.h"
#include "imaging/file_output.h"
#include "imaging/image.h"

namespace imaging {
namespace {

using detail::checkDimensions;
using detail::fail;

using fileio::appendLittleEndian16;
using fileio::appendLittleEndian32;
using fileio::readLittleEndian16;
using fileio::readLittleEndian32;

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

// One channel described by a bit mask: value = (pixel & mask) >> shift, scaled from 0..max to 0..255.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (mask == 0) return;
        shift = std::countr_zero(mask);
        max = mask >> shift;
    }
    std::uint8_t extract(std::uint32_t pixel) const {
        const std::uint64_t v = (pixel & mask) >> shift;
        return std::uint8_t((v * 255 + max / 2) / max);
    }
};

struct Header {
    std::int64_t width = 0;
    std::int64_t height = 0;  // positive; topDown says the order
    bool topDown = false;
    int bitsPerPixel = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t colorsUsed = 0;
    std::uint32_t pixelOffset = 0;
    std::size_t paletteOffset = 0;
    int paletteEntryBytes = 4;
    std::uint32_t masks[4] = {0, 0, 0, 0};  // R, G, B, A
    bool hasMasks = false;
};

Header parseHeader(std::span<const std::uint8_t> b, const std::string& name, const DecodeLimits& limits) {
    if (b.size() < 18) fail(name, "damaged BMP data (file is truncated)");
    Header h;
    h.pixelOffset = readLittleEndian32(b, 10);
    const std::uint32_t infoSize = readLittleEndian32(b, 14);
    if (infoSize != 12 && infoSize != 16 && infoSize < 40)
        fail(name, "damaged BMP data (unknown header size)");
    if (infoSize > 4096 || b.size() < 14 + std::size_t(infoSize))
        fail(name, "damaged BMP data (file is truncated)");
    int planes = 0;
    if (infoSize == 12) {
        h.width = readLittleEndian16(b, 18);
        h.height = readLittleEndian16(b, 20);
        planes = int(readLittleEndian16(b, 22));
        h.bitsPerPixel = int(readLittleEndian16(b, 24));
        h.paletteEntryBytes = 3;
    } else {
        h.width = std::int32_t(readLittleEndian32(b, 18));
        h.height = std::int32_t(readLittleEndian32(b, 22));
        planes = int(readLittleEndian16(b, 26));
        h.bitsPerPixel = int(readLittleEndian16(b, 28));
        if (infoSize >= 40) {
            h.compression = readLittleEndian32(b, 30);
            h.colorsUsed = readLittleEndian32(b, 46);
        }
    }
    if (planes != 1) fail(name, "damaged BMP data (plane count is not 1)");
    if (h.height < 0) {
        h.topDown = true;
        h.height = -h.height;
    }
    if (h.width <= 0 || h.height <= 0) fail(name, "damaged BMP data (invalid size)");
    checkDimensions(std::uint64_t(h.width), std::uint64_t(h.height), name, limits.maxPixels);

    h.paletteOffset = 14 + infoSize;
    const bool bitfields = h.compression == kBitfields || h.compression == kAlphaBitfields;
    if (bitfields) {
        const int maskCount = h.compression == kAlphaBitfields ? 4 : 3;
        std::size_t maskAt = 14 + 40;
        if (infoSize == 40) {
            // Masks follow the header; the palette (rarely present) follows the masks.
            if (b.size() < maskAt + 4 * std::size_t(maskCount))
                fail(name, "damaged BMP data (file is truncated)");
            h.paletteOffset += 4 * std::size_t(maskCount);
        } else if (infoSize < 40 + 4 * std::uint32_t(maskCount)) {
            // The masks live inside the header here (V2 has three, V3 and later four): a header
            // too short for all of them ends before the masks we would read.
            fail(name, "damaged BMP data (bit masks missing)");
        }
        for (int i = 0; i < maskCount; ++i) h.masks[i] = readLittleEndian32(b, maskAt + 4 * std::size_t(i));
        if (infoSize >= 56 && maskCount == 3) h.masks[3] = readLittleEndian32(b, 14 + 52);
        h.hasMasks = true;
    }
    return h;
}

using Palette = std::array<std::array<std::uint8_t, 4>, 256>;

Palette readPalette(std::span<const std::uint8_t> b, const Header& h, const std::string& name) {
    Palette palette{};
    for (auto& entry : palette) entry = {0, 0, 0, 255};
    if (h.bitsPerPixel > 8) return palette;
    const std::uint32_t maxEntries = 1u << h.bitsPerPixel;
    const std::uint32_t count = h.colorsUsed == 0 ? maxEntries : std::min(h.colorsUsed, maxEntries);
    const std::size_t end = h.paletteOffset + std::size_t(count) * std::size_t(h.paletteEntryBytes);
    if (end > b.size()) fail(name, "damaged BMP data (palette is truncated)");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = h.paletteOffset + std::size_t(i) * std::size_t(h.paletteEntryBytes);
        palette[i] = {b[at + 2], b[at + 1], b[at], 255};
    }
    return palette;
}

std::uint64_t rowStride(const Header& h) {
    return ((std::uint64_t(h.width) * std::uint64_t(h.bitsPerPixel) + 31) / 32) * 4;
}

// Refuses a file that cannot hold the pixels its header declares, before the picture is
// allocated: uncompressed rows must all be there; a run-length code of 2 bytes paints at most 255
// pixels, and the codes that skip (end of row, move the pen) are allowed a factor of two on that.
void checkPixelDataPresent(std::span<const std::uint8_t> b, const Header& h, const std::string& name) {
    if (h.pixelOffset > b.size()) fail(name, "damaged BMP data (file is truncated)");
    const std::uint64_t present = b.size() - h.pixelOffset;
    if (h.compression == kRle8 || h.compression == kRle4) {
        detail::checkPlausibleSize(std::uint64_t(h.width), std::uint64_t(h.height), present, 256, name,
                                   "BMP");
        return;
    }
    if (rowStride(h) * std::uint64_t(h.height) > present) fail(name, "damaged BMP data (file is truncated)");
}

void decodeUncompressed(std::span<const std::uint8_t> b, const Header& h, const Palette& palette,
                        Image& image, const std::string& name) {
    const std::uint64_t stride = rowStride(h);

    Channel channels[4];
    if (h.hasMasks) {
        for (int i = 0; i < 4; ++i) channels[i] = Channel(h.masks[i]);
    } else if (h.bitsPerPixel == 16) {
        channels[0] = Channel(0x7C00);
        channels[1] = Channel(0x03E0);
        channels[2] = Channel(0x001F);
    } else if (h.bitsPerPixel == 32) {
        channels[0] = Channel(0x00FF0000);
        channels[1] = Channel(0x0000FF00);
        channels[2] = Channel(0x000000FF);
        channels[3] = Channel(0xFF000000);
    }
    if (h.bitsPerPixel == 16 && (h.masks[0] | h.masks[1] | h.masks[2] | h.masks[3]) > 0xFFFF)
        fail(name, "damaged BMP data (bit masks wider than the pixel)");

    bool anyAlpha = false;
    for (std::int64_t y = 0; y < h.height; ++y) {
        const std::int64_t fileRow = h.topDown ? y : h.height - 1 - y;
        const std::uint8_t* src = b.data() + h.pixelOffset + stride * std::uint64_t(fileRow);
        std::uint8_t* dst = image.row(int(y));
        for (std::int64_t x = 0; x < h.width; ++x, dst += 4) {
            switch (h.bitsPerPixel) {
                case 1:
                case 2:
                case 4:
                case 8: {
                    const int bpp = h.bitsPerPixel;
                    const std::uint64_t bit = std::uint64_t(x) * std::uint64_t(bpp);
                    const int index = (src[bit / 8] >> (8 - bpp - int(bit % 8))) & ((1 << bpp) - 1);
                    std::memcpy(dst, palette[std::size_t(index)].data(), 4);
                    break;
                }
                case 24: {
                    const std::uint8_t* p = src + x * 3;
                    dst[0] = p[2];
                    dst[1] = p[1];
                    dst[2] = p[0];
                    dst[3] = 255;
                    break;
                }
                case 16:
                case 32: {
                    const std::uint32_t pixel = h.bitsPerPixel == 16
                                                    ? readLittleEndian16(src + std::size_t(x) * 2)
                                                    : readLittleEndian32(src + std::size_t(x) * 4);
                    for (int c = 0; c < 3; ++c) dst[c] = channels[c].mask ? channels[c].extract(pixel) : 0;
                    dst[3] = channels[3].mask ? channels[3].extract(pixel) : 255;
                    anyAlpha = anyAlpha || dst[3] != 0;
                    break;
                }
            }
        }
    }
    // A plain 32-bit bitmap declares no alpha; most writers leave that byte zero. Only when some
    // pixel has a non-zero fourth byte do we take it as alpha, otherwise the picture is opaque.
    if (h.bitsPerPixel == 32 && !h.hasMasks && !anyAlpha) {
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    }
}

// RLE8 / RLE4: pairs (count, value) repeat a value; (0, 0) ends a row, (0, 1) ends the picture,
// (0, 2, dx, dy) moves the pen, (0, n >= 3) starts n literal indices padded to an even byte count.
// Pixels never painted stay transparent. Rows run bottom-up.
void decodeRle(std::span<const std::uint8_t> b, const Header& h, const Palette& palette, Image& image,
               const std::string& name) {
    if (h.topDown) fail(name, "damaged BMP data (compressed rows cannot be top-down)");
    if ((h.compression == kRle8) != (h.bitsPerPixel == 8) ||
        (h.compression == kRle4) != (h.bitsPerPixel == 4))
        fail(name, "damaged BMP data (compression does not match the pixel depth)");
    if (h.pixelOffset >= b.size()) fail(name, "damaged BMP data (file is truncated)");
    const bool four = h.compression == kRle4;
    std::size_t at = h.pixelOffset;
    std::int64_t x = 0, y = 0;  // y counts rows from the bottom
    auto put = [&](int index) {
        if (x < h.width && y < h.height) {
            std::memcpy(image.at(int(x), int(h.height - 1 - y)), palette[std::size_t(index)].data(), 4);
        }
        ++x;
    };
    auto need = [&](std::size_t n) {
        if (b.size() - at < n) fail(name, "damaged BMP data (file is truncated)");
    };
    while (true) {
        need(2);
        const int count = b[at], value = b[at + 1];
        at += 2;
        if (count > 0) {
            for (int i = 0; i < count; ++i) put(four ? ((i & 1) ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            need(2);
            x += b[at];
            y += b[at + 1];
            at += 2;
        } else {
            const std::size_t bytes = four ? (std::size_t(value) + 1) / 2 : std::size_t(value);
            const std::size_t padded = (bytes + 1) & ~std::size_t(1);
            need(padded);
            for (int i = 0; i < value; ++i) {
                put(four ? ((i & 1) ? b[at + std::size_t(i / 2)] & 15 : b[at + std::size_t(i / 2)] >> 4)
                         : b[at + std::size_t(i)]);
            }
            at += padded;
        }
        if (y >= h.height) return;  // the pen left the picture: nothing more can be drawn
    }
}

}  // namespace

namespace detail {

Image decodeBmp(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits) {
    const Header h = parseHeader(bytes, name, limits);
    switch (h.compression) {
        case kRgb:
            if (h.bitsPerPixel != 1 && h.bitsPerPixel != 2 && h.bitsPerPixel != 4 && h.bitsPerPixel != 8 &&
                h.bitsPerPixel != 16 && h.bitsPerPixel != 24 && h.bitsPerPixel != 32)
                fail(name,
                     "damaged BMP data (unsupported pixel depth " + std::to_string(h.bitsPerPixel) + ")");
            break;
        case kBitfields:
        case kAlphaBitfields:
            if (h.bitsPerPixel != 16 && h.bitsPerPixel != 32)
                fail(name, "damaged BMP data (bit masks need 16 or 32 bits per pixel)");
            break;
        case kRle8:
        case kRle4:
            break;
        default:
            fail(name, "unsupported BMP compression " + std::to_string(h.compression));
    }
    const Palette palette = readPalette(bytes, h, name);
    checkPixelDataPresent(bytes, h, name);
    Image image(int(h.width), int(h.height));
    if (h.compression == kRle8 || h.compression == kRle4)
        decodeRle(bytes, h, palette, image, name);
    else
        decodeUncompressed(bytes, h, palette, image, name);
    return image;
}

std::vector<std::uint8_t> encodeBmp(const Image& image) {
    const bool opaque = isOpaque(image);
    const int bytesPerPixel = opaque ? 3 : 4;
    // With alpha we write a V4 header with explicit masks, the form readers honour for alpha.
    const std::uint32_t infoSize = opaque ? 40 : 108;
    const std::uint64_t stride =
        (std::uint64_t(image.width) * std::uint64_t(bytesPerPixel) + 3) & ~std::uint64_t(3);
    const std::uint64_t dataSize = stride * std::uint64_t(image.height);
    const std::uint64_t fileSize = 14 + infoSize + dataSize;
    if (fileSize > 0xFFFFFFFFull) fail("BMP encoder", "picture too large for a bitmap file");

    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(fileSize));
    const std::span<const std::uint8_t> signature = signatureOf(Format::Bmp);
    out.insert(out.end(), signature.begin(), signature.end());
    appendLittleEndian32(out, std::uint32_t(fileSize));
    appendLittleEndian32(out, 0);
    appendLittleEndian32(out, 14 + infoSize);
    appendLittleEndian32(out, infoSize);
    appendLittleEndian32(out, std::uint32_t(image.width));
    // The height positive: bottom-up, the form every reader knows.
    appendLittleEndian32(out, std::uint32_t(image.height));
    appendLittleEndian16(out, 1);
    appendLittleEndian16(out, std::uint16_t(bytesPerPixel * 8));
    appendLittleEndian32(out, opaque ? kRgb : kBitfields);
    appendLittleEndian32(out, std::uint32_t(dataSize));
    appendLittleEndian32(out, 2835);  // 72 dots per inch, in dots per metre
    appendLittleEndian32(out, 2835);
    appendLittleEndian32(out, 0);
    appendLittleEndian32(out, 0);
    if (!opaque) {
        appendLittleEndian32(out, 0x00FF0000);
        appendLittleEndian32(out, 0x0000FF00);
        appendLittleEndian32(out, 0x000000FF);
        appendLittleEndian32(out, 0xFF000000);
        appendLittleEndian32(out, 0x73524742);  // colour space "sRGB"
        out.insert(out.end(), 36 + 12, 0);      // end points and gamma, unused with sRGB
    }
    for (int y = image.height - 1; y >= 0; --y) {
        const std::uint8_t* src = image.row(y);
        const std::size_t rowStart = out.size();
        for (int x = 0; x < image.width; ++x, src += 4) {
            out.push_back(src[2]);
            out.push_back(src[1]);
            out.push_back(src[0]);
            if (!opaque) out.push_back(src[3]);
        }
        out.insert(out.end(), std::size_t(stride) - (out.size() - rowStart), 0);
    }
    return out;
}

}  // namespace detail

void writeBmp(const Image& image, const std::string& path) {
    detail::checkConsistent(image, path);
    writeFileAtomically(path, detail::encodeBmp(image));
}

}  // namespace imaging
