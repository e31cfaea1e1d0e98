// Content-aware fill of the key-colour pixels of a picture (the engine's model kind "inpaint").
//
// The pixels to fill are those whose red, green and blue bytes are exactly (0, 255, 0); alpha plays
// no part in that test. They are filled by exemplar-based synthesis: a pyramid from coarse to fine,
// at each scale a nearest-neighbour field between the patches over the hole and clean patches of the
// picture (found by propagation and random search), then every hole pixel is the weighted vote of
// the patches that cover it. Every other byte of the picture is returned unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image.h"

namespace qiro::inpaint {

// The key colour that marks the pixels to fill.
inline constexpr std::uint8_t kKeyRed = 0;
inline constexpr std::uint8_t kKeyGreen = 255;
inline constexpr std::uint8_t kKeyBlue = 0;

// Largest working area (a group of holes' bounding box plus the source margin, in pixels): the fill
// keeps about 35 bytes per pixel of it across its pyramid, so this bounds its memory to about 2 GB.
inline constexpr std::uint64_t kMaxWorkPixels = 64'000'000;

// The method's parameters; each is a key of the model file's `inpaint` line (name in brackets).
struct InpaintParams {
    int patchSize = 7;       // [patch] side of the square patches, odd, 3..15
    int iterations = 5;      // [iterations] fill-and-search rounds at each coarse scale, 1..50
    int fineIterations = 2;  // [fine_iterations] rounds at the finest scale, 1..50
    int passes = 2;          // [passes] propagation + random search sweeps per round, 1..20
    int levels = 0;          // [levels] pyramid depth, 0 = chosen from the hole size, else 1..16
    int margin = 0;          // [margin] source margin around the holes in pixels, 0 = automatic
    std::uint64_t seed = 1;  // [seed] the random sequence; the same seed gives the same picture
    int threads = 0;         // worker threads, 0 = every core (not a file key: the engine sets it)
    // Largest working area in pixels, 1..kMaxWorkPixels (not a file key: a memory budget).
    std::uint64_t maxWorkPixels = kMaxWorkPixels;
};

// Every failure of this library; the message says what was wrong.
class InpaintError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws InpaintError naming the first parameter out of range.
void validate(const InpaintParams& params);

// Builds parameters from the key=value pairs of the model file's `inpaint` line; missing keys keep
// their defaults. Throws InpaintError naming an unknown key, a repeated key or a value that is not a
// whole number in range.
InpaintParams parseParams(const std::vector<std::pair<std::string, std::string>>& keys);

// True when the pixel's red, green and blue bytes are the key colour.
inline bool isKeyColour(const std::uint8_t* rgba) {
    return rgba[0] == kKeyRed && rgba[1] == kKeyGreen && rgba[2] == kKeyBlue;
}

// Number of key-colour pixels in the picture.
std::size_t countKeyPixels(const imaging::Image& rgba);

// Returns a copy of `rgba` with every key-colour pixel filled from the rest of the picture; all other
// bytes are copied unchanged, and a picture without key-colour pixels comes back as it is.
// `progress`, if set, is called from the calling thread with the percentage done (0..100, rising).
// Deterministic: the same picture and parameters give the same result on any number of threads.
// Throws InpaintError when the parameters are invalid, the picture's buffer does not match its size,
// every pixel is marked (nothing to fill from), or a working area exceeds params.maxWorkPixels.
imaging::Image inpaint(const imaging::Image& rgba, const InpaintParams& params,
                       const std::function<void(double percent)>& progress = {});

}  // namespace qiro::inpaint
