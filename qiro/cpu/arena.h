// The memory the graph executor runs in: one mapping per executor, reused by every tile, with the
// buffers of a run placed at planned offsets so that buffers alive at the same time never overlap.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qiro/graph_plan.h"

namespace qiro::cpu {

// The one planner of buffer offsets (qiro/graph_plan.h), also for the blocked executor.
using qiro::BufferLife;
using qiro::placeBuffers;

// One anonymous mapping with transparent huge pages: a run touches every page of it once, and
// with 4 KiB pages a large part of a small model's time went to page faults.
class ArenaMemory {
  public:
    ArenaMemory() = default;
    ArenaMemory(const ArenaMemory&) = delete;
    ArenaMemory& operator=(const ArenaMemory&) = delete;
    ~ArenaMemory();

    char* data() const { return static_cast<char*>(m_base); }
    float* floats() const { return static_cast<float*>(m_base); }
    std::size_t bytes() const { return m_bytes; }
    bool contains(const void* p) const {
        return m_base && p >= m_base &&
               static_cast<const char*>(p) < static_cast<const char*>(m_base) + m_bytes;
    }

    // Grows the mapping to at least `bytes` (nothing is kept: call it between runs only), starting
    // from the mapping the last arena to go away left, whose pages are already faulted in. Throws
    // std::bad_alloc.
    void reserve(std::size_t bytes);

  private:
    void release();

    void* m_base = nullptr;
    std::size_t m_bytes = 0;
};

// Unmaps the mapping the last arena to go away left for the next one: called when no executor
// follows (the chain of a picture is done), so that its pages are not held while the result is
// written.
void releaseSpareArena();

// A mapping of its own for one buffer, given back to the system when freed (no heap to fragment).
void* mapBuffer(std::size_t bytes);
void unmapBuffer(void* p, std::size_t bytes);

}  // namespace qiro::cpu
