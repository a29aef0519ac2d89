/*
 * Wraps OpenSSL for the sockets: one shared pair of client and server contexts, per-socket
 * credentials (a server certificate and key, plus optional trusted anchors) and a per-socket TLS
 * session over a non-blocking descriptor. TlsLibrary::acquire makes the contexts on first use and
 * the last matching release frees them. TlsConnection::setUpClient or setUpServer binds a session
 * to a descriptor. After that, handshake, read and write report want-read or want-write, so the
 * caller waits for that event and calls again. Failures leave a text in lastError_. All shared
 * state is guarded by g_libraryLock, and each session holds its own context reference, so release
 * can free the globals while sessions still live.
 */
#include "vui/SocketTls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <mutex>

#include "platform/Sockets.h"

namespace HV::VUI {

namespace {

// Guards every global below, including the counters and the store-loaded flag; each access to them
// takes it.
std::mutex g_libraryLock;
// Counts acquire calls not yet matched by release, including acquires whose context creation
// failed.
std::uint32_t g_users = 0;
std::uint32_t g_contextsMade = 0;
std::uint32_t g_contextsFreed = 0;
SSL_CTX* g_clientContext = nullptr;
SSL_CTX* g_serverContext = nullptr;
// The system store is read at the first session that needs it: reading it
// takes tens of milliseconds, and plain sockets (all the program makes)
// never need it.
bool g_systemStoreLoaded = false;

// Drains the calling thread's OpenSSL error queue, joining the entries with "; ". The queue is
// empty afterwards, and the result is empty when nothing was queued.
std::string errorQueueText() {
    std::string text;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) {
            text += "; ";
        }
        text += buffer;
    }
    return text;
}

// Runs under g_libraryLock. On any failure neither global is set, and a context that was made
// alone is freed. Each success counts one pair in g_contextsMade.
bool makeContexts() {
    if (OPENSSL_init_ssl(0, nullptr) != 1) {
        return false;
    }
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    SSL_CTX* server = SSL_CTX_new(TLS_server_method());
    if (client == nullptr || server == nullptr) {
        SSL_CTX_free(client);
        SSL_CTX_free(server);
        ERR_clear_error();
        return false;
    }
    // Peers are verified unless a session says otherwise; the system store
    // is the default set of anchors.
    SSL_CTX_set_verify(client, SSL_VERIFY_PEER, nullptr);
    // Both sides refuse anything older than TLS 1.2.
    SSL_CTX_set_min_proto_version(client, TLS1_2_VERSION);
    SSL_CTX_set_min_proto_version(server, TLS1_2_VERSION);
    // The descriptors are non-blocking: a partial write is retried with the
    // same buffer, which may move between calls.
    SSL_CTX_set_mode(client, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    SSL_CTX_set_mode(server, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    ERR_clear_error();
    g_clientContext = client;
    g_serverContext = server;
    ++g_contextsMade;
    return true;
}

}  // namespace

namespace TlsLibrary {

// The count rises even when the contexts cannot be made, so every acquire, successful or not,
// needs one release. Example: a failed acquire leaves users at 1 with no contexts, and the next
// acquire tries makeContexts again.
bool acquire() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    ++g_users;
    if (g_clientContext != nullptr) {
        return true;
    }
    return makeContexts();
}

// A release beyond the count is ignored. The last one frees both contexts.
void release() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    if (g_users == 0) {
        return;
    }
    if (--g_users == 0 && g_clientContext != nullptr) {
        SSL_CTX_free(g_clientContext);
        SSL_CTX_free(g_serverContext);
        g_clientContext = nullptr;
        g_serverContext = nullptr;
        // A later context pair starts without the system store, so it must be loaded again.
        g_systemStoreLoaded = false;
        ++g_contextsFreed;
    }
}

// Frees OpenSSL's per-thread state for the calling thread only.
void releaseThreadState() {
    OPENSSL_thread_stop();
}

std::uint32_t users() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    return g_users;
}

std::uint32_t contextsMade() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    return g_contextsMade;
}

std::uint32_t contextsFreed() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    return g_contextsFreed;
}

bool hasContexts() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    return g_clientContext != nullptr;
}

}  // namespace TlsLibrary

// ---- TlsCredentials ----

struct TlsCredentials::Data {
    // Each pointer holds one reference, dropped by the destructor; the free calls accept null.
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    X509_STORE* anchors = nullptr;

    ~Data() {
        X509_free(certificate);
        EVP_PKEY_free(key);
        X509_STORE_free(anchors);
    }
};

TlsCredentials::TlsCredentials() : data_(new Data) {}

TlsCredentials::~TlsCredentials() = default;

int TlsCredentials::setCertificate(const void* key, std::uint32_t keyLength,
                                   const void* certificate, std::uint32_t certificateLength) {
    // The lengths must fit the long that the d2i parsers take; 0 reports failure.
    if (key == nullptr || certificate == nullptr || keyLength == 0 || certificateLength == 0 ||
        keyLength > static_cast<std::uint32_t>(LONG_MAX) ||
        certificateLength > static_cast<std::uint32_t>(LONG_MAX)) {
        return 0;
    }
    ERR_clear_error();
    const unsigned char* certificateBytes = static_cast<const unsigned char*>(certificate);
    // d2i advances the pointer it is given, so a local copy is passed.
    X509* x509 = d2i_X509(nullptr, &certificateBytes, static_cast<long>(certificateLength));
    if (x509 == nullptr) {
        ERR_clear_error();
        return 0;
    }
    const unsigned char* keyBytes = static_cast<const unsigned char*>(key);
    EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &keyBytes, static_cast<long>(keyLength));
    if (pkey == nullptr) {
        X509_free(x509);
        ERR_clear_error();
        return 0;
    }
    // A mismatch gives OpenSSL's value when it is below 1 and 0 otherwise, matching the documented
    // "below 1 on failure".
    const int check = X509_check_private_key(x509, pkey);
    ERR_clear_error();
    if (check != 1) {
        X509_free(x509);
        EVP_PKEY_free(pkey);
        return check < 1 ? check : 0;
    }
    // The old pair is replaced only after both parse and match, so a failed call keeps the
    // previous credentials.
    X509_free(data_->certificate);
    EVP_PKEY_free(data_->key);
    data_->certificate = x509;
    data_->key = pkey;
    return 1;
}

bool TlsCredentials::hasCertificate() const {
    return data_->certificate != nullptr && data_->key != nullptr;
}

// Empty clears the anchors, so client sessions fall back to the system store. Sizes above INT_MAX
// are refused because the memory BIO takes an int length.
bool TlsCredentials::setTrustedPem(const std::string& pem) {
    if (pem.empty()) {
        X509_STORE_free(data_->anchors);
        data_->anchors = nullptr;
        return true;
    }
    if (pem.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509_STORE* store = X509_STORE_new();
    if (bio == nullptr || store == nullptr) {
        BIO_free(bio);
        X509_STORE_free(store);
        ERR_clear_error();
        return false;
    }
    // Reads certificates until the first read fails. The error that read leaves in the queue is
    // cleared below. Only certificates the store accepts are counted.
    int count = 0;
    for (;;) {
        X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (x509 == nullptr) {
            break;
        }
        if (X509_STORE_add_cert(store, x509) == 1) {
            ++count;
        }
        // The store took its own reference, so the parsed copy is dropped.
        X509_free(x509);
    }
    BIO_free(bio);
    ERR_clear_error();
    // Nothing usable: the previous anchors stay.
    if (count == 0) {
        X509_STORE_free(store);
        return false;
    }
    X509_STORE_free(data_->anchors);
    data_->anchors = store;
    return true;
}

bool TlsCredentials::hasTrustedAnchors() const {
    return data_->anchors != nullptr;
}

// Shares the objects instead of duplicating them. The other's references are dropped first, then
// one more reference is taken on each shared object, so both destructors free one. The self check
// stops the objects being freed before they are re-referenced.
void TlsCredentials::copyTo(TlsCredentials& other) const {
    if (&other == this) {
        return;
    }
    X509_free(other.data_->certificate);
    EVP_PKEY_free(other.data_->key);
    X509_STORE_free(other.data_->anchors);
    other.data_->certificate = data_->certificate;
    other.data_->key = data_->key;
    other.data_->anchors = data_->anchors;
    if (other.data_->certificate != nullptr) X509_up_ref(other.data_->certificate);
    if (other.data_->key != nullptr) EVP_PKEY_up_ref(other.data_->key);
    if (other.data_->anchors != nullptr) X509_STORE_up_ref(other.data_->anchors);
}

// ---- TlsConnection ----

TlsConnection::TlsConnection() = default;

TlsConnection::~TlsConnection() {
    SSL_free(ssl_);
}

// Refuses a second set-up or a negative descriptor. The context is referenced under the lock so a
// concurrent last release cannot free it before SSL_new. The system store is loaded at most once
// per context pair, and only for verifying sessions without their own anchors. A failed load
// leaves the flag false, so the next session tries again.
bool TlsConnection::setUpClient(int fd, const std::string& host, bool verifyPeer,
                                const TlsCredentials& credentials) {
    if (ssl_ != nullptr || fd < 0) {
        return false;
    }
    SSL_CTX* context;
    {
        std::lock_guard<std::mutex> lock(g_libraryLock);
        context = g_clientContext;
        if (context != nullptr) {
            if (verifyPeer && credentials.data().anchors == nullptr && !g_systemStoreLoaded) {
                g_systemStoreLoaded = SSL_CTX_set_default_verify_paths(context) == 1;
                ERR_clear_error();
            }
            SSL_CTX_up_ref(context);
        }
    }
    if (context == nullptr) {
        lastError_ = "no TLS context";
        return false;
    }
    ERR_clear_error();
    SSL* ssl = SSL_new(context);
    SSL_CTX_free(context);  // the session holds its own reference
    bool ok = ssl != nullptr && SSL_set_fd(ssl, fd) == 1;
    if (ok && verifyPeer) {
        if (credentials.data().anchors != nullptr) {
            // Custom anchors replace the context's store for this session only.
            ok = SSL_set1_verify_cert_store(ssl, credentials.data().anchors) == 1;
        }
        if (ok) {
            if (host.empty()) {
                // Nothing to check the certificate's names against.
                ok = false;
                lastError_ = "no host name to verify";
            } else {
                X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
                X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
                    ERR_clear_error();
                    ok = SSL_set1_host(ssl, host.c_str()) == 1 &&
                         SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
                }
            }
        }
    } else if (ok) {
        // Without verification, SNI is still sent for names, and its failure is ignored.
        SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
        if (!host.empty() && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
            ERR_clear_error();
            SSL_set_tlsext_host_name(ssl, host.c_str());
        }
    }
    // A specific message set above is kept; otherwise the queue supplies the text.
    if (!ok) {
        if (lastError_.empty()) {
            lastError_ = errorQueueText();
        }
        ERR_clear_error();
        SSL_free(ssl);
        return false;
    }
    // The first handshake call then sends the client hello.
    SSL_set_connect_state(ssl);
    PAL::ignoreBrokenPipeSignal();
    ssl_ = ssl;
    server_ = false;
    handshakeDone_ = false;
    return true;
}

bool TlsConnection::setUpServer(int fd, const TlsCredentials& credentials) {
    // A server session needs both a certificate and a key; the pair is checked again on the
    // session.
    if (ssl_ != nullptr || fd < 0 || !credentials.hasCertificate()) {
        return false;
    }
    SSL_CTX* context;
    {
        std::lock_guard<std::mutex> lock(g_libraryLock);
        context = g_serverContext;
        if (context != nullptr) {
            SSL_CTX_up_ref(context);
        }
    }
    if (context == nullptr) {
        lastError_ = "no TLS context";
        return false;
    }
    ERR_clear_error();
    SSL* ssl = SSL_new(context);
    SSL_CTX_free(context);
    const bool ok = ssl != nullptr && SSL_set_fd(ssl, fd) == 1 &&
                    SSL_use_certificate(ssl, credentials.data().certificate) == 1 &&
                    SSL_use_PrivateKey(ssl, credentials.data().key) == 1 &&
                    SSL_check_private_key(ssl) == 1;
    if (!ok) {
        lastError_ = errorQueueText();
        SSL_free(ssl);
        return false;
    }
    SSL_set_accept_state(ssl);
    PAL::ignoreBrokenPipeSignal();
    ssl_ = ssl;
    server_ = true;
    handshakeDone_ = false;
    return true;
}

// Want-read, want-write and the peer's close_notify are not failures and leave lastError_
// untouched. Any other result builds a message from the operation, the certificate verdict when it
// is not OK, and the queue text, or a note for a bare system-call error. Example: "TLS handshake
// failed: certificate not accepted (...)".
TlsConnection::EResult TlsConnection::classify(int result, const char* operation) {
    const int error = SSL_get_error(ssl_, result);
    switch (error) {
        case SSL_ERROR_WANT_READ:
            ERR_clear_error();
            return kTlsWantRead;
        case SSL_ERROR_WANT_WRITE:
            ERR_clear_error();
            return kTlsWantWrite;
        case SSL_ERROR_ZERO_RETURN:
            ERR_clear_error();
            return kTlsClosed;
        default:
            break;
    }
    lastError_ = operation;
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
        lastError_ += ": certificate not accepted (";
        lastError_ += X509_verify_cert_error_string(verify);
        lastError_ += ")";
    }
    const std::string queue = errorQueueText();
    if (!queue.empty()) {
        lastError_ += ": ";
        lastError_ += queue;
    } else if (error == SSL_ERROR_SYSCALL) {
        lastError_ += ": connection ended during TLS";
    }
    return kTlsFailed;
}

// Calling again after completion is harmless; the caller repeats it on want-read or want-write
// until kTlsDone.
TlsConnection::EResult TlsConnection::handshake() {
    if (ssl_ == nullptr) {
        return kTlsFailed;
    }
    if (handshakeDone_) {
        return kTlsDone;
    }
    ERR_clear_error();
    const int result = server_ ? SSL_accept(ssl_) : SSL_connect(ssl_);
    if (result == 1) {
        handshakeDone_ = true;
        return kTlsDone;
    }
    return classify(result, "TLS handshake failed");
}

// Shared by read and write. bytesOut is set only on success. A zero length returns kTlsDone with 0
// without touching OpenSSL.
template <class Call>
TlsConnection::EResult TlsConnection::transfer(std::uint32_t length, std::uint32_t& bytesOut,
                                               const char* operation, Call call) {
    bytesOut = 0;
    if (ssl_ == nullptr) {
        return kTlsFailed;
    }
    if (length == 0) {
        return kTlsDone;
    }
    ERR_clear_error();
    std::size_t moved = 0;
    const int result = call(moved);
    if (result == 1) {
        // moved never exceeds length, so it fits the 32-bit count.
        bytesOut = static_cast<std::uint32_t>(moved);
        return kTlsDone;
    }
    return classify(result, operation);
}

TlsConnection::EResult TlsConnection::read(void* buffer, std::uint32_t length,
                                           std::uint32_t& bytesOut) {
    return transfer(length, bytesOut, "TLS read failed",
                    [&](std::size_t& got) { return SSL_read_ex(ssl_, buffer, length, &got); });
}

TlsConnection::EResult TlsConnection::write(const void* buffer, std::uint32_t length,
                                            std::uint32_t& bytesOut) {
    return transfer(length, bytesOut, "TLS write failed",
                    [&](std::size_t& sent) { return SSL_write_ex(ssl_, buffer, length, &sent); });
}

// Counts decrypted bytes already buffered in the session, which the descriptor's readiness does
// not show.
std::uint32_t TlsConnection::pending() const {
    if (ssl_ == nullptr) {
        return 0;
    }
    const int count = SSL_pending(ssl_);
    return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

// close_notify is sent only after a completed handshake, and once: the non-blocking call does not
// wait for the peer's reply. Clearing ssl_ lets a later set-up succeed.
void TlsConnection::shutdownAndFree() {
    if (ssl_ == nullptr) {
        return;
    }
    if (handshakeDone_) {
        ERR_clear_error();
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
    SSL_free(ssl_);
    ssl_ = nullptr;
    handshakeDone_ = false;
}

}  // namespace HV::VUI
