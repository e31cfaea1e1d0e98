// Photoshop documents: only the composite picture that Photoshop stores after the layers for
// readers that do not compose layers, in RGB mode.
//
// File layout, all numbers big-endian:
//   0  "8BPS"              4  u16 version, 1       6  6 reserved bytes
//  12  u16 channel count   14  u32 height          18  u32 width
//  22  u16 bits per sample: 8, or 16 (big-endian samples, rounded to 8 bits)
//  24  u16 colour mode (3 = RGB; others are refused)
//  26  three sections, each a u32 length and that many bytes: colour mode data, image resources,
//      layers and masks (all skipped)
//  then u16 compression: 0 raw, 1 PackBits, and the composite, channel after channel (R, G, B, then
//  alpha when there are four or more; later channels are not used):
//    raw       each channel's rows top to bottom, width samples each
//    PackBits  first a u16 byte count per row of every channel (not needed to decode), then the
//              packed rows: a byte n of 0..127 is followed by n + 1 literal bytes, n of 129..255 by
//              one byte repeated 257 - n times; 128 is nothing. 16-bit rows are packed as bytes.
// Missing colour channels are 0, a missing alpha 255.
#include <algorithm>
#include <cstring>
#include <string>

#include "codec_internal.h"
#include "fileio/byte_order.h"
#include "imaging/image.h"

namespace imaging {
namespace {

using detail::fail;

// PackBits repeats a byte 128 times for 2 bytes of input: no more than 64 samples per byte.
constexpr std::uint64_t kMaxPixelsPerByte = 64;

class Reader {
  public:
    Reader(std::span<const std::uint8_t> bytes, const std::string& name) : m_bytes(bytes), m_name(name) {}

    std::size_t left() const { return m_bytes.size() - m_at; }
    void need(std::uint64_t n) const {
        if (n > left()) fail(m_name, "damaged PSD data (file is truncated)");
    }
    void skip(std::uint64_t n) {
        need(n);
        m_at += std::size_t(n);
    }
    std::uint8_t u8() {
        need(1);
        return m_bytes[m_at++];
    }
    std::uint32_t u16() {
        need(2);
        const std::uint32_t v = fileio::readBigEndian16(m_bytes, m_at);
        m_at += 2;
        return v;
    }
    std::uint32_t u32() {
        need(4);
        const std::uint32_t v = fileio::readBigEndian32(m_bytes, m_at);
        m_at += 4;
        return v;
    }

  private:
    std::span<const std::uint8_t> m_bytes;
    const std::string& m_name;
    std::size_t m_at = 0;
};

// Hands one channel's bytes, raw or PackBits-coded, to `put(index, byte)`, `count` bytes in all.
template <typename Put>
void readChannelBytes(Reader& in, bool packed, std::size_t count, const std::string& name, Put put) {
    if (!packed) {
        for (std::size_t i = 0; i < count; ++i) put(i, in.u8());
        return;
    }
    std::size_t done = 0;
    while (done < count) {
        const int n = in.u8();
        if (n == 128) continue;
        const std::size_t length = n < 128 ? std::size_t(n) + 1 : std::size_t(257 - n);
        if (length > count - done) fail(name, "damaged PSD data (run-length data overruns the picture)");
        if (n < 128) {
            for (std::size_t i = 0; i < length; ++i) put(done + i, in.u8());
        } else {
            const std::uint8_t value = in.u8();
            for (std::size_t i = 0; i < length; ++i) put(done + i, value);
        }
        done += length;
    }
}

// One channel's samples into every fourth byte of `out`. 16-bit samples (big-endian) are rounded
// to the nearest 8-bit level: v * 255 / 65535, which is (v + 128) / 257 in integers.
void readChannel(Reader& in, bool packed, std::uint32_t depth, std::uint8_t* out, std::size_t count,
                 const std::string& name) {
    if (depth == 8) {
        readChannelBytes(in, packed, count, name, [out](std::size_t i, std::uint8_t b) { out[i * 4] = b; });
        return;
    }
    unsigned high = 0;
    readChannelBytes(in, packed, count * 2, name, [out, &high](std::size_t i, std::uint8_t b) {
        if (i % 2 == 0) {
            high = b;
        } else {
            out[i / 2 * 4] = std::uint8_t(((high << 8 | b) + 128) / 257);
        }
    });
}

// Photoshop stores a translucent composite blended over white; take the white back out:
// c = (stored - 255 * (1 - a)) / a, the float arithmetic of the common readers, truncated. Stored
// values darker than the white allows (other writers, damage) would give a negative result, and
// converting that to a byte is undefined: it is clamped first.
void removeWhiteMatte(Image& image) {
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        std::uint8_t* p = image.pixels.data() + i;
        if (p[3] == 0 || p[3] == 255) continue;
        const float a = float(p[3]) / 255.0f;
        const float ra = 1.0f / a;
        const float white = 255.0f * (1.0f - ra);
        for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::clamp(float(p[c]) * ra + white, 0.0f, 255.0f));
    }
}

}  // namespace

namespace detail {

Image decodePsd(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits) {
    Reader in(bytes, name);
    in.skip(4);  // "8BPS", checked by the caller
    if (in.u16() != 1) fail(name, "damaged PSD data (unsupported version)");
    in.skip(6);
    const std::uint32_t channels = in.u16();
    const std::uint32_t height = in.u32();
    const std::uint32_t width = in.u32();
    const std::uint32_t depth = in.u16();
    const std::uint32_t mode = in.u16();
    if (channels > 56) fail(name, "damaged PSD data (" + std::to_string(channels) + " channels)");
    if (depth == 1 || depth == 32)  // real documents (bitmap mode, high dynamic range) we do not read
        fail(name, "unsupported PSD data (" + std::to_string(depth) + " bits per sample)");
    if (depth != 8 && depth != 16)
        fail(name, "damaged PSD data (" + std::to_string(depth) + " bits per sample)");
    if (mode != 3) fail(name, "unsupported PSD colour mode " + std::to_string(mode) + " (only RGB is read)");
    checkDimensions(width, height, name, limits.maxPixels);
    for (int section = 0; section < 3; ++section) in.skip(in.u32());
    const std::uint32_t compression = in.u16();
    if (compression > 1) fail(name, "unsupported PSD compression " + std::to_string(compression));
    checkPlausibleSize(width, height, in.left(), kMaxPixelsPerByte, name, "PSD");

    const std::size_t count = std::size_t(width) * height;
    const std::uint32_t used = std::min<std::uint32_t>(channels, 4);
    if (compression == 0) in.need(std::uint64_t(count) * used * (depth / 8));
    Image image(static_cast<int>(width), static_cast<int>(height));
    if (compression == 1) in.skip(std::uint64_t(height) * channels * 2);  // the rows' byte counts
    for (std::uint32_t c = 0; c < used; ++c)
        readChannel(in, compression == 1, depth, image.pixels.data() + c, count, name);
    if (channels < 4)
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    else
        removeWhiteMatte(image);
    return image;
}

}  // namespace detail
}  // namespace imaging
