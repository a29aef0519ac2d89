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
    explicit CallbackSink(bool threadSafe) : m_threadSafe(threadSafe) {
        if (m_threadSafe) m_lock.create();
        m_requests.setGrowthPolicy(kAtomicStackGrowDouble);
        m_requests.reserve(kReservedRequests);
    }
    CallbackSink(const CallbackSink&) = delete;
    CallbackSink& operator=(const CallbackSink&) = delete;
    ~CallbackSink() {
        m_requests.destroyAll();
        m_lock.destroy();
    }

    // Any thread, no lock.
    void queueRequest(const AddRemoveSink& request) { m_requests.push(request); }
    void requestAdd(Listener* listener, bool* done = nullptr) { queueRequest({listener, true, done}); }
    void requestRemove(Listener* listener, bool* done = nullptr) { queueRequest({listener, false, done}); }

    // Applies every queued request, oldest first. Owner thread (or under the
    // owner's lock).
    void applyPendingChanges() {
        m_requests.consumeAll([this](AddRemoveSink& request) { applyRequest(request); });
    }

    // Adds the listener unless it is there already, or removes it when it is
    // there; then reports the request done.
    void applyRequest(const AddRemoveSink& request) {
        if (request.listener != nullptr) {
            auto at = std::find(m_listeners.begin(), m_listeners.end(), request.listener);
            if (request.add) {
                if (at == m_listeners.end()) m_listeners.push_back(request.listener);
            } else if (at != m_listeners.end()) {
                m_listeners.erase(at);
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
        for (std::size_t i = 0; i < m_listeners.size(); ++i) call(*m_listeners[i]);
    }

    CriticalSection& lock() { return m_lock; }
    bool isThreadSafe() const { return m_threadSafe; }
    bool isBusy() const { return m_busy; }
    const std::vector<Listener*>& listeners() const { return m_listeners; }

    // Destroys the lock of a thread-safe sink ahead of the destructor (at
    // shutdown, when nobody notifies any more).
    void destroyLock() { m_lock.destroy(); }

private:
    // Lock and busy flag for one notification, released even when a listener throws.
    class Scope {
    public:
        explicit Scope(CallbackSink& sink) : m_sink(sink) {
            if (m_sink.m_threadSafe && m_sink.m_lock.isCreated()) {
                m_sink.m_lock.enter();
                m_locked = true;
            }
            m_nested = m_sink.m_busy;
            m_sink.m_busy = true;
        }
        ~Scope() {
            m_sink.m_busy = m_nested;
            if (m_locked) m_sink.m_lock.leave();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        bool nested() const { return m_nested; }

    private:
        CallbackSink& m_sink;
        bool m_locked = false;
        bool m_nested = false;
    };

    CriticalSection m_lock;
    PreAllocatedAtomicStack<AddRemoveSink> m_requests;
    std::vector<Listener*> m_listeners;
    bool m_busy = false;
    bool m_threadSafe;
};

}  // namespace HV::KRN
