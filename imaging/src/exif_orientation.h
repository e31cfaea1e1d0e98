// The orientation tag of an Exif block, and turning a picture upright by it.
//
// Exif block layout (after the "Exif\0\0" prefix of the APP1 segment): a TIFF header, "II" (little-
// endian) or "MM" (big-endian), u16 42, u32 offset of IFD0; IFD0 is u16 entry count followed by
// 12-byte entries: u16 tag, u16 type, u32 count, 4 bytes value (or offset). Orientation is tag
// 0x0112, type SHORT, count 1, its value in the first two bytes of the value field.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/image.h"

namespace imaging::detail {

// The orientation 1..8 recorded in the block, or 1 (upright) when there is none or it is damaged.
int exifOrientation(std::span<const std::uint8_t> tiffBlock);

// The picture as it should be shown for that orientation (2 mirror, 3 rotate 180, 4 flip,
// 5 transpose, 6 rotate 90 clockwise, 7 transverse, 8 rotate 90 anticlockwise).
Image applyExifOrientation(Image image, int orientation);

}  // namespace imaging::detail
