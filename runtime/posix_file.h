// Small POSIX file helpers shared by the archive and settings code (private to this library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace runtime::detail {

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
    int release();
    void reset();

  private:
    int m_fd = -1;
};

// Opens an existing regular file for reading. A FIFO or device never blocks the caller: it is
// refused like a folder. On failure returns an invalid fd and sets `errorNumber` to an errno
// value or kNotRegularFile.
UniqueFd openRegularFile(const std::string& path, int& errorNumber);

// Reads up to `size` bytes at `offset`, retrying short reads and EINTR. Returns the count read
// (less than `size` only at the end of the file) or -1 with errno set.
long long readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);

// Writes all bytes, retrying short writes and EINTR. Returns false with errno set on failure.
bool writeAll(int fd, const void* data, std::size_t size);

}  // namespace runtime::detail
