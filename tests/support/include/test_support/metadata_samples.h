// Metadata built by the tests themselves: a small real RGB ICC profile and Exif blocks of known
// layout, so that a test can say which bytes a save may change and check every other one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

// An ICC v2 display profile with sRGB's primaries (adapted to D50) and a 2.2 gamma curve: header,
// tag table, white point, three colorants and one curve shared by the three channels.
inline std::vector<std::uint8_t> srgbLikeIccProfile() {
    std::vector<std::uint8_t> p(128, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        if (p.size() < at + 4) p.resize(at + 4);
        for (int i = 0; i < 4; ++i) p[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    };
    auto put4cc = [&](std::size_t at, const char* s) {
        if (p.size() < at + 4) p.resize(at + 4);
        std::memcpy(p.data() + at, s, 4);
    };
    auto fixed = [](double v) { return std::uint32_t(std::int32_t(v * 65536.0 + (v < 0 ? -0.5 : 0.5))); };
    put32(8, 0x02100000);  // version 2.1
    put4cc(12, "mntr");
    put4cc(16, "RGB ");
    put4cc(20, "XYZ ");
    put4cc(36, "acsp");
    put32(68, fixed(0.9642));  // D50, the PCS illuminant
    put32(72, fixed(1.0));
    put32(76, fixed(0.8249));
    const char* tags[] = {"wtpt", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};
    const double xyz[4][3] = {
        {0.9642, 1.0, 0.8249}, {0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};
    put32(128, 7);
    std::size_t data = 132 + 7 * 12;
    for (int i = 0; i < 4; ++i) {
        put4cc(132 + std::size_t(i) * 12, tags[i]);
        put32(136 + std::size_t(i) * 12, std::uint32_t(data));
        put32(140 + std::size_t(i) * 12, 20);
        put4cc(data, "XYZ ");
        put32(data + 4, 0);
        for (int c = 0; c < 3; ++c) put32(data + 8 + std::size_t(c) * 4, fixed(xyz[i][c]));
        data += 20;
    }
    put4cc(data, "curv");
    put32(data + 4, 0);
    put32(data + 8, 1);  // one entry: a gamma
    p.resize(data + 14, 0);
    p[data + 12] = 2;  // u8Fixed8 2.2 = 0x0233
    p[data + 13] = 0x33;
    for (int i = 4; i < 7; ++i) {
        put4cc(132 + std::size_t(i) * 12, tags[i]);
        put32(136 + std::size_t(i) * 12, std::uint32_t(data));
        put32(140 + std::size_t(i) * 12, 14);
    }
    p.resize(data + 16, 0);  // tags end on a four-byte boundary
    put32(0, std::uint32_t(p.size()));
    return p;
}

// The sample profile grown to exactly `size` bytes (at least its own size plus 16) by one more tag,
// a private one holding filler: for profiles that take several JPEG segments, or more than a JPEG
// holds.
inline std::vector<std::uint8_t> iccProfileOfSize(std::size_t size) {
    std::vector<std::uint8_t> p = srgbLikeIccProfile();
    auto get32 = [&](std::size_t at) {
        return std::uint32_t(p[at]) << 24 | std::uint32_t(p[at + 1]) << 16 | std::uint32_t(p[at + 2]) << 8 |
               std::uint32_t(p[at + 3]);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    };
    const std::size_t extra = size - p.size() - 12;
    // One more tag table entry: the tag data moves by 12 bytes, and so do the offsets to it.
    const std::uint32_t count = get32(128);
    const std::size_t tableEnd = 132 + count * 12;
    p.insert(p.begin() + std::ptrdiff_t(tableEnd), 12, 0);
    for (std::uint32_t i = 0; i < count; ++i) put32(136 + i * 12, get32(136 + i * 12) + 12);
    std::memcpy(p.data() + tableEnd, "zzzz", 4);
    put32(tableEnd + 4, std::uint32_t(p.size()));
    put32(tableEnd + 8, std::uint32_t(extra));
    put32(128, count + 1);
    const std::size_t data = p.size();
    p.resize(data + extra);
    std::memcpy(p.data() + data, "data", 4);
    for (std::size_t i = 4; i < extra; ++i) p[data + i] = std::uint8_t(i * 7 + 3);
    put32(0, std::uint32_t(p.size()));
    return p;
}

// The sample profile as an abstract one: whole and RGB, but a colour transform rather than the
// colours of a picture, which a PNG may not embed.
inline std::vector<std::uint8_t> abstractIccProfile() {
    std::vector<std::uint8_t> p = srgbLikeIccProfile();
    std::memcpy(p.data() + 12, "abst", 4);
    return p;
}

// An Exif block as cameras write it: IFD0 with Make (out of line), ImageWidth, ImageLength,
// Orientation and the Exif IFD pointer; the Exif IFD with DateTimeOriginal (out of line),
// PixelXDimension and PixelYDimension; IFD1, the thumbnail's, with its own ImageWidth and
// ImageLength and its JPEG data at the end of the block. The offsets of the fields a save changes
// are kept, so a test can patch its expectation.
struct ExifSample {
    std::vector<std::uint8_t> bytes;
    bool little = true;
    std::size_t orientationValue = 0;  // value field of each entry
    std::size_t imageWidthEntry = 0;   // start of the entry (type at +2, value at +8)
    std::size_t imageLengthEntry = 0;
    std::size_t pixelXEntry = 0;
    std::size_t pixelYEntry = 0;
    std::size_t exifPointerValue = 0;
    std::size_t nextIfdPointer = 0;  // IFD0's link to IFD1
    std::size_t ifd1Offset = 0;
    std::size_t ifd1NextPointer = 0;
    std::size_t thumbnailOffset = 0;  // its JPEG data runs from here to the end
};

// `widthShort`: ImageWidth and PixelXDimension as SHORT (else LONG); the lengths are always LONG.
inline ExifSample exifSample(bool little, std::uint16_t orientation, std::uint32_t width,
                             std::uint32_t height, bool widthShort = true) {
    ExifSample s;
    s.little = little;
    std::vector<std::uint8_t>& b = s.bytes;
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        if (b.size() < at + 2) b.resize(at + 2);
        b[at + (little ? 0 : 1)] = std::uint8_t(v);
        b[at + (little ? 1 : 0)] = std::uint8_t(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at + (little ? 0 : 2), v & 0xFFFF);
        put16(at + (little ? 2 : 0), v >> 16);
    };
    auto entry = [&](std::size_t at, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                     std::uint32_t value) {
        put16(at, tag);
        put16(at + 2, type);
        put32(at + 4, count);
        if (type == 3 && count == 1) {
            put32(at + 8, 0);
            put16(at + 8, value);
        } else {
            put32(at + 8, value);
        }
    };
    b = {std::uint8_t(little ? 'I' : 'M'), std::uint8_t(little ? 'I' : 'M')};
    put16(2, 42);
    put32(4, 8);
    // IFD0 at 8: 5 entries, then the next-IFD link; its out-of-line data after it.
    const std::size_t ifd0 = 8, ifd0Data = ifd0 + 2 + 5 * 12 + 4;
    const std::string make = "Norvale Test Camera";              // 20 bytes with its terminator
    const std::size_t exifIfd = ifd0Data + make.size() + 1 + 1;  // kept even
    const std::size_t exifData = exifIfd + 2 + 3 * 12 + 4;
    const std::string date = "2024:05:06 07:08:09";
    const std::size_t ifd1 = exifData + date.size() + 1 + 1;
    put16(ifd0, 5);
    entry(ifd0 + 2, 0x0100, widthShort ? 3 : 4, 1, width);
    entry(ifd0 + 14, 0x0101, 4, 1, height);
    entry(ifd0 + 26, 0x010F, 2, std::uint32_t(make.size() + 1), std::uint32_t(ifd0Data));
    entry(ifd0 + 38, 0x0112, 3, 1, orientation);
    entry(ifd0 + 50, 0x8769, 4, 1, std::uint32_t(exifIfd));
    put32(ifd0 + 62, std::uint32_t(ifd1));
    b.resize(exifIfd, 0);
    std::memcpy(b.data() + ifd0Data, make.c_str(), make.size() + 1);
    put16(exifIfd, 3);
    entry(exifIfd + 2, 0x9003, 2, std::uint32_t(date.size() + 1), std::uint32_t(exifData));
    entry(exifIfd + 14, 0xA002, widthShort ? 3 : 4, 1, width);
    entry(exifIfd + 26, 0xA003, 4, 1, height);
    put32(exifIfd + 38, 0);
    b.resize(ifd1, 0);
    std::memcpy(b.data() + exifData, date.c_str(), date.size() + 1);
    const std::vector<std::uint8_t> thumbnail = {0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3, 4, 5, 6, 0xFF, 0xD9};
    const std::size_t thumbnailOffset = ifd1 + 2 + 4 * 12 + 4;
    put16(ifd1, 4);
    entry(ifd1 + 2, 0x0100, 3, 1, 160);  // the thumbnail's own size, never changed
    entry(ifd1 + 14, 0x0101, 3, 1, 120);
    entry(ifd1 + 26, 0x0201, 4, 1, std::uint32_t(thumbnailOffset));
    entry(ifd1 + 38, 0x0202, 4, 1, std::uint32_t(thumbnail.size()));
    put32(ifd1 + 50, 0);
    b.insert(b.end(), thumbnail.begin(), thumbnail.end());
    s.orientationValue = ifd0 + 38 + 8;
    s.imageWidthEntry = ifd0 + 2;
    s.imageLengthEntry = ifd0 + 14;
    s.pixelXEntry = exifIfd + 14;
    s.pixelYEntry = exifIfd + 26;
    s.exifPointerValue = ifd0 + 50 + 8;
    s.nextIfdPointer = ifd0 + 62;
    s.ifd1Offset = ifd1;
    s.ifd1NextPointer = ifd1 + 50;
    s.thumbnailOffset = thumbnailOffset;
    return s;
}

// The sample as a save of a width x height picture must leave it: orientation 1, the four size
// fields set (a SHORT too small for its value turned into a LONG), IFD1 unlinked and the
// thumbnail's data cut off, every other byte unchanged.
inline std::vector<std::uint8_t> expectedSavedExif(const ExifSample& s, std::uint32_t width,
                                                   std::uint32_t height) {
    std::vector<std::uint8_t> b = s.bytes;
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        b[at + (s.little ? 0 : 1)] = std::uint8_t(v);
        b[at + (s.little ? 1 : 0)] = std::uint8_t(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at + (s.little ? 0 : 2), v & 0xFFFF);
        put16(at + (s.little ? 2 : 0), v >> 16);
    };
    auto get16 = [&](std::size_t at) {
        return s.little ? std::uint32_t(b[at] | (b[at + 1] << 8)) : std::uint32_t((b[at] << 8) | b[at + 1]);
    };
    auto setSize = [&](std::size_t entry, std::uint32_t v) {
        if (get16(entry + 2) == 3 && v <= 0xFFFF) {
            put16(entry + 8, v);
        } else {
            put16(entry + 2, 4);
            put32(entry + 8, v);
        }
    };
    put16(s.orientationValue, 1);
    put32(s.nextIfdPointer, 0);
    b.resize(s.thumbnailOffset);
    setSize(s.imageWidthEntry, width);
    setSize(s.imageLengthEntry, height);
    setSize(s.pixelXEntry, width);
    setSize(s.pixelYEntry, height);
    return b;
}

}  // namespace test_support
