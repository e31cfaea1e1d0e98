/*
 * Reads a file through fileio and turns its errors into ModelcError; open failures get a message
 * that starts with the path.
 */
#include "file_read.h"

#include "fileio/file_error.h"
#include "fileio/posix_file.h"
#include "modelc_error.h"

namespace modelc {

std::string readFileLimited(const std::string& path, uint64_t maxBytes) {
    try {
        return fileio::readFileLimited(path, maxBytes);
    } catch (const fileio::FileError& error) {
        if (error.step() == fileio::FileStep::Open) throw ModelcError(path + ": cannot open: " + error.reason());
        throw ModelcError(error.what());
    }
}

}  // namespace modelc
