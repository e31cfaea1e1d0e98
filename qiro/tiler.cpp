#include "qiro/tiler.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "qiro/picture_io.h"

namespace qiro {

TileSize chooseTileSize(int width, int height, const TilingOptions& options) {
    const int halo = options.halo;
    auto runPixels = [&](int w, int h) {
        return std::size_t(std::min(w + 2 * halo, width)) * std::size_t(std::min(h + 2 * halo, height));
    };
    TileSize t;
    if (options.tile > 0) {
        t.width = t.height = std::max(options.tile, kMinTile);
    } else {
        t.width = width;
        t.height = height;
    }
    t.width = std::min(t.width, width);
    t.height = std::min(t.height, height);
    if (options.maxRunPixels > 0 && runPixels(t.width, t.height) > options.maxRunPixels) {
        const long budget = long(options.maxRunPixels);
        if (options.tile > 0) {
            // A square tile whose run (halo included) fits the budget.
            const int side = int(std::sqrt(double(budget))) - 2 * halo;
            t.width = t.height = std::min(t.width, std::max(kMinTile, side));
        } else {
            // -t 0: full-width bands as high as the budget allows; very wide pictures get tiles.
            const long runWidth = std::min(t.width + 2 * halo, width);
            t.height = std::min(t.height, std::max(kMinTile, int(budget / runWidth) - 2 * halo));
            if (runPixels(t.width, t.height) > options.maxRunPixels) {
                const long runHeight = std::min(t.height + 2 * halo, height);
                t.width = std::min(t.width, std::max(kMinTile, int(budget / runHeight) - 2 * halo));
            }
        }
    }
    return t;
}

namespace {

class TileRunner {
  public:
    TileRunner(Executor& executor, const imaging::Image& input, const TilingOptions& options,
               imaging::Image& result, RawPicture* raw)
        : m_executor(executor), m_input(input), m_options(options), m_result(result), m_raw(raw) {}

    void region(int x, int y, int w, int h) {
        try {
            runOne(x, y, w, h);
        } catch (const std::bad_alloc&) {
            if (w <= kMinTile && h <= kMinTile) throw;
            const int w1 = w > kMinTile ? w / 2 : w;
            const int h1 = h > kMinTile ? h / 2 : h;
            for (int yy = y; yy < y + h; yy += h1)
                for (int xx = x; xx < x + w; xx += w1)
                    region(xx, yy, std::min(w1, x + w - xx), std::min(h1, y + h - yy));
            return;
        }
        m_done += double(w) * h;
        if (m_options.progress)
            m_options.progress(std::min(100.0, 100.0 * m_done / (double(m_input.width) * m_input.height)));
    }

  private:
    void runOne(int x, int y, int w, int h) {
        const int halo = m_options.halo;
        const int x0 = std::max(0, x - halo);
        const int y0 = std::max(0, y - halo);
        const int x1 = std::min(m_input.width, x + w + halo);
        const int y1 = std::min(m_input.height, y + h + halo);
        const Tensor in = pictureToTensor(m_input, x0, y0, x1 - x0, y1 - y0, m_options.range);
        const Tensor out = m_executor.run(in);
        const int s = m_options.scale;
        storeResult(out, (x - x0) * s, (y - y0) * s, w * s, h * s, m_options.range, m_result, x * s, y * s);
        if (m_raw) storeRaw(out, (x - x0) * s, (y - y0) * s, w * s, h * s, *m_raw, x * s, y * s);
    }

    Executor& m_executor;
    const imaging::Image& m_input;
    const TilingOptions& m_options;
    imaging::Image& m_result;
    RawPicture* m_raw;
    double m_done = 0;
};

}  // namespace

void runTiled(Executor& executor, const imaging::Image& input, const TilingOptions& options,
              imaging::Image& result, RawPicture* raw) {
    const TileSize tile = chooseTileSize(input.width, input.height, options);
    TileRunner runner(executor, input, options, result, raw);
    for (int y = 0; y < input.height; y += tile.height)
        for (int x = 0; x < input.width; x += tile.width)
            runner.region(x, y, std::min(tile.width, input.width - x),
                          std::min(tile.height, input.height - y));
}

}  // namespace qiro
