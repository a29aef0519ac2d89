#include "Base/Utils/RefCount.h"

#include <cstdlib>
#include <mutex>

#include "krn/Assert.h"

namespace HV::KRN {

std::atomic<RefCount::DeletionNode*> RefCount::queue_{nullptr};

namespace {

// The running deletion thread, if any. Start and stop take the lock; the
// stop asked for on the deletion thread itself does not (see below).
std::mutex g_threadLock;
std::atomic<RefCount::DelectObjectsThread*> g_deletionThread{nullptr};
bool g_exitHandlerRegistered = false;   // under g_threadLock

thread_local bool t_onDeletionThread = false;

// The source name and fixed number under which a copy of a dying object's
// reference is reported (a conditional addRef that found the count at 0).
constexpr const char* kRefCountSource = "base\\Utils/RefCount";
constexpr int kCheckReferenceToDeletedObject = 149;

void stopAtExit() {
    RefCount::stopDelectObjectsThread();
}

}  // namespace

RefCount::~RefCount() = default;

std::int32_t RefCount::addRef(bool unconditional) {
    if (unconditional) {
        // The count of a queued object may be 0 again, just as a new object's:
        // only the flag tells them apart. Adding to it would queue it twice.
        if (queued_.load(std::memory_order_acquire)) {
            RTCheck(false, "RefCount: Adding a reference to an object queued for deletion");
            return 0;
        }
        return count_.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
    std::int32_t seen = count_.load(std::memory_order_acquire);
    while (seen >= 1) {
        if (count_.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return seen + 1;
    }
    rtCheckFailed(kRefCountSource, kCheckReferenceToDeletedObject,
                  "RefCount: Creating a new pointer for an already deleted object");
    return 0;
}

std::int32_t RefCount::release() {
    const std::int32_t now = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // No member may be touched after the push: the drain may delete us at once.
    if (now == 0) queueForDeletion();
    return now;
}

void RefCount::queueForDeletion() {
    if (queued_.exchange(true, std::memory_order_acq_rel)) return;
    DeletionNode* const node = new DeletionNode{nullptr, this};
    DeletionNode* top = queue_.load(std::memory_order_relaxed);
    do {
        node->next = top;
    } while (!queue_.compare_exchange_weak(top, node, std::memory_order_release, std::memory_order_relaxed));
}

RefCount::DeletionNode* RefCount::takeQueuedObjects() noexcept {
    return queue_.exchange(nullptr, std::memory_order_acquire);
}

bool RefCount::hasQueuedObjects() noexcept {
    return queue_.load(std::memory_order_acquire) != nullptr;
}

void RefCount::deleteQueuedObjects(bool sleepFirst) {
    if (sleepFirst) sleepMilliseconds(10);
    // Destructors may release further objects; those land on the queue and
    // are found by the next detach of this same call.
    while (DeletionNode* chain = takeQueuedObjects()) {
        while (chain != nullptr) {
            DeletionNode* const node = chain;
            chain = node->next;
            RefCount* const object = node->object;
            delete node;
            delete object;
        }
    }
}

// ---- the deletion thread ----

bool RefCount::DelectObjectsThread::start() {
    g_deletionThread.store(this, std::memory_order_release);
    setName(std::string());
    if (hasHandle()) return true;
    return Thread::start(nullptr, kThreadPriorityIdle, 0, false);
}

void RefCount::DelectObjectsThread::run() {
    t_onDeletionThread = true;
    while (!isAbortRequested()) deleteQueuedObjects(true);
}

void RefCount::DelectObjectsThread::finish() {
    requestAbort();
    waitForEnd();
    closeHandle();
    id_ = 0;
}

bool RefCount::startDelectObjectsThread() {
    std::lock_guard<std::mutex> lock(g_threadLock);
    if (!g_exitHandlerRegistered) {
        g_exitHandlerRegistered = std::atexit(stopAtExit) == 0;
    }
    if (g_deletionThread.load(std::memory_order_acquire) != nullptr) return true;
    DelectObjectsThread* const thread = new DelectObjectsThread();
    if (!thread->start()) {
        g_deletionThread.store(nullptr, std::memory_order_release);
        delete thread;
        return false;
    }
    return true;
}

void RefCount::stopDelectObjectsThread() {
    if (t_onDeletionThread) {
        // An exit started by a destructor on the deletion thread: the thread
        // cannot wait for itself, and whoever stops it may be waiting for it
        // under the lock. Ask it to end; the process is ending anyway.
        if (DelectObjectsThread* const thread = g_deletionThread.load(std::memory_order_acquire))
            thread->requestAbort();
        return;
    }
    std::lock_guard<std::mutex> lock(g_threadLock);
    DelectObjectsThread* const thread = g_deletionThread.load(std::memory_order_acquire);
    if (thread == nullptr) return;
    thread->finish();
    delete thread;
    g_deletionThread.store(nullptr, std::memory_order_release);
}

bool RefCount::isDelectObjectsThreadRunning() {
    return g_deletionThread.load(std::memory_order_acquire) != nullptr;
}

}  // namespace HV::KRN
