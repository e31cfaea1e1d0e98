// The --raw file: the model's float output before clamping, for comparisons with other runtimes.
//
//   offset 0   8 bytes  "QIRORAW\0"
//   offset 8   uint32   width
//   offset 12  uint32   height
//   offset 16  uint32   channels (3)
//   offset 20  uint32   0
//   offset 24  float32  width * height * channels values, rows top to bottom, HWC, in the model's
//                       range units (0..255 for range=255 models, 0..1 for range=1), little-endian
#pragma once

#include <string>
#include <vector>

#include "qiro/tensor.h"

namespace qiro {

struct RawPicture {
    int width = 0;
    int height = 0;
    std::vector<float> hwc;  // width * height * 3
};

// Copies the w x h rectangle of `result` at (sx, sy) to (tx, ty) of `target`.
void storeRaw(const Tensor& result, int sx, int sy, int w, int h, RawPicture& target, int tx, int ty);

// Writes the file atomically; throws QiroError naming it.
void writeRaw(const RawPicture& raw, const std::string& path);

// Reads a file written by writeRaw; throws QiroError naming it when it is not one.
RawPicture readRaw(const std::string& path);

}  // namespace qiro
