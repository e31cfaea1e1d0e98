// Connected holes, their margins, and the merging of overlapping working rectangles.
#include "work_areas.h"

#include <algorithm>
#include <limits>

#include "qiro/inpaint/inpaint.h"

namespace qiro::inpaint {
namespace {

// Beyond this many separate holes (dust-like marks all over) the pairwise merging would cost more
// than it saves: they are then filled as one area.
constexpr std::size_t kMaxSeparateHoles = 1024;

struct Hole {
    Rect bounds;
    std::size_t count = 0;
};

std::vector<Hole> findHoles(const imaging::Image& picture) {
    const int w = picture.width, h = picture.height;
    std::vector<bool> seen(std::size_t(w) * std::size_t(h), false);
    std::vector<Hole> holes;
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (seen[std::size_t(y) * w + x] || !isKeyColour(picture.at(x, y))) continue;
            int minX = x, maxX = x, minY = y, maxY = y;
            std::size_t count = 0;
            seen[std::size_t(y) * w + x] = true;
            stack.assign(1, {x, y});
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                ++count;
                minX = std::min(minX, px);
                maxX = std::max(maxX, px);
                minY = std::min(minY, py);
                maxY = std::max(maxY, py);
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        const std::size_t n = std::size_t(ny) * w + nx;
                        if (seen[n] || !isKeyColour(picture.at(nx, ny))) continue;
                        seen[n] = true;
                        stack.push_back({nx, ny});
                    }
                }
            }
            holes.push_back({{minX, minY, maxX - minX + 1, maxY - minY + 1}, count});
        }
    }
    return holes;
}

// Largest chessboard distance from a key pixel inside `box` to the nearest known pixel. Two-pass
// distance transform over the box grown by one pixel: the grown ring is known wherever it lies
// inside the picture (it holds no key pixel of this hole), and the picture's outside is unknown.
int chessboardDepth(const imaging::Image& picture, const Rect& box) {
    const int x0 = std::max(0, box.x - 1), y0 = std::max(0, box.y - 1);
    const int x1 = std::min(picture.width, box.x + box.width + 1);
    const int y1 = std::min(picture.height, box.y + box.height + 1);
    const int w = x1 - x0, h = y1 - y0;
    constexpr int kFar = std::numeric_limits<int>::max() / 2;
    std::vector<int> d(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            d[std::size_t(y) * w + x] = isKeyColour(picture.at(x0 + x, y0 + y)) ? kFar : 0;
    }
    auto at = [&](int x, int y) {
        return (x < 0 || y < 0 || x >= w || y >= h) ? kFar : d[std::size_t(y) * w + x];
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int& v = d[std::size_t(y) * w + x];
            v = std::min({v, at(x - 1, y) + 1, at(x - 1, y - 1) + 1, at(x, y - 1) + 1, at(x + 1, y - 1) + 1});
        }
    }
    int deepest = 0;
    for (int y = h - 1; y >= 0; --y) {
        for (int x = w - 1; x >= 0; --x) {
            int& v = d[std::size_t(y) * w + x];
            v = std::min({v, at(x + 1, y) + 1, at(x + 1, y + 1) + 1, at(x, y + 1) + 1, at(x - 1, y + 1) + 1});
            deepest = std::max(deepest, v);
        }
    }
    return deepest;
}

Rect grow(const Rect& r, long long margin, int width, int height) {
    const long long x0 = std::max<long long>(0, r.x - margin);
    const long long y0 = std::max<long long>(0, r.y - margin);
    const long long x1 = std::min<long long>(width, (long long)r.x + r.width + margin);
    const long long y1 = std::min<long long>(height, (long long)r.y + r.height + margin);
    return {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
}

Rect unite(const Rect& a, const Rect& b) {
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

bool overlap(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

std::vector<WorkArea> planWorkAreas(const imaging::Image& picture, int margin) {
    std::vector<Hole> holes = findHoles(picture);
    if (holes.empty()) return {};
    if (holes.size() > kMaxSeparateHoles) {
        Hole all = holes[0];
        for (const Hole& h : holes) {
            all.bounds = unite(all.bounds, h.bounds);
            all.count += h.count;
        }
        all.count -= holes[0].count;
        holes.assign(1, all);
    }

    std::vector<WorkArea> areas;
    for (const Hole& hole : holes) {
        WorkArea a;
        a.thickness = chessboardDepth(picture, hole.bounds);
        a.holeCount = hole.count;
        // Far enough to find the texture that belongs in the hole, near enough to keep the work small.
        const long long reach = margin > 0 ? margin : 32 + 4LL * a.thickness;
        a.area = grow(hole.bounds, reach, picture.width, picture.height);
        areas.push_back(a);
    }
    // Merge until no two rectangles overlap; a merged area may reach new ones, hence the loop.
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < areas.size(); ++i) {
            for (std::size_t j = i + 1; j < areas.size();) {
                if (!overlap(areas[i].area, areas[j].area)) {
                    ++j;
                    continue;
                }
                areas[i].area = unite(areas[i].area, areas[j].area);
                areas[i].holeCount += areas[j].holeCount;
                areas[i].thickness = std::max(areas[i].thickness, areas[j].thickness);
                areas.erase(areas.begin() + std::ptrdiff_t(j));
                merged = true;
            }
        }
    }
    std::sort(areas.begin(), areas.end(), [](const WorkArea& a, const WorkArea& b) {
        return a.area.y != b.area.y ? a.area.y < b.area.y : a.area.x < b.area.x;
    });
    return areas;
}

}  // namespace qiro::inpaint
