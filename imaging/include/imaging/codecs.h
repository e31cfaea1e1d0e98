// The picture formats, one table entry each: how a file of the format is recognised, what it is
// called, its file suffixes, its decoder and (for the formats we save) its writer. Detection,
// decoding and the file dialogs' filters are all read from this table, so a new format is one
// entry here plus its decoder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.h"

namespace imaging {

// What a writer of the table may be told; each takes the part for its format.
struct WriteOptions {
    PngOptions png;
    int jpegQuality = 90;  // 1..100; lossy WebP is coded at it too
    bool webpLossless = true;
    // The source picture's profile and camera data, for the formats that can hold them (PNG,
    // JPEG, WebP); the others ignore it.
    Metadata metadata;
};

struct Codec {
    Format format;
    // The format's caption in the file dialogs, e.g. "Windows Bitmap"; users know the formats by
    // these words, so they stay as they are.
    std::string_view name;
    // Its suffixes, lower case with the dot, separated by single spaces; the dialogs list them in
    // this order, and a writer's file name gets the first.
    std::string_view suffixes;
    // Further suffixes of the format, accepted when telling a file without a signature by its
    // name but not listed in the dialogs (rare spellings).
    std::string_view moreSuffixes = {};
    // Where its suffixes stand in the open dialog's "All supported" entry (ascending).
    int summaryRank;
    // Where it stands in the save dialog (ascending); 0 when it is not offered there.
    int saveRank = 0;
    // Whether a file starting with `head` is of this format.
    bool (*matches)(std::span<const std::uint8_t> head);
    // The format has no signature, only a header that `matches` finds plausible: it is tried after
    // every format with a signature, and only for a file named with one of its suffixes.
    bool needsSuffix = false;
    // Decodes the whole file (see decodeImage).
    Image (*decode)(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits);
    // Writes the picture and answers what it left out (see writePng and its neighbours); null for
    // a format we only read.
    WriteReport (*write)(const Image& image, const std::string& path, const WriteOptions& options) = nullptr;
};

// Every format, in the order of the open dialog's filters.
std::span<const Codec> codecs();
// The table entry of `format`; null for Format::Unknown.
const Codec* codecOf(Format format);
// The suffixes of a suffix list of the table (".jpg", ".jpe", ...), in order.
std::vector<std::string> suffixList(std::string_view suffixes);
// The formats offered in the save dialog, in its order.
std::vector<const Codec*> savedCodecs();

// Writes `image` to `path` in `format` with the table's writer and answers what of the metadata it
// could not carry (BMP carries none by design and reports nothing). JPEG, which has no alpha
// channel, gets a picture with transparent pixels laid over white. Throws ImageError naming the
// file when it cannot be written or the format is one we do not write; a failed write leaves no
// file under `path`.
WriteReport writeImage(const Image& image, const std::string& path, Format format,
                       const WriteOptions& options = {});

}  // namespace imaging
