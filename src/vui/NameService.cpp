/*
 * Resolves a host name to one socket address, either at once or on a single worker thread that
 * reports each outcome as kEventNameResolved. Every look-up goes through lookup(), which calls the
 * process-wide function installed by ScopedHostLookup or, when none is installed, the platform
 * look-up. resolveAsync and run share request_, host_ and the pending slot under lock_.
 * resolveAsync fills the idle slot and signals requestEvent_, or overwrites the pending slot while
 * a request is in progress. run serves the slot, then starts the pending request itself.
 */
#include "vui/NameService.h"

#include <mutex>
#include <utility>

#include "krn/Assert.h"

namespace HV::VUI {

namespace {

constexpr char kRunChannel[] = "VUI::AsyncNameServices::run";
constexpr char kResolveChannel[] = "VUI::AsyncNameServices::resolveAsync";

void traceLine(const char* channel, const char* text) {
    KRN::trace(channel, KRN::TextRef(text, std::char_traits<char>::length(text)));
}

std::mutex& lookupLock() {
    static std::mutex lock;
    return lock;
}

HostLookupFunction& installedLookup() {
    static HostLookupFunction lookup;
    return lookup;
}

// The installed function is copied under lookupLock() and called after the lock is released. A
// slow look-up therefore never blocks installing or restoring a function, and a ScopedHostLookup
// ending mid-call does not affect it.
PAL::LookupResult lookup(const std::string& host, bool numericOnly) {
    HostLookupFunction function;
    {
        std::lock_guard<std::mutex> lock(lookupLock());
        function = installedLookup();
    }
    if (function) {
        return function(host, numericOnly);
    }
    return PAL::lookupHostAddresses(host, numericOnly);
}

}  // namespace

// The old function is kept and put back by the destructor, so nested scopes restore correctly only
// when they end in reverse order.
ScopedHostLookup::ScopedHostLookup(HostLookupFunction lookup) {
    std::lock_guard<std::mutex> lock(lookupLock());
    previous_ = std::exchange(installedLookup(), std::move(lookup));
}

ScopedHostLookup::~ScopedHostLookup() {
    std::lock_guard<std::mutex> lock(lookupLock());
    installedLookup() = std::move(previous_);
}

std::int32_t resolveHostAddress(bool numericOnly, const std::string& host,
                                PAL::SocketAddress& out) {
    const PAL::LookupResult result = lookup(host, numericOnly);
    if (result.status == PAL::kLookupHostNotFound) {
        return kResolveHostNotFound;
    }
    if (result.status != PAL::kLookupOk) {
        return kResolveFailed;
    }
    // IPv4 wins wherever it stands in the list; else the first IPv6 entry.
    const PAL::SocketAddress* chosen = nullptr;
    // For [v6a, v4b, v6c] the loop stops at v4b. For [v6a, v6c] it keeps v6a, because a later IPv6
    // entry never replaces an earlier one.
    for (const PAL::SocketAddress& address : result.addresses) {
        const PAL::EAddressFamily family = PAL::addressFamily(address);
        if (family == PAL::kAddressFamilyIPv4) {
            chosen = &address;
            break;
        }
        if (family == PAL::kAddressFamilyIPv6 && chosen == nullptr) {
            chosen = &address;
        }
    }
    // An empty list, or one holding only other families, is reported as not found even though the
    // look-up itself succeeded.
    if (chosen == nullptr) {
        return kResolveHostNotFound;
    }
    out = *chosen;
    return kResolveOk;
}

AsyncNameServices::AsyncNameServices() : KRN::Thread("HV::VUI::NameService") {
    // If either primitive cannot be created, the thread is never started and workerRunning_ stays
    // false, so resolveAsync refuses every request.
    if (!lock_.create() || !requestEvent_.create(false)) {
        return;
    }
    // Set before start, so a worker that ends at once cannot have the false it stores on exit
    // overwritten.
    workerRunning_.store(true);
    if (!start(nullptr, kThreadPriorityNormal)) {
        workerRunning_.store(false);
    }
}

AsyncNameServices::~AsyncNameServices() {
    quit_.store(true);
    if (hasHandle()) {
        requestEvent_.set();
        waitForEnd();
        closeHandle();
    }
}

bool AsyncNameServices::resolveAsync(const std::string& host, bool flag) {
    if (!workerRunning_.load()) {
        return false;
    }
    KRN::CriticalSectionLock lock(lock_);
    // While a request is in progress each call overwrites the pending host and flag, so only the
    // latest pending request survives.
    if (request_ != kRequestNone) {
        hasPending_ = true;
        pendingHost_ = host;
        pendingFlag_ = flag;
        return true;
    }
    // A flagged request is accepted here, but run() only clears it and sends no event.
    request_ = flag ? kRequestFlagged : kRequestResolve;
    host_ = host;
    traceLine(kResolveChannel, "Starting resolve worker...");
    requestEvent_.set();
    return true;
}

void AsyncNameServices::run() {
    for (;;) {
        traceLine(kRunChannel, "Worker idle...");
        requestEvent_.wait();
        if (quit_.load()) {
            traceLine(kRunChannel, "Worker quitting...");
            break;
        }
        traceLine(kRunChannel, "Worker processing operation...");

        std::uint32_t request;
        std::string host;
        {
            KRN::CriticalSectionLock lock(lock_);
            request = request_;
            host = host_;
        }

        if (request == kRequestResolve) {
            PAL::SocketAddress address;
            NameResolvedEvent result;
            result.code = resolveHostAddress(false, host, address);
            if (result.code == kResolveOk) {
                if (PAL::numericAddressText(address, result.addressText)) {
                    // address is local to this iteration, so the pointer is valid only while
                    // sendEvent runs.
                    result.address = &address;
                } else {
                    result.code = kResolveFailed;
                }
            }
            KRN::CriticalSectionLock lock(lock_);
            // A newer request makes this result stale: only the newer one's
            // outcome is reported.
            if (!hasPending_) {
                sendEvent(kEventNameResolved, &result);
            }
        }

        {
            KRN::CriticalSectionLock lock(lock_);
            // request_ is cleared first so that resolveAsync takes its idle path and signals the
            // worker again. Here resolveAsync runs with lock_ already held by this thread.
            request_ = kRequestNone;
            if (hasPending_) {
                hasPending_ = false;
                const std::string pendingHost = std::move(pendingHost_);
                pendingHost_.clear();
                resolveAsync(pendingHost, pendingFlag_);
            }
        }
        // A quit requested during the look-up ends the loop without another wait.
        if (quit_.load()) {
            break;
        }
    }
    workerRunning_.store(false);
}

}  // namespace HV::VUI
