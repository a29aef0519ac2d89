// Sockets and the readiness wait behind the client socket: TCP/UDP sockets
// over IPv4 and IPv6, an epoll set that reports their readiness edges, and an
// eventfd that wakes the waiting thread. Errors are errno values; the caller
// classifies them with classifySocketError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Resolver.h"  // SocketAddress, addressFamily, ports

namespace HV::PAL {

constexpr int kInvalidSocket = -1;

enum ESocketErrorClass : std::int32_t {
    kSocketErrorClassNone = 0,
    kSocketErrorClassRefused,     // ECONNREFUSED
    kSocketErrorClassLost,        // ECONNABORTED, ECONNRESET, ESHUTDOWN, EPIPE
    kSocketErrorClassNotASocket,  // ENOTSOCK, EBADF
    kSocketErrorClassWouldBlock,  // EAGAIN/EWOULDBLOCK, EINPROGRESS
    kSocketErrorClassOther
};
ESocketErrorClass classifySocketError(int code);

// A numeric address text of the family ("127.0.0.1", "::1"); no look-up.
bool parseNumericAddress(const std::string& text, bool ipv6, SocketAddress& out);
// Fits an address to a socket of the given family: an IPv4 address becomes
// its IPv4-mapped IPv6 form for an IPv6 socket; an IPv4-mapped IPv6 address
// becomes plain IPv4 for an IPv4 socket. False when it cannot be reached
// from such a socket. The port is kept.
bool fitAddressToSocket(SocketAddress& address, bool ipv6Socket);
// 127.0.0.1 or ::1.
SocketAddress loopbackAddress(bool ipv6);
// IPv4: 4 bytes; IPv6: 8 groups in host order. Returns the count written
// (0 when capacity is short or the family is unknown).
std::uint32_t addressWords(const SocketAddress& address, std::uint16_t* out,
                           std::uint32_t capacity);

// Close-on-exec socket; kInvalidSocket with errorOut set on failure.
int openSocket(bool ipv6, bool datagram, int& errorOut);
// Switches O_NONBLOCK on. 0 or errno.
int setSocketNonBlocking(int fd);
// 0 or errno (EINPROGRESS for a non-blocking connect under way).
int connectSocket(int fd, const SocketAddress& address);
// The pending error of the socket (SO_ERROR, which reading clears); the
// errno of getsockopt itself when that fails.
int takeSocketError(int fd);
// True when the socket has a peer (getpeername); errorOut is ENOTCONN while
// a connect is still under way.
bool socketPeer(int fd, SocketAddress* peerOut, int& errorOut);
// Bytes received (0 on the peer's orderly close) or -1 with errorOut. Never
// raises SIGPIPE.
long receiveSocket(int fd, void* buffer, std::size_t length, int& errorOut);
long sendSocket(int fd, const void* buffer, std::size_t length, int& errorOut);
// FIONREAD. False when the query fails.
bool socketBytesWaiting(int fd, std::uint32_t& countOut);
// Both directions. 0 or errno.
int shutdownSocket(int fd);
// Closes the descriptor once (EINTR is not retried: the descriptor is gone).
void closeSocket(int fd);
int bindSocket(int fd, const SocketAddress& address);
int listenSocket(int fd, int backlog);
// A non-blocking, close-on-exec connection; kInvalidSocket with errorOut.
int acceptSocket(int fd, int& errorOut);
// The locally bound port; 0 when unknown.
std::uint16_t socketLocalPort(int fd);
// Waits up to timeoutMilliseconds for the socket to become readable or
// writable as asked. 1 ready, 0 time-out, -1 error (errorOut).
int waitSocketReady(int fd, bool read, bool write, int timeoutMilliseconds, int& errorOut);

// SSL_write writes to the descriptor itself and cannot pass MSG_NOSIGNAL:
// once TLS is used, a broken pipe must not end the process.
void ignoreBrokenPipeSignal();

// ---- readiness wait ----

enum ENetworkReadiness : std::uint32_t {
    kReadinessReadable = 1u,    // EPOLLIN
    kReadinessWritable = 2u,    // EPOLLOUT
    kReadinessPeerClosed = 4u,  // EPOLLRDHUP: the peer shut its sending side
    kReadinessHangUp = 8u,      // EPOLLHUP
    kReadinessError = 16u,      // EPOLLERR
    kReadinessPriority = 32u    // EPOLLPRI (urgent data)
};

struct NetworkReadiness {
    std::uint64_t tag = 0;       // as registered
    std::uint32_t readiness = 0;  // ENetworkReadiness bits
};

// An epoll set plus an eventfd registered in it. The wait returns on
// readiness edges of the registered sockets (edge-triggered: a condition that
// stays true is reported again only after new activity) and whenever wake()
// was called; the wake is drained by the wait itself.
class NetworkWaiter {
public:
    NetworkWaiter() = default;
    NetworkWaiter(const NetworkWaiter&) = delete;
    NetworkWaiter& operator=(const NetworkWaiter&) = delete;
    ~NetworkWaiter();

    // 0 or errno.
    int open();
    bool isOpen() const { return epoll_ >= 0 && wake_ >= 0; }
    void closeWaiter();

    // Registers fd for every readiness kind, reported with tag (not 0). 0 or
    // errno.
    int add(int fd, std::uint64_t tag);
    // Before the descriptor is closed. 0 or errno.
    int remove(int fd);
    // Any thread; never blocks.
    void wake();
    // Waits without time-out (timeoutMilliseconds < 0) or up to the time.
    // Returns the number of socket entries filled (0 also after a wake or a
    // signal), or -1 with errorOut. woken tells whether a wake was taken.
    int wait(NetworkReadiness* out, int capacity, int timeoutMilliseconds, bool& woken,
             int& errorOut);

private:
    int epoll_ = -1;
    int wake_ = -1;
};

}  // namespace HV::PAL
