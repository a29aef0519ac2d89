// The collection model's reader/writer lock: its whole state is one 32-bit
// word changed by compare-exchange, so a reader that finds no writer enters
// and leaves without a kernel call. Writers are preferred: once a writer has
// announced itself, arriving readers wait even while others are still inside.
// Not re-entrant on either side.
#pragma once

#include <atomic>
#include <cstdint>

#include "krn/Sync.h"

namespace HV::DB {

class AtomicReadWriteLock {
public:
    // The state word.
    static constexpr std::uint32_t kReadersMask = 0x0000FFFFu;  // readers inside
    static constexpr std::uint32_t kWaitingShift = 16;
    static constexpr std::uint32_t kWaitingMask = 0x3FFF0000u;  // readers waiting for the writer
    static constexpr std::uint32_t kWaitingOne = 1u << kWaitingShift;
    static constexpr std::uint32_t kWriterBit = 0x40000000u;    // a writer holds or is acquiring

    static constexpr std::uint32_t readersInside(std::uint32_t state) { return state & kReadersMask; }
    static constexpr std::uint32_t readersWaiting(std::uint32_t state) {
        return (state & kWaitingMask) >> kWaitingShift;
    }
    static constexpr bool hasWriter(std::uint32_t state) { return (state & kWriterBit) != 0; }

    // The semaphore is made here; the event and the writer section by create.
    AtomicReadWriteLock();
    AtomicReadWriteLock(const AtomicReadWriteLock&) = delete;
    AtomicReadWriteLock& operator=(const AtomicReadWriteLock&) = delete;
    ~AtomicReadWriteLock();

    // By the owner once, before the lock is shared with another thread. True
    // when the event and the writer section exist (now or before); when the
    // section cannot be had the event is closed again and the result is false.
    bool create();
    // By the owner at teardown, when no thread holds or waits for the lock.
    void destroy();
    bool isCreated() const { return event_.isCreated() && writerLock_.isCreated(); }

    void lockShared();
    void unlockShared();
    void lockExclusive();
    void unlockExclusive();

    // Read-only views for tests and diagnostics.
    std::uint32_t stateWord() const { return state_.load(std::memory_order_acquire); }
    // How often the last reader out woke a writer, and how many waiting
    // readers leaving writers released (slow paths only).
    std::uint32_t writerWakeCount() const { return writerWakes_.load(std::memory_order_relaxed); }
    std::uint32_t readerReleaseCount() const { return readerReleases_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> state_{0};
    KRN::Event event_;          // auto-reset; the last reader out sets it for a waiting writer
    KRN::Semaphore semaphore_;  // readers waiting for a writer sleep here
    KRN::CriticalSection writerLock_;  // serialises writers
    std::atomic<std::uint32_t> writerWakes_{0};
    std::atomic<std::uint32_t> readerReleases_{0};
};

// Scoped holders that release on every exit, exceptions included.
class SharedLockGuard {
public:
    explicit SharedLockGuard(AtomicReadWriteLock& lock) : lock_(lock) { lock_.lockShared(); }
    ~SharedLockGuard() { lock_.unlockShared(); }
    SharedLockGuard(const SharedLockGuard&) = delete;
    SharedLockGuard& operator=(const SharedLockGuard&) = delete;

private:
    AtomicReadWriteLock& lock_;
};

class ExclusiveLockGuard {
public:
    explicit ExclusiveLockGuard(AtomicReadWriteLock& lock) : lock_(lock) { lock_.lockExclusive(); }
    ~ExclusiveLockGuard() { lock_.unlockExclusive(); }
    ExclusiveLockGuard(const ExclusiveLockGuard&) = delete;
    ExclusiveLockGuard& operator=(const ExclusiveLockGuard&) = delete;

private:
    AtomicReadWriteLock& lock_;
};

}  // namespace HV::DB
