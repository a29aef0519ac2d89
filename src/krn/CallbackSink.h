// A list of listeners, with a lock-free queue of requests to add or remove a
// listener. Requests may come from any thread without taking a lock; they
// take effect just before the next notification, which runs on the owner's
// thread (under the sink's lock when the sink is thread-safe).
//
// Listener is the listener interface; the sink keeps pointers only and never
// owns a listener.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "krn/AtomicStack.h"
#include "krn/Sync.h"

namespace HV::KRN {

template <class Listener>
class CallbackSink {
public:
    // One queued request. done, when set, is set to true (an atomic store;
    // read it with __atomic_load_n or from the notifying thread) once the
    // request was applied.
    struct AddRemoveSink {
        Listener* listener = nullptr;
        bool add = false;
        bool* done = nullptr;
    };

    static constexpr std::int32_t kReservedRequests = 16;

    // A thread-safe sink creates its lock now; the others have none and rely
    // on their owner's lock.
    explicit CallbackSink(bool threadSafe) : threadSafe_(threadSafe) {
        if (threadSafe_) lock_.create();
        requests_.setGrowthPolicy(kAtomicStackGrowDouble);
        requests_.reserve(kReservedRequests);
    }
    CallbackSink(const CallbackSink&) = delete;
    CallbackSink& operator=(const CallbackSink&) = delete;
    ~CallbackSink() {
        requests_.destroyAll();
        lock_.destroy();
    }

    // Any thread, no lock.
    void queueRequest(const AddRemoveSink& request) { requests_.push(request); }
    void requestAdd(Listener* listener, bool* done = nullptr) { queueRequest({listener, true, done}); }
    void requestRemove(Listener* listener, bool* done = nullptr) { queueRequest({listener, false, done}); }

    // Applies every queued request, oldest first. Owner thread (or under the
    // owner's lock).
    void applyPendingChanges() {
        requests_.consumeAll([this](AddRemoveSink& request) { applyRequest(request); });
    }

    // Adds the listener unless it is there already, or removes it when it is
    // there; then reports the request done.
    void applyRequest(const AddRemoveSink& request) {
        if (request.listener != nullptr) {
            auto at = std::find(listeners_.begin(), listeners_.end(), request.listener);
            if (request.add) {
                if (at == listeners_.end()) listeners_.push_back(request.listener);
            } else if (at != listeners_.end()) {
                listeners_.erase(at);
            }
        }
        if (request.done != nullptr) __atomic_store_n(request.done, true, __ATOMIC_RELEASE);
    }

    // The notification step: under the sink's lock (when it has one), with
    // busy raised, applies the queued requests and calls call(listener) for
    // every listener in the order they were added. Listeners may queue
    // requests meanwhile; those wait for the next notification. A listener
    // that causes a nested notification changes no list under the outer one.
    template <class Call>
    void notify(Call&& call) {
        Scope scope(*this);
        if (!scope.nested()) applyPendingChanges();
        for (std::size_t i = 0; i < listeners_.size(); ++i) call(*listeners_[i]);
    }

    CriticalSection& lock() { return lock_; }
    bool isThreadSafe() const { return threadSafe_; }
    bool isBusy() const { return busy_; }
    const std::vector<Listener*>& listeners() const { return listeners_; }

    // Destroys the lock of a thread-safe sink ahead of the destructor (at
    // shutdown, when nobody notifies any more).
    void destroyLock() { lock_.destroy(); }

private:
    // Lock and busy flag for one notification, released even when a listener throws.
    class Scope {
    public:
        explicit Scope(CallbackSink& sink) : sink_(sink) {
            if (sink_.threadSafe_ && sink_.lock_.isCreated()) {
                sink_.lock_.enter();
                locked_ = true;
            }
            nested_ = sink_.busy_;
            sink_.busy_ = true;
        }
        ~Scope() {
            sink_.busy_ = nested_;
            if (locked_) sink_.lock_.leave();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        bool nested() const { return nested_; }

    private:
        CallbackSink& sink_;
        bool locked_ = false;
        bool nested_ = false;
    };

    CriticalSection lock_;
    PreAllocatedAtomicStack<AddRemoveSink> requests_;
    std::vector<Listener*> listeners_;
    bool busy_ = false;
    bool threadSafe_;
};

}  // namespace HV::KRN
