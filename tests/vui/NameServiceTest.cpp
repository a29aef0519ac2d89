#include "vui/NameService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Threads.h"

namespace HV::VUI {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 20s;  // generous: only a hang should ever reach it

struct Outcome {
    std::int32_t code = -1;
    bool hasAddress = false;
    PAL::EAddressFamily family = PAL::kAddressFamilyOther;
    std::string text;
    std::string threadName;
};

// Records every event 2345 that reaches it, from the worker thread.
class RecordingHook : public EventHook {
public:
    bool onEvent(HookNode* node, HookableEventTarget* target, std::uint32_t id,
                 void* payload) override {
        if (id == kEventNameResolved) {
            const auto* event = static_cast<const NameResolvedEvent*>(payload);
            Outcome outcome;
            outcome.code = event->code;
            outcome.hasAddress = event->address != nullptr;
            if (event->address != nullptr) outcome.family = PAL::addressFamily(*event->address);
            outcome.text = event->addressText;
            outcome.threadName = PAL::currentThreadName();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                outcomes_.push_back(outcome);
            }
            changed_.notify_all();
            if (onResult_) onResult_(outcome);
        }
        return EventHook::onEvent(node, target, id, payload);
    }

    // The outcomes once there are at least count of them (fewer on time-out).
    std::vector<Outcome> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kWait, [&] { return outcomes_.size() >= count; });
        return outcomes_;
    }

    // Runs on the worker inside the event, with the resolver's lock held.
    std::function<void(const Outcome&)> onResult_;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Outcome> outcomes_;
};

PAL::SocketAddress numeric(const char* text) {
    PAL::LookupResult result = PAL::lookupHostAddresses(text, true);
    EXPECT_EQ(result.status, PAL::kLookupOk) << text;
    EXPECT_FALSE(result.addresses.empty()) << text;
    return result.addresses.empty() ? PAL::SocketAddress() : result.addresses.front();
}

std::string textOf(const PAL::SocketAddress& address) {
    std::string text;
    EXPECT_TRUE(PAL::numericAddressText(address, text));
    return text;
}

// A fake look-up: each host maps to one numeric address; hosts can be made to
// block until released; every call is logged in order.
class FakeLookup {
public:
    PAL::LookupResult operator()(const std::string& host, bool /*numericOnly*/) {
        std::unique_lock<std::mutex> lock(mutex_);
        calls_.push_back(host);
        changed_.notify_all();
        changed_.wait(lock, [&] { return host != blockedHost_; });
        PAL::LookupResult result;
        result.status = PAL::kLookupOk;
        result.addresses.push_back(numeric(("10.0.0." + std::to_string(calls_.size())).c_str()));
        return result;
    }

    void block(const std::string& host) {
        std::lock_guard<std::mutex> lock(mutex_);
        blockedHost_ = host;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            blockedHost_.clear();
        }
        changed_.notify_all();
    }
    bool waitForCall(const std::string& host) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] {
            for (const std::string& call : calls_)
                if (call == host) return true;
            return false;
        });
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string blockedHost_;
    std::vector<std::string> calls_;
};

// Resolver plus hook, torn down hook first (as a socket does).
struct Resolver {
    AsyncNameServices services;
    RecordingHook hook;
    Resolver() { EXPECT_TRUE(addHook(&services, &hook)); }
    ~Resolver() { removeHook(&services, &hook); }
};

TEST(NameServiceTest, LocalhostResolvesToIPv4LoopbackOnTheNamedWorker) {
    Resolver resolver;
    ASSERT_TRUE(resolver.services.isWorkerRunning());
    EXPECT_TRUE(resolver.services.resolveAsync("localhost", false));
    const std::vector<Outcome> outcomes = resolver.hook.waitFor(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].code, kResolveOk);
    EXPECT_TRUE(outcomes[0].hasAddress);
    EXPECT_EQ(outcomes[0].family, PAL::kAddressFamilyIPv4);
    EXPECT_EQ(outcomes[0].text, "127.0.0.1");
    // The full name does not fit the OS's 15 bytes; its first 15 do.
    EXPECT_EQ(outcomes[0].threadName, "HV::VUI::NameSe");
    EXPECT_EQ(resolver.services.name(), "HV::VUI::NameService");
}

TEST(NameServiceTest, NameUnderInvalidDomainFailsWithoutAddress) {
    Resolver resolver;
    EXPECT_TRUE(resolver.services.resolveAsync("mirafold-no-such-host.invalid", false));
    const std::vector<Outcome> outcomes = resolver.hook.waitFor(1);
    ASSERT_EQ(outcomes.size(), 1u);
    // Not found normally; a machine whose resolver cannot answer at all says
    // "other failure" instead. Either way it must fail, with no address.
    EXPECT_TRUE(outcomes[0].code == kResolveHostNotFound || outcomes[0].code == kResolveFailed)
        << outcomes[0].code;
    EXPECT_FALSE(outcomes[0].hasAddress);
    EXPECT_EQ(outcomes[0].text, "");
}

TEST(NameServiceTest, SynchronousSystemLookups) {
    PAL::SocketAddress out;
    ASSERT_EQ(resolveHostAddress(true, "127.0.0.1", out), kResolveOk);
    EXPECT_EQ(PAL::addressFamily(out), PAL::kAddressFamilyIPv4);
    EXPECT_EQ(textOf(out), "127.0.0.1");

    ASSERT_EQ(resolveHostAddress(true, "::1", out), kResolveOk);
    EXPECT_EQ(PAL::addressFamily(out), PAL::kAddressFamilyIPv6);
    EXPECT_EQ(textOf(out), "::1");

    // Numeric-only refuses a name, and a NUL inside a name never reaches the
    // system cut short.
    EXPECT_EQ(resolveHostAddress(true, "localhost", out), kResolveHostNotFound);
    EXPECT_EQ(resolveHostAddress(false, std::string("localhost\0.invalid", 18), out),
              kResolveHostNotFound);

    ASSERT_TRUE(PAL::setAddressPort(out, 29384));
    EXPECT_EQ(PAL::addressPort(out), 29384);
}

TEST(NameServiceTest, AddressChoiceAndResultCodes) {
    const PAL::SocketAddress v4 = numeric("192.0.2.7");
    const PAL::SocketAddress v6a = numeric("2001:db8::1");
    const PAL::SocketAddress v6b = numeric("2001:db8::2");
    PAL::SocketAddress localFamily{};
    localFamily.storage.ss_family = AF_UNIX;
    localFamily.length = sizeof(sa_family_t) + 4;

    struct Case {
        const char* what;
        PAL::ELookupStatus status;
        std::vector<PAL::SocketAddress> list;
        std::int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"IPv4 after IPv6 still wins", PAL::kLookupOk, {v6a, v4, v6b}, kResolveOk, "192.0.2.7"},
        {"first of IPv6 only", PAL::kLookupOk, {v6b, v6a}, kResolveOk, "2001:db8::2"},
        {"other families skipped", PAL::kLookupOk, {localFamily, v6a}, kResolveOk, "2001:db8::1"},
        {"only other families", PAL::kLookupOk, {localFamily}, kResolveHostNotFound, ""},
        {"empty list", PAL::kLookupOk, {}, kResolveHostNotFound, ""},
        {"not found", PAL::kLookupHostNotFound, {v4}, kResolveHostNotFound, ""},
        {"system failure", PAL::kLookupFailed, {v4}, kResolveFailed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedHostLookup fake([&](const std::string&, bool) {
            PAL::LookupResult result;
            result.status = c.status;
            result.addresses = c.list;
            return result;
        });
        PAL::SocketAddress out;
        out.length = 99;  // must stay untouched on failure
        ASSERT_EQ(resolveHostAddress(false, "any", out), c.code);
        if (c.code == kResolveOk) {
            EXPECT_EQ(textOf(out), c.text);
        } else {
            EXPECT_EQ(out.length, 99u);
        }

        // The same through the worker: the event carries code, address, text.
        Resolver resolver;
        resolver.services.resolveAsync("any", false);
        const std::vector<Outcome> outcomes = resolver.hook.waitFor(1);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].code, c.code);
        EXPECT_EQ(outcomes[0].hasAddress, c.code == kResolveOk);
        EXPECT_EQ(outcomes[0].text, c.text);
    }
}

TEST(NameServiceTest, BurstCollapsesToRequestInProgressAndLatest) {
    FakeLookup fake;
    ScopedHostLookup seam(std::ref(fake));
    Resolver resolver;

    fake.block("A");
    resolver.services.resolveAsync("A", false);
    ASSERT_TRUE(fake.waitForCall("A"));
    EXPECT_TRUE(resolver.services.resolveAsync("B", false));
    EXPECT_TRUE(resolver.services.resolveAsync("C", false));
    fake.release();

    // A's result is stale and dropped; C is served next; B never.
    std::vector<Outcome> outcomes = resolver.hook.waitFor(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].text, "10.0.0.2");  // the second look-up made: C's

    // A later request proves the worker is idle again and nothing else came.
    resolver.services.resolveAsync("D", false);
    outcomes = resolver.hook.waitFor(2);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].text, "10.0.0.3");
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"A", "C", "D"}));
}

TEST(NameServiceTest, FlaggedRequestIsAcceptedButNeverServed) {
    FakeLookup fake;
    ScopedHostLookup seam(std::ref(fake));
    Resolver resolver;

    EXPECT_TRUE(resolver.services.resolveAsync("flagged", true));
    resolver.services.resolveAsync("after", false);
    ASSERT_EQ(resolver.hook.waitFor(1).size(), 1u);
    resolver.services.resolveAsync("last", false);
    const std::vector<Outcome> outcomes = resolver.hook.waitFor(2);
    // The flagged request ran first and left no trace: no look-up, no event.
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].text, "10.0.0.1");
    EXPECT_EQ(outcomes[1].text, "10.0.0.2");
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"after", "last"}));
}

TEST(NameServiceTest, HandlerMayQueueTheNextRequest) {
    FakeLookup fake;
    ScopedHostLookup seam(std::ref(fake));
    Resolver resolver;
    // Re-entry on the worker, with the resolver's lock held, must not deadlock.
    resolver.hook.onResult_ = [&](const Outcome&) {
        if (fake.calls().size() < 3) resolver.services.resolveAsync("again", false);
    };
    resolver.services.resolveAsync("first", false);
    const std::vector<Outcome> outcomes = resolver.hook.waitFor(3);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[2].text, "10.0.0.3");
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"first", "again", "again"}));
}

TEST(NameServiceTest, DestructorStopsAnIdleWorker) {
    for (int i = 0; i < 20; ++i) {
        auto services = std::make_unique<AsyncNameServices>();
        ASSERT_TRUE(services->isWorkerRunning());
        services.reset();  // returns only once the worker has ended
    }
}

TEST(NameServiceTest, DestructorWaitsForLookupUnderWay) {
    FakeLookup fake;
    ScopedHostLookup seam(std::ref(fake));
    auto resolver = std::make_unique<Resolver>();
    fake.block("slow");
    resolver->services.resolveAsync("slow", false);
    ASSERT_TRUE(fake.waitForCall("slow"));

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        resolver.reset();
        destroyed.store(true);
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(destroyed.load());  // still joined to the blocked worker
    fake.release();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
}

}  // namespace
}  // namespace HV::VUI
