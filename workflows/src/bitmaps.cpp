/*
 * Converts pictures between imaging::Image and QImage in both directions, copying the pixels, so
 * neither result depends on its source; empty pictures become null bitmaps and back.
 */
#include "workflows/bitmaps.h"

#include <cstring>

namespace workflows {

QImage BitmapFromImage(const imaging::Image& picture) {
    if (picture.empty()) return QImage();
    const QImage view(picture.pixels.data(), picture.width, picture.height, picture.width * 4,
                      QImage::Format_RGBA8888);
    return view.convertToFormat(QImage::Format_ARGB32);  // a deep copy
}

imaging::Image ImageFromBitmap(const QImage& bitmap) {
    if (bitmap.isNull()) return imaging::Image();
    // The row copies below need four bytes per pixel in R, G, B, A order, whatever format came in.
    const QImage rgba = bitmap.convertToFormat(QImage::Format_RGBA8888);
    imaging::Image picture(rgba.width(), rgba.height());
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(picture.row(y), rgba.constScanLine(y), std::size_t(rgba.width()) * 4);
    return picture;
}

bool HasTransparency(const imaging::Image& picture) { return !imaging::isOpaque(picture); }

}  // namespace workflows
