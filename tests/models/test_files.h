// Small file helpers for the model tests: a private temporary folder and whole-file I/O.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "test_support/temp_folder.h"

namespace modeltest {

// The suites' one temporary folder, naming its files by path(name).
class TempDir : public test_support::TempFolder {
  public:
    std::string path(const std::string& name = "") const {
        return name.empty() ? TempFolder::path().string() : file(name);
    }
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<float> randomFloats(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

inline std::string floatBytes(const std::vector<float>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
}

// The weights section of a .bin file (after the 24-byte header).
inline std::vector<float> binWeights(const std::string& bin) {
    std::vector<float> w((bin.size() - 24) / 4);
    std::memcpy(w.data(), bin.data() + 24, w.size() * 4);
    return w;
}

}  // namespace modeltest
