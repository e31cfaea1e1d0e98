// The one error type of the runtime library (archive, atomic files, provisioning).
#pragma once

#include <stdexcept>
#include <string>

#include "fileio/file_error.h"

namespace runtime {

// Raised by every fallible runtime operation. The message names the file and the system's reason
// ("Data.spa: No such file or directory"), except where the archive format fixes the text
// ("Corrupted file", "Stream read error", and "Stream write error" for a stream that names no file).
class PackError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A PackError about the file being written rather than the archive read (AtomicFile): it could not
// be created, written to the end or put in place. The message is the file layer's, "<file>:
// <reason>" ("…/gen.bin: No space left on device").
class FileWriteError : public PackError {
  public:
    using PackError::PackError;
};

// Stands in for an errno value when a path exists but is neither a folder nor a regular file.
inline constexpr int kNotRegularFile = fileio::kNotRegularFile;

// "<path>: <strerror(errorNumber)>", the form of every file error of this library;
// "<path>: not a regular file" for kNotRegularFile.
std::string systemErrorMessage(const std::string& path, int errorNumber);

}  // namespace runtime
