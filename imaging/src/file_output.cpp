/*
 * Passes a finished byte buffer to fileio's atomic writer and turns its FileError into an
 * ImageError with the same text.
 */
#include "imaging/file_output.h"

#include "fileio/atomic_writer.h"
#include "fileio/file_error.h"
#include "imaging/image.h"

namespace imaging {

void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    try {
        fileio::writeFileAtomically(path, bytes.data(), bytes.size());
    } catch (const fileio::FileError& error) {
        throw ImageError(error.what());
    }
}

}  // namespace imaging
