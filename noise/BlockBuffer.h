#pragma once

#include <memory>
#include <utility>
#include <vector>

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
};

template <typename T>
using BlockBuffer = std::vector<T, UninitialisedAllocator<T>>;

} // namespace velorin
