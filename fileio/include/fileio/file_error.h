// The error of the file layer: which file, which step, and the system's reason.
#pragma once

#include <stdexcept>
#include <string>

namespace fileio {

// Stands in for an errno value when a path exists but is neither a folder nor a regular file.
inline constexpr int kNotRegularFile = -1;
// Stands in for an errno value when a file is larger than the caller allows.
inline constexpr int kTooLarge = -2;

// The step that failed, so that callers can word the message their users know.
enum class FileStep {
    Open,    // opening or examining an existing file (or the target of a write)
    Read,    // reading it
    Create,  // creating the temporary file in the target's folder
    Write,   // writing, flushing or closing the temporary file
    Rename,  // renaming it over the target, or flushing the folder afterwards
};

// Thrown by every fallible call of this library. what() is "<path>: <reason>", the reason being
// strerror(code()), "not a regular file" or "larger than <n> bytes".
class FileError : public std::runtime_error {
  public:
    FileError(std::string path, FileStep step, int code, const std::string& reason);
    const std::string& path() const { return m_path; }
    FileStep step() const { return m_step; }
    // An errno value, kNotRegularFile or kTooLarge.
    int code() const { return m_code; }
    // The reason alone, without the path.
    const std::string& reason() const { return m_reason; }

  private:
    std::string m_path;
    FileStep m_step;
    int m_code;
    std::string m_reason;
};

// The reason text for an errno value, kNotRegularFile or kTooLarge.
std::string reasonOf(int code);

// Throws FileError for `path` with the reason of `code`.
[[noreturn]] void fail(const std::string& path, FileStep step, int code);

}  // namespace fileio
