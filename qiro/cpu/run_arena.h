// The large buffers of GraphExecutor's runs, served from one arena at offsets planned per input size.
//
// The executor first runs each new input size dry (shapes and primitives only, no kernel): every
// large float buffer it asks for, through Tensor's allocator (qiro/tensor.h), is then mapped but
// never touched, and its size and the moment it is freed are recorded. The placement planned from
// that record serves the real runs of that size from the arena: its pages are faulted in once for
// all tiles, and buffers alive at the same time never overlap, so a run needs its true peak and no
// more. Kernels that allocate their own outputs need no change.
//
// A real run checks every allocation and free against the record; from the first that differs on,
// buffers get mappings of their own (still correct, only slower), and the size is planned again.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <utility>

#include "cpu/arena.h"

namespace qiro::cpu {

class RunArena {
  public:
    RunArena();
    ~RunArena();
    RunArena(const RunArena&) = delete;
    RunArena& operator=(const RunArena&) = delete;

    // True when an input of this size has a plan (its dry run is done).
    bool planned(int height, int width) const;
    // True when the last real run was served entirely from its plan.
    bool lastRunFollowedPlan() const { return m_lastRunFollowedPlan; }

    // Opens the arena on this thread for one run; large float buffers allocated on this thread
    // until it closes come from the arena. A dry run records the plan, kept if finish() is called.
    class Scope {
      public:
        enum class Kind { Dry, Real };
        Scope(RunArena& arena, int height, int width, Kind kind);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        // The run got to its end: a dry run's record becomes the plan of its size.
        void finish();

        struct Session;

      private:
        std::unique_ptr<Session> m_session;
    };

  private:
    struct Plan;
    std::map<std::pair<int, int>, Plan> m_plans;
    ArenaMemory m_memory;
    bool m_lastRunFollowedPlan = false;
};

}  // namespace qiro::cpu
