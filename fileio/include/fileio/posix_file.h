// Owned file descriptors, complete writes and bounded reads: the POSIX calls every library needs,
// with EINTR and short transfers handled once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fileio {

// Owns a file descriptor and closes it once.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Gives up ownership: the caller closes the returned descriptor.
    int release();
    // Closes the descriptor (if any) and ignores what close() says.
    void reset();
    // Closes the descriptor and answers close()'s result (0, or -1 with errno set), which can
    // carry a delayed write error; the object is empty afterwards either way.
    int close();

  private:
    int m_fd = -1;
};

// Opens an existing regular file for reading. A FIFO or device never blocks the caller: it is
// refused like a folder. On failure returns an invalid fd and sets `errorNumber` to an errno
// value (EISDIR for a folder) or kNotRegularFile.
UniqueFd openRegularFile(const std::string& path, int& errorNumber);

// Reads up to `size` bytes at `offset`, retrying short reads and EINTR. Returns the count read
// (less than `size` only at the end of the file) or -1 with errno set.
long long readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);

// Writes all bytes, retrying short writes and EINTR. Returns false with errno set on failure
// (ENOSPC when the system accepted nothing without saying why).
bool writeAll(int fd, const void* data, std::size_t size);

// The whole of a regular file of at most `maxBytes`. Throws FileError naming `path` when it
// cannot be opened, is a folder, FIFO or device (refused without waiting on it), is larger than
// the limit (checked before anything is allocated, and again while reading, for a file that
// grows), or cannot be read.
std::string readFileLimited(const std::string& path, std::uint64_t maxBytes);
// The first `maxBytes` bytes of a regular file (the whole of a shorter one), for formats whose
// meaning lies at the start and whose rest may be ignored. Fails like readFileLimited, except
// that a longer file is not refused.
std::string readFileStart(const std::string& path, std::uint64_t maxBytes);

}  // namespace fileio
