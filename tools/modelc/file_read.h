// Whole-file reads with a size limit checked before anything is allocated.
#pragma once

#include <cstdint>
#include <string>

namespace modelc {

// Reads a file of at most maxBytes. Throws ModelcError naming the file when it cannot be opened,
// is larger than the limit or cannot be read completely.
std::string readFileLimited(const std::string& path, uint64_t maxBytes);

}  // namespace modelc
