#include "fileio/atomic_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "fileio/file_error.h"
#include "fileio/posix_file.h"

namespace fileio {

namespace {

// Tells temporary names of one process apart; O_EXCL makes any remaining clash a retry.
std::atomic<unsigned> g_temporaryCounter{0};

// Room kept in a name for "." and ".tmp-<pid>-<counter>" (at most 1 + 5 + 7 + 1 + 10 bytes).
constexpr std::size_t kNameRoom = NAME_MAX - 24;

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What sets a temporary name apart: "<name>.tmp-<pid>-<counter>".
constexpr std::string_view kTemporaryTag = ".tmp-";

// "<name>.tmp-" for a target: the name is cut so that the temporary name stays within the file
// system's limit (a long target name could not be written otherwise).
std::string temporaryStem(const std::string& target) {
    return nameOf(target).substr(0, kNameRoom) + std::string(kTemporaryTag);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The writing process of a temporary name "<stem><pid>-<counter>", or 0 when what follows the stem
// is not exactly two decimal numbers joined by "-" (a user's ".thesis.tmp-2023-final" is no name
// of ours).
pid_t ownerAfterStem(const std::string& name, std::size_t at) {
    pid_t pid = 0;
    const std::size_t start = at;
    for (; at < name.size() && isDigit(name[at]) && pid < 100'000'000; ++at) pid = pid * 10 + (name[at] - '0');
    if (at == start || at + 1 >= name.size() || name[at] != '-') return 0;
    for (++at; at < name.size(); ++at)
        if (!isDigit(name[at])) return 0;
    return pid;
}

// Whether the process `pid` is gone: kill(pid, 0) fails with ESRCH only then.
bool processGone(pid_t pid) { return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Removes `path` when it is what a killed writer of this user left: a regular file of this user
// (a file of another user is theirs, whatever its name says) whose writing process is gone.
void removeIfStale(const std::string& path, pid_t writer) {
    if (!processGone(writer)) return;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
        ::unlink(path.c_str());
}

// Calls `visit(name)` for each entry of `folder`.
template <typename Visit>
void forEachEntry(const std::string& folder, Visit visit) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) visit(std::string(entry->d_name));
    ::closedir(dir);
}

// Removes the temporaries of these targets left by processes that are gone: "." + stem (this
// writer's) or the stem alone (the earlier, visible names), then "<pid>-<counter>". Each folder is
// read once however many of its targets are asked about.
void removeStaleTemporariesOfTargets(const std::vector<std::string>& targets) {
    std::map<std::string, std::set<std::string>> stemsByFolder;
    for (const std::string& target : targets) stemsByFolder[folderOf(target)].insert(temporaryStem(target));
    for (const auto& entry : stemsByFolder) {
        const std::string& folder = entry.first;
        const std::set<std::string>& stems = entry.second;
        forEachEntry(folder, [&](const std::string& name) {
            // The stem ends with the last ".tmp-": what follows it in a name of ours holds none.
            const std::size_t tag = name.rfind(kTemporaryTag);
            if (tag == std::string::npos) return;
            const std::size_t stemEnd = tag + kTemporaryTag.size();
            const std::size_t skip = name[0] == '.' ? 1 : 0;
            if (stemEnd <= skip || stems.count(name.substr(skip, stemEnd - skip)) == 0) return;
            removeIfStale(folder + "/" + name, ownerAfterStem(name, stemEnd));
        });
    }
}

// The temporary files being written, for the signal handlers: fixed buffers (a handler may not
// allocate) whose state says when one holds a complete path.
constexpr int kPendingSlots = 8;
struct PendingSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
    char path[PATH_MAX];
};
PendingSlot g_pending[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free);

// Records `path` for the handlers; answers the slot, or -1 when none is free or the path too long
// (the file is then left to the next writer's clean-up).
int registerPending(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        int expected = 0;
        if (!g_pending[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
        g_pending[i].state.store(2);
        return i;
    }
    return -1;
}

void releasePending(int& slot) {
    if (slot >= 0) g_pending[slot].state.store(0);
    slot = -1;
}

void removePendingAndStop(int signal) {
    for (PendingSlot& slot : g_pending)
        if (slot.state.load() == 2) ::unlink(slot.path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void checkMissingOrRegular(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0) return;
    if (S_ISDIR(existing.st_mode)) fail(path, FileStep::Open, EISDIR);
    if (!S_ISREG(existing.st_mode)) fail(path, FileStep::Open, kNotRegularFile);
}

AtomicWriter::AtomicWriter(std::string targetPath, std::optional<mode_t> mode)
    : m_targetPath(std::move(targetPath)) {
    if (m_targetPath.empty()) fail(m_targetPath, FileStep::Open, ENOENT);
    if (m_targetPath.back() == '/') fail(m_targetPath, FileStep::Open, EISDIR);
    // Renaming over anything but a regular file would replace a device, a FIFO or a socket (say
    // /dev/null, when run as root) with a plain file.
    struct stat existing {};
    const bool replacing = ::stat(m_targetPath.c_str(), &existing) == 0;
    if (replacing && S_ISDIR(existing.st_mode)) fail(m_targetPath, FileStep::Open, EISDIR);
    if (replacing && !S_ISREG(existing.st_mode)) fail(m_targetPath, FileStep::Open, kNotRegularFile);

    removeStaleTemporariesOfTargets({m_targetPath});
    const std::string folder = folderOf(m_targetPath);
    const std::string prefix =
        folder + "/." + temporaryStem(m_targetPath) + std::to_string(::getpid()) + "-";
    // The creation mode passes the umask, which is how a new file gets 0666 less the umask
    // without the umask ever being read or changed.
    const mode_t creationMode = mode.value_or(0666);
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        std::string candidate = prefix + std::to_string(g_temporaryCounter.fetch_add(1));
        // O_EXCL with O_NOFOLLOW: never write through a name someone else placed there.
        m_fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, creationMode);
        if (m_fd >= 0) m_temporaryPath = std::move(candidate);
        else if (errno != EEXIST) break;
    }
    if (m_fd < 0) fail(m_targetPath, FileStep::Create, errno);
    m_pendingSlot = registerPending(m_temporaryPath);
    // A replaced file keeps its permission bits (set-id bits are not carried over to new content).
    if (replacing && !mode && ::fchmod(m_fd, existing.st_mode & 0777) != 0) {
        const int error = errno;
        discard();
        fail(m_targetPath, FileStep::Create, error);
    }
}

AtomicWriter::~AtomicWriter() {
    if (!m_committed) discard();
}

void AtomicWriter::write(const void* data, std::size_t size) {
    if (m_fd < 0) fail(m_targetPath, FileStep::Write, EBADF);
    if (!writeAll(m_fd, data, size)) fail(m_targetPath, FileStep::Write, errno);
}

void AtomicWriter::finish() {
    if (m_committed || (m_fd < 0 && !m_temporaryPath.empty())) return;
    if (m_fd < 0) fail(m_targetPath, FileStep::Write, EBADF);
    // fsync before rename: after a crash the name holds either the old or the whole new file.
    // close() can report a delayed write error (a full disk on NFS).
    int error = ::fsync(m_fd) == 0 ? 0 : errno;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        discard();
        fail(m_targetPath, FileStep::Write, error);
    }
}

void AtomicWriter::commit() {
    if (m_committed) return;
    if (m_temporaryPath.empty()) fail(m_targetPath, FileStep::Write, EBADF);
    finish();
    if (std::rename(m_temporaryPath.c_str(), m_targetPath.c_str()) != 0) {
        const int error = errno;
        discard();
        fail(m_targetPath, FileStep::Rename, error);
    }
    m_committed = true;
    releasePending(m_pendingSlot);
    // The rename lives in the folder: flush it too, or a crash may bring back the old name.
    // File systems that cannot flush a folder say EINVAL; there is nothing more to do on them.
    UniqueFd folder(::open(folderOf(m_targetPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid() && ::fsync(folder.get()) != 0 && errno != EINVAL)
        fail(m_targetPath, FileStep::Rename, errno);
}

void AtomicWriter::discard() noexcept {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_committed && !m_temporaryPath.empty()) {
        ::unlink(m_temporaryPath.c_str());
        m_temporaryPath.clear();
    }
    releasePending(m_pendingSlot);
}

void writeFileAtomically(const std::string& path, const void* data, std::size_t size, std::optional<mode_t> mode) {
    AtomicWriter file(path, mode);
    file.write(data, size);
    file.commit();
}

void removeStaleTemporariesOf(const std::string& path) { removeStaleTemporariesOfTargets({path}); }

void removeStaleTemporariesOf(const std::vector<std::string>& paths) {
    removeStaleTemporariesOfTargets(paths);
}

void installTemporaryFileCleanup() {
    std::signal(SIGXFSZ, SIG_IGN);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, removePendingAndStop);
}

}  // namespace fileio
