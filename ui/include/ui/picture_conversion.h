// The decoding of picture files for the window (the conversions between pictures and bitmaps are
// the workflows' BitmapFromImage and ImageFromBitmap, workflows/bitmaps.h). Every file, TIFF included, goes through the imaging library's reader, which
// recognises the format by content: the engine reads the same file with the same decoders, so
// the preview, the repaint picture and the result always agree (a TIFF orientation tag, say).
#pragma once

#include <QImage>
#include <QString>

#include "imaging/image.h"

namespace ui {

// Decodes `fileName`. Throws imaging::ImageError naming the file and the reason.
imaging::Image decodePicture(const QString& fileName);

// Copies columns [fromColumn, toColumn) of rows [0, rows) from `source` into the same place of
// `target`, both Format_ARGB32; the range is cut to what both images hold.
void copyColumns(const QImage& source, QImage& target, int fromColumn, int toColumn, int rows);

}  // namespace ui
