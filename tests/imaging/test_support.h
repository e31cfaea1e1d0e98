// Helpers shared by the imaging tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace imaging::test {

// A fresh folder under the system temporary folder, removed with everything in it at the end.
class ScratchDir {
  public:
    ScratchDir() {
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() / ("norvale-imaging-" + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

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
