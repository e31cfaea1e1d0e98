/*
 * Turns an error code into its reason text and throws it with the path and step.
 */
#include "fileio/file_error.h"

#include <cstring>

namespace fileio {

// The base class is initialised first, so the message is built before path is moved.
FileError::FileError(std::string path, FileStep step, int code, const std::string& reason)
    : std::runtime_error(path + ": " + reason), m_path(std::move(path)), m_step(step), m_code(code),
      m_reason(reason) {}

std::string reasonOf(int code) {
    if (code == kNotRegularFile) return "not a regular file";
    if (code == kTooLarge) return "file too large";
    return std::strerror(code);
}

void fail(const std::string& path, FileStep step, int code) { throw FileError(path, step, code, reasonOf(code)); }

}  // namespace fileio
