// Whole-file reads with a size limit checked before anything is allocated.
#pragma once

#include <cstdint>
#include <string>

namespace modelc {

// Reads a regular file of at most maxBytes (fileio::readFileLimited). Throws ModelcError naming the
// file when it cannot be opened (a FIFO or device is refused without waiting on it), is larger than
// the limit or cannot be read completely.
std::string readFileLimited(const std::string& path, uint64_t maxBytes);

}  // namespace modelc
