// Asynchronous host-name resolution: a worker thread of its own resolves one
// host at a time and reports the outcome as kEventNameResolved through the
// resolver's hook chain, so a socket's connect never blocks its caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "krn/Sync.h"
#include "krn/Thread.h"
#include "platform/Resolver.h"
#include "vui/EventTarget.h"

namespace HV::VUI {

// The id of the result event.
constexpr std::uint32_t kEventNameResolved = 2345;

// Result codes of a look-up.
enum EResolveResult : std::int32_t {
    kResolveOk = 0,
    kResolveHostNotFound = 1,
    kResolveFailed = 3
};

// The payload of kEventNameResolved. Owned by the worker and valid only during the
// event. address is null unless code is kResolveOk; addressText is empty
// then too.
struct NameResolvedEvent {
    std::int32_t code = kResolveFailed;
    const PAL::SocketAddress* address = nullptr;
    std::string addressText;
};

// Synchronous look-up: the first IPv4 address wins, else the first IPv6 one.
// Returns a result code; out is written only on kResolveOk. With numericOnly
// the host must be a numeric address.
std::int32_t resolveHostAddress(bool numericOnly, const std::string& host,
                                PAL::SocketAddress& out);

// The look-up behind resolveHostAddress: PAL::lookupHostAddresses unless a
// test has put another in place.
using HostLookupFunction =
    std::function<PAL::LookupResult(const std::string& host, bool numericOnly)>;

// Test seam: replaces the system look-up for the whole process while alive,
// restoring the previous one afterwards. Set it up before any resolver uses
// it; a call already under way keeps the function it started with.
class ScopedHostLookup {
public:
    explicit ScopedHostLookup(HostLookupFunction lookup);
    ~ScopedHostLookup();
    ScopedHostLookup(const ScopedHostLookup&) = delete;
    ScopedHostLookup& operator=(const ScopedHostLookup&) = delete;

private:
    HostLookupFunction previous_;
};

class NameServices {};

// One worker thread ("HV::VUI::NameService"; the OS keeps "HV::VUI::NameSe"),
// at most one request in progress and one waiting: a burst of requests
// collapses to the one in progress and the latest. kEventNameResolved is
// delivered on the worker with the resolver's lock held; its handlers may
// call resolveAsync again but must not wait for the worker.
class AsyncNameServices : public NameServices, public KRN::Thread, public HookableEventTarget {
public:
    // Starts the worker.
    AsyncNameServices();
    // Stops the worker and waits for it (a look-up under way finishes first).
    // Hooks must be detached before, or must not race this on another thread.
    ~AsyncNameServices() override;

    // Queues a resolve of host (flag false) or a request that is accepted but
    // never served (flag true). While a request is in progress the new one
    // replaces any earlier waiting one. False only when the worker could not
    // be started, so the request would never be served.
    bool resolveAsync(const std::string& host, bool flag);

    // True while the worker thread is running.
    bool isWorkerRunning() const { return workerRunning_.load(); }

    void run() final;

private:
    enum ERequest : std::uint32_t { kRequestNone = 0, kRequestFlagged = 1, kRequestResolve = 2 };

    std::atomic<bool> quit_{false};
    std::atomic<bool> workerRunning_{false};
    KRN::Event requestEvent_;
    KRN::CriticalSection lock_;
    // Guarded by lock_.
    std::uint32_t request_ = kRequestNone;
    std::string host_;
    bool hasPending_ = false;
    std::string pendingHost_;
    bool pendingFlag_ = false;
};

}  // namespace HV::VUI
