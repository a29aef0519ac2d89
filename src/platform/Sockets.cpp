/*
 * Thin wrappers over POSIX socket calls that report failures as errno values rather than throwing,
 * with addresses carried as raw sockaddr bytes plus a length in SocketAddress. NetworkWaiter pairs
 * an epoll set with an eventfd registered under tag 0. add registers sockets edge-triggered under
 * caller tags, wake bumps the eventfd from any thread, and wait turns epoll events into readiness
 * bits while draining the eventfd. open must succeed before add or wait, and a socket is removed
 * before it is closed.
 */
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace HV::PAL {

namespace {

const sockaddr* asSockaddr(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr*>(&address.storage);
}

// out is reset first, so a too-long length leaves an empty address. A family that addressFamily
// reports as other also returns false, but out then keeps the copied bytes and length.
bool copySockaddr(const sockaddr_storage& from, socklen_t length, SocketAddress& out) {
    out = SocketAddress{};
    if (length > sizeof(out.storage)) {
        return false;
    }
    std::memcpy(&out.storage, &from, length);
    out.length = length;
    return addressFamily(out) != kAddressFamilyOther;
}

}  // namespace

ESocketErrorClass classifySocketError(int code) {
    switch (code) {
        case 0:
            return kSocketErrorClassNone;
        case ECONNREFUSED:
            return kSocketErrorClassRefused;
        case ECONNABORTED:
        case ECONNRESET:
        case ESHUTDOWN:
        case EPIPE:
            return kSocketErrorClassLost;
        case ENOTSOCK:
        case EBADF:
            return kSocketErrorClassNotASocket;
        // A non-blocking connect still under way counts as would-block, the same as an empty read
        // or full send buffer.
        case EINPROGRESS:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return kSocketErrorClassWouldBlock;
        default:
            return kSocketErrorClassOther;
    }
}

bool parseNumericAddress(const std::string& text, bool ipv6, SocketAddress& out) {
    out = SocketAddress{};
    if (text.find('\0') != std::string::npos) {
        return false;
    }
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, text.c_str(), &a.sin6_addr) != 1) {
            return false;
        }
        std::memcpy(&out.storage, &a, sizeof a);
        out.length = sizeof a;
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        if (inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1) {
            return false;
        }
        std::memcpy(&out.storage, &a, sizeof a);
        out.length = sizeof a;
    }
    return true;
}

bool fitAddressToSocket(SocketAddress& address, bool ipv6Socket) {
    const EAddressFamily family = addressFamily(address);
    if (family == kAddressFamilyIPv4) {
        if (!ipv6Socket) {
            return true;
        }
        sockaddr_in v4;
        std::memcpy(&v4, &address.storage, sizeof v4);
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = v4.sin_port;
        v6.sin6_addr.s6_addr[10] = 0xFF;
        v6.sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(&v6.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
        address = SocketAddress{};
        std::memcpy(&address.storage, &v6, sizeof v6);
        address.length = sizeof v6;
        return true;
    }
    if (family == kAddressFamilyIPv6) {
        if (ipv6Socket) {
            return true;
        }
        sockaddr_in6 v6;
        std::memcpy(&v6, &address.storage, sizeof v6);
        // A real IPv6 address has no IPv4 form, so an IPv4 socket cannot reach it.
        if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            return false;
        }
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = v6.sin6_port;
        std::memcpy(&v4.sin_addr, &v6.sin6_addr.s6_addr[12], 4);
        address = SocketAddress{};
        std::memcpy(&address.storage, &v4, sizeof v4);
        address.length = sizeof v4;
        return true;
    }
    return false;
}

SocketAddress loopbackAddress(bool ipv6) {
    SocketAddress out;
    // The result is not checked; both literals are valid numeric addresses of their family.
    parseNumericAddress(ipv6 ? "::1" : "127.0.0.1", ipv6, out);
    return out;
}

std::uint32_t addressWords(const SocketAddress& address, std::uint16_t* out,
                           std::uint32_t capacity) {
    if (addressFamily(address) == kAddressFamilyIPv4) {
        if (out == nullptr || capacity < 4) {
            return 0;
        }
        sockaddr_in a;
        std::memcpy(&a, &address.storage, sizeof a);
        unsigned char b[4];
        std::memcpy(b, &a.sin_addr, 4);
        for (int i = 0; i < 4; ++i) {
            out[i] = b[i];
        }
        return 4;
    }
    if (addressFamily(address) == kAddressFamilyIPv6) {
        if (out == nullptr || capacity < 8) {
            return 0;
        }
        sockaddr_in6 a;
        std::memcpy(&a, &address.storage, sizeof a);
        const unsigned char* b = a.sin6_addr.s6_addr;
        for (int i = 0; i < 8; ++i) {
            // Each pair of network-order bytes forms one group, high byte first, so 2001:db8::1
            // gives 0x2001, 0x0db8, 0 five times, then 1.
            out[i] = static_cast<std::uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
        }
        return 8;
    }
    return 0;
}

int openSocket(bool ipv6, bool datagram, int& errorOut) {
    errorOut = 0;
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET,
                            (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC,
                            datagram ? IPPROTO_UDP : IPPROTO_TCP);
    if (fd < 0) {
        // errno is saved at once so the caller gets the socket call's own error.
        errorOut = errno;
        return kInvalidSocket;
    }
    return fd;
}

int setSocketNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return errno;
    }
    // F_SETFL runs only when the flag is missing, saving a system call on an already non-blocking
    // descriptor.
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return errno;
    }
    return 0;
}

int connectSocket(int fd, const SocketAddress& address) {
    // An address that was never filled has length 0 and is refused without a system call.
    if (address.length == 0) {
        return EINVAL;
    }
    // EINTR on a non-blocking connect means it goes on in the background,
    // the same as EINPROGRESS.
    if (::connect(fd, asSockaddr(address), address.length) == 0) {
        return 0;
    }
    return errno == EINTR ? EINPROGRESS : errno;
}

int takeSocketError(int fd) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0) {
        return errno;
    }
    return value;
}

bool socketPeer(int fd, SocketAddress* peerOut, int& errorOut) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        errorOut = errno;
        return false;
    }
    errorOut = 0;
    if (peerOut != nullptr) {
        // The copy result is ignored, so true is returned even when the peer's family is unknown
        // and *peerOut holds its raw bytes.
        copySockaddr(peer, length, *peerOut);
    }
    return true;
}

long receiveSocket(int fd, void* buffer, std::size_t length, int& errorOut) {
    errorOut = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, length, 0);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        // Only EINTR is retried. A 0 return, meaning an orderly close for a stream, leaves through
        // the n >= 0 branch.
        if (errno != EINTR) {
            errorOut = errno;
            return -1;
        }
    }
}

long sendSocket(int fd, const void* buffer, std::size_t length, int& errorOut) {
    errorOut = 0;
    for (;;) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE, which classifySocketError
        // counts as lost, instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, buffer, length, MSG_NOSIGNAL);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno != EINTR) {
            errorOut = errno;
            return -1;
        }
    }
}

bool socketBytesWaiting(int fd, std::uint32_t& countOut) {
    countOut = 0;
    int count = 0;
    // A negative count is treated as a failed query, so countOut stays 0.
    if (::ioctl(fd, FIONREAD, &count) != 0 || count < 0) {
        return false;
    }
    countOut = static_cast<std::uint32_t>(count);
    return true;
}

int shutdownSocket(int fd) {
    return ::shutdown(fd, SHUT_RDWR) == 0 ? 0 : errno;
}

void closeSocket(int fd) {
    // A negative descriptor is skipped, so closing kInvalidSocket does nothing.
    if (fd >= 0) {
        ::close(fd);
    }
}

int bindSocket(int fd, const SocketAddress& address) {
    if (address.length == 0) {
        return EINVAL;
    }
    return ::bind(fd, asSockaddr(address), address.length) == 0 ? 0 : errno;
}

int listenSocket(int fd, int backlog) {
    return ::listen(fd, backlog) == 0 ? 0 : errno;
}

int acceptSocket(int fd, int& errorOut) {
    errorOut = 0;
    for (;;) {
        // The accepted socket is made non-blocking and close-on-exec atomically. On an empty
        // non-blocking listener the result is kInvalidSocket with EAGAIN, which classifies as
        // would-block.
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client >= 0) {
            return client;
        }
        if (errno != EINTR) {
            errorOut = errno;
            return kInvalidSocket;
        }
    }
}

std::uint16_t socketLocalPort(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    SocketAddress address;
    // An unknown family also yields 0, the same as a failed getsockname.
    if (!copySockaddr(local, length, address)) {
        return 0;
    }
    return addressPort(address);
}

int waitSocketReady(int fd, bool read, bool write, int timeoutMilliseconds, int& errorOut) {
    errorOut = 0;
    pollfd entry{};
    entry.fd = fd;
    entry.events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    const int n = ::poll(&entry, 1, timeoutMilliseconds);
    if (n < 0) {
        errorOut = errno;
        // An interrupted poll reports 0, like a time-out, but errorOut keeps EINTR so the caller
        // can tell them apart. POLLERR or POLLHUP also make n positive, so they count as ready.
        return errno == EINTR ? 0 : -1;
    }
    return n > 0 ? 1 : 0;
}

void ignoreBrokenPipeSignal() {
    struct sigaction action {};
    // This ignores SIGPIPE for the whole process, and the sigaction result is not checked.
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

// ---- NetworkWaiter ----

NetworkWaiter::~NetworkWaiter() {
    closeWaiter();
}

int NetworkWaiter::open() {
    if (isOpen()) {
        return 0;
    }
    // A half-open waiter, such as an epoll set whose eventfd was closed, is torn down before both
    // are made again.
    closeWaiter();
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
        // errno is saved before closeWaiter, whose close calls could overwrite it.
        const int error = errno;
        closeWaiter();
        return error;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        const int error = errno;
        closeWaiter();
        return error;
    }
    epoll_event entry{};
    entry.events = EPOLLIN;  // level-triggered: drained by wait
    // Tag 0 marks the eventfd in wait, so sockets must be added with other tags or their events
    // would be taken as wakes.
    entry.data.u64 = 0;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &entry) != 0) {
        const int error = errno;
        closeWaiter();
        return error;
    }
    return 0;
}

void NetworkWaiter::closeWaiter() {
    if (wake_ >= 0) {
        ::close(wake_);
        wake_ = -1;
    }
    if (epoll_ >= 0) {
        ::close(epoll_);
        epoll_ = -1;
    }
}

int NetworkWaiter::add(int fd, std::uint64_t tag) {
    if (epoll_ < 0) {
        return EBADF;
    }
    epoll_event entry{};
    // Edge-triggered, so the caller must read or write until EAGAIN before a later wait reports
    // that socket again. epoll reports EPOLLHUP and EPOLLERR even though they are not asked for.
    entry.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    entry.data.u64 = tag;
    return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &entry) == 0 ? 0 : errno;
}

int NetworkWaiter::remove(int fd) {
    if (epoll_ < 0) {
        return EBADF;
    }
    epoll_event entry{};
    // A non-null event pointer is passed because some older kernels reject a null one for
    // EPOLL_CTL_DEL.
    return ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, &entry) == 0 ? 0 : errno;
}

void NetworkWaiter::wake() {
    if (wake_ < 0) {
        return;
    }
    const std::uint64_t one = 1;
    // EAGAIN means the counter is already far from zero: the wake is pending.
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

int NetworkWaiter::wait(NetworkReadiness* out, int capacity, int timeoutMilliseconds,
                        bool& woken, int& errorOut) {
    woken = false;
    errorOut = 0;
    if (epoll_ < 0 || out == nullptr || capacity <= 0) {
        errorOut = EBADF;
        return -1;
    }
    epoll_event entries[16];
    // At most 16 events are taken per call whatever the capacity, so capacity 100 still yields up
    // to 16. The wake entry uses an epoll slot but no output slot, so filled never exceeds
    // capacity.
    const int maximum = capacity < 16 ? capacity : 16;
    const int n = ::epoll_wait(epoll_, entries, maximum, timeoutMilliseconds);
    if (n < 0) {
        if (errno == EINTR) {
            // A signal ends the wait with 0, errorOut 0 and woken false.
            return 0;
        }
        errorOut = errno;
        return -1;
    }
    int filled = 0;
    for (int i = 0; i < n; ++i) {
        if (entries[i].data.u64 == 0) {
            std::uint64_t count = 0;
            // Reading the eventfd resets its counter to zero, so several wake calls before one
            // wait collapse into a single woken.
            while (::read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
            }
            woken = true;
            continue;
        }
        const std::uint32_t e = entries[i].events;
        std::uint32_t readiness = 0;
        if (e & EPOLLIN) readiness |= kReadinessReadable;
        if (e & EPOLLOUT) readiness |= kReadinessWritable;
        if (e & EPOLLRDHUP) readiness |= kReadinessPeerClosed;
        if (e & EPOLLHUP) readiness |= kReadinessHangUp;
        if (e & EPOLLERR) readiness |= kReadinessError;
        if (e & EPOLLPRI) readiness |= kReadinessPriority;
        out[filled].tag = entries[i].data.u64;
        out[filled].readiness = readiness;
        ++filled;
    }
    return filled;
}

}  // namespace HV::PAL
