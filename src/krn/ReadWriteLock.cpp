#include "krn/ReadWriteLock.h"

#include "krn/Thread.h"

namespace HV::KRN {

ReadWriteLock::ReadWriteLock() {
    writerLock_.create();
    stateLock_.create();
    handoff_.create(false);
}

ReadWriteLock::~ReadWriteLock() {
    handoff_.close();
    stateLock_.destroy();
    writerLock_.destroy();
}

void ReadWriteLock::lock(std::int32_t mode) {
    if (mode == kLockShared) {
        stateLock_.enter();
        // Between the hand-off and the writer's takeover the writer count is
        // still 0: wait here until the writer shows.
        while (handoffPending_.load()) {
            yieldThread();
        }
        bool passThrough = false;
        if (writers_.load() != 0) {
            // Wait for the writer to finish (or pass at once on the writer's
            // own thread), keeping the order writerLock before stateLock.
            stateLock_.leave();
            writerLock_.enter();
            stateLock_.enter();
            passThrough = true;
        }
        readers_.fetch_add(1);
        stateLock_.leave();
        if (passThrough) {
            writerLock_.leave();
        }
    } else if (mode == kLockExclusive) {
        writerLock_.enter();
        stateLock_.enter();
        if (readers_.load() != 0 && writers_.load() == 0) {
            writerWaiting_.store(true);
            stateLock_.leave();
            handoff_.wait();
            // Readers spinning on the hand-off hold stateLock: update the
            // flags without it, the count first.
            writers_.fetch_add(1);
            writerWaiting_.store(false);
            handoffPending_.store(false);
        } else {
            writers_.fetch_add(1);
            stateLock_.leave();
        }
    }
}

void ReadWriteLock::unlock(std::int32_t mode) {
    if (mode == kLockShared) {
        stateLock_.enter();
        if (readers_.fetch_sub(1) == 1 && writerWaiting_.load()) {
            handoffPending_.store(true);
            handoff_.set();
        }
        stateLock_.leave();
    } else if (mode == kLockExclusive) {
        stateLock_.enter();
        writers_.fetch_sub(1);
        stateLock_.leave();
        writerLock_.leave();
    }
}

}  // namespace HV::KRN
