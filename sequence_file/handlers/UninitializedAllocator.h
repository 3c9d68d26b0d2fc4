#pragma once

#include <memory>
#include <new>
#include <utility>

// An allocator whose resize() leaves new elements of a trivial type
// uninitialised: a block buffer grows by a frame that is then read straight
// into it, and zero-filling it first would write every byte twice.
template <class T> class UninitializedAllocator : public std::allocator<T> {
  public:
    template <class U> struct rebind { using other = UninitializedAllocator<U>; };

    UninitializedAllocator() = default;
    template <class U> UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
