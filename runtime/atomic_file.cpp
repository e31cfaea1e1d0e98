#include "runtime/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>

#include "posix_file.h"
#include "runtime/pack_error.h"

namespace runtime {

namespace {

// Tells temporary names of one process apart; O_EXCL makes any remaining clash a retry.
std::atomic<unsigned> g_temporaryCounter{0};

// Room kept in a name for ".tmp-<pid>-<counter>" (at most 5 + 7 + 1 + 10 bytes).
constexpr std::size_t kSuffixRoom = 23;

// "<folder>/<name>.tmp-": the name is cut so that the temporary name stays within the file
// system's limit (a target name of 240 bytes or more could not be written otherwise).
std::string temporaryPrefix(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t room = NAME_MAX - kSuffixRoom;
    return target.substr(0, nameStart) + target.substr(nameStart, room) + ".tmp-";
}

// The writing process of a temporary name "<prefix><pid>-<counter>", or 0 when it is not one.
pid_t temporaryOwner(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    pid_t pid = 0;
    std::size_t at = prefix.size();
    for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && pid < 100'000'000; ++at)
        pid = pid * 10 + (name[at] - '0');
    if (at == prefix.size() || at >= name.size() - 1 || name[at] != '-') return 0;
    for (++at; at < name.size(); ++at)
        if (name[at] < '0' || name[at] > '9') return 0;
    return pid;
}

// Removes the temporary files of this target that processes killed before they could clean up
// (SIGKILL, a power cut) left behind: those whose process no longer exists.
void removeStaleTemporaries(const std::string& prefix) {
    const std::size_t slash = prefix.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    const std::string namePrefix = prefix.substr(slash == std::string::npos ? 0 : slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = temporaryOwner(entry->d_name, namePrefix);
        if (owner <= 0 || owner == ::getpid()) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // ESRCH: no such process
        const std::string path = (slash == std::string::npos ? "" : folder) + entry->d_name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
    }
    ::closedir(dir);
}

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
    removeStaleTemporaries(temporaryPrefix(m_targetPath));
    const std::string prefix = temporaryPrefix(m_targetPath) + std::to_string(::getpid()) + "-";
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
