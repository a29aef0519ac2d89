// Host-name look-up and numeric address text over getaddrinfo/getnameinfo.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace HV::PAL {

// A socket address of any family, family first (the layout of
// sockaddr_storage), with the number of bytes in use.
struct SocketAddress {
    sockaddr_storage storage{};
    std::uint32_t length = 0;
};

enum EAddressFamily : std::int32_t {
    kAddressFamilyOther = 0,
    kAddressFamilyIPv4 = 1,
    kAddressFamilyIPv6 = 2
};

// The family of an address, judged by its family field and its length.
EAddressFamily addressFamily(const SocketAddress& address);

// Puts the port into an IPv4 or IPv6 address (network byte order). False for
// any other family.
bool setAddressPort(SocketAddress& address, std::uint16_t port);
// The port of an IPv4 or IPv6 address in host order; 0 for other families.
std::uint16_t addressPort(const SocketAddress& address);

enum ELookupStatus : std::int32_t {
    kLookupOk = 0,
    kLookupHostNotFound = 1,  // the system says the name does not exist
    kLookupFailed = 3         // any other failure (no answer, system error...)
};

struct LookupResult {
    ELookupStatus status = kLookupFailed;
    std::vector<SocketAddress> addresses;  // in the system's order
};

// getaddrinfo with no service and explicit hints (any family, flags 0, or the
// numeric-host flag with numericOnly). NULL hints are avoided on purpose: on
// glibc they imply AI_ADDRCONFIG, which hides loopback addresses on a machine
// with no other interface. A host holding a NUL byte is not found.
LookupResult lookupHostAddresses(const std::string& host, bool numericOnly);

// The address as numeric text (getnameinfo, numeric host, no service).
// False, and text emptied, on failure.
bool numericAddressText(const SocketAddress& address, std::string& text);

}  // namespace HV::PAL
