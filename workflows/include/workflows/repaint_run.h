// The repaint engine run: the picture with its marked pixels painted in a key colour goes to the
// inpainting model "inp" as a 24-bit BMP; the engine fills the key-colour pixels in.
#pragma once

#include <QImage>
#include <QRgb>
#include <optional>

#include "engine/engine_host.h"
#include "imaging/image.h"

namespace workflows {

// Marked pixels on screen, and in the engine's input (the key colour the model fills in).
inline constexpr QRgb kScreenMarkColour = 0xFFFF2000u;  // (255, 32, 0)
inline constexpr QRgb kEngineKeyColour = 0xFF00FF00u;   // (0, 255, 0)

// A mask pixel is marked when its blue byte is above 200 (strokes draw pure white or pure black).
inline bool IsMarked(QRgb maskPixel) { return qBlue(maskPixel) > 200; }

// ApplyMask: draws `picture` into `target` at (0, 0), cut to the target's size, then sets every
// marked pixel inside the target to `colour` exactly. `target` must be a 24-bit bitmap
// (QImage::Format_RGB888). Transparent picture pixels are drawn over black (the view's background).
// Target pixels outside the picture stay black; mask pixels outside the mask count as unmarked.
void ApplyMask(QImage& target, const QImage& picture, const QImage& mask, QRgb colour);

// RunRepaint: reserves a ".ngg" result name and then a ".bmp" input name (TempImageName), writes
// `input` as a 24-bit BMP, runs the engine once with model "inp", and deletes the input whatever
// the outcome. On success the result is read (PNG data under ".ngg"), its file deleted and the
// picture returned; on failure or stop, no picture (a result file the engine left stays).
// Throws imaging::ImageError when the input cannot be written or the result cannot be read, and
// engine::EngineError when the engine cannot be started.
std::optional<imaging::Image> RunRepaint(engine::EngineHost& host, const QImage& input);

}  // namespace workflows
