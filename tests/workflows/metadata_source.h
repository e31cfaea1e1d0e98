// A camera-like JPEG for the metadata tests: the test's picture stored sideways with Exif
// orientation 6, an sRGB-like ICC profile and Exif sizes of the stored picture, built by
// inserting the segments into a plain JPEG (our writer would reset the orientation).
#pragma once

#include <QFile>
#include <QString>
#include <vector>

#include "imaging/image.h"
#include "imaging/metadata.h"
#include "test_support/metadata_samples.h"
#include "test_support/test_pictures.h"

namespace workflow_test {

inline std::vector<std::uint8_t> segment(std::uint8_t marker, const char* prefix, std::size_t prefixSize,
                                         const std::vector<std::uint8_t>& data) {
    const std::size_t length = 2 + prefixSize + data.size();
    std::vector<std::uint8_t> s = {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)};
    s.insert(s.end(), prefix, prefix + prefixSize);
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

// Writes the JPEG to `path`: `storedWidth` x `storedHeight` pixels shown turned (orientation 6),
// with `exif` (or none when empty) and the sample profile in one APP2 segment.
inline void writeCameraJpeg(const QString& path, int storedWidth, int storedHeight,
                            const std::vector<std::uint8_t>& exif) {
    const std::string local = QFile::encodeName(path).toStdString();
    imaging::writeJpeg(test_support::testPicture(storedWidth, storedHeight), local, 95);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray plain = file.readAll();
    file.close();
    std::vector<std::uint8_t> bytes(plain.begin(), plain.begin() + 2);  // SOI
    if (!exif.empty()) {
        const auto app1 = segment(0xE1, "Exif\0", 6, exif);
        bytes.insert(bytes.end(), app1.begin(), app1.end());
    }
    std::vector<std::uint8_t> icc = {1, 1};  // segment 1 of 1
    const std::vector<std::uint8_t> profile = test_support::srgbLikeIccProfile();
    icc.insert(icc.end(), profile.begin(), profile.end());
    const auto app2 = segment(0xE2, "ICC_PROFILE", 12, icc);
    bytes.insert(bytes.end(), app2.begin(), app2.end());
    bytes.insert(bytes.end(), plain.begin() + 2, plain.end());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

// The profile and Exif block the file at `path` carries.
inline imaging::Metadata metadataOf(const QString& path) {
    return imaging::readMetadataFile(QFile::encodeName(path).toStdString());
}

}  // namespace workflow_test
