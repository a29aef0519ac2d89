// Event targets and hook chains: order of delivery, attaching and detaching
// from either side, a hook detaching itself mid-delivery, and removeHook
// waiting for a delivery on another thread.
#include "vui/EventTarget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace HV::VUI {
namespace {

using namespace std::chrono_literals;

class RecordingTarget : public HookableEventTarget {
public:
    explicit RecordingTarget(std::string* log) : log_(log) {}
    bool handleEvent(std::uint32_t id, void* /*payload*/) override {
        *log_ += "T" + std::to_string(id) + ";";
        return id == 7;
    }

private:
    std::string* log_;
};

// Logs its name; swallows the event when told to, else passes it on; may
// detach itself while handling it.
class NamedHook : public EventHook {
public:
    NamedHook(std::string name, std::string* log) : name_(std::move(name)), log_(log) {}
    bool onEvent(HookNode* node, HookableEventTarget* target, std::uint32_t id,
                 void* payload) override {
        *log_ += name_ + ";";
        if (detachSelf_) {
            EXPECT_TRUE(removeHook(target, this));
        }
        if (swallow_) {
            return true;
        }
        return EventHook::onEvent(node, target, id, payload);
    }
    bool swallow_ = false;
    bool detachSelf_ = false;

private:
    std::string name_;
    std::string* log_;
};

TEST(EventTargetTest, PlainTargetHandlesItsOwnEvents) {
    std::string log;
    RecordingTarget target(&log);
    EXPECT_FALSE(target.sendEvent(3, nullptr));
    EXPECT_TRUE(target.sendEvent(7, nullptr));
    EXPECT_EQ(log, "T3;T7;");
    EventTarget base;
    EXPECT_FALSE(base.sendEvent(7, nullptr));
}

TEST(EventTargetTest, HooksSeeEventsNewestFirstThenTheTarget) {
    std::string log;
    RecordingTarget target(&log);
    NamedHook a("A", &log);
    NamedHook b("B", &log);
    ASSERT_TRUE(addHook(&target, &a));
    ASSERT_TRUE(addHook(&target, &b));
    EXPECT_FALSE(addHook(&target, &a)) << "attached already";
    EXPECT_FALSE(addHook(nullptr, &a));
    EXPECT_FALSE(addHook(&target, nullptr));
    EXPECT_EQ(target.hookCount(), 2u);

    EXPECT_TRUE(target.sendEvent(7, nullptr));
    EXPECT_EQ(log, "B;A;T7;");

    log.clear();
    b.swallow_ = true;
    EXPECT_TRUE(target.sendEvent(3, nullptr));
    EXPECT_EQ(log, "B;") << "a hook that handles the event ends the chain";
}

TEST(EventTargetTest, DetachingFromEitherSideEmptiesBothLists) {
    std::string log;
    auto target = std::make_unique<RecordingTarget>(&log);
    RecordingTarget other(&log);
    auto hook = std::make_unique<NamedHook>("H", &log);
    NamedHook keeper("K", &log);

    ASSERT_TRUE(addHook(target.get(), hook.get()));
    ASSERT_TRUE(addHook(&other, hook.get()));
    ASSERT_TRUE(addHook(target.get(), &keeper));
    EXPECT_EQ(hook->targetCount(), 2u);

    EXPECT_TRUE(removeHook(&other, hook.get()));
    EXPECT_FALSE(removeHook(&other, hook.get()));
    EXPECT_EQ(hook->targetCount(), 1u);
    EXPECT_EQ(other.hookCount(), 0u);

    // A dying target leaves no record behind in its hooks.
    target.reset();
    EXPECT_EQ(hook->targetCount(), 0u);
    EXPECT_EQ(keeper.targetCount(), 0u);

    // A dying hook leaves no link behind in its targets.
    ASSERT_TRUE(addHook(&other, hook.get()));
    ASSERT_TRUE(addHook(&other, &keeper));
    hook.reset();
    EXPECT_EQ(other.hookCount(), 1u);
    log.clear();
    other.sendEvent(3, nullptr);
    EXPECT_EQ(log, "K;T3;");
}

TEST(EventTargetTest, HookMayDetachItselfWhileHandling) {
    std::string log;
    RecordingTarget target(&log);
    NamedHook last("A", &log);
    NamedHook first("B", &log);
    ASSERT_TRUE(addHook(&target, &last));
    ASSERT_TRUE(addHook(&target, &first));
    first.detachSelf_ = true;
    EXPECT_TRUE(target.sendEvent(7, nullptr));
    EXPECT_EQ(log, "B;A;T7;") << "the event goes on past the detached hook";
    EXPECT_EQ(target.hookCount(), 1u);
    EXPECT_EQ(first.targetCount(), 0u);
    first.detachSelf_ = false;
    log.clear();
    target.sendEvent(3, nullptr);
    EXPECT_EQ(log, "A;T3;");
}

// A hook that blocks inside onEvent until released.
class BlockingHook : public EventHook {
public:
    bool onEvent(HookNode* node, HookableEventTarget* target, std::uint32_t id,
                 void* payload) override {
        std::unique_lock<std::mutex> lock(lock_);
        inside_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 10s, [&] { return release_; });
        inside_ = false;
        finished_ = true;
        lock.unlock();
        return EventHook::onEvent(node, target, id, payload);
    }
    std::mutex lock_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool release_ = false;
    bool finished_ = false;
};

// The socket detaches its hook from the resolver while the resolver's worker
// may be delivering to it: removeHook must not return before that delivery
// has left the hook.
TEST(EventTargetTest, RemoveHookWaitsForADeliveryOnAnotherThread) {
    std::string log;
    RecordingTarget target(&log);
    BlockingHook hook;
    ASSERT_TRUE(addHook(&target, &hook));

    std::thread sender([&] { target.sendEvent(3, nullptr); });
    {
        std::unique_lock<std::mutex> lock(hook.lock_);
        ASSERT_TRUE(hook.changed_.wait_for(lock, 10s, [&] { return hook.inside_; }));
    }
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        EXPECT_TRUE(removeHook(&target, &hook));
        removed.store(true);
        std::lock_guard<std::mutex> lock(hook.lock_);
        EXPECT_TRUE(hook.finished_) << "removeHook returned while the hook was in use";
    });
    // Still inside: removeHook must be waiting.
    {
        std::unique_lock<std::mutex> lock(hook.lock_);
        hook.changed_.wait_for(lock, 200ms, [&] { return removed.load(); });
        EXPECT_FALSE(removed.load());
        hook.release_ = true;
    }
    hook.changed_.notify_all();
    sender.join();
    remover.join();
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(target.hookCount(), 0u);
    EXPECT_EQ(log, "T3;");
}

}  // namespace
}  // namespace HV::VUI
