/*
 * Replaces the global operator new and delete with allocate and release, which wrap malloc and
 * free. While a Watch lives, allocate records the largest requested size and adds each block's
 * usable size to the held total, raising the peak. release subtracts the usable size again.
 * FailAfter counts allocations on its own thread only and makes exactly one of them throw, or
 * return null for the nothrow forms.
 */
#include "AllocationWatch.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Read before counting in both allocate and release, so blocks are only counted between a Watch's
// construction and its destruction.
std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largest{0};
// Signed: blocks allocated before the watch may be freed during it.
std::atomic<std::int64_t> g_held{0};
std::atomic<std::int64_t> g_peak{0};
// Allocations on this thread before the failing one; negative: none fails.
thread_local std::int64_t t_beforeFailure = -1;
// Set only by allocate when it throws; cleared only by the FailAfter constructor.
thread_local bool t_failed = false;

// compare_exchange_weak reloads seen when it fails, so the loop retries until value is no longer
// above the stored peak.
void raise(std::atomic<std::int64_t>& peak, std::int64_t value) {
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
}

// With count 2, the first two calls count down from 2 to 0 and the third throws. Resetting the
// counter to -1 first lets later allocations succeed.
void* allocate(std::size_t size) {
    if (t_beforeFailure == 0) {
        t_beforeFailure = -1;
        t_failed = true;
        throw std::bad_alloc();
    }
    if (t_beforeFailure > 0) --t_beforeFailure;
    // A request for zero bytes asks malloc for one, so every call to new gets a non-null pointer
    // of its own.
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    if (g_watching.load(std::memory_order_relaxed)) {
        std::size_t seen = g_largest.load(std::memory_order_relaxed);
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
        // The usable size is added rather than the requested size, because release can only learn
        // the usable size. This keeps additions and subtractions equal for the same block.
        const auto held = g_held.fetch_add(static_cast<std::int64_t>(::malloc_usable_size(p))) +
                          static_cast<std::int64_t>(::malloc_usable_size(p));
        raise(g_peak, held);
    }
    return p;
}

void release(void* p) {
    if (p != nullptr && g_watching.load(std::memory_order_relaxed)) {
        g_held.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(p)));
    }
    std::free(p);
}

}  // namespace

namespace allocationwatch {

// The totals are reset before watching is switched on, so no count from an earlier watch survives.
Watch::Watch() {
    g_largest = 0;
    g_held = 0;
    g_peak = 0;
    g_watching = true;
}

Watch::~Watch() { g_watching = false; }

std::size_t Watch::largestAllocation() const { return g_largest.load(); }

std::size_t Watch::peakHeldBytes() const {
    // Frees of blocks that were allocated before the watch can drive the total below zero; such a
    // peak reads as 0.
    const std::int64_t peak = g_peak.load();
    return peak > 0 ? static_cast<std::size_t>(peak) : 0;
}

FailAfter::FailAfter(std::size_t count) {
    t_beforeFailure = static_cast<std::int64_t>(count);
    t_failed = false;
}

FailAfter::~FailAfter() { t_beforeFailure = -1; }

bool FailAfter::failed() const { return t_failed; }

}  // namespace allocationwatch

// Every form that pairs with the replaced deletes, nothrow included: the
// program's own code (threads, events) allocates with new (std::nothrow).
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// Forwards to the nothrow scalar form, which turns the bad_alloc into a null return.
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size passed to sized delete is ignored; release measures the block itself.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
