/*
 * Delivers events synchronously through a doubly linked chain of hook links per target. A delivery
 * holds the chain lock only to pick the next live link and count itself in activeDeliveries_ and
 * the link's inUse; the hook then runs unlocked, and a scope guard undoes both counts. removeHook
 * unlinks a link and clears its hook. It then waits on nodeReleased_ until only the calling
 * thread's own deliveries remain in that link. After that it frees the link, or parks it in
 * detached_ until the last delivery ends. A target's chain lock is always taken before a hook's
 * targetsLock_.
 */
#include "vui/EventTarget.h"

#include <algorithm>

namespace HV::VUI {

namespace {

// The links this thread is delivering through, innermost last: removeHook
// must not wait for a delivery of its own thread (a handler detaching itself).
thread_local std::vector<const HookNode*> t_deliveries;

// removeHook waits only until inUse falls to this count, because waiting on this thread's own
// deliveries would never end. Example: a handler that detaches its own hook finds inUse 1 and own
// 1, so it goes on at once.
std::size_t ownDeliveriesThrough(const HookNode* node) {
    return static_cast<std::size_t>(std::count(t_deliveries.begin(), t_deliveries.end(), node));
}

// Null when no live link remains, which sends the event to handleEvent.
HookNode* firstLive(HookNode* node) {
    while (node != nullptr && node->hook == nullptr) {
        node = node->next;
    }
    return node;
}

}  // namespace

// ---- EventTarget ----

EventTarget::~EventTarget() = default;

bool EventTarget::sendEvent(std::uint32_t id, void* payload) {
    return handleEvent(id, payload);
}

bool EventTarget::handleEvent(std::uint32_t /*id*/, void* /*payload*/) {
    return false;
}

// ---- HookableEventTarget ----

HookableEventTarget::~HookableEventTarget() {
    std::lock_guard<std::mutex> lock(chainLock_);
    HookNode* node = first_;
    while (node != nullptr) {
        HookNode* next = node->next;
        if (node->hook != nullptr) {
            std::lock_guard<std::mutex> hookLock(node->hook->targetsLock_);
            auto& targets = node->hook->targets_;
            // Drops this target from the hook's list, so the hook's destructor will not call
            // removeHook on a destroyed target.
            targets.erase(std::remove(targets.begin(), targets.end(), this), targets.end());
        }
        delete node;
        node = next;
    }
    first_ = nullptr;
    for (HookNode* detached : detached_) {
        delete detached;
    }
    detached_.clear();
}

bool HookableEventTarget::sendEvent(std::uint32_t id, void* payload) {
    return deliverFrom(nullptr, id, payload);
}

bool HookableEventTarget::passOn(HookNode* node, std::uint32_t id, void* payload) {
    return deliverFrom(node, id, payload);
}

// start null: from the head of the chain; else past start. A detached start
// still leads on: its next link stays valid while any delivery is active.
bool HookableEventTarget::deliverFrom(HookNode* start, std::uint32_t id, void* payload) {
    HookNode* node = nullptr;
    EventHook* hook = nullptr;
    {
        std::lock_guard<std::mutex> lock(chainLock_);
        node = firstLive(start == nullptr ? first_ : start->next);
        // Counted even when no link is live, so every delivery pairs with exactly one
        // endDeliveryLocked.
        ++activeDeliveries_;
        if (node != nullptr) {
            ++node->inUse;
            hook = node->hook;
        }
    }
    // Runs on every exit, exceptions included; it pops t_deliveries only when a link was entered,
    // matching the push below.
    struct Finish {
        HookableEventTarget* self;
        HookNode* node;
        ~Finish() {
            if (node != nullptr) {
                t_deliveries.pop_back();
            }
            std::lock_guard<std::mutex> lock(self->chainLock_);
            self->endDeliveryLocked(node);
        }
    } finish{this, node};
    if (node == nullptr) {
        return handleEvent(id, payload);
    }
    // Lets a removeHook made by this hook on this thread skip waiting for this delivery.
    t_deliveries.push_back(node);
    return hook->onEvent(node, this, id, payload);
}

void HookableEventTarget::endDeliveryLocked(HookNode* node) {
    if (node != nullptr) {
        --node->inUse;
    }
    // Detached links are freed only when no delivery of any kind is active, since any delivery may
    // still step on through a detached link's next.
    if (--activeDeliveries_ == 0 && !detached_.empty()) {
        for (HookNode* detached : detached_) {
            delete detached;
        }
        detached_.clear();
    }
    // Wakes removeHook callers so they recheck inUse.
    nodeReleased_.notify_all();
}

std::size_t HookableEventTarget::hookCount() const {
    std::lock_guard<std::mutex> lock(chainLock_);
    std::size_t count = 0;
    for (HookNode* node = first_; node != nullptr; node = node->next) {
        ++count;
    }
    return count;
}

// ---- EventHook ----

EventHook::~EventHook() {
    // Takes one target at a time and releases targetsLock_ before removeHook, which takes the
    // chain lock first; holding both here would invert the lock order.
    for (;;) {
        HookableEventTarget* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(targetsLock_);
            if (targets_.empty()) {
                break;
            }
            target = targets_.front();
        }
        // False when the target already dropped the link, for example in its destructor.
        if (!removeHook(target, this)) {
            // Detached meanwhile by the target; drop a stale entry if any.
            std::lock_guard<std::mutex> lock(targetsLock_);
            targets_.erase(std::remove(targets_.begin(), targets_.end(), target),
                           targets_.end());
        }
    }
}

bool EventHook::onEvent(HookNode* node, HookableEventTarget* target, std::uint32_t id,
                        void* payload) {
    return target->passOn(node, id, payload);
}

std::size_t EventHook::targetCount() const {
    std::lock_guard<std::mutex> lock(targetsLock_);
    return targets_.size();
}

// ---- attaching ----

bool addHook(HookableEventTarget* target, EventHook* hook) {
    if (target == nullptr || hook == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(target->chainLock_);
    for (HookNode* node = target->first_; node != nullptr; node = node->next) {
        if (node->hook == hook) {
            return false;
        }
    }
    HookNode* node = new HookNode;
    node->hook = hook;
    node->target = target;
    // New links go at the front, so the most recently added hook sees events first.
    node->next = target->first_;
    if (target->first_ != nullptr) {
        target->first_->previous = node;
    }
    target->first_ = node;
    std::lock_guard<std::mutex> hookLock(hook->targetsLock_);
    hook->targets_.push_back(target);
    return true;
}

bool removeHook(HookableEventTarget* target, EventHook* hook) {
    if (target == nullptr || hook == nullptr) {
        return false;
    }
    std::unique_lock<std::mutex> lock(target->chainLock_);
    HookNode* node = target->first_;
    while (node != nullptr && node->hook != hook) {
        node = node->next;
    }
    if (node == nullptr) {
        return false;
    }
    // Unlink, but keep node->next: a delivery standing on this link walks on
    // through it.
    if (node->previous != nullptr) {
        node->previous->next = node->next;
    } else {
        target->first_ = node->next;
    }
    if (node->next != nullptr) {
        node->next->previous = node->previous;
    }
    // A cleared hook makes firstLive skip this link for a delivery that still passes through it.
    node->hook = nullptr;
    {
        std::lock_guard<std::mutex> hookLock(hook->targetsLock_);
        auto& targets = hook->targets_;
        targets.erase(std::remove(targets.begin(), targets.end(), target), targets.end());
    }
    const std::size_t own = ownDeliveriesThrough(node);
    // The wait releases chainLock_, so other deliveries can finish and call endDeliveryLocked.
    target->nodeReleased_.wait(lock, [&] { return node->inUse <= own; });
    // Active deliveries, this thread's own included, may still walk through node->next, so the
    // link is parked instead of freed.
    if (target->activeDeliveries_ == 0) {
        delete node;
    } else {
        target->detached_.push_back(node);
    }
    return true;
}

}  // namespace HV::VUI
