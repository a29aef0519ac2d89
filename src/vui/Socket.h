// The client socket: a small front (Socket) over an implementation that owns
// the OS socket, a thread that waits for its network events and a host-name
// resolver. Connecting never blocks the caller: the name is resolved on the
// resolver's thread, the connect is non-blocking and its completion is seen
// by the socket thread. The caller polls getState or hooks the events.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "vui/EventTarget.h"

namespace HV::VUI {

class Socket;

enum ESocketKind : std::uint32_t {
    kSocketKindTcp4 = 2,
    kSocketKindUdp4 = 3,
    kSocketKindTcp6 = 4,
    kSocketKindUdp6 = 5
};

enum ESocketState : std::uint32_t {
    kSocketStateClosed = 0,
    kSocketStateResolving = 1,
    kSocketStateListening = 2,
    kSocketStateConnecting = 3,
    kSocketStateConnected = 4,
    kSocketStateFailed = 5  // failed or closed by the peer; on the way to closed
};

enum ESocketError : std::uint32_t {
    kSocketErrorNone = 0,
    kSocketErrorRefused = 2,
    kSocketErrorLost = 3,
    kSocketErrorNotResolved = 4,
    kSocketErrorOther = 5,
    kSocketErrorNotASocket = 6,
    kSocketErrorWouldBlock = 7
};

enum ESocketEvent : std::uint32_t {
    kSocketEventStateChanged = 2000,  // SocketStateEvent
    kSocketEventReadable = 2001,      // SocketEvent
    kSocketEventWritable = 2002,      // SocketEvent; also after a TLS handshake
    kSocketEventAccept = 2003,        // SocketEvent
    kSocketEventResolved = 2345       // the resolver's result (NameService.h)
};

struct SocketStateEvent {
    Socket* owner;
    ESocketError error;
    ESocketState newState;
    ESocketState oldState;
};

struct SocketEvent {
    Socket* owner;
};

// The platform-neutral interface. Its events go through its own hook chain,
// on whichever thread caused them (caller, socket thread or resolver).
class SocketImpl : public HookableEventTarget, public EventHook {
public:
    explicit SocketImpl(Socket* owner) : owner_(owner) {}
    ~SocketImpl() override = default;

    // TLS. A client session is made when the connect is issued (it needs
    // the host to verify), or at once when that has happened already; false
    // when it cannot be made. A secure socket without a session refuses to
    // send or receive rather than fall back to plain text, and a failed set-up
    // or handshake takes the failed outcome (kSocketStateFailed with
    // kSocketErrorOther, then kSocketStateClosed).
    virtual bool setSecure(bool secure) = 0;
    virtual bool isSecure() const = 0;
    // DER certificate and DER private key for the server side. OpenSSL's
    // result: 1 on success, below 1 on failure.
    virtual int setCertificate(const void* key, std::uint32_t keyLength, const void* certificate,
                               std::uint32_t certificateLength) = 0;
    // The certificates (PEM) a client session trusts instead of the system
    // store. Empty: the system store again. False when none can be read.
    virtual bool setTrustedCertificates(const std::string& pem) = 0;
    // A client session verifies the peer's certificate and host name unless
    // this is switched off (it is on by default; off is unsafe).
    virtual void setVerifyPeer(bool verify) = 0;

    virtual bool create(ESocketKind kind) = 0;
    virtual void close() = 0;
    // address: a numeric address, or empty for loopback. Port 0: the system
    // chooses, and getPort tells which.
    virtual bool bind(const std::string& address, std::uint16_t port) = 0;
    virtual bool connect(const std::string& host, std::uint16_t port) = 0;
    virtual void requestNotifications(bool read, bool write) = 0;
    // 0 on an error, on a peer's orderly close, or when nothing waits.
    virtual std::uint32_t receive(void* buffer, std::uint32_t length) = 0;
    // Only when connected; 0 on error.
    virtual std::uint32_t send(const void* buffer, std::uint32_t length) = 0;
    // The bytes waiting to be read; 0 when the query fails.
    virtual std::uint32_t bytesAvailable() = 0;
    virtual ESocketError listen() = 0;
    // Accepts a waiting connection into target, a made but not created
    // implementation; kSocketErrorNone on success.
    virtual ESocketError accept(SocketImpl* target) = 0;
    virtual std::uint16_t getPort() const = 0;
    // Connected only: without out, the words needed (4 IPv4, 8 IPv6); with
    // out, the address (one byte or one 16-bit group in host order per
    // word). 0 otherwise.
    virtual std::uint32_t getPeerAddress(std::uint16_t* out, std::uint32_t capacity) = 0;

    ESocketState getState() const { return static_cast<ESocketState>(state_.load()); }
    Socket* owner() const { return owner_; }

protected:
    // Changes the state only when it differs and then sends
    // kSocketEventStateChanged once, on the calling thread. True when this
    // call made the change.
    bool setState(ESocketState newState, ESocketError error);
    // As setState, but only from the expected state.
    bool changeState(ESocketState expected, ESocketState newState, ESocketError error);

private:
    std::atomic<std::uint32_t> state_{kSocketStateClosed};
    Socket* owner_;
};

// The front. Operations on a front whose implementation could not be made
// do nothing and give false, 0 or the closed state.
class Socket {
public:
    Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    // Closes the socket, stops the socket and resolver threads and detaches
    // the hooks; no event is sent after it returns.
    virtual ~Socket();

    bool create(ESocketKind kind);
    void close();
    bool connect(const std::string& host, std::uint16_t port);
    std::uint32_t receive(void* buffer, std::uint32_t length);
    std::uint32_t send(const void* buffer, std::uint32_t length);
    std::uint32_t bytesAvailable();
    ESocketState getState() const;

    bool isValid() const { return impl_ != nullptr; }
    // For hooks and the less used operations; null when none could be made.
    SocketImpl* impl() const { return impl_; }

private:
    SocketImpl* impl_ = nullptr;
};

// Diagnostics and tests.
namespace SocketDiagnostics {
// errno value -> socket error; an unknown value is traced on "+VUI::Socket"
// as "Unhandled socket error <n>" and gives kSocketErrorOther.
ESocketError mapErrno(int code);
// Network start-up and clean-up calls made so far (one each per group of
// live implementations).
std::uint32_t networkStartups();
std::uint32_t networkCleanups();
std::uint32_t liveImplementations();
}  // namespace SocketDiagnostics

}  // namespace HV::VUI
