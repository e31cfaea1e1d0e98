// Running a network over a picture in tiles. Each tile is cut out with a halo of context, run as a
// picture of its own (so the padding rule applies at its borders), and only its centre is kept;
// with a halo at least the graph's receptive radius the result does not depend on the tile size.
#pragma once

#include <cstddef>
#include <functional>

#include "imaging/image.h"
#include "qiro/executor.h"
#include "qiro/raw_output.h"

namespace qiro {

// Smallest tile side used; smaller -t values are raised to it (the halo would dwarf the tile).
inline constexpr int kMinTile = 32;

struct TilingOptions {
    int tile = 0;  // -t: tile side in input pixels; 0 = the whole picture (in bands)
    int halo = 0;  // input pixels of context on each side of a tile
    int scale = 1;
    int range = 1;
    std::size_t maxRunPixels = 0;          // input pixels (halo included) one run may hold; 0 = no limit
    std::function<void(double)> progress;  // percent done, after every finished tile or band
};

// The tile width and height actually used for a picture of width x height.
struct TileSize {
    int width = 0;
    int height = 0;
};
TileSize chooseTileSize(int width, int height, const TilingOptions& options);

// Where a tiled run reads its input and puts what it keeps: the picture's RGB or a float tensor
// (the result of an earlier network of a chain) in, the result picture or a float tensor out.
struct TileSource {
    int width = 0;
    int height = 0;
    // The w x h window at (x, y) as a tensor in the model's range.
    std::function<Tensor(int x, int y, int w, int h)> window;
};
// Stores the w x h rectangle at (sx, sy) of a run's output at (tx, ty) of the whole result.
using TileSink = std::function<void(const Tensor& out, int sx, int sy, int w, int h, int tx, int ty)>;

TileSource pictureSource(const imaging::Image& picture, int range);
TileSource tensorSource(const Tensor& tensor);
// Into the RGB of `result` and, when `raw` is given, its unclamped floats (both allocated).
TileSink resultSink(imaging::Image& result, int range, RawPicture* raw);
// Into `result`, allocated at the output's size.
TileSink tensorSink(Tensor& result);

// Runs `executor` over `source` tile by tile, each tile's kept centre going to `sink`, as many tiles
// in flight as the executor takes (Executor::submit). A tile that runs out of memory is split into
// four and retried; below kMinTile the std::bad_alloc is passed on.
void runTiled(Executor& executor, const TileSource& source, const TilingOptions& options, const TileSink& sink);

// The same from the RGB of `input` into the RGB of `result` (scale times larger, already allocated)
// and, when `raw` is given (allocated too), the unclamped floats.
void runTiled(Executor& executor, const imaging::Image& input, const TilingOptions& options,
              imaging::Image& result, RawPicture* raw);

}  // namespace qiro
