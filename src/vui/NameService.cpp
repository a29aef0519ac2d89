#include "vui/NameService.h"

#include <mutex>
#include <utility>

#include "krn/Assert.h"

namespace HV::VUI {

namespace {

const char* const kRunChannel = "VUI::AsyncNameServices::run";
const char* const kResolveChannel = "VUI::AsyncNameServices::resolveAsync";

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

ScopedHostLookup::ScopedHostLookup(HostLookupFunction lookup) {
    std::lock_guard<std::mutex> lock(lookupLock());
    m_previous = std::exchange(installedLookup(), std::move(lookup));
}

ScopedHostLookup::~ScopedHostLookup() {
    std::lock_guard<std::mutex> lock(lookupLock());
    installedLookup() = std::move(m_previous);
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
    if (chosen == nullptr) {
        return kResolveHostNotFound;
    }
    out = *chosen;
    return kResolveOk;
}

AsyncNameServices::AsyncNameServices() : KRN::Thread("HV::VUI::NameService") {
    if (!m_lock.create() || !m_requestEvent.create(false)) {
        return;
    }
    m_workerRunning.store(true);
    if (!start(nullptr, kThreadPriorityNormal)) {
        m_workerRunning.store(false);
    }
}

AsyncNameServices::~AsyncNameServices() {
    m_quit.store(true);
    if (hasHandle()) {
        m_requestEvent.set();
        waitForEnd();
        closeHandle();
    }
}

bool AsyncNameServices::resolveAsync(const std::string& host, bool flag) {
    if (!m_workerRunning.load()) {
        return false;
    }
    KRN::CriticalSectionLock lock(m_lock);
    if (m_request != kRequestNone) {
        m_hasPending = true;
        m_pendingHost = host;
        m_pendingFlag = flag;
        return true;
    }
    m_request = flag ? kRequestFlagged : kRequestResolve;
    m_host = host;
    traceLine(kResolveChannel, "Starting resolve worker...");
    m_requestEvent.set();
    return true;
}

void AsyncNameServices::run() {
    for (;;) {
        traceLine(kRunChannel, "Worker idle...");
        m_requestEvent.wait();
        if (m_quit.load()) {
            traceLine(kRunChannel, "Worker quitting...");
            break;
        }
        traceLine(kRunChannel, "Worker processing operation...");

        std::uint32_t request;
        std::string host;
        {
            KRN::CriticalSectionLock lock(m_lock);
            request = m_request;
            host = m_host;
        }

        if (request == kRequestResolve) {
            PAL::SocketAddress address;
            NameResolvedEvent result;
            result.code = resolveHostAddress(false, host, address);
            if (result.code == kResolveOk) {
                if (PAL::numericAddressText(address, result.addressText)) {
                    result.address = &address;
                } else {
                    result.code = kResolveFailed;
                }
            }
            KRN::CriticalSectionLock lock(m_lock);
            // A newer request makes this result stale: only the newer one's
            // outcome is reported.
            if (!m_hasPending) {
                sendEvent(kEventNameResolved, &result);
            }
        }

        {
            KRN::CriticalSectionLock lock(m_lock);
            m_request = kRequestNone;
            if (m_hasPending) {
                m_hasPending = false;
                const std::string pendingHost = std::move(m_pendingHost);
                m_pendingHost.clear();
                resolveAsync(pendingHost, m_pendingFlag);
            }
        }
        if (m_quit.load()) {
            break;
        }
    }
    m_workerRunning.store(false);
}

}  // namespace HV::VUI
