/*
 * Reads the orientation from a raw TIFF block and rearranges a picture's pixels to match it. The
 * reader falls back to 1 on damage instead of throwing, and the turning function returns the
 * picture unchanged for 1, so one result can be passed straight to the other.
 */
#include "exif_orientation.h"

#include <cstring>

namespace imaging::detail {

int exifOrientation(std::span<const std::uint8_t> b) {
    if (b.size() < 8) return 1;
    bool little;
    if (b[0] == 'I' && b[1] == 'I')
        little = true;
    else if (b[0] == 'M' && b[1] == 'M')
        little = false;
    else
        return 1;
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? (b[at] | (b[at + 1] << 8)) : ((b[at] << 8) | b[at + 1]);
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? (u16(at) | (u16(at + 2) << 16)) : ((u16(at) << 16) | u16(at + 2));
    };
    if (u16(2) != 42) return 1;
    const std::uint32_t ifd = u32(4);
    // The size is at least 8 here, so the subtraction can't wrap, and the two count bytes are
    // inside the block.
    if (ifd < 8 || ifd > b.size() - 2) return 1;
    const std::uint32_t count = u16(ifd);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        // The count may claim more entries than the block holds, so each entry is checked before
        // it is read; a tag found before the cut still counts.
        if (entry + 12 > b.size()) return 1;
        if (u16(entry) == 0x0112) {
            if (u16(entry + 2) != 3) return 1;
            // A SHORT fills the first two value bytes in either byte order; read as 32 bits, a
            // big-endian 6 would become 0x00060000.
            const std::uint32_t value = u16(entry + 8);
            return value >= 1 && value <= 8 ? int(value) : 1;
        }
    }
    return 1;
}

Image applyExifOrientation(Image image, int orientation) {
    if (orientation <= 1 || orientation > 8) return image;
    const int w = image.width, h = image.height;
    // Orientations 5 to 8 exchange rows and columns, so the result's sides are exchanged too.
    const bool swaps = orientation >= 5;
    Image out(swaps ? h : w, swaps ? w : h);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;  // the source pixel shown at (x, y)
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                // For a 3x2 source the result is 2x3: its (0, 0) comes from (0, 1), the bottom
                // left, and its (1, 0) from (0, 0).
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;
            }
            std::memcpy(out.at(x, y), image.at(sx, sy), 4);
        }
    }
    return out;
}

}  // namespace imaging::detail
