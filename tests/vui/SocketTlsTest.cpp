// The socket's TLS layer over loopback: a TLS client against a TLS server
// made here with a certificate generated here. The client accepts the server
// only when its certificate is trusted and names the host it connected to;
// a failed handshake is reported and never falls back to plain text; a
// server waiting for a silent client does not spin.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackFixtures.h"
#include "vui/Socket.h"
#include "vui/SocketTls.h"

namespace HV::VUI {
namespace {

using namespace std::chrono_literals;
using loopback::EventRecorder;
using loopback::kWait;

struct TestCertificate {
    std::string keyDer;
    std::string certificateDer;
    std::string certificatePem;
};

// A self-signed P-256 certificate valid for the given subject alternative
// names ("DNS:localhost,IP:127.0.0.1").
TestCertificate makeCertificate(const char* names) {
    TestCertificate out;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x509 = X509_new();
    if (key == nullptr || x509 == nullptr) {
        ADD_FAILURE() << "no key or certificate";
        EVP_PKEY_free(key);
        X509_free(x509);
        return out;
    }
    static int serial = 1;
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x509), -60);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_set_pubkey(x509, key);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Loopback test"), -1, -1, 0);
    X509_set_issuer_name(x509, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_alt_name, names},
    };
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        EXPECT_NE(extension, nullptr) << value;
        if (extension != nullptr) {
            X509_add_ext(x509, extension, -1);
            X509_EXTENSION_free(extension);
        }
    }
    EXPECT_GT(X509_sign(x509, key, EVP_sha256()), 0);

    unsigned char* der = nullptr;
    int length = i2d_PrivateKey(key, &der);
    if (length > 0) out.keyDer.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    der = nullptr;
    length = i2d_X509(x509, &der);
    if (length > 0) {
        out.certificateDer.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    }
    OPENSSL_free(der);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x509);
    char* pem = nullptr;
    const long pemLength = BIO_get_mem_data(bio, &pem);
    out.certificatePem.assign(pem, static_cast<std::size_t>(pemLength));
    BIO_free(bio);
    X509_free(x509);
    EVP_PKEY_free(key);
    return out;
}

// Reads until count bytes came or the time is up (TLS hands over whole
// records, possibly after a read that only took a session ticket).
std::string receiveText(Socket& socket, std::size_t count) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    char buffer[64];
    while (text.size() < count && std::chrono::steady_clock::now() < deadline) {
        const std::uint32_t got = socket.receive(buffer, sizeof buffer);
        text.append(buffer, got);
        if (got == 0) std::this_thread::yield();
    }
    return text;
}

// A secure listening socket on 127.0.0.1 presenting the certificate.
class TlsServer {
public:
    explicit TlsServer(const TestCertificate& certificate, bool secure = true) {
        addHook(listener_.impl(), &events_);
        if (secure) {
            EXPECT_TRUE(listener_.impl()->setSecure(true));
            EXPECT_EQ(listener_.impl()->setCertificate(
                          certificate.keyDer.data(), static_cast<std::uint32_t>(certificate.keyDer.size()),
                          certificate.certificateDer.data(),
                          static_cast<std::uint32_t>(certificate.certificateDer.size())),
                      1);
        }
        EXPECT_TRUE(listener_.create(kSocketKindTcp4));
        EXPECT_TRUE(listener_.impl()->bind("127.0.0.1", 0));
        EXPECT_EQ(listener_.impl()->listen(), kSocketErrorNone);
        addHook(accepted_.impl(), &acceptedEvents);
    }
    ~TlsServer() { finishAccept(); }

    std::uint16_t port() const { return listener_.impl()->getPort(); }

    // Accepts on a thread of its own: a server handshake blocks until the
    // client has taken part in it.
    bool startAccept() {
        if (!events_.waitForCount(kSocketEventAccept, 1)) return false;
        acceptor_ = std::thread([this] { result_ = listener_.impl()->accept(accepted_.impl()); });
        return true;
    }
    ESocketError finishAccept() {
        if (acceptor_.joinable()) acceptor_.join();
        return result_;
    }
    Socket& accepted() { return accepted_; }

    EventRecorder acceptedEvents;

private:
    EventRecorder events_;
    Socket listener_;
    Socket accepted_;
    std::thread acceptor_;
    ESocketError result_ = kSocketErrorWouldBlock;
};

struct TlsCase {
    const char* name;
    const char* certificateNames;
    bool trusted;  // the client is given the certificate as its anchor
    bool verify;
    const char* host;
    bool accepted;
};

void PrintTo(const TlsCase& c, std::ostream* out) {
    *out << c.name;
}

class SocketTlsTest : public ::testing::TestWithParam<TlsCase> {};

TEST_P(SocketTlsTest, ClientAcceptsOnlyATrustedServerForItsHost) {
    const TlsCase& c = GetParam();
    const TestCertificate certificate = makeCertificate(c.certificateNames);
    ASSERT_FALSE(certificate.certificatePem.empty());
    TlsServer server(certificate);
    ASSERT_NE(server.port(), 0);

    EventRecorder events;
    Socket client;
    ASSERT_TRUE(addHook(client.impl(), &events));
    ASSERT_TRUE(client.impl()->setSecure(true));
    if (c.trusted) {
        ASSERT_TRUE(client.impl()->setTrustedCertificates(certificate.certificatePem));
    }
    client.impl()->setVerifyPeer(c.verify);
    ASSERT_TRUE(client.create(kSocketKindTcp4));
    ASSERT_TRUE(client.connect(c.host, server.port()));
    ASSERT_TRUE(server.startAccept());

    if (c.accepted) {
        // The completed handshake is announced as writable.
        ASSERT_TRUE(events.waitForCount(kSocketEventWritable, 1));
        EXPECT_EQ(client.getState(), kSocketStateConnected);
        ASSERT_EQ(server.finishAccept(), kSocketErrorNone);
        EXPECT_EQ(server.accepted().getState(), kSocketStateConnected);
        EXPECT_TRUE(server.accepted().impl()->isSecure());

        ASSERT_EQ(client.send("secret", 6), 6u);
        EXPECT_EQ(receiveText(server.accepted(), 6), "secret");
        ASSERT_EQ(server.accepted().send("reply!", 6), 6u);
        EXPECT_EQ(receiveText(client, 6), "reply!");

        // The server's close alert waits to be read like data; reading it
        // ends the client's connection.
        server.accepted().close();
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        char buffer[8];
        while (client.getState() == kSocketStateConnected &&
               std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(client.receive(buffer, sizeof buffer), 0u);
            std::this_thread::yield();
        }
        ASSERT_TRUE(events.waitForState(kSocketStateClosed));
        const auto changes = events.changes();
        ASSERT_GE(changes.size(), 2u);
        EXPECT_EQ(changes[changes.size() - 2].now, kSocketStateFailed);
        EXPECT_EQ(changes[changes.size() - 2].error, kSocketErrorNone);
    } else {
        ASSERT_TRUE(events.waitForState(kSocketStateClosed));
        const auto changes = events.changes();
        bool failedWithError = false;
        for (const auto& change : changes) {
            EXPECT_FALSE(change.now == kSocketStateFailed && change.error == kSocketErrorNone)
                << "a refused handshake must not look like an orderly close";
            if (change.now == kSocketStateFailed && change.error == kSocketErrorOther) {
                failedWithError = true;
            }
        }
        EXPECT_TRUE(failedWithError) << "the handshake failure is reported";
        EXPECT_EQ(server.finishAccept(), kSocketErrorOther);
        EXPECT_EQ(server.accepted().getState(), kSocketStateClosed);
        EXPECT_EQ(events.changes().back().now, kSocketStateClosed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, SocketTlsTest,
    ::testing::Values(
        TlsCase{"TrustedForAddress", "DNS:localhost,IP:127.0.0.1", true, true, "127.0.0.1", true},
        TlsCase{"TrustedForName", "DNS:localhost,IP:127.0.0.1", true, true, "localhost", true},
        // Only the system store: a self-signed server is refused.
        TlsCase{"Untrusted", "DNS:localhost,IP:127.0.0.1", false, true, "127.0.0.1", false},
        TlsCase{"WrongAddress", "DNS:other.test,IP:10.0.0.1", true, true, "127.0.0.1", false},
        TlsCase{"WrongName", "DNS:other.test,IP:10.0.0.1", true, true, "localhost", false},
        // Verification switched off takes any certificate.
        TlsCase{"UncheckedWhenVerificationOff", "DNS:other.test", false, false, "127.0.0.1",
                true}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

// A server that answers in plain text: the secure client fails its handshake
// and never hands the plain bytes to its reader.
TEST(SocketTlsFailureTest, PlainServerIsNotReadAsPlainText) {
    const TestCertificate unused = makeCertificate("DNS:localhost");
    TlsServer server(unused, false);
    EventRecorder events;
    Socket client;
    ASSERT_TRUE(addHook(client.impl(), &events));
    ASSERT_TRUE(client.impl()->setSecure(true));
    ASSERT_TRUE(client.impl()->setTrustedCertificates(unused.certificatePem));
    ASSERT_TRUE(client.create(kSocketKindTcp4));
    ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
    ASSERT_TRUE(server.startAccept());
    ASSERT_EQ(server.finishAccept(), kSocketErrorNone);
    ASSERT_TRUE(server.accepted().send("HELLO IN PLAIN TEXT\r\n", 21) > 0 ||
                server.accepted().getState() != kSocketStateConnected);
    EXPECT_EQ(client.send("x", 1), 0u) << "nothing goes out before the handshake";
    ASSERT_TRUE(events.waitForState(kSocketStateClosed));
    char buffer[64];
    EXPECT_EQ(client.receive(buffer, sizeof buffer), 0u);
    bool failedWithError = false;
    for (const auto& change : events.changes()) {
        if (change.now == kSocketStateFailed && change.error == kSocketErrorOther) {
            failedWithError = true;
        }
    }
    EXPECT_TRUE(failedWithError);
}

// A client that connects and says nothing: the server's handshake waits for
// it without spinning, and fails once the client goes.
TEST(SocketTlsFailureTest, ServerHandshakeWaitsForASilentClientWithoutSpinning) {
    const TestCertificate certificate = makeCertificate("DNS:localhost,IP:127.0.0.1");
    TlsServer server(certificate);
    EventRecorder events;
    Socket silent;
    ASSERT_TRUE(addHook(silent.impl(), &events));
    ASSERT_TRUE(silent.create(kSocketKindTcp4));
    ASSERT_TRUE(silent.connect("127.0.0.1", server.port()));
    ASSERT_TRUE(events.waitForState(kSocketStateConnected));
    ASSERT_TRUE(server.startAccept());

    // Measure over a window in which the accept can only wait: it must be
    // sleeping, not polling.
    const std::clock_t cpuBefore = std::clock();
    std::mutex idle;
    std::condition_variable never;
    {
        std::unique_lock<std::mutex> lock(idle);
        never.wait_for(lock, 500ms, [] { return false; });
    }
    const double cpuSeconds = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    EXPECT_LT(cpuSeconds, 0.25) << "the server handshake spins";

    silent.close();
    EXPECT_EQ(server.finishAccept(), kSocketErrorOther);
    EXPECT_EQ(server.accepted().getState(), kSocketStateClosed);
}

TEST(SocketTlsFailureTest, CertificateAndAnchorsAreChecked) {
    const TestCertificate a = makeCertificate("DNS:localhost");
    const TestCertificate b = makeCertificate("DNS:localhost");
    Socket socket;
    SocketImpl* impl = socket.impl();
    auto size = [](const std::string& s) { return static_cast<std::uint32_t>(s.size()); };
    // A key that does not belong to the certificate.
    EXPECT_LT(impl->setCertificate(b.keyDer.data(), size(b.keyDer), a.certificateDer.data(),
                                   size(a.certificateDer)),
              1);
    // Truncated certificate, garbage key.
    EXPECT_LT(impl->setCertificate(a.keyDer.data(), size(a.keyDer), a.certificateDer.data(),
                                   size(a.certificateDer) / 2),
              1);
    EXPECT_LT(impl->setCertificate("junk", 4, a.certificateDer.data(), size(a.certificateDer)), 1);
    EXPECT_EQ(impl->setCertificate(a.keyDer.data(), size(a.keyDer), a.certificateDer.data(),
                                   size(a.certificateDer)),
              1);
    EXPECT_FALSE(impl->setTrustedCertificates("not a certificate"));
    EXPECT_TRUE(impl->setTrustedCertificates(a.certificatePem + b.certificatePem));
    EXPECT_TRUE(impl->setTrustedCertificates(""));
}

}  // namespace
}  // namespace HV::VUI
