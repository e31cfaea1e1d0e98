#include "runtime/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "posix_file.h"
#include "runtime/pack_error.h"

namespace runtime {

namespace {

// Tells temporary names of one process apart; O_EXCL makes any remaining clash a retry.
std::atomic<unsigned> g_temporaryCounter{0};

// The target may be missing or a regular file (after symbolic links); renaming over anything else
// would replace a device, a FIFO or a socket with a plain file.
void checkMissingOrRegular(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0) return;
    if (S_ISDIR(existing.st_mode)) throw PackError(systemErrorMessage(path, EISDIR));
    if (!S_ISREG(existing.st_mode)) throw PackError(systemErrorMessage(path, kNotRegularFile));
}

}  // namespace

AtomicFile::AtomicFile(std::string targetPath, mode_t mode) : m_targetPath(std::move(targetPath)) {
    checkMissingOrRegular(m_targetPath);
    const std::string prefix = m_targetPath + ".tmp-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix + std::to_string(g_temporaryCounter.fetch_add(1));
        // O_EXCL with O_NOFOLLOW: never write through a name someone else placed there.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            m_fd = fd;
            m_temporaryPath = std::move(candidate);
            return;
        }
        if (errno != EEXIST) break;
    }
    throw PackError(systemErrorMessage(m_targetPath, errno));
}

AtomicFile::~AtomicFile() {
    if (!m_committed) discard();
}

void AtomicFile::write(const char* data, std::size_t size) {
    if (m_fd < 0) throw PackError("Stream write error");
    if (!detail::writeAll(m_fd, data, size)) throw PackError("Stream write error");
}

void AtomicFile::commit() {
    if (m_committed) return;
    if (m_fd < 0) throw PackError(m_targetPath + ": the file was already discarded");
    // fsync before rename: after a crash the name holds either the old or the whole new file.
    if (::fsync(m_fd) != 0) {
        const int error = errno;
        discard();
        throw PackError(systemErrorMessage(m_targetPath, error));
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        discard();
        throw PackError(systemErrorMessage(m_targetPath, error));
    }
    if (std::rename(m_temporaryPath.c_str(), m_targetPath.c_str()) != 0) {
        const int error = errno;
        discard();
        throw PackError(systemErrorMessage(m_targetPath, error));
    }
    m_committed = true;
}

void AtomicFile::discard() noexcept {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_committed && !m_temporaryPath.empty()) {
        ::unlink(m_temporaryPath.c_str());
        m_temporaryPath.clear();
    }
}

}  // namespace runtime
