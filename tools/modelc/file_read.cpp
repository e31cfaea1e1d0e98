#include "file_read.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "modelc_error.h"

namespace modelc {

std::string readFileLimited(const std::string& path, uint64_t maxBytes) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) throw ModelcError(path + ": cannot open: " + std::strerror(errno));
    auto end = f.tellg();
    if (end < 0) throw ModelcError(path + ": cannot read its size");
    uint64_t size = static_cast<uint64_t>(end);
    if (size > maxBytes)
        throw ModelcError(path + ": " + std::to_string(size) + " bytes, more than the limit of " +
                          std::to_string(maxBytes));
    std::string data(size, '\0');
    f.seekg(0);
    if (size > 0 && !f.read(data.data(), static_cast<std::streamsize>(size)))
        throw ModelcError(path + ": short read");
    return data;
}

}  // namespace modelc
