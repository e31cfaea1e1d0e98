/*
 * Decodes picture files and copies bands of columns between images row by row, counting four bytes
 * per pixel.
 */
#include "ui/picture_conversion.h"

#include <QFile>
#include <algorithm>
#include <cstring>

namespace ui {

imaging::Image decodePicture(const QString& fileName) {
    return imaging::readImage(QFile::encodeName(fileName).toStdString());
}

void copyColumns(const QImage& source, QImage& target, int fromColumn, int toColumn, int rows) {
    // Clipping to both images keeps memcpy within each scan line: columns -5 to 900 between widths
    // 800 and 640 become 0 to 639.
    const int first = std::max(0, fromColumn);
    const int last = std::min({toColumn, source.width(), target.width()});
    const int height = std::min({rows, source.height(), target.height()});
    if (last <= first || height <= 0) return;
    for (int y = 0; y < height; ++y)
        std::memcpy(target.scanLine(y) + std::size_t(first) * 4,
                    source.constScanLine(y) + std::size_t(first) * 4, std::size_t(last - first) * 4);
}

}  // namespace ui
