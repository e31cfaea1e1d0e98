#include "cpu/arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace qiro::cpu {

namespace {

constexpr std::size_t kAlignment = 64;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

std::size_t placeBuffers(std::span<const BufferLife> buffers, std::vector<std::size_t>& offsets) {
    std::vector<std::size_t> order(buffers.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buffers[a].bytes > buffers[b].bytes; });
    offsets.assign(buffers.size(), 0);
    std::size_t total = 0;
    std::vector<std::size_t> placed;
    std::vector<std::pair<std::size_t, std::size_t>> busy;  // offset, size
    for (std::size_t i : order) {
        const BufferLife& b = buffers[i];
        const std::size_t size = roundUp(std::max<std::size_t>(b.bytes, 1), kAlignment);
        busy.clear();
        for (std::size_t j : placed) {
            const BufferLife& other = buffers[j];
            if (b.start <= other.end && other.start <= b.end)
                busy.push_back({offsets[j], roundUp(std::max<std::size_t>(other.bytes, 1), kAlignment)});
        }
        std::sort(busy.begin(), busy.end());
        std::size_t offset = 0;
        for (const auto& [start, used] : busy) {
            if (start >= offset + size) break;
            offset = std::max(offset, start + used);
        }
        offsets[i] = offset;
        total = std::max(total, offset + size);
        placed.push_back(i);
    }
    return total;
}

ArenaMemory::~ArenaMemory() { release(); }

void ArenaMemory::reserve(std::size_t bytes) {
    if (bytes <= m_bytes) return;
    release();
    const std::size_t size = roundUp(bytes, kHugePage);
    m_base = mapBuffer(size);
    m_bytes = size;
}

void ArenaMemory::release() {
    if (m_base) unmapBuffer(m_base, m_bytes);
    m_base = nullptr;
    m_bytes = 0;
}

void* mapBuffer(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (bytes >= kHugePage) ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only: fine if declined
    return p;
}

void unmapBuffer(void* p, std::size_t bytes) { ::munmap(p, bytes); }

}  // namespace qiro::cpu
