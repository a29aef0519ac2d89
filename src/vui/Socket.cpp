#include "vui/Socket.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "krn/Assert.h"
#include "krn/NumberText.h"
#include "krn/Sync.h"
#include "krn/Thread.h"
#include "platform/Sockets.h"
#include "vui/NameService.h"
#include "vui/SocketTls.h"

namespace HV::VUI {

namespace {

constexpr char kSocketChannel[] = "+VUI::Socket";
constexpr char kRunChannel[] = "VUI::Socket.run";

// A silent or stalled client must not hold an accepting thread for ever.
constexpr int kServerHandshakeMilliseconds = 10000;
constexpr int kListenBacklog = 0x7FFFFFFF;
// Not an errno: the resolved address cannot be reached from this socket's
// family (an IPv6 address for an IPv4 socket).
constexpr int kUnreachableFamily = -1;

std::atomic<std::uint32_t> g_networkUsers{0};
std::atomic<std::uint32_t> g_networkStartups{0};
std::atomic<std::uint32_t> g_networkCleanups{0};

// The errno of the last failed socket call on this thread (lastError).
thread_local int t_lastErrno = 0;

void traceText(const char* channel, const char* text) {
    KRN::trace(channel, KRN::TextRef(text, std::char_traits<char>::length(text)));
}

void traceText(const char* channel, const std::string& text) {
    KRN::trace(channel, KRN::TextRef(text));
}

ESocketError mapErrnoValue(int code) {
    switch (PAL::classifySocketError(code)) {
        case PAL::kSocketErrorClassNone:
            return kSocketErrorNone;
        case PAL::kSocketErrorClassRefused:
            return kSocketErrorRefused;
        case PAL::kSocketErrorClassLost:
            return kSocketErrorLost;
        case PAL::kSocketErrorClassNotASocket:
            return kSocketErrorNotASocket;
        case PAL::kSocketErrorClassWouldBlock:
            return kSocketErrorWouldBlock;
        case PAL::kSocketErrorClassOther:
            break;
    }
    KRN::trace(kSocketChannel, KRN::formatWithInt("Unhandled socket error %d", code));
    return kSocketErrorOther;
}

bool isIPv6Kind(ESocketKind kind) {
    return kind == kSocketKindTcp6 || kind == kSocketKindUdp6;
}

bool isDatagramKind(ESocketKind kind) {
    return kind == kSocketKindUdp4 || kind == kSocketKindUdp6;
}

}  // namespace

// ---- SocketImpl ----

bool SocketImpl::setState(ESocketState newState, ESocketError error) {
    std::uint32_t old = state_.load();
    do {
        if (old == newState) {
            return false;
        }
    } while (!state_.compare_exchange_weak(old, newState));
    SocketStateEvent event{owner_, error, newState, static_cast<ESocketState>(old)};
    sendEvent(kSocketEventStateChanged, &event);
    return true;
}

bool SocketImpl::changeState(ESocketState expected, ESocketState newState, ESocketError error) {
    if (expected == newState) {
        return false;
    }
    std::uint32_t old = expected;
    if (!state_.compare_exchange_strong(old, newState)) {
        return false;
    }
    SocketStateEvent event{owner_, error, newState, expected};
    sendEvent(kSocketEventStateChanged, &event);
    return true;
}

// ---- SocketImplPOSIXBase ----

// The platform-neutral part: the socket thread, the handle and every
// operation. The readiness wait and the error table are the platform's.
//
// Threads: the caller's, the socket thread and the resolver's worker all use
// the handle. The handle, the TLS session and the host are read and changed
// only under handleLock_, so no thread uses a descriptor that another has
// closed (and the system may have handed out again). No event is sent while
// that lock is held. `closed` is exchanged atomically: exactly one closer
// closes the descriptor.
class SocketImplPOSIXBase : public KRN::Thread, public SocketImpl {
public:
    explicit SocketImplPOSIXBase(Socket* owner);
    ~SocketImplPOSIXBase() override;

    // Resolver, TLS contexts, wake event and the socket thread; false when
    // one of them cannot be had.
    bool initialise();

    void run() override;

    bool setSecure(bool secure) override;
    bool isSecure() const override { return secure_.load(); }
    int setCertificate(const void* key, std::uint32_t keyLength, const void* certificate,
                       std::uint32_t certificateLength) override;
    bool setTrustedCertificates(const std::string& pem) override;
    void setVerifyPeer(bool verify) override { verifyPeer_.store(verify); }

    bool create(ESocketKind kind) override;
    void close() override;
    bool bind(const std::string& address, std::uint16_t port) override;
    bool connect(const std::string& host, std::uint16_t port) override;
    void requestNotifications(bool read, bool write) override;
    std::uint32_t receive(void* buffer, std::uint32_t length) override;
    std::uint32_t send(const void* buffer, std::uint32_t length) override;
    std::uint32_t bytesAvailable() override;
    ESocketError listen() override;
    ESocketError accept(SocketImpl* target) override;
    std::uint16_t getPort() const override { return port_.load(); }
    std::uint32_t getPeerAddress(std::uint16_t* out, std::uint32_t capacity) override;

    // The resolver's result arrives here, on its worker.
    bool onEvent(HookNode* node, HookableEventTarget* target, std::uint32_t id,
                 void* payload) override;

protected:
    // The socket thread's wait for the next readiness; false when the socket
    // is closed, the thread is to stop or the wait failed.
    virtual bool waitForNetworkEvents() = 0;
    virtual void wakeNetworkWait() = 0;
    // nonBlockingOnly false: non-blocking and registered for every readiness
    // kind under tag; true: only non-blocking.
    virtual bool configureSocket(int handle, bool nonBlockingOnly, std::uint64_t tag) = 0;
    // Takes the handle out of the wait before it is closed.
    virtual void forgetSocket(int handle) = 0;
    virtual ESocketError mapError(int code) = 0;
    virtual ESocketError lastError() = 0;

    // Before the most derived part goes: close, stop the socket thread,
    // detach from the resolver. Later events cannot reach this object.
    void shutDown();

    // Readiness of the current socket, handled in the order connect,
    // accept, read, write, close. woken: a wake came with it, so conditions
    // that gave no new edge are checked again.
    void handleReadiness(std::uint32_t readiness, bool woken);
    std::uint64_t generation() const { return generation_.load(); }
    bool isClosed() const { return closed_.load(); }
    bool quitRequested() const { return quit_.load(); }
    // The failed outcome of the wait itself.
    void waitFailed(int code);

    void noteError(int code) { t_lastErrno = code; }
    int lastErrno() const { return t_lastErrno; }

private:
    // The TLS step: true lets data and events pass, false holds them back.
    bool progressHandshake();
    // The closing half of close(): true when this call closed the socket.
    // Failures close first and then announce kSocketStateClosed, so a caller
    // that sees the event finds the socket closed and can make it again.
    bool closeSocketHandle();
    void connectedOutcome();
    void failedOutcome(ESocketState from, ESocketError error);
    void checkConnect();
    std::uint32_t waitingLocked();
    // Takes over an accepted connection (this is the target of accept).
    bool adoptAccepted(int handle, std::uint16_t port, ESocketKind kind,
                       std::unique_ptr<TlsConnection> tls);
    void resolved(const NameResolvedEvent& result);

    std::unique_ptr<AsyncNameServices> resolver_;
    bool tlsAcquired_ = false;
    bool threadStarted_ = false;
    bool shutDown_ = false;

    std::atomic<bool> quit_{false};
    KRN::Event wake_;

    mutable std::recursive_mutex handleLock_;
    int handle_ = PAL::kInvalidSocket;         // under handleLock_
    std::string host_;                         // under handleLock_
    std::unique_ptr<TlsConnection> tls_;       // under handleLock_
    TlsCredentials credentials_;               // under handleLock_

    std::atomic<bool> closed_{true};
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint16_t> port_{0};
    std::atomic<std::uint32_t> kind_{kSocketKindTcp4};
    std::atomic<bool> connectIssued_{false};
    std::atomic<bool> secure_{false};
    std::atomic<bool> handshakePending_{true};
    std::atomic<bool> verifyPeer_{true};
    // Readable/writable/accept events are sent once and re-armed by
    // receive, send and accept, so a peer's unread bytes cause one event and
    // never a stream of them.
    std::atomic<bool> wantRead_{true};
    std::atomic<bool> wantWrite_{true};
    std::atomic<bool> readArmed_{true};
    std::atomic<bool> writeArmed_{true};
    std::atomic<bool> acceptArmed_{true};
    // The peer has closed, but bytes still wait: the close is taken once they
    // have been read.
    std::atomic<bool> peerClosePending_{false};
};

SocketImplPOSIXBase::SocketImplPOSIXBase(Socket* owner)
    : KRN::Thread("HV::VUI::Socket"), SocketImpl(owner) {}

bool SocketImplPOSIXBase::initialise() {
    resolver_ = std::make_unique<AsyncNameServices>();
    if (!resolver_->isWorkerRunning()) {
        return false;
    }
    tlsAcquired_ = true;
    if (!TlsLibrary::acquire()) {
        // Plain sockets still work; a secure set-up will fail and say so.
        traceText(kSocketChannel, "TLS library could not be set up");
    }
    if (!wake_.create(false)) {
        return false;
    }
    addHook(resolver_.get(), this);
    threadStarted_ = start(nullptr, kThreadPriorityNormal);
    return threadStarted_;
}

SocketImplPOSIXBase::~SocketImplPOSIXBase() {
    // The derived destructor has stopped everything; this covers a failed
    // initialise, where no thread ran.
    if (resolver_) {
        removeHook(resolver_.get(), this);
    }
    if (tlsAcquired_) {
        TlsLibrary::release();
    }
    resolver_.reset();
}

void SocketImplPOSIXBase::shutDown() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    close();
    if (threadStarted_) {
        quit_.store(true);
        wake_.set();
        wakeNetworkWait();
        waitForEnd();
        closeHandle();
        threadStarted_ = false;
    }
    // Waits for a result being delivered on the worker to finish.
    if (resolver_) {
        removeHook(resolver_.get(), this);
    }
}

void SocketImplPOSIXBase::run() {
    while (!quit_.load()) {
        traceText(kRunChannel, "Waiting for socket to be created...");
        wake_.wait();
        if (quit_.load()) {
            break;
        }
        traceText(kRunChannel, "Processing on new socket...");
        while (waitForNetworkEvents()) {
        }
        traceText(kRunChannel, "Socket closed...");
    }
    TlsLibrary::releaseThreadState();
}

// ---- TLS ----

bool SocketImplPOSIXBase::setSecure(bool secure) {
    std::lock_guard<std::recursive_mutex> lock(handleLock_);
    if (!secure) {
        // Switching off under a live session would send plain text on a
        // connection the peer expects to be encrypted.
        if (tls_) {
            return false;
        }
        secure_.store(false);
        return true;
    }
    secure_.store(true);
    handshakePending_.store(true);
    // A client session needs the host it verifies: made at connect time,
    // or now when the connect is already under way.
    if (!tls_ && handle_ != PAL::kInvalidSocket && connectIssued_.load()) {
        auto tls = std::make_unique<TlsConnection>();
        if (!tls->setUpClient(handle_, host_, verifyPeer_.load(), credentials_)) {
            traceText(kSocketChannel, "TLS set-up failed: " + tls->lastError());
            return false;
        }
        tls_ = std::move(tls);
    }
    return true;
}

int SocketImplPOSIXBase::setCertificate(const void* key, std::uint32_t keyLength,
                                        const void* certificate,
                                        std::uint32_t certificateLength) {
    std::lock_guard<std::recursive_mutex> lock(handleLock_);
    return credentials_.setCertificate(key, keyLength, certificate, certificateLength);
}

bool SocketImplPOSIXBase::setTrustedCertificates(const std::string& pem) {
    std::lock_guard<std::recursive_mutex> lock(handleLock_);
    return credentials_.setTrustedPem(pem);
}

bool SocketImplPOSIXBase::progressHandshake() {
    if (!secure_.load()) {
        return true;
    }
    if (getState() != kSocketStateConnected) {
        return false;  // no handshake before the connection stands
    }
    TlsConnection::EResult result;
    std::string error;
    {
        std::lock_guard<std::recursive_mutex> lock(handleLock_);
        if (!tls_) {
            // Secure without a session: hold everything back rather than
            // let plain text through.
            return false;
        }
        if (!handshakePending_.load()) {
            return true;
        }
        result = tls_->handshake();
        if (result == TlsConnection::kTlsFailed) {
            error = tls_->lastError();
        }
    }
    switch (result) {
        case TlsConnection::kTlsDone:
            if (handshakePending_.exchange(false)) {
                SocketEvent event{owner()};
                sendEvent(kSocketEventWritable, &event);
            }
            return true;
        case TlsConnection::kTlsWantRead:
        case TlsConnection::kTlsWantWrite:
            return false;
        case TlsConnection::kTlsClosed:
        case TlsConnection::kTlsFailed:
            break;
    }
    traceText(kSocketChannel, error.empty() ? std::string("TLS handshake failed") : error);
    const ESocketState state = getState();
    if (state == kSocketStateConnected || state == kSocketStateConnecting) {
        failedOutcome(state, kSocketErrorOther);
    }
    return false;
}

// ---- life of a socket ----

bool SocketImplPOSIXBase::create(ESocketKind kind) {
    if (kind < kSocketKindTcp4 || kind > kSocketKindUdp6) {
        return false;
    }
    std::unique_lock<std::recursive_mutex> lock(handleLock_);
    if (!closed_.load() || handle_ != PAL::kInvalidSocket) {
        return false;  // one socket at a time: close first
    }
    int error = 0;
    const int handle = PAL::openSocket(isIPv6Kind(kind), isDatagramKind(kind), error);
    if (handle == PAL::kInvalidSocket) {
        noteError(error);
        return false;
    }
    const std::uint64_t tag = generation_.fetch_add(1) + 1;
    if (!configureSocket(handle, false, tag)) {
        PAL::closeSocket(handle);
        return false;
    }
    handle_ = handle;
    host_.clear();
    tls_.reset();
    kind_.store(kind);
    connectIssued_.store(false);
    handshakePending_.store(true);
    readArmed_.store(true);
    writeArmed_.store(true);
    acceptArmed_.store(true);
    peerClosePending_.store(false);
    lock.unlock();
    requestNotifications(true, true);
    closed_.store(false);
    wake_.set();
    return true;
}

void SocketImplPOSIXBase::close() {
    if (closeSocketHandle()) {
        setState(kSocketStateClosed, kSocketErrorNone);
    }
}

bool SocketImplPOSIXBase::closeSocketHandle() {
    if (closed_.exchange(true)) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(handleLock_);
    if (tls_) {
        tls_->shutdownAndFree();
        tls_.reset();
    }
    const int handle = handle_;
    handle_ = PAL::kInvalidSocket;
    connectIssued_.store(false);
    peerClosePending_.store(false);
    if (handle != PAL::kInvalidSocket) {
        PAL::shutdownSocket(handle);
    }
    traceText(kRunChannel, "Waiting for connection to close...");
    wakeNetworkWait();
    if (handle != PAL::kInvalidSocket) {
        forgetSocket(handle);
        PAL::closeSocket(handle);
    }
    return true;
}

bool SocketImplPOSIXBase::bind(const std::string& address, std::uint16_t port) {
    std::lock_guard<std::recursive_mutex> lock(handleLock_);
    if (handle_ == PAL::kInvalidSocket) {
        noteError(0);
        return false;
    }
    const bool ipv6 = isIPv6Kind(static_cast<ESocketKind>(kind_.load()));
    PAL::SocketAddress local;
    if (address.empty()) {
        // Loopback rather than every interface: nothing here is meant to be
        // reachable from other machines.
        local = PAL::loopbackAddress(ipv6);
    } else if (!PAL::parseNumericAddress(address, ipv6, local)) {
        return false;
    }
    PAL::setAddressPort(local, port);
    const int error = PAL::bindSocket(handle_, local);
    if (error != 0) {
        noteError(error);
        return false;
    }
    port_.store(port != 0 ? port : PAL::socketLocalPort(handle_));
    return true;
}

bool SocketImplPOSIXBase::connect(const std::string& host, std::uint16_t port) {
    if (closed_.load()) {
        return false;  // no socket to connect
    }
    port_.store(port);
    {
        std::lock_guard<std::recursive_mutex> lock(handleLock_);
        host_ = host;
    }
    setState(kSocketStateResolving, kSocketErrorNone);
    if (!resolver_->resolveAsync(host, false)) {
        setState(kSocketStateClosed, kSocketErrorOther);
        return false;
    }
    return true;
}

bool SocketImplPOSIXBase::onEvent(HookNode* node, HookableEventTarget* target, std::uint32_t id,
                                  void* payload) {
    const bool handled = EventHook::onEvent(node, target, id, payload);
    if (id == kEventNameResolved && payload != nullptr) {
        resolved(*static_cast<const NameResolvedEvent*>(payload));
    }
    return handled;
}

void SocketImplPOSIXBase::resolved(const NameResolvedEvent& result) {
    // A result for a socket that was closed (or never resolving) meanwhile
    // is stale.
    if (getState() != kSocketStateResolving) {
        return;
    }
    if (result.code != kResolveOk || result.address == nullptr) {
        closeSocketHandle();
        changeState(kSocketStateResolving, kSocketStateClosed,
                    result.code == kResolveHostNotFound ? kSocketErrorNotResolved
                                                        : kSocketErrorOther);
        return;
    }
    PAL::SocketAddress address = *result.address;
    PAL::setAddressPort(address, port_.load());
    if (!changeState(kSocketStateResolving, kSocketStateConnecting, kSocketErrorNone)) {
        return;
    }
    int error = 0;
    bool tlsFailed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(handleLock_);
        if (closed_.load() || handle_ == PAL::kInvalidSocket) {
            return;  // closed meanwhile; close() takes the state to 0
        }
        if (!PAL::fitAddressToSocket(address,
                                     isIPv6Kind(static_cast<ESocketKind>(kind_.load())))) {
            error = kUnreachableFamily;
        } else if (secure_.load() && !tls_) {
            auto tls = std::make_unique<TlsConnection>();
            if (tls->setUpClient(handle_, host_, verifyPeer_.load(), credentials_)) {
                tls_ = std::move(tls);
            } else {
                traceText(kSocketChannel, "TLS set-up failed: " + tls->lastError());
                tlsFailed = true;
            }
        }
        if (error == 0 && !tlsFailed) {
            connectIssued_.store(true);
            error = PAL::connectSocket(handle_, address);
            noteError(error);
        }
    }
    if (error == 0 && !tlsFailed) {
        // Connected at once: the socket thread still reports it
        // (kSocketStateConnected), woken here since the readiness edge may
        // have passed already.
        handshakePending_.store(true);
        wakeNetworkWait();
        return;
    }
    if (!tlsFailed && PAL::classifySocketError(error) == PAL::kSocketErrorClassWouldBlock) {
        return;  // the socket thread sees the outcome
    }
    if (!tlsFailed && error != kUnreachableFamily) {
        mapError(error);  // traces an unlisted error
    }
    closeSocketHandle();
    changeState(kSocketStateConnecting, kSocketStateClosed, kSocketErrorOther);
}

void SocketImplPOSIXBase::requestNotifications(bool read, bool write) {
    wantRead_.store(read);
    wantWrite_.store(write);
    wakeNetworkWait();
}

std::uint32_t SocketImplPOSIXBase::waitingLocked() {
    std::uint32_t count = 0;
    if (handle_ != PAL::kInvalidSocket) {
        PAL::socketBytesWaiting(handle_, count);
    }
    if (tls_) {
        const std::uint32_t pending = tls_->pending();
        if (pending > 0) {
            return pending;
        }
    }
    return count;
}

std::uint32_t SocketImplPOSIXBase::receive(void* buffer, std::uint32_t length) {
    if (buffer == nullptr && length > 0) {
        return 0;
    }
    if (!progressHandshake()) {
        return 0;
    }
    std::uint32_t received = 0;
    bool moreWaiting = false;
    {
        std::lock_guard<std::recursive_mutex> lock(handleLock_);
        if (handle_ == PAL::kInvalidSocket) {
            return 0;
        }
        if (secure_.load()) {
            if (!tls_) {
                return 0;  // never plain text on a secure socket
            }
            const TlsConnection::EResult result = tls_->read(buffer, length, received);
            if (result == TlsConnection::kTlsFailed) {
                traceText(kSocketChannel, tls_->lastError());
            }
        } else {
            int error = 0;
            const long count = PAL::receiveSocket(handle_, buffer, length, error);
            if (count < 0) {
                noteError(error);
                lastError();
            } else {
                received = static_cast<std::uint32_t>(count);
            }
        }
        moreWaiting = waitingLocked() > 0;
    }
    readArmed_.store(true);
    // No new readiness edge comes for bytes that were already there, nor for
    // a close that waited behind them: the socket thread looks again.
    if (moreWaiting || peerClosePending_.load()) {
        wakeNetworkWait();
    }
    return received;
}

std::uint32_t SocketImplPOSIXBase::send(const void* buffer, std::uint32_t length) {
    if (getState() != kSocketStateConnected || (buffer == nullptr && length > 0)) {
        return 0;
    }
    if (!progressHandshake()) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(handleLock_);
    if (handle_ == PAL::kInvalidSocket) {
        return 0;
    }
    if (secure_.load()) {
        if (!tls_) {
            return 0;
        }
        std::uint32_t sent = 0;
        const TlsConnection::EResult result = tls_->write(buffer, length, sent);
        if (result == TlsConnection::kTlsWantRead || result == TlsConnection::kTlsWantWrite) {
            writeArmed_.store(true);
        } else if (result == TlsConnection::kTlsFailed) {
            traceText(kSocketChannel, tls_->lastError());
        }
        return sent;
    }
    int error = 0;
    const long count = PAL::sendSocket(handle_, buffer, length, error);
    if (count < 0) {
        noteError(error);
        if (lastError() == kSocketErrorWouldBlock) {
            writeArmed_.store(true);
        }
        return 0;
    }
    return static_cast<std::uint32_t>(count);
}

std::uint32_t SocketImplPOSIXBase::bytesAvailable() {
    std::lock_guard<std::recursive_mutex> lock(handleLock_);
    return waitingLocked();
}

ESocketError SocketImplPOSIXBase::listen() {
    {
        std::lock_guard<std::recursive_mutex> lock(handleLock_);
        if (handle_ == PAL::kInvalidSocket) {
            return kSocketErrorNotASocket;
        }
        const int error = PAL::listenSocket(handle_, kListenBacklog);
        if (error != 0) {
            noteError(error);
            return lastError();
        }
        if (port_.load() == 0) {
            port_.store(PAL::socketLocalPort(handle_));
        }
    }
    acceptArmed_.store(true);
    setState(kSocketStateListening, kSocketErrorNone);
    return kSocketErrorNone;
}

ESocketError SocketImplPOSIXBase::accept(SocketImpl* targetImpl) {
    auto* target = dynamic_cast<SocketImplPOSIXBase*>(targetImpl);
    if (target == nullptr || target == this || !target->closed_.load()) {
        return kSocketErrorOther;
    }
    int handle = PAL::kInvalidSocket;
    bool secure = false;
    auto credentials = std::make_unique<TlsCredentials>();
    {
        std::lock_guard<std::recursive_mutex> lock(handleLock_);
        if (handle_ == PAL::kInvalidSocket) {
            return kSocketErrorNotASocket;
        }
        int error = 0;
        handle = PAL::acceptSocket(handle_, error);
        if (handle == PAL::kInvalidSocket) {
            noteError(error);
            acceptArmed_.store(true);
            return lastError();
        }
        secure = secure_.load();
        credentials_.copyTo(*credentials);
    }
    // Another connection may wait already; no new edge would announce it.
    acceptArmed_.store(true);
    wakeNetworkWait();

    std::unique_ptr<TlsConnection> tls;
    if (secure) {
        tls = std::make_unique<TlsConnection>();
        bool ok = tls->setUpServer(handle, *credentials);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerHandshakeMilliseconds);
        while (ok) {
            const TlsConnection::EResult result = tls->handshake();
            if (result == TlsConnection::kTlsDone) {
                break;
            }
            if (result != TlsConnection::kTlsWantRead && result != TlsConnection::kTlsWantWrite) {
                ok = false;
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                traceText(kSocketChannel, "TLS server handshake timed out");
                ok = false;
                break;
            }
            // Wait for the client instead of retrying at full speed; a time-out
            // or a signal comes back here and meets the deadline check.
            int error = 0;
            if (PAL::waitSocketReady(handle, result == TlsConnection::kTlsWantRead,
                                     result == TlsConnection::kTlsWantWrite,
                                     static_cast<int>(left.count()), error) < 0) {
                ok = false;
            }
        }
        if (!ok) {
            traceText(kSocketChannel, tls->lastError().empty()
                                          ? std::string("TLS server handshake failed")
                                          : tls->lastError());
            tls.reset();
            PAL::closeSocket(handle);
            return kSocketErrorOther;
        }
    }
    if (!target->adoptAccepted(handle, port_.load(), static_cast<ESocketKind>(kind_.load()),
                               std::move(tls))) {
        PAL::closeSocket(handle);
        return kSocketErrorOther;
    }
    return kSocketErrorNone;
}

bool SocketImplPOSIXBase::adoptAccepted(int handle, std::uint16_t port, ESocketKind kind,
                                        std::unique_ptr<TlsConnection> tls) {
    {
        std::lock_guard<std::recursive_mutex> lock(handleLock_);
        if (!closed_.load() || handle_ != PAL::kInvalidSocket) {
            return false;
        }
        const std::uint64_t tag = generation_.fetch_add(1) + 1;
        if (!configureSocket(handle, false, tag)) {
            return false;
        }
        handle_ = handle;
        host_.clear();
        tls_ = std::move(tls);
        secure_.store(tls_ != nullptr);
        handshakePending_.store(false);
        port_.store(port);
        kind_.store(kind);
        connectIssued_.store(false);
        readArmed_.store(true);
        writeArmed_.store(true);
        peerClosePending_.store(false);
        closed_.store(false);
    }
    setState(kSocketStateConnected, kSocketErrorNone);
    wake_.set();
    wakeNetworkWait();
    return true;
}

std::uint32_t SocketImplPOSIXBase::getPeerAddress(std::uint16_t* out, std::uint32_t capacity) {
    if (getState() != kSocketStateConnected) {
        return 0;
    }
    PAL::SocketAddress peer;
    {
        std::lock_guard<std::recursive_mutex> lock(handleLock_);
        int error = 0;
        if (handle_ == PAL::kInvalidSocket || !PAL::socketPeer(handle_, &peer, error)) {
            return 0;
        }
    }
    const PAL::EAddressFamily family = PAL::addressFamily(peer);
    const std::uint32_t needed =
        family == PAL::kAddressFamilyIPv4 ? 4 : family == PAL::kAddressFamilyIPv6 ? 8 : 0;
    if (out == nullptr) {
        return needed;
    }
    return PAL::addressWords(peer, out, capacity);
}

// ---- the socket thread's side ----

void SocketImplPOSIXBase::connectedOutcome() {
    if (changeState(kSocketStateConnecting, kSocketStateConnected, kSocketErrorNone)) {
        progressHandshake();
    }
}

void SocketImplPOSIXBase::failedOutcome(ESocketState from, ESocketError error) {
    if (changeState(from, kSocketStateFailed, error)) {
        close();
    }
}

void SocketImplPOSIXBase::checkConnect() {
    int pending = 0;
    bool connected = false;
    {
        std::lock_guard<std::recursive_mutex> lock(handleLock_);
        if (closed_.load() || handle_ == PAL::kInvalidSocket || !connectIssued_.load()) {
            return;
        }
        pending = PAL::takeSocketError(handle_);
        if (pending == 0) {
            // A fresh socket reports "writable and hung up" before any
            // connect: only a peer address proves the connection.
            int error = 0;
            connected = PAL::socketPeer(handle_, nullptr, error);
        }
    }
    if (pending != 0) {
        noteError(pending);
        failedOutcome(kSocketStateConnecting, mapError(pending));
    } else if (connected) {
        connectedOutcome();
    }
}

void SocketImplPOSIXBase::handleReadiness(std::uint32_t readiness, bool woken) {
    const ESocketState stateBefore = getState();
    const bool readable = (readiness & PAL::kReadinessReadable) != 0;
    const bool writable = (readiness & PAL::kReadinessWritable) != 0;
    const bool closing =
        (readiness & (PAL::kReadinessPeerClosed | PAL::kReadinessHangUp | PAL::kReadinessError)) != 0;

    // connect
    if (getState() == kSocketStateConnecting && connectIssued_.load() &&
        (writable || closing || woken)) {
        checkConnect();
    }
    // accept
    if (getState() == kSocketStateListening && acceptArmed_.load() && (readable || woken)) {
        bool waiting = readable;
        if (!waiting) {
            std::lock_guard<std::recursive_mutex> lock(handleLock_);
            int error = 0;
            waiting = handle_ != PAL::kInvalidSocket &&
                      PAL::waitSocketReady(handle_, true, false, 0, error) == 1;
        }
        if (waiting && acceptArmed_.exchange(false)) {
            SocketEvent event{owner()};
            sendEvent(kSocketEventAccept, &event);
        }
    }
    // read
    if (getState() == kSocketStateConnected && (readable || woken)) {
        bool waiting = readable;
        if (!waiting) {
            std::lock_guard<std::recursive_mutex> lock(handleLock_);
            waiting = waitingLocked() > 0;
        }
        if (waiting && progressHandshake() && wantRead_.load() && readArmed_.exchange(false)) {
            SocketEvent event{owner()};
            sendEvent(kSocketEventReadable, &event);
        }
    }
    // write
    if (getState() == kSocketStateConnected && writable) {
        if (progressHandshake() && wantWrite_.load() && writeArmed_.exchange(false)) {
            SocketEvent event{owner()};
            sendEvent(kSocketEventWritable, &event);
        }
    }
    // close: only a connection can be closed by the peer. A fresh socket
    // reports "hung up" (never "peer closed" or "error") until its connect
    // is issued, and that report may be taken from the wait before the
    // connect and handled after the connect check above has completed it:
    // so a bare hang-up counts only when the connection was there before
    // this round (kSocketStateConnected is reached on this thread only). A
    // listener fails only on a real pending error.
    const ESocketState state = getState();
    const bool connection =
        state == kSocketStateConnected &&
        (stateBefore == state ||
         (readiness & (PAL::kReadinessPeerClosed | PAL::kReadinessError)) != 0);
    const bool listener = state == kSocketStateListening;
    if ((connection || listener) && (closing || (woken && peerClosePending_.load()))) {
        int error = 0;
        std::uint32_t waiting = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(handleLock_);
            if (closed_.load() || handle_ == PAL::kInvalidSocket) {
                return;
            }
            if ((readiness & (PAL::kReadinessError | PAL::kReadinessHangUp)) != 0) {
                error = PAL::takeSocketError(handle_);
            }
            if (error == 0 && connection) {
                waiting = waitingLocked();
            }
        }
        if (error != 0) {
            noteError(error);
            failedOutcome(state, mapError(error));
        } else if (!connection) {
            // A listener's hang-up without an error is the fresh socket's.
        } else if (waiting > 0) {
            peerClosePending_.store(true);  // after the reader has the bytes
        } else {
            failedOutcome(state, kSocketErrorNone);
        }
    }
}

void SocketImplPOSIXBase::waitFailed(int code) {
    noteError(code);
    const ESocketState state = getState();
    if (state != kSocketStateFailed) {
        setState(kSocketStateFailed, kSocketErrorOther);
    }
    // Left in kSocketStateFailed the socket would never reach
    // kSocketStateClosed; finish the way every other failure does.
    close();
}

// ---- SocketImplLinux ----

// epoll stands in for the event-select wait: the socket is registered
// edge-triggered for readable, writable, peer-closed, hang-up and error, and
// an eventfd in the same set wakes the thread (closing a descriptor does not
// wake an epoll_wait on Linux).
class SocketImplLinux final : public SocketImplPOSIXBase {
public:
    explicit SocketImplLinux(Socket* owner);
    ~SocketImplLinux() override;

    bool initialiseLinux();

protected:
    bool waitForNetworkEvents() override;
    void wakeNetworkWait() override { waiter_.wake(); }
    bool configureSocket(int handle, bool nonBlockingOnly, std::uint64_t tag) override;
    void forgetSocket(int handle) override { waiter_.remove(handle); }
    ESocketError mapError(int code) override { return mapErrnoValue(code); }
    ESocketError lastError() override { return mapErrnoValue(lastErrno()); }

private:
    PAL::NetworkWaiter waiter_;
    bool counted_ = false;
};

SocketImplLinux::SocketImplLinux(Socket* owner) : SocketImplPOSIXBase(owner) {}

bool SocketImplLinux::initialiseLinux() {
    // The network needs no start-up here; the count keeps the pairing of
    // start-up and clean-up observable.
    if (g_networkUsers.fetch_add(1) == 0) {
        g_networkStartups.fetch_add(1);
    }
    counted_ = true;
    // The waiter first: the socket thread uses it as soon as it runs.
    const int error = waiter_.open();
    if (error != 0) {
        noteError(error);
        return false;
    }
    return initialise();
}

SocketImplLinux::~SocketImplLinux() {
    shutDown();
    if (counted_ && g_networkUsers.fetch_sub(1) == 1) {
        g_networkCleanups.fetch_add(1);
    }
    waiter_.closeWaiter();
}

bool SocketImplLinux::configureSocket(int handle, bool nonBlockingOnly, std::uint64_t tag) {
    int error = PAL::setSocketNonBlocking(handle);
    if (error == 0 && !nonBlockingOnly) {
        error = waiter_.add(handle, tag);
    }
    if (error != 0) {
        noteError(error);
        return false;
    }
    return true;
}

bool SocketImplLinux::waitForNetworkEvents() {
    if (isClosed() || quitRequested()) {
        return false;
    }
    PAL::NetworkReadiness entries[8];
    bool woken = false;
    int error = 0;
    const int count = waiter_.wait(entries, 8, -1, woken, error);
    if (isClosed() || quitRequested()) {
        return false;
    }
    if (count < 0) {
        waitFailed(error);
        return false;
    }
    // Entries of a socket closed since (and maybe replaced) are dropped.
    const std::uint64_t current = generation();
    std::uint32_t readiness = 0;
    for (int i = 0; i < count; ++i) {
        if (entries[i].tag == current) {
            readiness |= entries[i].readiness;
        }
    }
    if (readiness != 0 || woken) {
        handleReadiness(readiness, woken);
    }
    return true;
}

// ---- Socket ----

Socket::Socket() {
    auto impl = std::make_unique<SocketImplLinux>(this);
    if (impl->initialiseLinux()) {
        impl_ = impl.release();
    }
}

Socket::~Socket() {
    delete impl_;
    impl_ = nullptr;
}

bool Socket::create(ESocketKind kind) {
    return impl_ != nullptr && impl_->create(kind);
}

void Socket::close() {
    if (impl_ != nullptr) {
        impl_->close();
    }
}

bool Socket::connect(const std::string& host, std::uint16_t port) {
    return impl_ != nullptr && impl_->connect(host, port);
}

std::uint32_t Socket::receive(void* buffer, std::uint32_t length) {
    return impl_ != nullptr ? impl_->receive(buffer, length) : 0;
}

std::uint32_t Socket::send(const void* buffer, std::uint32_t length) {
    return impl_ != nullptr ? impl_->send(buffer, length) : 0;
}

std::uint32_t Socket::bytesAvailable() {
    return impl_ != nullptr ? impl_->bytesAvailable() : 0;
}

ESocketState Socket::getState() const {
    return impl_ != nullptr ? impl_->getState() : kSocketStateClosed;
}

// ---- diagnostics ----

namespace SocketDiagnostics {

ESocketError mapErrno(int code) {
    return mapErrnoValue(code);
}

std::uint32_t networkStartups() {
    return g_networkStartups.load();
}

std::uint32_t networkCleanups() {
    return g_networkCleanups.load();
}

std::uint32_t liveImplementations() {
    return g_networkUsers.load();
}

}  // namespace SocketDiagnostics

}  // namespace HV::VUI
