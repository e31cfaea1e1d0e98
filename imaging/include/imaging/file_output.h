// Writing a file so that readers only ever see the old content or the complete new content.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace imaging {

// Writes `bytes` to `path` with the tree's atomic writer (fileio/atomic_writer.h): a temporary
// file in the folder of `path`, flushed and renamed over it. On any failure the temporary file is
// removed, `path` is left as it was, and ImageError "<path>: <reason>" is thrown. An existing
// `path` that is not a regular file (a device, a FIFO, a folder) is refused. A new file gets 0666
// less the umask; replacing a file keeps that file's permission bits.
void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace imaging
