// Adjusting an Exif block for a saved picture, and the checks on ICC profiles before they are
// attached. The Exif block comes from a file we did not write: every offset is checked against
// the block before it is followed, and a block that does not hold together is left out.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fileio/byte_order.h"
#include "imaging/metadata.h"

namespace imaging {
namespace {

constexpr std::uint16_t kTagImageWidth = 0x0100;
constexpr std::uint16_t kTagImageLength = 0x0101;
constexpr std::uint16_t kTagOrientation = 0x0112;
constexpr std::uint16_t kTagExifIfd = 0x8769;
constexpr std::uint16_t kTagGpsIfd = 0x8825;
constexpr std::uint16_t kTagInteropIfd = 0xA005;
constexpr std::uint16_t kTagPixelXDimension = 0xA002;
constexpr std::uint16_t kTagPixelYDimension = 0xA003;
constexpr std::uint16_t kTagThumbnailOffset = 0x0201;  // JPEGInterchangeFormat
constexpr std::uint16_t kTagThumbnailLength = 0x0202;  // JPEGInterchangeFormatLength

constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeIfd = 13;

// Real blocks have IFD0, the Exif, GPS and interoperability IFDs and a thumbnail IFD or two.
constexpr int kMaxIfds = 32;
// No real IFD comes near this; it bounds the work a hostile block can ask for.
constexpr std::uint32_t kMaxEntriesPerIfd = 1000;

// Bytes per value of each TIFF field type (1 BYTE ... 12 DOUBLE, 13 IFD); 0 for unknown types.
std::uint32_t typeSize(std::uint16_t type) {
    static constexpr std::uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < std::size(kSizes) ? kSizes[type] : 0;
}

// Thumbnail: the IFD that IFD0 links to (IFD1), describing the camera's preview picture.
enum class IfdKind { Ifd0, Exif, Thumbnail, Other };

class ExifEditor {
  public:
    explicit ExifEditor(std::vector<std::uint8_t> block) : m_b(std::move(block)) {}

    bool adjust(std::uint32_t width, std::uint32_t height) {
        if (m_b.size() < 8) return false;
        if (m_b[0] == 'I' && m_b[1] == 'I')
            m_little = true;
        else if (m_b[0] == 'M' && m_b[1] == 'M')
            m_little = false;
        else
            return false;
        if (u16(2) != 42) return false;
        m_width = width;
        m_height = height;
        // Work list instead of recursion: sub-IFDs are queued, every IFD is visited once.
        std::vector<Pending> pending{{u32(4), IfdKind::Ifd0}};
        while (!pending.empty()) {
            const Pending ifd = pending.back();
            pending.pop_back();
            if (std::find(m_visited.begin(), m_visited.end(), ifd.offset) != m_visited.end()) return false;
            if (m_visited.size() >= std::size_t(kMaxIfds)) return false;
            m_visited.push_back(ifd.offset);
            std::vector<Pending> children;
            std::size_t nextField = 0;
            if (!walkIfd(ifd.offset, ifd.kind, children, nextField)) return false;
            for (const Pending& child : children) pending.push_back(child);
            const std::uint32_t next = u32(nextField);
            if (ifd.kind == IfdKind::Ifd0) m_ifd0NextField = nextField;
            // The chain after IFD0 is checked like the rest before it is dropped below.
            if (next != 0)
                pending.push_back({next, ifd.kind == IfdKind::Ifd0 ? IfdKind::Thumbnail : IfdKind::Other});
        }
        dropThumbnail();
        return true;
    }

    std::vector<std::uint8_t> take() { return std::move(m_b); }

  private:
    struct Pending {
        std::uint32_t offset;
        IfdKind kind;
    };

    std::uint32_t u16(std::size_t at) const {
        return m_little ? fileio::readLittleEndian16(m_b, at) : fileio::readBigEndian16(m_b, at);
    }
    std::uint32_t u32(std::size_t at) const {
        return m_little ? fileio::readLittleEndian32(m_b, at) : fileio::readBigEndian32(m_b, at);
    }
    void put16(std::size_t at, std::uint32_t v) {
        if (m_little)
            fileio::writeLittleEndian16(m_b, at, std::uint16_t(v));
        else
            fileio::writeBigEndian16(m_b, at, std::uint16_t(v));
    }
    void put32(std::size_t at, std::uint32_t v) {
        if (m_little)
            fileio::writeLittleEndian32(m_b, at, v);
        else
            fileio::writeBigEndian32(m_b, at, v);
    }

    // Checks one IFD and its out-of-line values, patches the tags of its kind and queues the
    // sub-IFDs it points to.
    bool walkIfd(std::uint32_t offset, IfdKind kind, std::vector<Pending>& children, std::size_t& nextField) {
        const std::size_t size = m_b.size();
        if (offset < 8 || offset > size || size - offset < 2) return false;
        const std::uint32_t count = u16(offset);
        if (count > kMaxEntriesPerIfd) return false;
        const std::size_t entries = std::size_t(offset) + 2;
        if (size - entries < std::size_t(count) * 12 + 4) return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t entry = entries + std::size_t(i) * 12;
            const std::uint16_t tag = std::uint16_t(u16(entry));
            const std::uint16_t type = std::uint16_t(u16(entry + 2));
            const std::uint32_t valueCount = u32(entry + 4);
            const std::uint32_t unit = typeSize(type);
            if (unit == 0) return false;
            const std::uint64_t bytes = std::uint64_t(unit) * valueCount;
            if (bytes > 4) {
                const std::uint32_t at = u32(entry + 8);
                if (at < 8 || at > size || size - at < bytes) return false;
            }
            if (!handleTag(entry, tag, type, valueCount, kind, children)) return false;
        }
        nextField = entries + std::size_t(count) * 12;
        return true;
    }

    // The camera's preview picture shows the picture before it was enlarged, cleaned or
    // repainted, and turned as the camera held it: file managers that show it would show the
    // wrong picture. IFD0 stops linking to it, and its JPEG data goes: cut off when it ends the
    // block (where cameras put it), else overwritten with zeros.
    void dropThumbnail() {
        if (m_ifd0NextField == 0 || u32(m_ifd0NextField) == 0) return;
        put32(m_ifd0NextField, 0);
        const std::uint64_t end = std::uint64_t(m_thumbnailOffset) + m_thumbnailLength;
        if (m_thumbnailOffset < 8 || m_thumbnailLength == 0 || end > m_b.size()) return;
        if (end == m_b.size())
            m_b.resize(m_thumbnailOffset);
        else
            std::fill_n(m_b.begin() + std::ptrdiff_t(m_thumbnailOffset), m_thumbnailLength, std::uint8_t(0));
    }

    bool handleTag(std::size_t entry, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                   IfdKind kind, std::vector<Pending>& children) {
        const bool pointer = (kind == IfdKind::Ifd0 && (tag == kTagExifIfd || tag == kTagGpsIfd)) ||
                             (kind == IfdKind::Exif && tag == kTagInteropIfd);
        if (pointer) {
            if (count != 1 || (type != kTypeLong && type != kTypeIfd)) return false;
            children.push_back({u32(entry + 8), tag == kTagExifIfd ? IfdKind::Exif : IfdKind::Other});
            return true;
        }
        if (kind == IfdKind::Ifd0 && tag == kTagOrientation) {
            if (type != kTypeShort || count != 1) return false;
            put16(entry + 8, 1);
            return true;
        }
        if (kind == IfdKind::Ifd0 && tag == kTagImageWidth) return setSize(entry, type, count, m_width);
        if (kind == IfdKind::Ifd0 && tag == kTagImageLength) return setSize(entry, type, count, m_height);
        if (kind == IfdKind::Exif && tag == kTagPixelXDimension) return setSize(entry, type, count, m_width);
        if (kind == IfdKind::Exif && tag == kTagPixelYDimension) return setSize(entry, type, count, m_height);
        if (kind == IfdKind::Thumbnail && (tag == kTagThumbnailOffset || tag == kTagThumbnailLength) &&
            count == 1 && (type == kTypeLong || type == kTypeShort)) {
            const std::uint32_t value = type == kTypeLong ? u32(entry + 8) : u16(entry + 8);
            (tag == kTagThumbnailOffset ? m_thumbnailOffset : m_thumbnailLength) = value;
        }
        return true;
    }

    // A size tag holds one SHORT or LONG in the entry itself; a SHORT too small for the new
    // value becomes a LONG (both are allowed for these tags).
    bool setSize(std::size_t entry, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        if (count != 1 || (type != kTypeShort && type != kTypeLong)) return false;
        if (type == kTypeShort && value <= 0xFFFF) {
            put16(entry + 8, value);
            return true;
        }
        put16(entry + 2, kTypeLong);
        put32(entry + 8, value);
        return true;
    }

    std::vector<std::uint8_t> m_b;
    bool m_little = true;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::vector<std::uint32_t> m_visited;
    std::size_t m_ifd0NextField = 0;  // where IFD0's link to the next IFD is stored
    std::uint32_t m_thumbnailOffset = 0;
    std::uint32_t m_thumbnailLength = 0;
};

}  // namespace

bool isWholeIccProfile(std::span<const std::uint8_t> profile) {
    // 128 bytes of header and the tag table's count.
    if (profile.size() < 132 || profile.size() > kMaxIccProfileBytes) return false;
    if (fileio::readBigEndian32(profile, 0) != profile.size()) return false;
    return std::memcmp(profile.data() + 36, "acsp", 4) == 0;
}

bool isRgbIccProfile(std::span<const std::uint8_t> profile) {
    return isWholeIccProfile(profile) && std::memcmp(profile.data() + 16, "RGB ", 4) == 0;
}

std::optional<std::vector<std::uint8_t>> exifForSavedPicture(std::span<const std::uint8_t> exif,
                                                             std::uint32_t width, std::uint32_t height) {
    ExifEditor editor(std::vector<std::uint8_t>(exif.begin(), exif.end()));
    if (!editor.adjust(width, height)) return std::nullopt;
    std::vector<std::uint8_t> edited = editor.take();
    // A hostile block can lay one IFD over another, so that a patched value is also another
    // entry's offset or count: the edited block must walk the same way and need no further change.
    ExifEditor check(edited);
    if (!check.adjust(width, height) || check.take() != edited) return std::nullopt;
    return edited;
}

Metadata metadataForSavedPicture(const Metadata& source, std::uint32_t width, std::uint32_t height) {
    Metadata saved;
    // A grey or CMYK source's profile would misdescribe the RGB pixels we write.
    if (isRgbIccProfile(source.iccProfile)) saved.iccProfile = source.iccProfile;
    if (!source.exif.empty() && source.exif.size() <= kMaxExifBytes) {
        if (auto exif = exifForSavedPicture(source.exif, width, height)) saved.exif = std::move(*exif);
    }
    return saved;
}

}  // namespace imaging
