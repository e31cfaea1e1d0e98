// Between pictures and the network: value ranges, alpha, and writing the result file safely.
#pragma once

#include <string>

#include "imaging/image.h"
#include "qiro/tensor.h"

namespace qiro {

// The RGB of the w x h rectangle at (x, y) as a CHW tensor in the model's range: v * (1.0f/255)
// (a float multiply, as the published runtimes do) for range 1, v for range 255.
Tensor pictureToTensor(const imaging::Image& picture, int x, int y, int w, int h, int range);

// One 8-bit sample from a model output value: clamp(0, range), * 255/range, rounded half to even.
std::uint8_t outputToByte(float value, int range);

// Writes the w x h rectangle of `result` at (sx, sy) into the RGB of `target` at (tx, ty); alpha
// is left alone.
void storeResult(const Tensor& result, int sx, int sy, int w, int h, int range, imaging::Image& target,
                 int tx, int ty);

// Sets the alpha of `result` from `source`: 255 everywhere when the source is opaque, else the
// source's alpha resampled to the result's size with the Mitchell filter.
void transferAlpha(const imaging::Image& source, imaging::Image& result);
// The alpha channel of `source` as an opaque grey picture, for enlarging it with a network.
imaging::Image alphaAsGrey(const imaging::Image& source);
// Sets result's alpha to the mean of the grey picture's three channels (same size as result).
void takeAlphaFrom(const imaging::Image& enlargedGrey, imaging::Image& result);

// Sets what happens to the temporary result file when the process is ended (the file layer's
// handlers): SIGTERM, SIGINT and SIGHUP remove it before the process stops as usual; SIGXFSZ (the
// file-size limit) is ignored, so the write fails and the file is removed like on any write error.
// Called once by the program.
void installTemporaryFileCleanup();

// Throws QiroError naming `path` unless a result can be written there: it is missing or a regular
// file, and its folder takes a new file (tried by creating and removing one), so that a run which
// could not save is refused before it starts. On the way the temporaries of `path` that runs
// killed outright (SIGKILL cannot be caught) left beside it are removed, and only those (the file
// layer's writer: its own names for this target, this user's, their process gone).
void checkWritable(const std::string& path);

// Throws QiroError naming `path` unless it is missing or a regular file (after symbolic links): the
// result is renamed over it, which would turn a device or a FIFO (say /dev/null) into a plain file.
void checkMissingOrRegular(const std::string& path);

// Writes `bytes` to `path` through a temporary file in the same folder that is renamed over `path`
// once complete, so a failed or killed run never leaves a partial file under that name. An existing
// `path` that is not a regular file is refused. Throws QiroError naming the file.
void writeFileAtomically(const std::string& path, const void* bytes, std::size_t size);

// The picture as an RGBA 8-bit PNG at `path`, written atomically.
void writeResultPng(const imaging::Image& picture, const std::string& path);

}  // namespace qiro
