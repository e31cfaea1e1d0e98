/*
 * Wraps POSIX descriptors so that each has one owner, and turns short or interrupted transfers
 * into whole ones. openRegularFile hands back an owned descriptor, whose number readAt and
 * writeAll borrow without closing it. Failures come back as return values with an error number,
 * not as exceptions.
 */
#include "posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/pack_error.h"

namespace runtime::detail {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Self-assignment would otherwise close the descriptor and then take over -1.
    if (this != &other) {
        reset();
        m_fd = other.release();
    }
    return *this;
}

int UniqueFd::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::reset() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

UniqueFd openRegularFile(const std::string& path, int& errorNumber) {
    // O_NONBLOCK keeps open() from waiting on a FIFO; it has no effect on regular files.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        errorNumber = errno;
        return fd;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        // Saved before the return, since the destructor of `fd` calls close, which may change
        // errno.
        errorNumber = errno;
        return UniqueFd();
    }
    if (S_ISDIR(info.st_mode)) {
        errorNumber = EISDIR;
        return UniqueFd();
    }
    if (!S_ISREG(info.st_mode)) {
        errorNumber = kNotRegularFile;
        return UniqueFd();
    }
    errorNumber = 0;
    return fd;
}

long long readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // pread leaves the file offset alone, so earlier reads do not matter. After 3 of 10 bytes
        // the next call asks for 7 at offset + 3.
        const ssize_t got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace runtime::detail
