// The model runners: prepare the engine's input, run one model, bring its result to the size
// asked for. Each returns a new picture owned by the caller, or no picture when the engine run
// failed or was stopped, or the entry or zoom is not in the catalogue (method_catalogue.h).
//
// Errors pass through unchanged: an unreadable source or result, an unwritable prepared input
// (imaging::ImageError), an engine that cannot be started (EngineError). A source smaller than the
// shrink factor of a shrink-first method (which would shrink to no pixels at all) is refused with
// an imaging::ImageError naming the file and its size, before the engine runs.
//
// Temporary files: each run takes its names from TempImageName; after a successful run it deletes
// the files it created; after a failed or stopped one the prepared ".png" input and any ".ngg"
// result stay in the temporary folder.
#pragma once

#include <QString>
#include <optional>

#include "engine/engine_host.h"
#include "imaging/image.h"

namespace engine {

using MaybeImage = std::optional<imaging::Image>;

// `image` resampled with the Mitchell-Netravali filter to (width div factor) x (height div
// factor), integer division. A factor of 0, or a side that divides to 0, gives an empty picture.
imaging::Image ShrinkImage(const imaging::Image& image, int factor);

// Mixes `source`, resampled with Lanczos (radius 2) to the result's size, into `result` in place:
// linear blend at opacity 127 of 255.
void SoftBlend(imaging::Image& result, const imaging::Image& source);

// Upscale runner: runs `model` on the unchanged source file and shrinks its result to `zoom` by
// upscaleShrinkFactor.
MaybeImage upscaleRunner(EngineHost& host, const QString& model, int zoom, const QString& sourcePath);

// Shrink-first noise runner: shrinks the source by 4 (soft: by 2), runs `model` on that, and
// returns the result as read (soft: shrunk by 2). The cartoon, photo and general runners.
MaybeImage shrinkFirstRunner(EngineHost& host, const QString& model, bool soft, const QString& sourcePath);

// "jpg1" on the unchanged source; the result as read.
MaybeImage jpegArtifactsRunner(EngineHost& host, const QString& sourcePath);

// "gif4" on the unchanged source; the result shrunk by 4.
MaybeImage ditheringRunner(EngineHost& host, const QString& sourcePath);

// The upscale method named by the first character of `entry` at `zoom`; with `soft`, the source
// file is read again and blended in with SoftBlend.
MaybeImage RunUpscaleMethod(EngineHost& host, const QString& entry, int zoom, bool soft,
                            const QString& sourcePath);

// The noise method named by the first character of `entry`; `soft` matters for the shrink-first
// methods only.
MaybeImage RunNoiseMethod(EngineHost& host, const QString& entry, bool soft, const QString& sourcePath);

}  // namespace engine
