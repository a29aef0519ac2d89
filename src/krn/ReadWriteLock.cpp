#include "krn/ReadWriteLock.h"

#include "krn/Thread.h"

namespace HV::KRN {

ReadWriteLock::ReadWriteLock() {
    m_writerLock.create();
    m_stateLock.create();
    m_handoff.create(false);
}

ReadWriteLock::~ReadWriteLock() {
    m_handoff.close();
    m_stateLock.destroy();
    m_writerLock.destroy();
}

void ReadWriteLock::lock(std::int32_t mode) {
    if (mode == kLockShared) {
        m_stateLock.enter();
        // Between the hand-off and the writer's takeover the writer count is
        // still 0: wait here until the writer shows.
        while (m_handoffPending.load()) {
            yieldThread();
        }
        bool passThrough = false;
        if (m_writers.load() != 0) {
            // Wait for the writer to finish (or pass at once on the writer's
            // own thread), keeping the order writerLock before stateLock.
            m_stateLock.leave();
            m_writerLock.enter();
            m_stateLock.enter();
            passThrough = true;
        }
        m_readers.fetch_add(1);
        m_stateLock.leave();
        if (passThrough) {
            m_writerLock.leave();
        }
    } else if (mode == kLockExclusive) {
        m_writerLock.enter();
        m_stateLock.enter();
        if (m_readers.load() != 0 && m_writers.load() == 0) {
            m_writerWaiting.store(true);
            m_stateLock.leave();
            m_handoff.wait();
            // Readers spinning on the hand-off hold stateLock: update the
            // flags without it, the count first.
            m_writers.fetch_add(1);
            m_writerWaiting.store(false);
            m_handoffPending.store(false);
        } else {
            m_writers.fetch_add(1);
            m_stateLock.leave();
        }
    }
}

void ReadWriteLock::unlock(std::int32_t mode) {
    if (mode == kLockShared) {
        m_stateLock.enter();
        if (m_readers.fetch_sub(1) == 1 && m_writerWaiting.load()) {
            m_handoffPending.store(true);
            m_handoff.set();
        }
        m_stateLock.leave();
    } else if (mode == kLockExclusive) {
        m_stateLock.enter();
        m_writers.fetch_sub(1);
        m_stateLock.leave();
        m_writerLock.leave();
    }
}

}  // namespace HV::KRN
