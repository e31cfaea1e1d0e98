#include "ui/picture_conversion.h"

#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <cstring>

namespace ui {

bool takesTiffPath(const QString& fileName) {
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString extension = name.mid(dot).toLower();
    return extension == QStringLiteral(".tif") || extension == QStringLiteral(".tiff");
}

namespace {

// The TIFF path: Qt's TIFF decoder (libtiff) into a screen-layout image, then converted to RGBA.
imaging::Image decodeTiff(const QString& fileName) {
    QImageReader reader(fileName, "tiff");
    const auto fail = [&](const QString& reason) {
        return imaging::ImageError((fileName + QStringLiteral(": ") + reason).toStdString());
    };
    if (!reader.canRead()) throw fail(QStringLiteral("not a readable TIFF picture"));
    const QSize size = reader.size();
    // Distrust the header: check the size before anything is allocated.
    if (size.width() <= 0 || size.height() <= 0 || size.width() > imaging::kMaxSide ||
        size.height() > imaging::kMaxSide ||
        std::uint64_t(size.width()) * std::uint64_t(size.height()) > imaging::kMaxPixels)
        throw fail(QStringLiteral("picture size out of range"));
    QImageReader::setAllocationLimit(int(imaging::kMaxPixels * 4 / (1024 * 1024)) + 1);
    const QImage decoded = reader.read();
    if (decoded.isNull()) throw fail(reader.errorString());
    return fromBitmap(decoded.convertToFormat(QImage::Format_ARGB32));
}

}  // namespace

imaging::Image decodePicture(const QString& fileName) {
    if (takesTiffPath(fileName)) return decodeTiff(fileName);
    return imaging::readImage(QFile::encodeName(fileName).toStdString());
}

QImage toBitmap(const imaging::Image& picture) {
    if (picture.empty()) return QImage();
    const QImage view(picture.pixels.data(), picture.width, picture.height, picture.width * 4,
                      QImage::Format_RGBA8888);
    return view.convertToFormat(QImage::Format_ARGB32);  // a deep copy, channels unchanged
}

imaging::Image fromBitmap(const QImage& bitmap) {
    if (bitmap.isNull()) return imaging::Image();
    const QImage rgba = bitmap.convertToFormat(QImage::Format_RGBA8888);
    imaging::Image picture(rgba.width(), rgba.height());
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(picture.row(y), rgba.constScanLine(y), std::size_t(rgba.width()) * 4);
    return picture;
}

void copyColumns(const QImage& source, QImage& target, int fromColumn, int toColumn, int rows) {
    const int first = std::max(0, fromColumn);
    const int last = std::min({toColumn, source.width(), target.width()});
    const int height = std::min({rows, source.height(), target.height()});
    if (last <= first || height <= 0) return;
    for (int y = 0; y < height; ++y)
        std::memcpy(target.scanLine(y) + std::size_t(first) * 4,
                    source.constScanLine(y) + std::size_t(first) * 4, std::size_t(last - first) * 4);
}

}  // namespace ui
