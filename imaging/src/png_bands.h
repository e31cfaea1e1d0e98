// A PNG encoder for pictures written to be read back once (PngOptions::subFilterOnly): the rows
// are cut into bands, each deflated on its own thread, and the bands joined into one zlib stream.
// Every band but the last ends with a full flush, which byte-aligns its output and starts the next
// band afresh, so their concatenation is a valid deflate stream; the stream's Adler-32 is combined
// from the bands'. One to two per cent larger than one stream, and as many times faster as there
// are threads.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image.h"

namespace imaging::detail {

// 8-bit colour type 2 or 6, Sub filter on every row, no metadata; `bands` at most the row count.
// Throws ImageError ("PNG encoder: ...") when memory runs out.
std::vector<std::uint8_t> encodePngInBands(const Image& image, const PngOptions& options, int bands);

}  // namespace imaging::detail
