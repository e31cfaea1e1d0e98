#include "fileio/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fileio/file_error.h"

namespace fileio {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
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

int UniqueFd::close() {
    // close() is not retried on EINTR: on Linux the descriptor is gone whatever it answers.
    return m_fd >= 0 ? ::close(release()) : 0;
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
        // write() answering 0 for a non-empty buffer makes no progress; call it a full disk.
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

namespace {

// What a bounded read does with a file longer than its limit.
enum class Beyond { Refuse, Cut };

std::string readBounded(const std::string& path, std::uint64_t maxBytes, Beyond beyond) {
    int error = 0;
    UniqueFd fd = openRegularFile(path, error);
    if (!fd.valid()) fail(path, FileStep::Open, error);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) fail(path, FileStep::Open, errno);
    const auto tooLarge = [&](std::uint64_t size) {
        throw FileError(path, FileStep::Read, kTooLarge,
                        "too large (" + std::to_string(size) + " bytes, at most " + std::to_string(maxBytes) + ")");
    };
    auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > maxBytes) {
        if (beyond == Beyond::Refuse) tooLarge(size);
        size = maxBytes;
    }
    // The size found is only a first guess: a file that grows meanwhile is read on up to the limit
    // and (unless the caller asked for its start) refused beyond it rather than cut silently, and
    // files that report no size (/proc) work.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::uint64_t done = 0;
    for (;;) {
        const long long got = readAt(fd.get(), bytes.data() + done, bytes.size() - done, done);
        if (got < 0) fail(path, FileStep::Read, errno);
        done += static_cast<std::uint64_t>(got);
        if (done < bytes.size()) break;  // the end of the file
        // The start is all a cutting caller wants.
        if (beyond == Beyond::Cut && done >= maxBytes) break;
        // Every byte the size promised is here. Look for one more before growing the buffer, so
        // that a file which did not grow (nearly always) never costs a second copy of itself.
        char probe = 0;
        const long long extra = readAt(fd.get(), &probe, 1, done);
        if (extra < 0) fail(path, FileStep::Read, errno);
        if (extra == 0) break;
        if (done >= maxBytes) tooLarge(done + 1);
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, done + 65536)));
        bytes[static_cast<std::size_t>(done++)] = probe;
    }
    bytes.resize(static_cast<std::size_t>(done));
    return bytes;
}

}  // namespace

std::string readFileLimited(const std::string& path, std::uint64_t maxBytes) {
    return readBounded(path, maxBytes, Beyond::Refuse);
}

std::string readFileStart(const std::string& path, std::uint64_t maxBytes) {
    return readBounded(path, maxBytes, Beyond::Cut);
}

}  // namespace fileio
