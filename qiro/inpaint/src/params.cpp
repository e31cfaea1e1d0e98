// Range checks and the model-file keys of the fill's parameters.
#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include "qiro/inpaint/inpaint.h"

namespace qiro::inpaint {
namespace {

// Both bounds are inclusive. Taking long long lets int fields and freshly parsed values be
// compared before anything is narrowed.
void requireRange(const char* key, long long value, long long lo, long long hi) {
    if (value < lo || value > hi) {
        throw InpaintError("inpaint parameter " + std::string(key) + "=" + std::to_string(value) +
                           " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    }
}

long long parseWhole(const std::string& key, const std::string& text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    // Overflow is reported through ec, and ptr shows where parsing stopped, so "12px" is rejected
    // at the p. A leading minus is accepted here and left to the range checks; leading spaces or a
    // plus sign are not.
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        throw InpaintError("inpaint parameter " + key + "=" + text + " is not a whole number");
    }
    return value;
}

}  // namespace

// Runs at the start of inpaint() as well as at the end of parseParams, so settings filled in
// directly by code meet the same limits.
void validate(const InpaintParams& p) {
    requireRange("patch", p.patchSize, 3, 15);
    // The search uses radius patchSize / 2 around a centre pixel, which spans 2 * radius + 1: 7
    // gives radius 3 and 7 pixels again, while 8 would give radius 4 and span 9.
    if (p.patchSize % 2 == 0) {
        throw InpaintError("inpaint parameter patch=" + std::to_string(p.patchSize) + " must be odd");
    }
    requireRange("iterations", p.iterations, 1, 50);
    requireRange("fine_iterations", p.fineIterations, 1, 50);
    requireRange("passes", p.passes, 1, 20);
    // Zero means automatic: the number of levels then follows from the hole thickness. Zero
    // threads likewise asks for the hardware's count.
    requireRange("levels", p.levels, 0, 16);
    requireRange("margin", p.margin, 0, imaging::kMaxSide);
    requireRange("threads", p.threads, 0, 256);
    // Capping at one above the limit before the cast keeps a huge unsigned value from turning
    // negative, and it still fails the check.
    requireRange("maxWorkPixels", (long long)std::min<std::uint64_t>(p.maxWorkPixels, kMaxWorkPixels + 1), 1,
                 (long long)kMaxWorkPixels);
}

// Keys that are not given keep the defaults of InpaintParams. The thread count and maxWorkPixels
// have no key here, so naming them is an error.
InpaintParams parseParams(const std::vector<std::pair<std::string, std::string>>& keys) {
    InpaintParams p;
    std::set<std::string> seen;
    for (const auto& entry : keys) {
        // Named references rather than a structured binding, which the lambda below could not
        // capture before C++20 compilers caught up.
        const std::string& key = entry.first;
        const std::string& text = entry.second;
        if (!seen.insert(key).second) throw InpaintError("inpaint parameter " + key + " is given twice");
        // Parsed as 64-bit and range-checked by validate(), so a huge value cannot wrap into range.
        const long long v = parseWhole(key, text);
        auto toInt = [&](int& field) {
            // Guards the cast only; the field's real range comes later. Without it 4294967303
            // would wrap to 7 in a 32-bit int and pass as a patch size.
            requireRange(key.c_str(), v, -1'000'000'000LL, 1'000'000'000LL);
            field = static_cast<int>(v);
        };
        if (key == "patch") {
            toInt(p.patchSize);
        } else if (key == "iterations") {
            toInt(p.iterations);
        } else if (key == "fine_iterations") {
            toInt(p.fineIterations);
        } else if (key == "passes") {
            toInt(p.passes);
        } else if (key == "levels") {
            toInt(p.levels);
        } else if (key == "margin") {
            toInt(p.margin);
        } else if (key == "seed") {
            requireRange("seed", v, 0, std::numeric_limits<long long>::max());
            p.seed = static_cast<std::uint64_t>(v);
        } else {
            throw InpaintError("unknown inpaint parameter " + key);
        }
    }
    validate(p);
    return p;
}

}  // namespace qiro::inpaint
