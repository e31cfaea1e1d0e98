// Conversions between the shared RGBA picture and the window's bitmaps (QImage::Format_ARGB32:
// bytes blue, green, red, alpha in memory, colour not premultiplied).
#pragma once

#include <QImage>

#include "imaging/image.h"

namespace workflows {

// A 32-bit bitmap holding the picture's channels unchanged; an empty picture gives a null bitmap.
QImage BitmapFromImage(const imaging::Image& picture);
// The picture of any bitmap, channels unchanged (non-premultiplied); a null bitmap gives an empty one.
imaging::Image ImageFromBitmap(const QImage& bitmap);
// True when some pixel of the picture is not fully opaque.
bool HasTransparency(const imaging::Image& picture);

}  // namespace workflows
