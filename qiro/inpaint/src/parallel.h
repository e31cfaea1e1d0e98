// Runs independent pieces of work on a few threads. Each piece is identified by its index and must
// touch only its own outputs, so the result never depends on the number of threads or their timing.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qiro::inpaint {

inline int resolveThreads(int requested) {
    if (requested > 0) return requested;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Calls fn(i) for every i in [0, count); the first exception thrown is rethrown after all threads end.
template <typename Fn>
void parallelFor(int count, int threads, Fn&& fn) {
    const int workers = std::min(threads, count);
    if (workers <= 1) {
        for (int i = 0; i < count; ++i) fn(i);
        return;
    }
    std::atomic<int> nextIndex{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&] {
        for (int i = nextIndex++; i < count; i = nextIndex++) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard lock(failureLock);
                if (!failure) failure = std::current_exception();
                nextIndex = count;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < workers; ++t) pool.emplace_back(work);
    work();
    for (auto& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace qiro::inpaint
