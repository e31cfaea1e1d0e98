// Writing a file so that readers only ever see the old content or the complete new content.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace imaging {

// Writes `bytes` to a fresh temporary file in the folder of `path`, then renames it over `path`.
// On any failure the temporary file is removed, `path` is left as it was, and ImageError
// "<path>: <reason>" is thrown. An existing `path` that is not a regular file (a device, a FIFO, a
// folder) is refused: the rename would replace it. A new file gets the usual permissions (0666 less the umask);
// replacing a file keeps that file's permission bits.
void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace imaging
