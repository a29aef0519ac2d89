// Lets many readers or one writer into a section. Readers are preferred: a
// reader arriving while a writer waits for the readers to leave still gets
// in, so a steady stream of readers can hold a writer off.
#pragma once

#include <atomic>
#include <cstdint>

#include "krn/Sync.h"

namespace HV::KRN {

class ReadWriteLock {
public:
    enum ELockMode : std::int32_t {
        kLockShared = 1,
        kLockExclusive = 2
    };

    ReadWriteLock();
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;
    virtual ~ReadWriteLock();

    // kLockShared or kLockExclusive; any other mode does nothing. The writing
    // thread may lock again in either mode (a shared lock then passes
    // straight through). A thread holding only a shared lock must not ask for
    // an exclusive one: it would wait for itself.
    void lock(std::int32_t mode);
    void unlock(std::int32_t mode);

    // True while a writer holds the writer lock and waits for the readers to
    // leave (for diagnostics and tests).
    bool isWriterWaiting() const { return writerWaiting_.load(); }

private:
    CriticalSection writerLock_;  // held by the writer for its whole section
    CriticalSection stateLock_;   // guards the counts and the flags
    Event handoff_;               // set by the last reader out while a writer waits
    // Atomic because the writer updates them after its wait without
    // stateLock_, which readers spinning on a hand-off hold.
    std::atomic<std::int32_t> readers_{0};
    std::atomic<std::int32_t> writers_{0};
    std::atomic<bool> handoffPending_{false};
    std::atomic<bool> writerWaiting_{false};
};

}  // namespace HV::KRN
