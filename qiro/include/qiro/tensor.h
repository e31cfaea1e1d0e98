// A plain float picture with C channels, channels first (CHW), used at the engine's boundaries and
// by the reference ops.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace qiro {

namespace detail {
// While an executor run has its arena open on the thread (cpu/run_arena.h), large buffers come
// from there: null means the heap. The return is true when the arena owned the buffer.
void* takeFromRunArena(std::size_t bytes);
bool returnToRunArena(void* p);
inline constexpr std::size_t kRunArenaMinBytes = std::size_t(1) << 18;
}  // namespace detail

// An allocator whose resize() leaves new floats unset: a buffer about to be overwritten whole (a
// conv's result, a crop) would otherwise be written twice, and zeroing hundreds of megabytes per
// layer cost a fifth of a run. Large buffers go to the run's arena when one is open.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n * sizeof(T) >= detail::kRunArenaMinBytes)
            if (void* p = detail::takeFromRunArena(n * sizeof(T))) return static_cast<T*>(p);
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) {
        if (n * sizeof(T) >= detail::kRunArenaMinBytes && detail::returnToRunArena(p)) return;
        std::allocator<T>::deallocate(p, n);
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using FloatBuffer = std::vector<float, UninitializedAllocator<float>>;

struct Tensor {
    int channels = 0;
    int height = 0;
    int width = 0;
    FloatBuffer data;

    Tensor() = default;
    // Zero-filled.
    Tensor(int c, int h, int w) : channels(c), height(h), width(w), data(std::size_t(c) * h * w, 0.0f) {}

    // For kernels that write every value.
    static Tensor uninitialized(int c, int h, int w) {
        Tensor t;
        t.channels = c;
        t.height = h;
        t.width = w;
        t.data.resize(std::size_t(c) * h * w);
        return t;
    }

    std::size_t planeSize() const { return std::size_t(height) * std::size_t(width); }
    float* plane(int c) { return data.data() + std::size_t(c) * planeSize(); }
    const float* plane(int c) const { return data.data() + std::size_t(c) * planeSize(); }
    float& at(int c, int y, int x) { return plane(c)[std::size_t(y) * width + x]; }
    float at(int c, int y, int x) const { return plane(c)[std::size_t(y) * width + x]; }
};

}  // namespace qiro
