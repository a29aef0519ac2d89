// Synchronisation objects: recursive critical sections drawn from a pool,
// events, counting semaphores and an atomic counter. The OS objects behind
// them live in the platform layer (platform/Threads.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace HV::PAL {
class EventObject;
class SemaphoreObject;
}  // namespace HV::PAL

namespace HV::KRN {

namespace DA {

// A pool of equal slots carved from chunks. Chunks grow 40, 80, 160, ... slots
// (each a doubling of the largest so far) up to the per-chunk cap; a chunk
// other than the first is freed as soon as its last slot comes back. The pool
// guards itself with its own plain mutex in the *Locked operations.
class RegularAllocatorBase {
public:
    enum : std::uint32_t {
        kFlagSingleChunk = 1u,  // never grow past the first chunk
        kFlagAlign32 = 4u       // 32-byte aligned slots
    };

    RegularAllocatorBase() = default;
    RegularAllocatorBase(const RegularAllocatorBase&) = delete;
    RegularAllocatorBase& operator=(const RegularAllocatorBase&) = delete;
    // A derived class releases its chunks in its own destructor: the chunk
    // operations are virtual and cannot be reached from here.
    virtual ~RegularAllocatorBase();

    // Once: later calls return true and change nothing (until releaseAll).
    // maxChunkBytes <= 0 means no practical cap. False when the first chunk
    // cannot be allocated or a size overflows.
    bool init(std::size_t elementSize, std::size_t initialCount, long maxChunkBytes,
              std::uint32_t flags);
    bool isInitialised() const { return initialised_; }

    // Under the pool's lock. allocateLocked throws std::bad_alloc when size is
    // larger than the element or no chunk can be added. The slot is aligned
    // to 8 bytes (32 with kFlagAlign32).
    void* allocateLocked(std::size_t size);
    void freeLocked(void* slot);

    // Frees every chunk and returns the pool to its uninitialised state. Slots
    // still in use are never freed from under their owners: while any is in
    // use nothing happens and the result is false.
    bool releaseAll();

    // Queries for tests and diagnostics (each takes the lock).
    std::size_t chunkCount() const;
    std::vector<std::size_t> chunkCapacities() const;  // in list order
    std::size_t usedSlots() const;
    std::size_t freeSlots() const;
    std::size_t nextChunkCount() const;
    std::size_t maxCountPerChunk() const;
    std::size_t slotSize() const;

protected:
    // Returns memory aligned to at least 16 bytes, or null.
    virtual void* allocateChunk(std::size_t bytes) = 0;
    virtual void freeChunk(void* chunk) = 0;

    // For derived destructors: frees every chunk, in use or not.
    void releaseEverything();

private:
    struct Chunk;
    struct SlotHeader;

    Chunk* newChunk();
    void unlinkRoom(Chunk* chunk);
    void linkRoom(Chunk* chunk);
    void unlinkAll(Chunk* chunk);
    void* allocateSlot();
    void freeSlot(void* slot);

    mutable std::mutex lock_;
    bool initialised_ = false;
    std::size_t elementSize_ = 0;
    std::uint32_t flags_ = 0;
    std::size_t slotSize_ = 0;
    std::size_t chunkHeaderSize_ = 0;
    std::size_t slotHeaderSize_ = 0;
    std::size_t nextCount_ = 0;
    std::size_t largestCount_ = 0;
    std::size_t maxCountPerChunk_ = 0;
    Chunk* firstChunk_ = nullptr;  // list of all chunks
    Chunk* lastChunk_ = nullptr;
    Chunk* firstRoom_ = nullptr;   // list of chunks with a free slot
    Chunk* lastRoom_ = nullptr;
};

// The pool on the C run-time heap.
class RegularAllocator : public RegularAllocatorBase {
public:
    RegularAllocator() = default;
    ~RegularAllocator() override;

protected:
    void* allocateChunk(std::size_t bytes) override;
    void freeChunk(void* chunk) override;
};

// The pool that serves every CriticalSection. It is never destroyed, so a
// section in a static object may still be destroyed at process exit.
RegularAllocator& criticalSectionPool();

}  // namespace DA

// Sets up the critical-section pool (first chunk of 40, at most 20480 bytes of
// slots per chunk). Called by Init_KRN; CriticalSection::create calls it too,
// so sections work before Init_KRN. False when the first chunk cannot be had.
bool initCriticalSectionPool();
// Gives the pool's chunks back (Exit_KRN). False, and nothing freed, while a
// critical section is still created.
bool releaseCriticalSectionPool();

// A recursive mutex in a pooled block. Constructing one creates nothing:
// create() must run before the section is shared with another thread.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    ~CriticalSection() { destroy(); }

    // True when created (now or before); false when no block can be had.
    bool create();
    // Nothing when not created. Must not be held by any thread.
    void destroy();
    bool isCreated() const { return block_ != nullptr; }

    // The same thread may enter again; each enter needs its leave. An enter
    // on a section never created creates it first (not thread-safe, as create).
    void enter();
    bool tryEnter();
    void leave();

    struct Block;

private:
    Block* block_ = nullptr;
};

// Holds a critical section for a scope.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section) : section_(section) {
        section_.enter();
    }
    ~CriticalSectionLock() { section_.leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& section_;
};

// An unnamed event, not signalled when created. Auto-reset (one set wakes one
// waiter, and sets before a wait do not add up) unless created manual.
class Event {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() { close(); }

    // True when created (now or before).
    bool create(bool manualReset = false);
    void close();
    bool isCreated() const { return handle_ != nullptr; }

    void set();
    void reset();
    // Waits without time-out; false only when the event is not created.
    bool wait();
    // False on time-out (or when not created); 0 only polls.
    bool waitFor(std::uint32_t milliseconds);

private:
    PAL::EventObject* handle_ = nullptr;
};

// An unnamed counting semaphore with a maximum count of 1000000.
class Semaphore {
public:
    static constexpr std::uint32_t kMaximumCount = 1000000;

    // Not valid when initialCount is above the maximum or nothing can be had.
    explicit Semaphore(std::uint32_t initialCount = 0);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    ~Semaphore();

    bool isValid() const { return handle_ != nullptr; }
    // False (count unchanged) when the count is at the maximum.
    bool release();
    // Waits without time-out; false only when not valid.
    bool wait();
    // False on time-out (or when not valid); 0 only polls.
    bool waitFor(std::uint32_t milliseconds);

private:
    PAL::SemaphoreObject* handle_ = nullptr;
};

// A 32-bit value shared between threads.
class AtomicValue {
public:
    explicit AtomicValue(std::int32_t value = 0) : value_(value) {}
    AtomicValue(const AtomicValue&) = delete;
    AtomicValue& operator=(const AtomicValue&) = delete;

    std::int32_t get() const { return value_.load(); }
    void set(std::int32_t value) { value_.store(value); }
    // Each returns the new value; the count wraps like the atomic itself.
    std::int32_t increment() { return add(1); }
    std::int32_t decrement() { return add(-1); }
    std::int32_t add(std::int32_t delta) {
        const std::int32_t old = value_.fetch_add(delta);
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(old) +
                                         static_cast<std::uint32_t>(delta));
    }
    // Returns the old value.
    std::int32_t exchange(std::int32_t value) { return value_.exchange(value); }
    // True when the value was expected and is now desired.
    bool compareExchange(std::int32_t expected, std::int32_t desired) {
        return value_.compare_exchange_strong(expected, desired);
    }

private:
    std::atomic<std::int32_t> value_;
};

}  // namespace HV::KRN
