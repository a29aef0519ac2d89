// What the code under test allocates while a test watches: the largest single
// allocation, and the peak of bytes held (allocated and not yet freed), both
// counted from the watch's start; and one allocation made to fail, as a full
// memory would. A test program that links this (library testallocation)
// has the global operator new and delete replaced for it
// (AllocationWatch.cpp).
#pragma once

#include <cstddef>

namespace allocationwatch {

// Watches while it lives; watches do not nest.
class Watch {
public:
    Watch();
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    std::size_t largestAllocation() const;
    std::size_t peakHeldBytes() const;
};

// While it lives, the allocation on this thread that follows count more
// allocations on it throws std::bad_alloc (a nothrow new gives null); one
// failure per guard. Guards do not nest.
class FailAfter {
public:
    explicit FailAfter(std::size_t count);
    ~FailAfter();
    FailAfter(const FailAfter&) = delete;
    FailAfter& operator=(const FailAfter&) = delete;

    // Whether the allocation failed.
    bool failed() const;
};

}  // namespace allocationwatch
