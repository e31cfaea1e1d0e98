// The TIFF header and IFD0 of an Exif block: whether a block can be read at all, its orientation
// tag, and turning a picture upright by it.
//
// Exif block layout (after the "Exif\0\0" prefix of the APP1 segment): a TIFF header, "II*\0"
// (little-endian) or "MM\0*" (big-endian), then u32 offset of IFD0; IFD0 is u16 entry count
// followed by 12-byte entries: u16 tag, u16 type, u32 count, 4 bytes value (or offset), and u32
// offset of the next IFD. Orientation is tag 0x0112, type SHORT, count 1, its value in the first
// two bytes of the value field.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/image.h"

namespace imaging::detail {

// Whether the block starts with one of the two TIFF headers and IFD0 with every entry lies inside
// the block (the link to the next IFD is not needed to read it). A file may carry several APP1
// "Exif" segments, junk among them; the first that passes is the picture's Exif block.
bool isReadableExif(std::span<const std::uint8_t> tiffBlock);

// The orientation 1..8 recorded in the block, or 1 (upright) when there is none or the block is
// not readable.
int exifOrientation(std::span<const std::uint8_t> tiffBlock);

// The picture as it should be shown for that orientation (2 mirror, 3 rotate 180, 4 flip,
// 5 transpose, 6 rotate 90 clockwise, 7 transverse, 8 rotate 90 anticlockwise).
Image applyExifOrientation(Image image, int orientation);

}  // namespace imaging::detail
