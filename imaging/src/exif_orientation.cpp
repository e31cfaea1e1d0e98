/*
 * Reads the orientation tag out of a TIFF block and rebuilds a picture's pixels to match it. A
 * reader object takes byte order, IFD0 offset and entry count from the block in one checking pass,
 * and its accessors then rely on that state. Blocks that fail the pass count as upright, so a
 * damaged one never stops a decode.
 */
#include "exif_orientation.h"

#include <cstring>

#include "fileio/byte_order.h"

namespace imaging::detail {

namespace {

// IFD0 of a block whose header and IFD0 passed the checks of isReadableExif.
class Ifd0Reader {
  public:
    explicit Ifd0Reader(std::span<const std::uint8_t> b) : m_b(b) {}

    // Checks the header and the extent of IFD0; the accessors below need it to have passed.
    bool readable() {
        if (m_b.size() < 8) return false;
        // All four bytes: a junk block may start with "MM" or "II*" and still be no TIFF header.
        if (std::memcmp(m_b.data(), "II*\0", 4) == 0)
            m_little = true;
        else if (std::memcmp(m_b.data(), "MM\0*", 4) == 0)
            m_little = false;
        else
            return false;
        // Needs m_little settled above, since u32 picks its byte order by it.
        m_ifd = u32(4);
        // The offset is compared with the size before the subtraction, which is unsigned and would
        // otherwise wrap to a huge value and pass.
        if (m_ifd < 8 || m_ifd > m_b.size() || m_b.size() - m_ifd < 2) return false;
        m_count = u16(m_ifd);
        // With IFD0 at 8 and two entries, the block needs 8 + 2 + 24 = 34 bytes.
        return m_b.size() - m_ifd - 2 >= std::size_t(m_count) * 12;
    }

    std::uint32_t count() const { return m_count; }
    std::size_t entry(std::uint32_t i) const { return std::size_t(m_ifd) + 2 + std::size_t(i) * 12; }
    std::uint32_t u16(std::size_t at) const {
        return m_little ? fileio::readLittleEndian16(m_b, at) : fileio::readBigEndian16(m_b, at);
    }
    std::uint32_t u32(std::size_t at) const {
        return m_little ? fileio::readLittleEndian32(m_b, at) : fileio::readBigEndian32(m_b, at);
    }

  private:
    // Not owned: the bytes must outlive the reader.
    std::span<const std::uint8_t> m_b;
    bool m_little = true;
    std::uint32_t m_ifd = 0;
    std::uint32_t m_count = 0;
};

}  // namespace

bool isReadableExif(std::span<const std::uint8_t> b) { return Ifd0Reader(b).readable(); }

int exifOrientation(std::span<const std::uint8_t> b) {
    Ifd0Reader ifd0(b);
    if (!ifd0.readable()) return 1;
    for (std::uint32_t i = 0; i < ifd0.count(); ++i) {
        const std::size_t entry = ifd0.entry(i);
        if (ifd0.u16(entry) != 0x0112) continue;
        // The first orientation entry decides; a wrong type or value gives 1 without looking for a
        // second.
        if (ifd0.u16(entry + 2) != 3) return 1;
        // A SHORT fills the first two bytes of the field in either byte order; read as u32, a
        // big-endian 6 would come out as 0x00060000.
        const std::uint32_t value = ifd0.u16(entry + 8);
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

Image applyExifOrientation(Image image, int orientation) {
    if (orientation <= 1 || orientation > 8) return image;
    const int w = image.width, h = image.height;
    const bool swaps = orientation >= 5;
    // For orientation 6, a 4x3 picture becomes 3x4, and its pixel (0, 0) comes from (0, 2), the
    // source's bottom left.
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
