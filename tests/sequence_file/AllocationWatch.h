#pragma once

#include <cstddef>

// Records the largest single operator new request made while a watch is
// alive (the test binary replaces the global operator new for this).
class AllocationWatch {
  public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    size_t largest() const;
};
