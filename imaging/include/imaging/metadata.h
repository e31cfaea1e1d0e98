// The colour profile and camera data of a picture file, carried from the opened picture to the
// files saved from it. A photo saved without its ICC profile shows shifted colours in every
// colour-managed viewer, and without its Exif block it loses the camera, date and place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace imaging {

struct Metadata {
    // A whole ICC profile (header, tag table, tags), as the file held it; empty when none.
    std::vector<std::uint8_t> iccProfile;
    // An Exif block: a TIFF structure starting with "II*\0" or "MM\0*", without the "Exif\0\0"
    // prefix of JPEG's APP1 segment; empty when none.
    std::vector<std::uint8_t> exif;

    bool empty() const { return iccProfile.empty() && exif.empty(); }
};

// Largest ICC profile kept. A compressed PNG profile is inflated no further than this, so a small
// hostile file cannot make us hold more.
inline constexpr std::size_t kMaxIccProfileBytes = 16u << 20;
// Largest ICC profile a JPEG holds: APP2 segments of at most 65533 bytes after their length, less
// "ICC_PROFILE\0" and the sequence and count bytes (65519 bytes of profile each), and at most 255
// of them, as the count is one byte. A larger profile (PNG and WebP sources may carry up to
// kMaxIccProfileBytes) is left out of a JPEG rather than written with a count that wraps.
inline constexpr std::size_t kMaxJpegIccProfileBytes = 255 * (65533 - 14);
// Largest Exif block kept: what one JPEG APP1 segment holds after its "Exif\0\0" prefix. Every
// output format then takes what any input gave.
inline constexpr std::size_t kMaxExifBytes = 65533 - 6;

// The ICC profile and Exif block of a JPEG (APP1 "Exif", APP2 "ICC_PROFILE" segments, the profile
// reassembled in sequence order), PNG (iCCP, eXIf), or WebP (ICCP, EXIF chunks) file; other
// formats give none. Of several Exif blocks the first whose TIFF header and IFD0 can be read is
// taken, the one the JPEG decoder turns the picture by; of a PNG's iCCP chunks only the first is
// looked at (the format allows one), so at most kMaxIccProfileBytes are inflated per file. Walks
// the file's segments only, never its pixels. A part that is damaged, inconsistent (profile
// segments missing, repeated or disagreeing on their count, a chunk failing its checksum, a
// profile whose header contradicts its length) or above its bound is left out; the rest is still
// returned. Never throws for any input.
Metadata readMetadata(std::span<const std::uint8_t> bytes);
// The same for the file at `path`; an unreadable file gives none.
Metadata readMetadataFile(const std::string& path);

// Whether `profile` looks like a whole ICC profile: at least a header and a tag count, its
// header's size field equal to its length, and the "acsp" signature in place.
bool isWholeIccProfile(std::span<const std::uint8_t> profile);
// Whether the profile describes RGB data, the only kind our writers produce.
bool isRgbIccProfile(std::span<const std::uint8_t> profile);

// The Exif block for a picture saved at width x height from a picture shown upright: a copy of
// `exif` with Orientation (IFD0) set to 1 and PixelXDimension / PixelYDimension (Exif IFD) and
// ImageWidth / ImageLength (IFD0, when present) set to the new size; a SHORT tag whose new value
// does not fit 16 bits becomes a LONG. The camera's thumbnail, a picture of the unprocessed
// source, goes: IFD0's link to IFD1 becomes 0 and the thumbnail's JPEG data is cut off when it
// ends the block, else zeroed. Every other byte is copied unchanged. Answers nothing when the
// block is not a sound TIFF structure (either byte order): a header, offsets or values outside
// the block, an unknown field type, an IFD reached twice (a loop) or too many IFDs, one of the
// patched tags with an unexpected type or count, or IFDs laid over each other so that the edit
// changes how the block reads. It is then to be left out, not copied broken.
std::optional<std::vector<std::uint8_t>> exifForSavedPicture(std::span<const std::uint8_t> exif,
                                                             std::uint32_t width, std::uint32_t height);

// What a writer attaches to a picture of width x height: the profile when it is a whole RGB
// profile, the Exif block as exifForSavedPicture makes it when it is sound and fits kMaxExifBytes.
// Parts that fail are left out; the picture is still saved.
Metadata metadataForSavedPicture(const Metadata& source, std::uint32_t width, std::uint32_t height);

}  // namespace imaging
