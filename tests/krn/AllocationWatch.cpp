/*
 * Counts heap use for allocationwatch::Watch by replacing the global operator new and delete.
 * Every allocation goes through allocate and every free through release, both on top of malloc and
 * free. While gWatching is set, allocate raises gLargest to the requested size and adds the
 * block's usable size to gHeld, lifting gPeak to the new total. Release subtracts the same usable
 * size. A Watch zeroes the three counters before turning watching on, and its destructor only
 * turns it off.
 */
#include "AllocationWatch.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> gWatching{false};
std::atomic<std::size_t> gLargest{0};
// Signed: blocks allocated before the watch may be freed during it.
std::atomic<std::int64_t> gHeld{0};
std::atomic<std::int64_t> gPeak{0};

// Lifts peak to value only if value is larger. A failed compare_exchange_weak reloads seen, so the
// loop ends once another thread has stored something at least as large.
void raise(std::atomic<std::int64_t>& peak, std::int64_t value) {
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
}

void* allocate(std::size_t size) {
    // A zero-byte request still gets its own block. Largest records the requested 0, while held
    // counts the block's usable size.
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    if (gWatching.load(std::memory_order_relaxed)) {
        std::size_t seen = gLargest.load(std::memory_order_relaxed);
        while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
        }
        // fetch_add returns the total before the add, so the size is added again to get the total
        // with this block, e.g. 100 held plus a 24-byte block gives 124.
        const auto held = gHeld.fetch_add(static_cast<std::int64_t>(::malloc_usable_size(p))) +
                          static_cast<std::int64_t>(::malloc_usable_size(p));
        raise(gPeak, held);
    }
    return p;
}

void release(void* p) {
    if (p != nullptr && gWatching.load(std::memory_order_relaxed)) {
        // Usable size rather than requested size, so this subtracts exactly what allocate added
        // for the same block.
        gHeld.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(p)));
    }
    std::free(p);
}

}  // namespace

namespace allocationwatch {

Watch::Watch() {
    gLargest = 0;
    gHeld = 0;
    gPeak = 0;
    // Turned on after the reset, so no allocation is counted into totals that are then zeroed.
    gWatching = true;
}

Watch::~Watch() { gWatching = false; }

std::size_t Watch::largestAllocation() const { return gLargest.load(); }

std::size_t Watch::peakHeldBytes() const {
    const std::int64_t peak = gPeak.load();
    // gHeld goes negative when blocks from before the watch are freed, so a peak at or below zero
    // reads as 0.
    return peak > 0 ? static_cast<std::size_t>(peak) : 0;
}

}  // namespace allocationwatch

// Every form that pairs with the replaced deletes, nothrow included: the
// program's own code (threads, events) allocates with new (std::nothrow).
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        // The nothrow forms turn the bad_alloc from allocate into a null result.
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size argument is ignored; release measures the block itself.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
