// A small counter-based random source: every patch gets its own stream, keyed by what it is and when
// it is visited, so the fill does not depend on how the work is split between threads.
#pragma once

#include <cstdint>

namespace qiro::inpaint {

inline std::uint64_t mix64(std::uint64_t z) {
    // splitmix64's finaliser: a bijection that spreads every input bit over the whole word.
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

class Random {
  public:
    explicit Random(std::uint64_t key) : m_state(mix64(key)) {}
    Random(std::uint64_t seed, std::uint64_t a, std::uint64_t b, std::uint64_t c)
        : Random(mix64(mix64(mix64(seed) ^ a) ^ b) ^ c) {}

    std::uint64_t next() {
        m_state += 0x9e3779b97f4a7c15ULL;
        return mix64(m_state);
    }
    // Uniform in [lo, hi]; the modulo bias is below 2^-32 for the ranges used here.
    int between(int lo, int hi) {
        return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }

  private:
    std::uint64_t m_state;
};

}  // namespace qiro::inpaint
