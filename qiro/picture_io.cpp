#include "qiro/picture_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "qiro/error.h"

namespace qiro {

Tensor pictureToTensor(const imaging::Image& picture, int x, int y, int w, int h, int range) {
    Tensor t(3, h, w);
    const float unit = range == 1 ? 1.0f / 255.0f : 1.0f;
    for (int row = 0; row < h; ++row) {
        const std::uint8_t* src = picture.at(x, y + row);
        float* r = t.plane(0) + std::size_t(row) * w;
        float* g = t.plane(1) + std::size_t(row) * w;
        float* b = t.plane(2) + std::size_t(row) * w;
        for (int col = 0; col < w; ++col) {
            r[col] = float(src[col * 4 + 0]) * unit;
            g[col] = float(src[col * 4 + 1]) * unit;
            b[col] = float(src[col * 4 + 2]) * unit;
        }
    }
    return t;
}

std::uint8_t outputToByte(float value, int range) {
    // NaN fails both comparisons and would reach the cast; treat it as black.
    float v = value > 0.0f ? value : 0.0f;
    v = std::min(v, float(range));
    if (range == 1) v *= 255.0f;
    return std::uint8_t(std::nearbyintf(v));  // default rounding mode: half to even
}

void storeResult(const Tensor& result, int sx, int sy, int w, int h, int range, imaging::Image& target,
                 int tx, int ty) {
    for (int row = 0; row < h; ++row) {
        std::uint8_t* dst = target.at(tx, ty + row);
        for (int c = 0; c < 3; ++c) {
            const float* src = result.plane(c) + std::size_t(sy + row) * result.width + sx;
            for (int col = 0; col < w; ++col) dst[col * 4 + c] = outputToByte(src[col], range);
        }
    }
}

bool isOpaque(const imaging::Image& picture) {
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4)
        if (picture.pixels[i] != 255) return false;
    return true;
}

void transferAlpha(const imaging::Image& source, imaging::Image& result) {
    if (isOpaque(source)) {
        for (std::size_t i = 3; i < result.pixels.size(); i += 4) result.pixels[i] = 255;
        return;
    }
    if (source.width == result.width && source.height == result.height) {
        for (std::size_t i = 3; i < result.pixels.size(); i += 4) result.pixels[i] = source.pixels[i];
        return;
    }
    const imaging::Image scaled =
        imaging::resample(source, result.width, result.height, imaging::Filter::Mitchell);
    for (std::size_t i = 3; i < result.pixels.size(); i += 4) result.pixels[i] = scaled.pixels[i];
}

imaging::Image alphaAsGrey(const imaging::Image& source) {
    imaging::Image grey(source.width, source.height);
    for (std::size_t i = 0; i < source.pixels.size(); i += 4) {
        grey.pixels[i] = grey.pixels[i + 1] = grey.pixels[i + 2] = source.pixels[i + 3];
        grey.pixels[i + 3] = 255;
    }
    return grey;
}

void takeAlphaFrom(const imaging::Image& enlargedGrey, imaging::Image& result) {
    for (std::size_t i = 0; i < result.pixels.size(); i += 4) {
        const int sum = enlargedGrey.pixels[i] + enlargedGrey.pixels[i + 1] + enlargedGrey.pixels[i + 2];
        result.pixels[i + 3] = static_cast<std::uint8_t>((sum + 1) / 3);
    }
}

namespace {

namespace fs = std::filesystem;

// Temporary results are "<folder>/.<name>.qiro-<pid>-XXXXXX": hidden, beside the target (so the
// rename stays on one file system), and marked with the writing process, so that a later run can
// tell the files of a killed run (whose process is gone) from those of one still writing.
constexpr std::string_view kTemporaryTag = ".qiro-";

// The temporary name's pattern for `target`; the target's own name is cut so that the whole stays
// within the file system's limit on a name (otherwise names of 240 bytes or more could not be
// written at all).
std::string temporaryPattern(const fs::path& folder, const std::string& name) {
    const std::string tail = std::string(kTemporaryTag) + std::to_string(::getpid()) + "-XXXXXX";
    const std::size_t room = NAME_MAX - 1 - tail.size();
    return (folder / ("." + name.substr(0, room) + tail)).string();
}

fs::path folderOf(const std::string& path) {
    fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// The temporary file being written, for the signal handlers: a fixed buffer (a handler may not
// allocate) and a flag set only while it holds a complete path.
char g_pendingTemporary[PATH_MAX];
volatile std::sig_atomic_t g_pendingSet = 0;

void removePendingAndStop(int signal) {
    if (g_pendingSet) ::unlink(g_pendingTemporary);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A temporary file of ours: removed on every way out but the rename (exceptions here, the ending
// signals through the handlers above).
class TemporaryOutput {
  public:
    TemporaryOutput(const std::string& target, const fs::path& folder)
        : m_path(temporaryPattern(folder, fs::path(target).filename().string())) {
        if (m_path.size() >= sizeof g_pendingTemporary)
            throw QiroError(target + ": " + std::strerror(ENAMETOOLONG));
        m_fd = ::mkstemp(m_path.data());
        if (m_fd < 0) throw QiroError(target + ": cannot create a file in that folder: " + std::strerror(errno));
        std::memcpy(g_pendingTemporary, m_path.c_str(), m_path.size() + 1);
        g_pendingSet = 1;
    }
    ~TemporaryOutput() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_renamed) ::unlink(m_path.c_str());
        g_pendingSet = 0;
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    int fd() const { return m_fd; }
    // Closes the file; the close's own result (a delayed write error) is returned.
    int close() {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }
    void renameTo(const std::string& target) {
        if (::rename(m_path.c_str(), target.c_str()) != 0)
            throw QiroError(target + ": cannot rename the finished file into place: " + std::strerror(errno));
        m_renamed = true;
        g_pendingSet = 0;
    }

  private:
    std::string m_path;
    int m_fd = -1;
    bool m_renamed = false;
};

// The process id in a name of our pattern, or 0 when the name is not one.
pid_t temporaryOwner(const std::string& name) {
    const std::size_t tag = name.rfind(kTemporaryTag);
    if (name.empty() || name[0] != '.' || tag == std::string::npos) return 0;
    const std::string rest = name.substr(tag + kTemporaryTag.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.size() != dash + 7) return 0;
    pid_t pid = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        if (rest[i] < '0' || rest[i] > '9' || pid > 100'000'000) return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    return pid;
}

}  // namespace

void installTemporaryFileCleanup() {
    // Past the file-size limit a write fails with EFBIG (and the temporary file is removed like on
    // any write error) instead of the process being stopped with the file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, removePendingAndStop);
}

void removeStaleTemporaries(const std::string& target) {
    std::error_code ec;
    for (fs::directory_iterator it(folderOf(target), ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t owner = temporaryOwner(it->path().filename().string());
        if (owner <= 0 || owner == ::getpid()) continue;
        // kill(pid, 0) fails with ESRCH only when no such process exists.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(it->path().c_str());
    }
}

void checkWritable(const std::string& path) {
    checkMissingOrRegular(path);
    TemporaryOutput probe(path, folderOf(path));
}

void checkMissingOrRegular(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0) return;
    if (S_ISDIR(existing.st_mode)) throw QiroError(path + ": is a folder");
    if (!S_ISREG(existing.st_mode)) throw QiroError(path + ": not a regular file");
}

void writeFileAtomically(const std::string& path, const void* bytes, std::size_t size) {
    checkMissingOrRegular(path);
    const fs::path folder = folderOf(path);
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw QiroError(path + ": the folder " + folder.string() + " does not exist");
    TemporaryOutput file(path, folder);
    // mkstemp makes the file private; give it the permissions a normal new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(file.fd(), 0666 & ~mask);
    const char* p = static_cast<const char*>(bytes);
    std::size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(file.fd(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw QiroError(path + ": write error: " + std::strerror(n < 0 ? errno : ENOSPC));
        p += n;
        left -= std::size_t(n);
    }
    if (::fsync(file.fd()) != 0 || file.close() != 0)
        throw QiroError(path + ": write error: " + std::strerror(errno));
    file.renameTo(path);
}

void writeResultPng(const imaging::Image& picture, const std::string& path) {
    imaging::PngOptions options;
    options.colorType = 6;
    options.bitDepth = 8;
    // The result is read back once by the application: fast compression beats small files.
    options.zlibLevel = 1;
    const std::vector<std::uint8_t> png = imaging::encodePng(picture, options);
    writeFileAtomically(path, png.data(), png.size());
}

}  // namespace qiro
