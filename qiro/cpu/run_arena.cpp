#include "cpu/run_arena.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "qiro/tensor.h"

namespace qiro::cpu {

struct RunArena::Plan {
    std::vector<std::size_t> sizes;  // of each allocation, in order
    std::vector<long> events;        // k + 1: allocation k; -(k + 1): its free; in order
    std::vector<std::size_t> offsets;
    std::size_t bytes = 0;
};

namespace {

// Mappings of single buffers (dry runs, runs that left their plan) by address, and the arenas, so
// that a free anywhere finds the owner. The counter lets frees skip the lock while neither exists.
std::mutex g_mutex;
std::unordered_map<void*, std::size_t> g_mapped;
std::vector<const ArenaMemory*> g_arenas;
std::atomic<std::size_t> g_owners{0};

void* mapOwnBuffer(std::size_t bytes) {
    void* p = mapBuffer(bytes);
    std::lock_guard lock(g_mutex);
    g_mapped.emplace(p, bytes);
    ++g_owners;
    return p;
}

}  // namespace

struct RunArena::Scope::Session {
    Session(RunArena& a, std::pair<int, int> s, Kind k) : arena(a), size(s), kind(k) {}

    RunArena& arena;
    std::pair<int, int> size;
    Kind kind;
    Plan record;                 // a dry run's
    const Plan* plan = nullptr;  // a real run's, followed while `following`
    std::size_t position = 0;    // the plan's next event
    bool following = true;
    bool finished = false;
    std::unordered_map<void*, long> live;  // this run's buffers by address: their allocation index

    void* take(std::size_t bytes) {
        if (kind == Kind::Dry) {
            void* p = mapOwnBuffer(bytes);  // never touched: costs address space, not memory
            const long k = long(record.sizes.size());
            record.sizes.push_back(bytes);
            record.events.push_back(k + 1);
            live[p] = k;
            return p;
        }
        if (following && position < plan->events.size() && plan->events[position] > 0) {
            const long k = plan->events[position] - 1;
            if (plan->sizes[std::size_t(k)] == bytes) {
                void* p = arena.m_memory.data() + plan->offsets[std::size_t(k)];
                ++position;
                live[p] = k;
                return p;
            }
        }
        following = false;
        return mapOwnBuffer(bytes);
    }

    void noteFree(void* p) {
        const auto it = live.find(p);
        if (it == live.end()) return;
        const long k = it->second;
        live.erase(it);
        if (kind == Kind::Dry) {
            record.events.push_back(-(k + 1));
        } else if (following) {
            if (position < plan->events.size() && plan->events[position] == -(k + 1))
                ++position;
            else
                following = false;
        }
    }
};

namespace {

thread_local RunArena::Scope::Session* t_session = nullptr;

}  // namespace

RunArena::RunArena() {
    std::lock_guard lock(g_mutex);
    g_arenas.push_back(&m_memory);
    ++g_owners;
}

RunArena::~RunArena() {
    std::lock_guard lock(g_mutex);
    std::erase(g_arenas, &m_memory);
    --g_owners;
}

bool RunArena::planned(int height, int width) const { return m_plans.count({height, width}) != 0; }

RunArena::Scope::Scope(RunArena& arena, int height, int width, Kind kind)
    : m_session(std::make_unique<Session>(arena, std::pair{height, width}, kind)) {
    if (kind == Kind::Real) {
        const Plan& plan = arena.m_plans.at({height, width});
        std::lock_guard lock(g_mutex);  // frees elsewhere read the arena's range
        arena.m_memory.reserve(plan.bytes);
        m_session->plan = &plan;
    }
    t_session = m_session.get();
}

void RunArena::Scope::finish() { m_session->finished = true; }

RunArena::Scope::~Scope() {
    t_session = nullptr;
    Session& s = *m_session;
    RunArena& arena = s.arena;
    if (s.kind == Kind::Real) {
        arena.m_lastRunFollowedPlan = s.finished && s.following && s.position == s.plan->events.size();
        return;
    }
    if (!s.finished) return;
    // Buffers still alive at the end stay so until the run's last moment.
    Plan& plan = s.record;
    const long end = long(plan.events.size());
    std::vector<BufferLife> lives(plan.sizes.size());
    for (std::size_t k = 0; k < lives.size(); ++k) lives[k] = {plan.sizes[k], end, end};
    for (long t = 0; t < end; ++t) {
        const long e = plan.events[std::size_t(t)];
        if (e > 0)
            lives[std::size_t(e - 1)].start = t;
        else
            lives[std::size_t(-e - 1)].end = t;
    }
    plan.bytes = placeBuffers(lives, plan.offsets);
    if (arena.m_plans.size() >= 16) arena.m_plans.clear();  // tiles come in few sizes
    arena.m_plans[s.size] = std::move(plan);
}

}  // namespace qiro::cpu

namespace qiro::detail {

void* takeFromRunArena(std::size_t bytes) {
    cpu::RunArena::Scope::Session* s = cpu::t_session;
    return s ? s->take(bytes) : nullptr;
}

bool returnToRunArena(void* p) {
    if (cpu::t_session) cpu::t_session->noteFree(p);
    if (cpu::g_owners.load() == 0) return false;
    std::size_t bytes = 0;
    {
        std::lock_guard lock(cpu::g_mutex);
        if (const auto it = cpu::g_mapped.find(p); it != cpu::g_mapped.end()) {
            bytes = it->second;
            cpu::g_mapped.erase(it);
            --cpu::g_owners;
        } else {
            for (const cpu::ArenaMemory* a : cpu::g_arenas)
                if (a->contains(p)) return true;
            return false;
        }
    }
    cpu::unmapBuffer(p, bytes);
    return true;
}

}  // namespace qiro::detail
