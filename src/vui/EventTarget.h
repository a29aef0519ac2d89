// Synchronous events: a target handles them itself or lets a chain of hooks
// see them first. Nothing is ever queued: sendEvent runs every handler on the
// calling thread before it returns.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace HV::VUI {

class EventHook;
class HookableEventTarget;

// One attachment of a hook to a target: a link of the target's chain.
struct HookNode {
    HookNode* previous = nullptr;
    HookNode* next = nullptr;
    EventHook* hook = nullptr;  // null once detached
    HookableEventTarget* target = nullptr;
    std::uint32_t inUse = 0;  // deliveries inside this link's hook
};

class EventTarget {
public:
    EventTarget() = default;
    EventTarget(const EventTarget&) = delete;
    EventTarget& operator=(const EventTarget&) = delete;
    virtual ~EventTarget();

    // The payload belongs to the sender and is valid only during the call.
    // The result is the handler's: true when the event was handled.
    virtual bool sendEvent(std::uint32_t id, void* payload);
    // Not handled unless overridden.
    virtual bool handleEvent(std::uint32_t id, void* payload);
};

// The chain is guarded by a lock that is never held while a handler runs
// (a handler may take other locks or send events of its own). Instead every
// delivery marks the link it passes through, and removeHook waits until no
// other thread is inside that hook for this target: once removeHook returns,
// the hook gets no more of the target's events and may go away. A handler
// may attach or detach hooks of its own target; a detached link is skipped
// and freed once no delivery walks the chain.
class HookableEventTarget : public EventTarget {
public:
    HookableEventTarget() = default;
    // Detaches every hook. Must not race a delivery on another thread: the
    // owner stops its threads first.
    ~HookableEventTarget() override;

    // With no hook attached: handleEvent. Else the first hook's onEvent.
    bool sendEvent(std::uint32_t id, void* payload) override;

    // Delivers past node: to the next attached hook, else to handleEvent.
    bool passOn(HookNode* node, std::uint32_t id, void* payload);

    std::size_t hookCount() const;

private:
    friend bool addHook(HookableEventTarget* target, EventHook* hook);
    friend bool removeHook(HookableEventTarget* target, EventHook* hook);

    bool deliverFrom(HookNode* start, std::uint32_t id, void* payload);
    void endDeliveryLocked(HookNode* node);

    mutable std::mutex chainLock_;
    std::condition_variable nodeReleased_;
    HookNode* first_ = nullptr;
    std::uint32_t activeDeliveries_ = 0;
    std::vector<HookNode*> detached_;  // unlinked while deliveries were active
};

class EventHook {
public:
    EventHook() = default;
    EventHook(const EventHook&) = delete;
    EventHook& operator=(const EventHook&) = delete;
    // Detaches the hook from every target. Must not race the destruction of
    // one of those targets on another thread.
    virtual ~EventHook();

    // Default: passes the event on (target->passOn(node, ...)).
    virtual bool onEvent(HookNode* node, HookableEventTarget* target, std::uint32_t id,
                         void* payload);

    std::size_t targetCount() const;

private:
    friend class HookableEventTarget;
    friend bool addHook(HookableEventTarget* target, EventHook* hook);
    friend bool removeHook(HookableEventTarget* target, EventHook* hook);

    mutable std::mutex targetsLock_;  // taken inside a target's chain lock
    std::vector<HookableEventTarget*> targets_;
};

// Attaches the hook at the front of the target's chain. False (and nothing
// changes) when it is attached to that target already or either is null.
bool addHook(HookableEventTarget* target, EventHook* hook);
// Detaches the hook from the target, then waits until no other thread is
// inside the hook for this target. False when it was not attached.
bool removeHook(HookableEventTarget* target, EventHook* hook);

}  // namespace HV::VUI
