// Shared by the loopback socket tests: the bounded wait and a hook that
// records a socket's events for the tests to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Threads.h"
#include "vui/Socket.h"

namespace HV::VUI::loopback {

using namespace std::chrono_literals;
// Default bound for waitForState and waitForCount; a wait that reaches it returns false instead of
// blocking the test.
constexpr auto kWait = 10s;

// Records the socket's events; tests wait on it with a time-out.
class EventRecorder : public EventHook {
public:
    // One state-changed event, kept in changes_ in the order the events arrived.
    struct Change {
        ESocketError error;
        ESocketState now;
        ESocketState before;
    };

    // Records the event while holding lock_, then notifies after the lock is released. It always
    // forwards to EventHook::onEvent, so the hook chain still sees every event. Every id is
    // counted, not only state changes.
    bool onEvent(HookNode* node, HookableEventTarget* target, std::uint32_t id,
                 void* payload) override {
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (id == kSocketEventStateChanged) {
                const auto* event = static_cast<const SocketStateEvent*>(payload);
                changes_.push_back({event->error, event->newState, event->oldState});
            }
            // Only the first readable event's thread is kept; later readable events just add to
            // the count.
            if (id == kSocketEventReadable && readableThread_.empty()) {
                readableThread_ = PAL::currentThreadName();
            }
            ++counts_[id];
        }
        changed_.notify_all();
        return EventHook::onEvent(node, target, id, payload);
    }

    // True once any recorded change reached state, so a state that was reached and then left still
    // counts.
    bool waitForState(ESocketState state, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const Change& change : changes_) {
                if (change.now == state) return true;
            }
            return false;
        });
    }

    bool waitForCount(std::uint32_t id, std::size_t count,
                      std::chrono::milliseconds timeout = kWait) {
        std::unique_lock<std::mutex> lock(lock_);
        // counts_[id] inserts a zero entry for an id not seen yet, so this waits from zero;
        // count() does the same.
        return changed_.wait_for(lock, timeout, [&] { return counts_[id] >= count; });
    }

    std::vector<Change> changes() {
        std::lock_guard<std::mutex> lock(lock_);
        return changes_;
    }

    std::vector<ESocketState> states() {
        std::vector<ESocketState> out;
        // changes() takes the lock and returns a copy, so this loop runs without the lock.
        for (const Change& change : changes()) out.push_back(change.now);
        return out;
    }

    std::size_t count(std::uint32_t id) {
        std::lock_guard<std::mutex> lock(lock_);
        return counts_[id];
    }

    // The OS name of the thread that sent the first readable event.
    std::string readableThread() {
        std::lock_guard<std::mutex> lock(lock_);
        return readableThread_;
    }

private:
    // Guards the event list, the counts and readableThread_; changed_ is notified after every
    // event.
    std::mutex lock_;
    std::string readableThread_;
    std::condition_variable changed_;
    std::vector<Change> changes_;
    std::map<std::uint32_t, std::size_t> counts_;
};

}  // namespace HV::VUI::loopback
