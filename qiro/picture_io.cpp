#include "qiro/picture_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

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

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void checkMissingOrRegular(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0) return;
    if (S_ISDIR(existing.st_mode)) throw QiroError(path + ": is a folder");
    if (!S_ISREG(existing.st_mode)) throw QiroError(path + ": not a regular file");
}

void writeFileAtomically(const std::string& path, const void* bytes, std::size_t size) {
    namespace fs = std::filesystem;
    checkMissingOrRegular(path);
    const fs::path target(path);
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw QiroError(path + ": the folder " + folder.string() + " does not exist");
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    FdCloser file{::mkstemp(temp.data())};
    if (file.fd < 0) throw QiroError(path + ": cannot create a file in that folder: " + std::strerror(errno));
    // mkstemp makes the file private; give it the permissions a normal new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(file.fd, 0666 & ~mask);
    const char* p = static_cast<const char*>(bytes);
    std::size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(file.fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = errno;
            ::unlink(temp.c_str());
            throw QiroError(path + ": write error: " + std::strerror(err));
        }
        p += n;
        left -= std::size_t(n);
    }
    if (::fsync(file.fd) != 0 || ::close(file.fd) != 0) {
        file.fd = -1;
        ::unlink(temp.c_str());
        throw QiroError(path + ": write error: " + std::strerror(errno));
    }
    file.fd = -1;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw QiroError(path + ": cannot rename the finished file into place: " + std::strerror(err));
    }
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
