// Intrusive reference counting with deferred deletion.
//
// An object whose count falls to zero is never deleted by the thread that
// dropped the last reference: it is queued, and the deletion thread (or the
// final drain at shutdown) deletes it a little later, newest first. A dying
// object is never brought back: every later attempt to add a reference to it
// is refused.
#pragma once

#include <atomic>
#include <cstdint>

#include "krn/Thread.h"

namespace HV::KRN {

class RefCount {
public:
    RefCount() noexcept = default;
    // A copy is a new object: it starts uncounted and never queued.
    RefCount(const RefCount&) noexcept {}
    RefCount& operator=(const RefCount&) noexcept { return *this; }
    // Counted objects are deleted only by the drain of the deletion queue.
    virtual ~RefCount();

    // unconditional: increments and returns the new count; meant for a new
    // object or one the caller holds a reference to. An object already queued
    // for deletion is refused (reported, 0 returned, count unchanged).
    // Conditional: increments only while the count is at least 1 and returns
    // the new count (2 or more); otherwise reports and returns 0.
    virtual std::int32_t addRef(bool unconditional);
    // Decrements and returns the new count; at 0 the object is queued for
    // deletion (once).
    virtual std::int32_t release();

    std::int32_t refCount() const noexcept { return count_.load(std::memory_order_acquire); }
    // True once the count reached 0 by a release.
    bool isQueuedForDeletion() const noexcept { return queued_.load(std::memory_order_acquire); }

    // Deletes every queued object, newest first, until the queue is found
    // empty (objects queued by the destructors die in the same call). Sleeps
    // 10 ms first when asked. Any thread.
    static void deleteQueuedObjects(bool sleepFirst);
    static bool hasQueuedObjects() noexcept;

    // The background thread that drains the queue every 10 ms at idle
    // priority. One instance at most.
    class DelectObjectsThread : public AbortReadyThread {
    public:
        DelectObjectsThread() : AbortReadyThread(std::string(), false) {}
        // Records this object as the deletion thread, empty name, idle
        // priority; starts it unless it has a handle already.
        bool start();
        void run() override;

    private:
        friend class RefCount;
        // Aborts, waits for the end, and releases the handle.
        void finish();
    };

    // Creates and starts the thread; true when it runs (also when it ran
    // already). The first call registers an exit-time handler that stops it.
    static bool startDelectObjectsThread();
    // Aborts the thread, waits for it, releases and deletes it. Does nothing
    // when there is none. Called on the deletion thread itself (an exit from
    // one of its destructors), it only asks the thread to stop: a thread
    // cannot wait for itself.
    static void stopDelectObjectsThread();
    static bool isDelectObjectsThreadRunning();

private:
    struct DeletionNode {
        DeletionNode* next;
        RefCount* object;
    };

    void queueForDeletion();
    // Detaches the whole queue at once; the chain runs newest first.
    static DeletionNode* takeQueuedObjects() noexcept;

    // Pushed with a compare-and-swap, taken whole with an exchange: with no
    // single-node pop there is no ABA, so no tag is needed.
    static std::atomic<DeletionNode*> queue_;

    std::atomic<std::int32_t> count_{0};
    // Set once, when the count first reaches 0 by a release: guards against
    // queueing (and so deleting) an object twice.
    std::atomic<bool> queued_{false};
};

}  // namespace HV::KRN
