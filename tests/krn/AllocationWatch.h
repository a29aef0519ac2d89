// What the code under test allocates while a test watches: the largest single
// allocation, and the peak of bytes held (allocated and not yet freed), both
// counted from the watch's start. The test program replaces the global
// operator new and delete for this (AllocationWatch.cpp).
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

}  // namespace allocationwatch
