#pragma once

#include <memory>
#include <new>
#include <utility>

namespace sequence_file::detail {

// An allocator whose resize() leaves new elements of a trivial type
// uninitialised: a block buffer grows by a frame that is then read straight
// into it, and zero-filling it first would write every byte twice.
template <class T> class UninitializedAllocator : public std::allocator<T> {
  public:
    template <class U> struct rebind { using other = UninitializedAllocator<U>; };

    UninitializedAllocator() = default;
    template <class U> UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }

    // A growing vector moves its elements one construct() at a time (only
    // std::allocator itself gets a memmove). GCC 12 at -O3, as in the Windows
    // Release build, vectorises that loop where a resize is inlined and then warns
    // of a write past the new block on a path it cannot rule out, although the new
    // block always holds the old elements (-Wstringop-overflow, a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
};

} // namespace sequence_file::detail
