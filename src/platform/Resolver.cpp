/*
 * Converts between host names, SocketAddress values and numeric text over getaddrinfo and
 * getnameinfo. addressFamily gates every port access, so an address is only cast to its family's
 * structure when it is long enough for it.
 */
#include "platform/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace HV::PAL {

EAddressFamily addressFamily(const SocketAddress& address) {
    // The length check keeps the casts in the port functions from reading past the bytes in use;
    // an AF_INET address with length 8, for example, counts as Other.
    if (address.storage.ss_family == AF_INET && address.length >= sizeof(sockaddr_in)) {
        return kAddressFamilyIPv4;
    }
    if (address.storage.ss_family == AF_INET6 && address.length >= sizeof(sockaddr_in6)) {
        return kAddressFamilyIPv6;
    }
    return kAddressFamilyOther;
}

bool setAddressPort(SocketAddress& address, std::uint16_t port) {
    switch (addressFamily(address)) {
        case kAddressFamilyIPv4:
            reinterpret_cast<sockaddr_in&>(address.storage).sin_port = htons(port);
            return true;
        case kAddressFamilyIPv6:
            reinterpret_cast<sockaddr_in6&>(address.storage).sin6_port = htons(port);
            return true;
        default:
            return false;
    }
}

std::uint16_t addressPort(const SocketAddress& address) {
    switch (addressFamily(address)) {
        case kAddressFamilyIPv4:
            return ntohs(reinterpret_cast<const sockaddr_in&>(address.storage).sin_port);
        case kAddressFamilyIPv6:
            return ntohs(reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_port);
        default:
            return 0;
    }
}

LookupResult lookupHostAddresses(const std::string& host, bool numericOnly) {
    LookupResult result;
    // getaddrinfo takes a C string, so an embedded NUL would cut the name short and look up a
    // different host; such a name is reported as not found instead.
    if (host.find('\0') != std::string::npos) {
        result.status = kLookupHostNotFound;
        return result;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* list = nullptr;
    const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (error != 0) {
        // Only EAI_NONAME maps to not found; EAI_AGAIN (no answer yet), for example, becomes
        // kLookupFailed.
        result.status = error == EAI_NONAME ? kLookupHostNotFound : kLookupFailed;
        return result;
    }
    // Freed on every way out, a failed allocation below included.
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(list, ::freeaddrinfo);
    result.status = kLookupOk;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        // Entries with no address, or with one larger than sockaddr_storage, are skipped so the
        // memcpy stays inside storage; a list of only such entries still gives kLookupOk with no
        // addresses.
        if (entry->ai_addr == nullptr || entry->ai_addrlen == 0 ||
            entry->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        SocketAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = static_cast<std::uint32_t>(entry->ai_addrlen);
        result.addresses.push_back(address);
    }
    return result;
}

bool numericAddressText(const SocketAddress& address, std::string& text) {
    text.clear();
    // These are the same size bounds as in the look-up, so getnameinfo never reads past storage.
    if (address.length == 0 || address.length > sizeof(sockaddr_storage)) {
        return false;
    }
    char buffer[NI_MAXHOST];  // 1025
    const int error = ::getnameinfo(reinterpret_cast<const sockaddr*>(&address.storage),
                                    static_cast<socklen_t>(address.length), buffer, sizeof buffer,
                                    nullptr, 0, NI_NUMERICHOST);
    if (error != 0) {
        return false;
    }
    text = buffer;
    return true;
}

}  // namespace HV::PAL
