#include "Base/Database/AtomicReadWriteLock.h"

#include "krn/Thread.h"

namespace HV::DB {

AtomicReadWriteLock::AtomicReadWriteLock() = default;

AtomicReadWriteLock::~AtomicReadWriteLock() = default;

bool AtomicReadWriteLock::create() {
    if (!event_.create(false)) {
        return false;
    }
    if (!writerLock_.create()) {
        event_.close();
        return false;
    }
    return true;
}

void AtomicReadWriteLock::destroy() {
    writerLock_.destroy();
    event_.close();
}

void AtomicReadWriteLock::lockShared() {
    std::uint32_t state = state_.load(std::memory_order_relaxed);
    for (;;) {
        if (hasWriter(state)) {
            // A full field would carry into the writer bit: wait outside it.
            if ((state & kWaitingMask) == kWaitingMask) {
                KRN::yieldThread();
                state = state_.load(std::memory_order_relaxed);
                continue;
            }
            if (!state_.compare_exchange_weak(state, state + kWaitingOne, std::memory_order_acq_rel,
                                              std::memory_order_relaxed)) {
                continue;
            }
            // The leaving writer gives one unit per counted waiter.
            if (!semaphore_.wait()) {
                // No semaphore to sleep on: the writer has cleared our count
                // once its bit is gone, so spin until then.
                while (hasWriter(state_.load(std::memory_order_acquire))) {
                    KRN::yieldThread();
                }
            }
            state = state_.load(std::memory_order_relaxed);
            continue;
        }
        // Likewise a full readers field would carry into the waiting field.
        if ((state & kReadersMask) == kReadersMask) {
            KRN::yieldThread();
            state = state_.load(std::memory_order_relaxed);
            continue;
        }
        if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            return;
        }
    }
}

void AtomicReadWriteLock::unlockShared() {
    const std::uint32_t before = state_.fetch_sub(1, std::memory_order_release);
    if (readersInside(before) == 1 && hasWriter(before)) {
        writerWakes_.fetch_add(1, std::memory_order_relaxed);
        event_.set();
    }
}

void AtomicReadWriteLock::lockExclusive() {
    writerLock_.enter();
    state_.fetch_or(kWriterBit, std::memory_order_acq_rel);
    // A signal left over from an earlier writer only costs one more test.
    while (readersInside(state_.load(std::memory_order_acquire)) != 0) {
        if (!event_.wait()) {
            KRN::yieldThread();  // no event (lock never created): poll instead
        }
    }
}

void AtomicReadWriteLock::unlockExclusive() {
    // Clear the writer bit and take the waiting readers off in one step, so
    // the word never shows waiters that are already free to go.
    std::uint32_t state = state_.load(std::memory_order_relaxed);
    while (!state_.compare_exchange_weak(state, state & ~(kWriterBit | kWaitingMask),
                                         std::memory_order_release, std::memory_order_relaxed)) {
    }
    const std::uint32_t waiting = readersWaiting(state);
    if (waiting != 0) {
        readerReleases_.fetch_add(waiting, std::memory_order_relaxed);
    }
    for (std::uint32_t i = 0; i < waiting; ++i) {
        semaphore_.release();
    }
    writerLock_.leave();
}

}  // namespace HV::DB
