// The TLS layer of the socket, over OpenSSL 3. One client context and one
// server context serve every socket; they live while a socket implementation
// does. A client session verifies the peer's certificate chain and host name
// against the system's trust store unless the socket is given its own trust
// anchors, or verification is switched off (which is unsafe and only for
// callers that check the peer some other way).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct ssl_st;  // OpenSSL's SSL

namespace HV::VUI {

namespace TlsLibrary {
// The first user makes the contexts; the last frees them. False when they
// cannot be made (the user is counted all the same, so release stays paired).
bool acquire();
void release();
// Frees the calling thread's OpenSSL state (at the end of a socket thread).
void releaseThreadState();

// Diagnostics and tests.
std::uint32_t users();
std::uint32_t contextsMade();
std::uint32_t contextsFreed();
bool hasContexts();
}  // namespace TlsLibrary

// The certificate and key a server session presents, and the anchors a client
// session trusts instead of the system store.
class TlsCredentials {
public:
    TlsCredentials();
    ~TlsCredentials();
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;

    // DER private key (any type OpenSSL knows) and DER certificate; the key
    // must belong to the certificate. 1 on success, 0 or below otherwise
    // (then nothing is kept).
    int setCertificate(const void* key, std::uint32_t keyLength, const void* certificate,
                       std::uint32_t certificateLength);
    bool hasCertificate() const;
    // One or more PEM certificates; empty forgets them. False (nothing kept)
    // when none can be read.
    bool setTrustedPem(const std::string& pem);
    bool hasTrustedAnchors() const;
    // Copies this one's certificate, key and anchors into other.
    void copyTo(TlsCredentials& other) const;

    struct Data;
    const Data& data() const { return *data_; }

private:
    std::unique_ptr<Data> data_;
};

// One TLS session over a non-blocking descriptor. Not thread-safe: the
// socket guards it with its handle lock.
class TlsConnection {
public:
    enum EResult : std::int32_t {
        kTlsDone = 0,       // handshake complete / bytes moved
        kTlsWantRead = 1,   // try again when readable
        kTlsWantWrite = 2,  // try again when writable
        kTlsClosed = 3,     // the peer closed the session
        kTlsFailed = 4      // a hard error; the session is unusable
    };

    TlsConnection();
    ~TlsConnection();  // frees the session without a close alert
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // A client session for host (a name or a numeric address) on fd. With
    // verifyPeer the certificate must chain to the anchors of credentials, or
    // to the system store when it has none, and must name host.
    bool setUpClient(int fd, const std::string& host, bool verifyPeer,
                     const TlsCredentials& credentials);
    // A server session presenting the certificate of credentials.
    bool setUpServer(int fd, const TlsCredentials& credentials);
    bool isSetUp() const { return ssl_ != nullptr; }
    bool isHandshakeDone() const { return handshakeDone_; }

    // One step of the handshake; kTlsDone once it is complete.
    EResult handshake();
    // bytesOut: the bytes moved with kTlsDone.
    EResult read(void* buffer, std::uint32_t length, std::uint32_t& bytesOut);
    EResult write(const void* buffer, std::uint32_t length, std::uint32_t& bytesOut);
    // Decrypted bytes buffered inside the session.
    std::uint32_t pending() const;
    // Sends the close alert (one attempt, never waits) and frees the session.
    void shutdownAndFree();

    // Why the last hard error happened, for the trace.
    const std::string& lastError() const { return lastError_; }

private:
    EResult classify(int result, const char* operation);
    // One read or write through call(moved), which gives OpenSSL's result.
    template <class Call>
    EResult transfer(std::uint32_t length, std::uint32_t& bytesOut, const char* operation, Call call);

    ::ssl_st* ssl_ = nullptr;
    bool server_ = false;
    bool handshakeDone_ = false;
    std::string lastError_;
};

}  // namespace HV::VUI
