#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace velorin {

// Leaves elements it creates without a value, for buffers that are written in
// full before they are read: a pass of zeros first would make one thread
// take every fresh page of memory in turn, when the threads that fill the
// buffer can share that work.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {
    }

    // A block's buffers are megabytes that a fresh process touches once:
    // in pages of 2 MiB where the system has them, the threads filling them
    // take a few hundred page faults fewer, each of which they would queue
    // for.
    T* allocate(std::size_t n)
    {
        if (n * sizeof(T) < largePageBytes)
            return std::allocator<T>::allocate(n);
        void* p = ::operator new(roundedUp(n), std::align_val_t{largePageBytes});
#ifdef MADV_HUGEPAGE
        ::madvise(p, roundedUp(n), MADV_HUGEPAGE);
#endif
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n * sizeof(T) < largePageBytes)
            std::allocator<T>::deallocate(p, n);
        else
            ::operator delete(p, std::align_val_t{largePageBytes});
    }

    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

private:
    static constexpr std::size_t largePageBytes = std::size_t{2} << 20;
    static std::size_t roundedUp(std::size_t n)
    {
        return (n * sizeof(T) + largePageBytes - 1) / largePageBytes * largePageBytes;
    }
};

template <typename T>
using BlockBuffer = std::vector<T, UninitialisedAllocator<T>>;

// Gives the whole pages of memory within [first, end) back to the system
// while the buffer stays; they read as zeros after. For buffers that are
// consumed a stretch at a time and then dropped.
template <typename T>
void releaseMemory(T* first, T* end)
{
#ifdef MADV_DONTNEED
    constexpr std::uintptr_t page = 4096;
    const auto from = (reinterpret_cast<std::uintptr_t>(first) + page - 1) / page * page;
    const auto to = reinterpret_cast<std::uintptr_t>(end) / page * page;
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#else
    (void)first;
    (void)end;
#endif
}

} // namespace velorin
