// Helpers shared by the imaging tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "test_support/temp_folder.h"

namespace imaging::test {

// The suites' one temporary folder (file(name), path()).
using ScratchDir = test_support::TempFolder;

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A picture with every channel varying, seeded so failures repeat.
inline Image randomImage(int w, int h, unsigned seed, bool opaque) {
    Image image(w, h);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = (opaque && i % 4 == 3) ? 255 : std::uint8_t(rng() & 0xFF);
    return image;
}

}  // namespace imaging::test
