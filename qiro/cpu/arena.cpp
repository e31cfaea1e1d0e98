#include "cpu/arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

namespace qiro::cpu {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

namespace {

// The mapping of the last arena that went away, kept for the next one. A chain of networks runs one
// executor after another; each would otherwise fault in (and have the system zero) as many fresh
// pages as its arena holds, where the pages of the one before are already there. One mapping at
// most, so the memory kept never exceeds the largest arena of the run.
struct SpareMapping {
    std::mutex lock;
    void* base = nullptr;
    std::size_t bytes = 0;
};

SpareMapping& spare() {
    static SpareMapping s;
    return s;
}

// `base` (of `bytes`, or null) grown to `size`, keeping the pages already touched.
void* grow(void* base, std::size_t bytes, std::size_t size) {
    if (!base) return mapBuffer(size);
    void* p = ::mremap(base, bytes, size, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) {
        unmapBuffer(base, bytes);
        return mapBuffer(size);
    }
    ::madvise(p, size, MADV_HUGEPAGE);
    return p;
}

}  // namespace

ArenaMemory::~ArenaMemory() { release(); }

void ArenaMemory::reserve(std::size_t bytes) {
    if (bytes <= m_bytes) return;
    const std::size_t size = roundUp(bytes, kHugePage);
    if (!m_base) {
        SpareMapping& s = spare();
        const std::lock_guard<std::mutex> hold(s.lock);
        std::swap(m_base, s.base);
        std::swap(m_bytes, s.bytes);
    }
    if (size <= m_bytes) return;
    // Empty while growing: a failure (std::bad_alloc) leaves no mapping behind.
    void* old = std::exchange(m_base, nullptr);
    const std::size_t oldBytes = std::exchange(m_bytes, 0);
    m_base = grow(old, oldBytes, size);
    m_bytes = size;
}

void ArenaMemory::release() {
    if (!m_base) return;
    SpareMapping& s = spare();
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        if (m_bytes > s.bytes) {
            std::swap(m_base, s.base);
            std::swap(m_bytes, s.bytes);
        }
    }
    if (m_base) unmapBuffer(m_base, m_bytes);
    m_base = nullptr;
    m_bytes = 0;
}

void releaseSpareArena() {
    SpareMapping& s = spare();
    const std::lock_guard<std::mutex> hold(s.lock);
    if (s.base) unmapBuffer(s.base, s.bytes);
    s.base = nullptr;
    s.bytes = 0;
}

void* mapBuffer(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (bytes >= kHugePage) ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only: fine if declined
    return p;
}

void unmapBuffer(void* p, std::size_t bytes) { ::munmap(p, bytes); }

}  // namespace qiro::cpu
