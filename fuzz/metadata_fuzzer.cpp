// The metadata readers and the Exif editor, fed any bytes: the bytes as a whole picture file for
// readMetadata, and as an Exif block for the editor. Nothing may throw; what comes back keeps its
// bounds; an edited block is never longer than the block given (a thumbnail that ends it is cut
// off, so it may be shorter) and, edited again for the same size, stays the same.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    const imaging::Metadata found = imaging::readMetadata(bytes);
    if (found.exif.size() > imaging::kMaxExifBytes || found.iccProfile.size() > imaging::kMaxIccProfileBytes)
        __builtin_trap();
    if (!found.iccProfile.empty() && !imaging::isWholeIccProfile(found.iccProfile)) __builtin_trap();

    // The saved size comes from the first bytes, so the fuzzer reaches both SHORT and LONG values.
    const std::uint32_t width =
        size >= 4 ? (std::uint32_t(data[0]) << 16 | std::uint32_t(data[1]) << 8) + 1 : 1;
    const std::uint32_t height = size >= 4 ? (std::uint32_t(data[2]) << 12 | std::uint32_t(data[3])) + 1 : 1;
    if (const auto edited = imaging::exifForSavedPicture(bytes, width, height)) {
        if (edited->size() > size) __builtin_trap();
        const auto again = imaging::exifForSavedPicture(*edited, width, height);
        if (!again || *again != *edited) __builtin_trap();
    }
    (void)imaging::metadataForSavedPicture(found, width, height);
    return 0;
}
