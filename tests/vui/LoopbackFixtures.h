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
constexpr auto kWait = 10s;

// Records the socket's events; tests wait on it with a time-out.
class EventRecorder : public EventHook {
public:
    struct Change {
        ESocketError error;
        ESocketState now;
        ESocketState before;
    };

    bool onEvent(HookNode* node, HookableEventTarget* target, std::uint32_t id,
                 void* payload) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (id == kSocketEventStateChanged) {
                const auto* event = static_cast<const SocketStateEvent*>(payload);
                m_changes.push_back({event->error, event->newState, event->oldState});
            }
            if (id == kSocketEventReadable && m_readableThread.empty()) {
                m_readableThread = PAL::currentThreadName();
            }
            ++m_counts[id];
        }
        m_changed.notify_all();
        return EventHook::onEvent(node, target, id, payload);
    }

    bool waitForState(ESocketState state, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] {
            for (const Change& change : m_changes) {
                if (change.now == state) return true;
            }
            return false;
        });
    }

    bool waitForCount(std::uint32_t id, std::size_t count,
                      std::chrono::milliseconds timeout = kWait) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_counts[id] >= count; });
    }

    std::vector<Change> changes() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_changes;
    }

    std::vector<ESocketState> states() {
        std::vector<ESocketState> out;
        for (const Change& change : changes()) out.push_back(change.now);
        return out;
    }

    std::size_t count(std::uint32_t id) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_counts[id];
    }

    // The OS name of the thread that sent the first readable event.
    std::string readableThread() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_readableThread;
    }

private:
    std::mutex m_lock;
    std::string m_readableThread;
    std::condition_variable m_changed;
    std::vector<Change> m_changes;
    std::map<std::uint32_t, std::size_t> m_counts;
};

}  // namespace HV::VUI::loopback
