#include "imaging/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codec_internal.h"
#include "imaging/image.h"

namespace imaging {
namespace {

// The process umask without changing it: umask(2) can only be read by setting it, which would
// race with other threads creating files, so read it from /proc where the kernel offers it.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `path` may be replaced: it is missing or a regular file (after symbolic links). Renaming
// over anything else would swap a device, a FIFO or a socket (say /dev/null, when run as root) for
// a plain file. Fills `existing` and `exists`; fails naming the path otherwise.
void checkMissingOrRegular(const std::string& path, struct stat& existing, bool& exists) {
    exists = ::stat(path.c_str(), &existing) == 0;
    if (!exists) return;
    if (S_ISDIR(existing.st_mode)) detail::fail(path, std::strerror(EISDIR));
    if (!S_ISREG(existing.st_mode)) detail::fail(path, "not a regular file");
}

// Removes the temporary file unless the rename went through.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string path) : m_path(std::move(path)) {}
    ~TemporaryFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_kept) ::unlink(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    int& fd() { return m_fd; }
    std::string& path() { return m_path; }
    void keep() { m_kept = true; }

  private:
    std::string m_path;
    int m_fd = -1;
    bool m_kept = false;
};

}  // namespace

void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (path.empty() || path.back() == '/') detail::fail(path, "not a file name");
    struct stat existing {};
    bool replacing = false;
    checkMissingOrRegular(path, existing, replacing);

    // Hidden name in the same folder, so the rename stays within one file system; the name is cut
    // so that ".", it and ".XXXXXX" stay within the file system's limit on a name.
    std::string pattern = folderOf(path) + "/." + fileNameOf(path).substr(0, NAME_MAX - 8) + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) detail::fail(path, std::strerror(errno));
    TemporaryFile temp(buffer.data());
    temp.fd() = fd;

    const mode_t mode = replacing ? (existing.st_mode & 07777) : (0666 & ~currentUmask());
    if (::fchmod(fd, mode) != 0) detail::fail(path, std::strerror(errno));

    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            detail::fail(path, std::strerror(errno));
        }
        done += std::size_t(n);
    }
    // fsync before the rename: after a crash or power cut the name holds the old file or the whole
    // new one, never a renamed file whose data never reached the disk.
    if (::fsync(fd) != 0) detail::fail(path, std::strerror(errno));
    // close() can report a delayed write error (e.g. a full disk on NFS).
    const int closeResult = ::close(fd);
    temp.fd() = -1;
    if (closeResult != 0) detail::fail(path, std::strerror(errno));
    if (::rename(temp.path().c_str(), path.c_str()) != 0) detail::fail(path, std::strerror(errno));
    temp.keep();
}

}  // namespace imaging
