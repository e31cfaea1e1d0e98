// Conversions between the shared RGBA picture and the window's 32-bit bitmaps, and the decoding
// of picture files. Every file, TIFF included, goes through the imaging library's reader, which
// recognises the format by content: the engine reads the same file with the same decoders, so
// the preview, the repaint picture and the result always agree (a TIFF orientation tag, say).
#pragma once

#include <QImage>
#include <QString>

#include "imaging/image.h"

namespace ui {

// Decodes `fileName`. Throws imaging::ImageError naming the file and the reason.
imaging::Image decodePicture(const QString& fileName);

// A 32-bit bitmap (QImage::Format_ARGB32, bytes blue, green, red, alpha) with the picture's
// channels copied as they are. An empty picture gives a null bitmap.
QImage toBitmap(const imaging::Image& picture);
// The other way round; any QImage format is accepted.
imaging::Image fromBitmap(const QImage& bitmap);

// Copies columns [fromColumn, toColumn) of rows [0, rows) from `source` into the same place of
// `target`, both Format_ARGB32; the range is cut to what both images hold.
void copyColumns(const QImage& source, QImage& target, int fromColumn, int toColumn, int rows);

}  // namespace ui
