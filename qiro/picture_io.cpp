/*
 * Moves pixels between interleaved 8-bit RGBA pictures and planar float tensors, and puts the
 * finished picture on disk. A tile goes in through pictureToTensor and comes back through
 * storeResult, which fills colour only. Alpha is set separately, either by transferAlpha or by
 * running the picture from alphaAsGrey through the same enlargement and handing it to
 * takeAlphaFrom. Files are replaced through the fileio layer, whose errors are turned into
 * QiroError here so that callers handle a single type.
 */
#include "qiro/picture_io.h"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "fileio/atomic_writer.h"
#include "fileio/file_error.h"
#include "qiro/error.h"

namespace qiro {

// Splits interleaved pixels into three planes and drops alpha. With range 1 the bytes are scaled
// to 0..1, so 51 becomes 0.2; with another range they keep their 0..255 values. The rectangle is
// not checked here, so it must lie inside the picture.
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
    // Clamping comes before scaling because the limit is in the model's own units. With range 1,
    // 0.5 becomes 127.5 and rounds to 128; with range 255, 126.5 rounds to 126.
    v = std::min(v, float(range));
    if (range == 1) v *= 255.0f;
    return std::uint8_t(std::nearbyintf(v));  // default rounding mode: half to even
}

// sx and sy skip the context around the wanted part of a tile, so rows are stepped by the tensor's
// full width, not by w. Byte 3 of each target pixel is left as it was.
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

void transferAlpha(const imaging::Image& source, imaging::Image& result) {
    // An opaque source needs no resampling, and writing 255 directly keeps filter rounding out of
    // the alpha.
    if (imaging::isOpaque(source)) {
        for (std::size_t i = 3; i < result.pixels.size(); i += 4) result.pixels[i] = 255;
        return;
    }
    if (source.width == result.width && source.height == result.height) {
        for (std::size_t i = 3; i < result.pixels.size(); i += 4) result.pixels[i] = source.pixels[i];
        return;
    }
    // All four channels are resampled, but only alpha is taken; the colours already in result
    // stay.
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

// Both pictures must have the same size, since one index walks both.
void takeAlphaFrom(const imaging::Image& enlargedGrey, imaging::Image& result) {
    for (std::size_t i = 0; i < result.pixels.size(); i += 4) {
        const int sum = enlargedGrey.pixels[i] + enlargedGrey.pixels[i + 1] + enlargedGrey.pixels[i + 2];
        // Adding 1 before dividing rounds the mean to nearest: a sum of 4 gives 1, a sum of 5
        // gives 2. The largest sum, 765, gives 255, so the cast cannot overflow.
        result.pixels[i + 3] = static_cast<std::uint8_t>((sum + 1) / 3);
    }
}

namespace {

namespace fs = std::filesystem;

// A bare file name has an empty parent path, which is_directory would reject, so it becomes the
// current folder.
fs::path folderOf(const std::string& path) {
    fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// The file layer's error in the words the engine has always used for each step.
[[noreturn]] void throwQiroError(const fileio::FileError& error) {
    switch (error.step()) {
        case fileio::FileStep::Create:
            throw QiroError(error.path() + ": cannot create a file in that folder: " + error.reason());
        case fileio::FileStep::Write:
            throw QiroError(error.path() + ": write error: " + error.reason());
        case fileio::FileStep::Rename:
            throw QiroError(error.path() + ": cannot rename the finished file into place: " + error.reason());
        case fileio::FileStep::Open:
        case fileio::FileStep::Read:
            break;
    }
    // Open and read failures leave the switch and arrive here; a folder given as a file gets its
    // own wording.
    if (error.code() == EISDIR) throw QiroError(error.path() + ": is a folder");
    throw QiroError(error.what());
}

}  // namespace

void installTemporaryFileCleanup() { fileio::installTemporaryFileCleanup(); }

void checkWritable(const std::string& path) {
    try {
        // Creating the temporary file of a write and dropping it: the same checks as the real one.
        fileio::AtomicWriter probe(path);
    } catch (const fileio::FileError& error) {
        throwQiroError(error);
    }
}

void checkMissingOrRegular(const std::string& path) {
    try {
        fileio::checkMissingOrRegular(path);
    } catch (const fileio::FileError& error) {
        throwQiroError(error);
    }
}

void writeFileAtomically(const std::string& path, const void* bytes, std::size_t size) {
    checkMissingOrRegular(path);
    const fs::path folder = folderOf(path);
    std::error_code ec;
    // The error_code overload returns false instead of throwing a filesystem_error, so a folder
    // that cannot be examined is reported in the same way as a missing one.
    if (!fs::is_directory(folder, ec))
        throw QiroError(path + ": the folder " + folder.string() + " does not exist");
    try {
        fileio::writeFileAtomically(path, bytes, size);
    } catch (const fileio::FileError& error) {
        throwQiroError(error);
    }
}

void writeResultPng(const imaging::Image& picture, const std::string& path) {
    imaging::PngOptions options;
    // In PNG, colour type 6 is RGB with alpha.
    options.colorType = 6;
    options.bitDepth = 8;
    // The result is read back once by the application: fast encoding beats small files.
    options.zlibLevel = 1;
    options.subFilterOnly = true;
    options.threads = omp_get_max_threads();  // the cores the run itself used
    // The whole file is encoded in memory first, so a failure while encoding leaves an existing
    // file at path untouched.
    const std::vector<std::uint8_t> png = imaging::encodePng(picture, options);
    writeFileAtomically(path, png.data(), png.size());
}

}  // namespace qiro
