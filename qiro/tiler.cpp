#include "qiro/tiler.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <new>

#include "qiro/picture_io.h"

namespace qiro {

TileSize chooseTileSize(int width, int height, const TilingOptions& options) {
    const int halo = options.halo;
    auto runPixels = [&](const TileSize& t) {
        return std::size_t(std::min(t.width + 2 * halo, width)) *
               std::size_t(std::min(t.height + 2 * halo, height));
    };
    // Work per kept pixel: the halo is computed again by every tile.
    auto overhead = [&](const TileSize& t) { return double(runPixels(t)) / (double(t.width) * t.height); };
    const std::size_t budget = options.maxRunPixels;
    const int square = std::max(kMinTile, int(std::sqrt(double(budget))) - 2 * halo);
    TileSize t;
    if (options.tile > 0) {
        const int side = std::max(options.tile, kMinTile);
        t = {std::min(side, width), std::min(side, height)};
        if (budget > 0 && runPixels(t) > budget) t = {std::min(t.width, square), std::min(t.height, square)};
        return t;
    }
    t = {width, height};
    if (budget == 0 || runPixels(t) <= budget) return t;
    // -t 0 on a picture too large for one run: full-width bands or squares, whichever repeats
    // less halo work within the budget.
    const TileSize squares{std::min(square, width), std::min(square, height)};
    const int bandRows = int(budget / std::size_t(std::min(width, width + 2 * halo))) - 2 * halo;
    const TileSize bands{width, std::min(height, std::max(kMinTile, bandRows))};
    if (runPixels(bands) <= budget && overhead(bands) <= overhead(squares)) return bands;
    return squares;
}

TileSource pictureSource(const imaging::Image& picture, int range) {
    return {picture.width, picture.height, [&picture, range](int x, int y, int w, int h) {
                return pictureToTensor(picture, x, y, w, h, range);
            }};
}

TileSource tensorSource(const Tensor& tensor) {
    return {tensor.width, tensor.height, [&tensor](int x, int y, int w, int h) {
                Tensor window = Tensor::uninitialized(tensor.channels, h, w);
                for (int c = 0; c < tensor.channels; ++c)
                    for (int row = 0; row < h; ++row)
                        std::copy_n(tensor.plane(c) + std::size_t(y + row) * tensor.width + x, w,
                                    window.plane(c) + std::size_t(row) * w);
                return window;
            }};
}

TileSink resultSink(imaging::Image& result, int range, RawPicture* raw) {
    return [&result, range, raw](const Tensor& out, int sx, int sy, int w, int h, int tx, int ty) {
        storeResult(out, sx, sy, w, h, range, result, tx, ty);
        if (raw) storeRaw(out, sx, sy, w, h, *raw, tx, ty);
    };
}

TileSink tensorSink(Tensor& result) {
    return [&result](const Tensor& out, int sx, int sy, int w, int h, int tx, int ty) {
        for (int c = 0; c < result.channels; ++c)
            for (int row = 0; row < h; ++row)
                std::copy_n(out.plane(c) + std::size_t(sy + row) * out.width + sx, w,
                            result.plane(c) + std::size_t(ty + row) * result.width + tx);
    };
}

namespace {

class TileRunner {
  public:
    TileRunner(Executor& executor, const TileSource& source, const TilingOptions& options,
               const TileSink& sink)
        : m_executor(executor), m_source(source), m_options(options), m_sink(sink) {}

    // Starts the w x h tile at (x, y) of a grid of tileW x tileH tiles. The executor may still be
    // computing it on return: once as many tiles are in flight as it takes, the oldest is finished,
    // so that a device computes one tile while the host cuts out the next and stores the last.
    void tile(int x, int y, int w, int h, int tileW, int tileH) {
        const Tile t = place(x, y, w, h, tileW, tileH);
        try {
            m_executor.submit(input(t));
        } catch (const std::bad_alloc&) {
            // Too large for the memory left: the tiles in flight go first, then this one in pieces.
            finish();
            region(x, y, w, h, tileW, tileH);
            return;
        }
        m_inFlight.push_back(t);
        if (int(m_inFlight.size()) >= m_executor.maxInFlight()) finishOldest();
    }

    // Waits for the tiles in flight and stores them.
    void finish() {
        while (!m_inFlight.empty()) finishOldest();
    }

  private:
    struct Tile {
        int x, y, w, h;
        std::pair<int, int> columns, rows;  // of its input window
    };

    Tile place(int x, int y, int w, int h, int tileW, int tileH) const {
        return {x,
                y,
                w,
                h,
                window(x, tileW, m_options.halo, m_source.width),
                window(y, tileH, m_options.halo, m_source.height)};
    }

    Tensor input(const Tile& t) const {
        return m_source.window(t.columns.first, t.rows.first, t.columns.second - t.columns.first,
                               t.rows.second - t.rows.first);
    }

    void finishOldest() {
        const Tile t = m_inFlight.front();
        m_inFlight.pop_front();
        store(t, m_executor.collect());
    }

    void store(const Tile& t, const Tensor& out) {
        const int s = m_options.scale;
        m_sink(out, (t.x - t.columns.first) * s, (t.y - t.rows.first) * s, t.w * s, t.h * s, t.x * s,
               t.y * s);
        m_done += double(t.w) * t.h;
        if (m_options.progress)
            m_options.progress(std::min(100.0, 100.0 * m_done / (double(m_source.width) * m_source.height)));
    }

    // Runs the w x h region at (x, y) of a grid of tileW x tileH tiles one run at a time; a run
    // that runs out of memory is split into four and retried.
    void region(int x, int y, int w, int h, int tileW, int tileH) {
        const Tile t = place(x, y, w, h, tileW, tileH);
        Tensor out;
        try {
            out = m_executor.run(input(t));
        } catch (const std::bad_alloc&) {
            if (w <= kMinTile && h <= kMinTile) throw;
            const int w1 = w > kMinTile ? (w + 1) / 2 : w;
            const int h1 = h > kMinTile ? (h + 1) / 2 : h;
            for (int yy = y; yy < y + h; yy += h1)
                for (int xx = x; xx < x + w; xx += w1)
                    region(xx, yy, std::min(w1, x + w - xx), std::min(h1, y + h - yy), w1, h1);
            return;
        }
        store(t, out);
    }

    // The input window of a tile: the tile plus `halo` on each side, clipped to the picture. Every
    // window of the grid gets the same size (tile + 2 * halo, or the picture's size) by sliding
    // the edge ones inward; they then see more context than needed, which changes nothing, and all
    // runs share one set of primitives and one arena plan.
    static std::pair<int, int> window(int at, int tile, int halo, int size) {
        const int length = std::min(tile + 2 * halo, size);
        const int start = std::clamp(at - halo, 0, size - length);
        return {start, start + length};
    }

    Executor& m_executor;
    const TileSource& m_source;
    const TilingOptions& m_options;
    const TileSink& m_sink;
    std::deque<Tile> m_inFlight;
    double m_done = 0;
};

}  // namespace

void runTiled(Executor& executor, const TileSource& source, const TilingOptions& options,
              const TileSink& sink) {
    const TileSize tile = chooseTileSize(source.width, source.height, options);
    TileRunner runner(executor, source, options, sink);
    for (int y = 0; y < source.height; y += tile.height)
        for (int x = 0; x < source.width; x += tile.width)
            runner.tile(x, y, std::min(tile.width, source.width - x),
                        std::min(tile.height, source.height - y), tile.width, tile.height);
    runner.finish();
}

void runTiled(Executor& executor, const imaging::Image& input, const TilingOptions& options,
              imaging::Image& result, RawPicture* raw) {
    runTiled(executor, pictureSource(input, options.range), options, resultSink(result, options.range, raw));
}

}  // namespace qiro
