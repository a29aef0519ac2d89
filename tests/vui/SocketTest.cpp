// The client socket over loopback: connect, data both ways, the peer's
// close, refused and unresolvable connects, the close races and the socket
// thread staying idle while bytes wait unread.
#include "vui/Socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "LoopbackFixtures.h"
#include "platform/Debug.h"
#include "platform/Sockets.h"
#include "vui/NameService.h"
#include "vui/SocketTls.h"

namespace HV::VUI {
namespace {

using namespace std::chrono_literals;
using loopback::EventRecorder;
using loopback::kWait;

// A blocking-with-time-out loopback peer built on the platform calls.
class LoopbackServer {
public:
    // Binds the IPv4 or IPv6 loopback address with port 0 so the system picks a free port, which
    // is read back afterwards; any failure leaves isOpen() false so callers can skip or fail.
    explicit LoopbackServer(bool ipv6 = false) {
        int error = 0;
        listener_ = PAL::openSocket(ipv6, false, error);
        if (listener_ == PAL::kInvalidSocket) return;
        PAL::SocketAddress address = PAL::loopbackAddress(ipv6);
        PAL::setAddressPort(address, 0);
        // Allows up to 8 queued connections.
        if (PAL::bindSocket(listener_, address) != 0 || PAL::listenSocket(listener_, 8) != 0) {
            closeListener();
            return;
        }
        port_ = PAL::socketLocalPort(listener_);
    }
    // Closes the accepted connection before the listener.
    ~LoopbackServer() {
        closeClient();
        closeListener();
    }

    // A port of 0 means the bind or listen step never completed.
    bool isOpen() const { return listener_ != PAL::kInvalidSocket && port_ != 0; }
    std::uint16_t port() const { return port_; }

    // True only if the listener becomes readable within the time limit, meaning a connection is
    // queued; the connection is left unaccepted.
    bool hasPendingConnection(int milliseconds) {
        int error = 0;
        return PAL::waitSocketReady(listener_, true, false, milliseconds, error) == 1;
    }

    // Waits up to 10 seconds for a queued connection and takes it as the single client this server
    // talks to; a later accept replaces the stored descriptor.
    bool acceptClient() {
        int error = 0;
        if (PAL::waitSocketReady(listener_, true, false, 10000, error) != 1) return false;
        client_ = PAL::acceptSocket(listener_, error);
        return client_ != PAL::kInvalidSocket;
    }

    // Sends all the text, waiting up to 10 seconds for writability each time; a would-block result
    // retries, a partial send drops the sent prefix, and any other error returns false.
    bool sendText(std::string_view text) {
        while (!text.empty()) {
            int error = 0;
            if (PAL::waitSocketReady(client_, false, true, 10000, error) != 1) return false;
            const long sent = PAL::sendSocket(client_, text.data(), text.size(), error);
            if (sent < 0 && PAL::classifySocketError(error) != PAL::kSocketErrorClassWouldBlock) {
                return false;
            }
            if (sent > 0) text.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Reads until count bytes have arrived; a 10-second timeout or the peer's close (a read of 0)
    // ends early with whatever was read so far.
    std::string receiveText(std::size_t count) {
        std::string text;
        char buffer[256];
        while (text.size() < count) {
            int error = 0;
            if (PAL::waitSocketReady(client_, true, false, 10000, error) != 1) break;
            const long got = PAL::receiveSocket(client_, buffer, sizeof buffer, error);
            if (got == 0) break;
            // A negative result is neither appended nor treated as the end, so the loop waits
            // again.
            if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

    // Resetting to the invalid value keeps later calls, including the destructor's, away from a
    // number the system may already have reused.
    void closeClient() {
        PAL::closeSocket(client_);
        client_ = PAL::kInvalidSocket;
    }
    void closeListener() {
        PAL::closeSocket(listener_);
        listener_ = PAL::kInvalidSocket;
    }

private:
    // Both descriptors start invalid; each close method resets its descriptor to this value.
    int listener_ = PAL::kInvalidSocket;
    int client_ = PAL::kInvalidSocket;
    std::uint16_t port_ = 0;
};

// Waits (bounded) until bytes arrived, since the peer's send is asynchronous.
bool waitForBytes(Socket& socket, std::uint32_t count) {
    // Polls with yield because bytesAvailable does not wait by itself; gives up with false after
    // kWait.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (socket.bytesAvailable() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Hooks the recorder, connects the socket over IPv4 to the server and has
// the server take the connection. Call under ASSERT_NO_FATAL_FAILURE.
void connectToServer(Socket& socket, EventRecorder& recorder, LoopbackServer& server) {
    // A fatal assertion here returns only from this helper, which is why callers must wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(addHook(socket.impl(), &recorder));
    ASSERT_TRUE(socket.create(kSocketKindTcp4));
    ASSERT_TRUE(socket.connect("127.0.0.1", server.port()));
    ASSERT_TRUE(recorder.waitForState(kSocketStateConnected));
    ASSERT_TRUE(server.acceptClient());
}

// host is what connect resolves; peerWords holds the address getPeerAddress must report, one byte
// per word for IPv4 and one 16-bit group per word for IPv6, with peerWordCount words used.
struct ConnectCase {
    const char* name;
    ESocketKind kind;
    const char* host;
    bool serverIPv6;
    std::uint16_t peerWords[8];
    std::uint32_t peerWordCount;
};

void PrintTo(const ConnectCase& c, std::ostream* out) {
    *out << c.name;
}

class SocketConnectTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(SocketConnectTest, ConnectsExchangesDataAndSeesThePeerClose) {
    const ConnectCase& c = GetParam();
    LoopbackServer server(c.serverIPv6);
    // Hosts without a loopback listener for this address family skip instead of failing.
    if (!server.isOpen()) GTEST_SKIP() << "no loopback listener for this family";

    EventRecorder recorder;
    Socket socket;
    ASSERT_TRUE(socket.isValid());
    ASSERT_TRUE(addHook(socket.impl(), &recorder));
    // create picks the address family; connect then resolves and connects in the background, and
    // the recorder shows its progress.
    ASSERT_TRUE(socket.create(c.kind));
    ASSERT_TRUE(socket.connect(c.host, server.port()));
    ASSERT_TRUE(recorder.waitForState(kSocketStateConnected)) << "states seen: " << recorder.states().size();
    ASSERT_TRUE(server.acceptClient());

    // A successful connect gives exactly three changes (resolving, connecting, connected) with no
    // error on any of them.
    const auto changes = recorder.changes();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].before, kSocketStateClosed);
    EXPECT_EQ(changes[0].now, kSocketStateResolving);
    EXPECT_EQ(changes[1].now, kSocketStateConnecting);
    EXPECT_EQ(changes[2].now, kSocketStateConnected);
    EXPECT_EQ(changes[2].before, kSocketStateConnecting);
    for (const auto& change : changes) EXPECT_EQ(change.error, kSocketErrorNone);
    EXPECT_EQ(socket.getState(), kSocketStateConnected);

    std::uint16_t words[8] = {};
    // A null buffer asks only for the number of words.
    EXPECT_EQ(socket.impl()->getPeerAddress(nullptr, 0), c.peerWordCount);
    ASSERT_EQ(socket.impl()->getPeerAddress(words, 8), c.peerWordCount);
    for (std::uint32_t i = 0; i < c.peerWordCount; ++i) EXPECT_EQ(words[i], c.peerWords[i]) << i;

    // Server to client.
    ASSERT_TRUE(server.sendText("hello"));
    ASSERT_TRUE(recorder.waitForCount(kSocketEventReadable, 1));
    // Readable events must come from the socket's own thread, which the recorder identifies by its
    // thread name.
    EXPECT_EQ(recorder.readableThread(), "HV::VUI::Socket") << "sent on the socket thread";
    // The readable event alone is not taken to mean all five bytes are counted, so the test waits
    // for them.
    ASSERT_TRUE(waitForBytes(socket, 5));
    EXPECT_EQ(socket.bytesAvailable(), 5u);
    char buffer[16] = {};
    // receive returns the bytes copied, 5 here, although the buffer holds 16.
    ASSERT_EQ(socket.receive(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // Client to server.
    ASSERT_EQ(socket.send("ping", 4), 4u);
    EXPECT_EQ(server.receiveText(4), "ping");

    // The peer's orderly close: 5 without error, then 0.
    server.closeClient();
    ASSERT_TRUE(recorder.waitForState(kSocketStateClosed));
    const auto all = recorder.changes();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[3].now, kSocketStateFailed);
    EXPECT_EQ(all[3].before, kSocketStateConnected);
    EXPECT_EQ(all[3].error, kSocketErrorNone);
    EXPECT_EQ(all[4].now, kSocketStateClosed);
    EXPECT_EQ(all[4].before, kSocketStateFailed);
    EXPECT_EQ(socket.getState(), kSocketStateClosed);
    // Once closed, the socket reports no waiting bytes, and receive and send each return 0.
    EXPECT_EQ(socket.bytesAvailable(), 0u);
    EXPECT_EQ(socket.receive(buffer, sizeof buffer), 0u);
    EXPECT_EQ(socket.send("x", 1), 0u);
}

// Each case gives the socket kind, the host to resolve, whether the listener is IPv6 and the
// expected peer address.
INSTANTIATE_TEST_SUITE_P(
    Loopback, SocketConnectTest,
    ::testing::Values(
        ConnectCase{"Ipv4Numeric", kSocketKindTcp4, "127.0.0.1", false, {127, 0, 0, 1}, 4},
        ConnectCase{"Ipv4Localhost", kSocketKindTcp4, "localhost", false, {127, 0, 0, 1}, 4},
        ConnectCase{"Ipv6Numeric", kSocketKindTcp6, "::1", true, {0, 0, 0, 0, 0, 0, 0, 1}, 8},
        // An IPv4 result reaches an IPv6 socket in its mapped form.
        ConnectCase{"Ipv6SocketToIpv4", kSocketKindTcp6, "127.0.0.1", false,
                    {0, 0, 0, 0, 0, 0xFFFF, 0x7F00, 0x0001}, 8}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

// The cancel peer sends its byte and hangs up at once: the byte must still
// be readable, and the close follows only once it has been read.
TEST(SocketTest, BytesSentBeforeThePeerClosesAreNotLost) {
    LoopbackServer server;
    ASSERT_TRUE(server.isOpen());
    EventRecorder recorder;
    Socket socket;
    ASSERT_NO_FATAL_FAILURE(connectToServer(socket, recorder, server));
    // Sending and then closing at once makes the data and the close arrive together.
    ASSERT_TRUE(server.sendText("qx"));
    server.closeClient();

    ASSERT_TRUE(recorder.waitForCount(kSocketEventReadable, 1));
    // The close is held back while the bytes wait.
    EXPECT_FALSE(recorder.waitForState(kSocketStateFailed, 300ms));
    EXPECT_EQ(socket.getState(), kSocketStateConnected);
    // Both bytes must be counted before the first single-byte read.
    ASSERT_TRUE(waitForBytes(socket, 2));
    char byte = 0;
    ASSERT_EQ(socket.receive(&byte, 1), 1u);
    EXPECT_EQ(byte, 'q');
    // One byte still waits: another readable event, still no close.
    ASSERT_TRUE(recorder.waitForCount(kSocketEventReadable, 2));
    EXPECT_EQ(socket.getState(), kSocketStateConnected);
    ASSERT_EQ(socket.receive(&byte, 1), 1u);
    EXPECT_EQ(byte, 'x');
    // Only after the last byte is read does the held-back close go through: failed without error,
    // then closed.
    ASSERT_TRUE(recorder.waitForState(kSocketStateClosed));
    const auto changes = recorder.changes();
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes[changes.size() - 2].now, kSocketStateFailed);
    EXPECT_EQ(changes[changes.size() - 2].error, kSocketErrorNone);
    EXPECT_EQ(changes.back().now, kSocketStateClosed);
}

TEST(SocketTest, RefusedConnectionFailsWithRefusedThenCloses) {
    std::uint16_t port = 0;
    {
        // The listener exists only in this block, so by the time the socket connects nothing
        // listens on the port.
        LoopbackServer gone;
        ASSERT_TRUE(gone.isOpen());
        port = gone.port();
    }
    EventRecorder recorder;
    Socket socket;
    ASSERT_TRUE(addHook(socket.impl(), &recorder));
    ASSERT_TRUE(socket.create(kSocketKindTcp4));
    ASSERT_TRUE(socket.connect("127.0.0.1", port));
    ASSERT_TRUE(recorder.waitForState(kSocketStateClosed));
    const auto changes = recorder.changes();
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].now, kSocketStateResolving);
    EXPECT_EQ(changes[1].now, kSocketStateConnecting);
    // A refused connect passes through the failed state carrying kSocketErrorRefused before
    // closing.
    EXPECT_EQ(changes[2].now, kSocketStateFailed);
    EXPECT_EQ(changes[2].error, kSocketErrorRefused);
    EXPECT_EQ(changes[3].now, kSocketStateClosed);
    EXPECT_EQ(changes[3].before, kSocketStateFailed);
    EXPECT_EQ(socket.bytesAvailable(), 0u);
    // Closed: the socket can be made again.
    EXPECT_TRUE(socket.create(kSocketKindTcp4));
}

TEST(SocketTest, FailedNameLookupClosesWithItsError) {
    // Each lookup failure status is paired with the socket error it must map to.
    struct Case {
        PAL::ELookupStatus status;
        ESocketError expected;
    } cases[] = {
        {PAL::kLookupHostNotFound, kSocketErrorNotResolved},
        {PAL::kLookupFailed, kSocketErrorOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        // Replaces host resolution for this scope with a function that returns only the failure
        // status.
        ScopedHostLookup lookup([&](const std::string&, bool) {
            PAL::LookupResult result;
            result.status = c.status;
            return result;
        });
        EventRecorder recorder;
        Socket socket;
        ASSERT_TRUE(addHook(socket.impl(), &recorder));
        ASSERT_TRUE(socket.create(kSocketKindTcp4));
        ASSERT_TRUE(socket.connect("nowhere.invalid", 1));
        ASSERT_TRUE(recorder.waitForState(kSocketStateClosed));
        const auto changes = recorder.changes();
        // A failed lookup skips the connecting and failed states: resolving goes straight to
        // closed, carrying the mapped error.
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[0].now, kSocketStateResolving);
        EXPECT_EQ(changes[1].now, kSocketStateClosed);
        EXPECT_EQ(changes[1].before, kSocketStateResolving);
        EXPECT_EQ(changes[1].error, c.expected);
        // The socket was closed with it.
        EXPECT_TRUE(socket.create(kSocketKindTcp4));
    }
}

TEST(SocketTest, CloseSendsOneEventAndNoneWhenAlreadyClosed) {
    LoopbackServer server;
    ASSERT_TRUE(server.isOpen());
    EventRecorder recorder;
    Socket socket;
    ASSERT_TRUE(addHook(socket.impl(), &recorder));

    // Never created, and created but idle: state 0, so no event.
    socket.close();
    // Creating a socket alone changes no state.
    ASSERT_TRUE(socket.create(kSocketKindTcp4));
    EXPECT_FALSE(socket.create(kSocketKindTcp4)) << "one socket at a time";
    socket.close();
    socket.close();
    // Closing a socket that was never connected raises no event, however often it is called.
    EXPECT_TRUE(recorder.changes().empty());

    ASSERT_TRUE(socket.create(kSocketKindTcp4));
    ASSERT_TRUE(socket.connect("127.0.0.1", server.port()));
    ASSERT_TRUE(recorder.waitForState(kSocketStateConnected));
    // One close after connecting adds a single change; the second close finds the socket already
    // closed and adds nothing.
    socket.close();
    socket.close();
    const auto changes = recorder.changes();
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[3].now, kSocketStateClosed);
    EXPECT_EQ(changes[3].before, kSocketStateConnected);
    EXPECT_EQ(socket.bytesAvailable(), 0u);
    char buffer[4];
    EXPECT_EQ(socket.receive(buffer, sizeof buffer), 0u);
}

TEST(SocketTest, OperationsBeforeCreateDoNothing) {
    Socket socket;
    ASSERT_TRUE(socket.isValid());
    char buffer[4];
    EXPECT_EQ(socket.getState(), kSocketStateClosed);
    EXPECT_EQ(socket.bytesAvailable(), 0u);
    EXPECT_EQ(socket.receive(buffer, sizeof buffer), 0u);
    EXPECT_EQ(socket.send("x", 1), 0u);
    EXPECT_FALSE(socket.connect("127.0.0.1", 1));
    EXPECT_EQ(socket.getState(), kSocketStateClosed);
    // Both kinds are refused by create, and nothing is created.
    EXPECT_FALSE(socket.create(static_cast<ESocketKind>(1)));
    EXPECT_FALSE(socket.create(static_cast<ESocketKind>(6)));
}

// A socket can be made again after a close, and connects again.
TEST(SocketTest, ReconnectsAfterClose) {
    LoopbackServer server;
    ASSERT_TRUE(server.isOpen());
    Socket socket;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A fresh recorder each round, so each round's changes start empty.
        EventRecorder recorder;
        ASSERT_NO_FATAL_FAILURE(connectToServer(socket, recorder, server));
        ASSERT_TRUE(server.sendText("r"));
        ASSERT_TRUE(waitForBytes(socket, 1)) << "state " << socket.getState() << ", changes "
                                             << recorder.states().size();
        char byte = 0;
        EXPECT_EQ(socket.receive(&byte, 1), 1u);
        EXPECT_EQ(byte, 'r');
        socket.close();
        server.closeClient();
        // Checked without waiting, so the close must have recorded its change by the time close()
        // returns.
        EXPECT_EQ(recorder.states().back(), kSocketStateClosed);
        // The recorder is destroyed at the end of the round, so its hook must be removed before
        // then.
        ASSERT_TRUE(removeHook(socket.impl(), &recorder));
    }
}

// Two threads closing at once: exactly one closes (one event to state 0),
// and the descriptor is not closed twice (a descriptor opened afterwards,
// which may reuse the number, stays open).
TEST(SocketTest, ConcurrentClosesCloseOnce) {
    LoopbackServer server;
    ASSERT_TRUE(server.isOpen());
    Socket socket;
    // Twenty rounds give the race between the two closes more chances to show.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        EventRecorder recorder;
        ASSERT_NO_FATAL_FAILURE(connectToServer(socket, recorder, server));

        // Each thread counts itself in and spins until both are ready, so the two close calls
        // start as close together as possible.
        std::atomic<int> ready{0};
        auto closer = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            socket.close();
        };
        std::thread a(closer);
        std::thread b(closer);
        a.join();
        b.join();
        server.closeClient();

        int error = 0;
        // A socket opened right after the closes; the check below expects the query on it to
        // succeed, so the probe must still be open.
        const int probe = PAL::openSocket(false, false, error);
        ASSERT_NE(probe, PAL::kInvalidSocket);
        std::uint32_t waiting = 99;
        EXPECT_TRUE(PAL::socketBytesWaiting(probe, waiting));
        PAL::closeSocket(probe);

        std::size_t toClosed = 0;
        for (const auto& change : recorder.changes()) {
            if (change.now == kSocketStateClosed) ++toClosed;
        }
        EXPECT_EQ(toClosed, 1u);
        ASSERT_TRUE(removeHook(socket.impl(), &recorder));
    }
}

// Bytes that nobody reads cause one readable event and no busy socket
// thread; reading part of them announces the rest once more.
TEST(SocketTest, UnreadBytesLeaveTheSocketThreadIdle) {
    LoopbackServer server;
    ASSERT_TRUE(server.isOpen());
    EventRecorder recorder;
    Socket socket;
    ASSERT_NO_FATAL_FAILURE(connectToServer(socket, recorder, server));

    ASSERT_TRUE(server.sendText("abc"));
    // Waiting for the first event before sending again makes the second batch arrive while the
    // first is still unread.
    ASSERT_TRUE(recorder.waitForCount(kSocketEventReadable, 1));
    ASSERT_TRUE(server.sendText("def"));
    ASSERT_TRUE(waitForBytes(socket, 6));

    // std::clock measures the process's processor time, so a socket thread looping during the wait
    // would use most of the 500 ms.
    const std::clock_t cpuBefore = std::clock();
    // Nothing else is to come: the wait runs out.
    EXPECT_FALSE(recorder.waitForCount(kSocketEventReadable, 2, 500ms));
    const double cpuSeconds = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    EXPECT_LT(cpuSeconds, 0.25) << "the socket thread spins while bytes wait";
    EXPECT_EQ(recorder.count(kSocketEventReadable), 1u);
    // At most one writable event is allowed during the idle stretch.
    EXPECT_LE(recorder.count(kSocketEventWritable), 1u);

    char buffer[2];
    // Reading 2 of the 6 bytes ("ab") leaves 4, which one new readable event must announce.
    ASSERT_EQ(socket.receive(buffer, sizeof buffer), 2u);
    ASSERT_TRUE(recorder.waitForCount(kSocketEventReadable, 2));
    char rest[8];
    ASSERT_EQ(socket.receive(rest, sizeof rest), 4u);
    EXPECT_EQ(std::string(rest, 4), "cdef");
    // Once everything is read, no further readable event may follow.
    EXPECT_FALSE(recorder.waitForCount(kSocketEventReadable, 3, 200ms));
    EXPECT_EQ(socket.getState(), kSocketStateConnected);
}

// A result that arrives after the socket was closed connects nothing, and
// nothing reaches the socket's hooks once it is deleted.
TEST(SocketTest, LateLookupResultIsIgnored) {
    LoopbackServer server;
    ASSERT_TRUE(server.isOpen());
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool lookupStarted = false;
    bool released = false;
    // The lookup signals that it started, then blocks until the test releases it (bounded by
    // kWait), and only then returns the loopback address.
    ScopedHostLookup lookup([&](const std::string&, bool) {
        std::unique_lock<std::mutex> lock(gateLock);
        lookupStarted = true;
        gateChanged.notify_all();
        gateChanged.wait_for(lock, kWait, [&] { return released; });
        PAL::LookupResult result;
        result.status = PAL::kLookupOk;
        result.addresses.push_back(PAL::loopbackAddress(false));
        return result;
    });
    EventRecorder recorder;
    {
        Socket socket;
        ASSERT_TRUE(addHook(socket.impl(), &recorder));
        ASSERT_TRUE(socket.create(kSocketKindTcp4));
        ASSERT_TRUE(socket.connect("late.test", server.port()));
        {
            std::unique_lock<std::mutex> lock(gateLock);
            // Closing only once the lookup is running makes its result arrive after the close.
            ASSERT_TRUE(gateChanged.wait_for(lock, kWait, [&] { return lookupStarted; }));
        }
        socket.close();
        {
            std::lock_guard<std::mutex> lock(gateLock);
            released = true;
        }
        gateChanged.notify_all();
        // The destructor waits for the resolver, so its result is in.
    }
    // Only resolving and closed appear, so the late result started no connect.
    const auto states = recorder.states();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], kSocketStateResolving);
    EXPECT_EQ(states[1], kSocketStateClosed);
    EXPECT_EQ(recorder.count(kSocketEventStateChanged), 2u);
    // No connection attempt reached the server either.
    EXPECT_FALSE(server.hasPendingConnection(100));
}

TEST(SocketTest, ErrnoValuesMapToSocketErrors) {
    struct Case {
        int code;
        ESocketError expected;
    } cases[] = {
        {0, kSocketErrorNone},
        {ECONNREFUSED, kSocketErrorRefused},
        {ECONNABORTED, kSocketErrorLost},
        {ECONNRESET, kSocketErrorLost},
        {ESHUTDOWN, kSocketErrorLost},
        {EPIPE, kSocketErrorLost},
        {ENOTSOCK, kSocketErrorNotASocket},
        {EINPROGRESS, kSocketErrorWouldBlock},
        {EAGAIN, kSocketErrorWouldBlock},
        {EWOULDBLOCK, kSocketErrorWouldBlock},
    };
    // Collects the debug output through the capture callback; the mutex guards the text against
    // writes from other threads.
    struct Capture {
        std::mutex lock;
        std::string text;
    } capture;
    PAL::setDebugCapture(
        [](std::string_view text, void* context) {
            auto* c = static_cast<Capture*>(context);
            std::lock_guard<std::mutex> lock(c->lock);
            c->text.append(text);
        },
        &capture);
    for (const Case& c : cases) {
        EXPECT_EQ(SocketDiagnostics::mapErrno(c.code), c.expected) << c.code;
    }
    std::string known;
    {
        std::lock_guard<std::mutex> lock(capture.lock);
        // Output from the known codes, taken before the unknown code is mapped.
        known = capture.text;
        capture.text.clear();
    }
    // A code missing from the table maps to the general error and writes exactly one diagnostic
    // line.
    EXPECT_EQ(SocketDiagnostics::mapErrno(EHOSTUNREACH), kSocketErrorOther);
    // Capture is switched off before the text is read below without the lock.
    PAL::setDebugCapture(nullptr, nullptr);
    EXPECT_EQ(known.find("Unhandled"), std::string::npos);
    EXPECT_EQ(capture.text, "VUI::Socket: Unhandled socket error " + std::to_string(EHOSTUNREACH) + "\n");
}

TEST(SocketTest, TwoSocketsStartAndCleanUpOnce) {
    // The counters are process-wide, so a socket left alive by another test would skew every check
    // below.
    ASSERT_EQ(SocketDiagnostics::liveImplementations(), 0u) << "a socket of another test lives on";
    const std::uint32_t startups = SocketDiagnostics::networkStartups();
    const std::uint32_t cleanups = SocketDiagnostics::networkCleanups();
    const std::uint32_t made = TlsLibrary::contextsMade();
    const std::uint32_t freed = TlsLibrary::contextsFreed();
    {
        auto first = std::make_unique<Socket>();
        auto second = std::make_unique<Socket>();
        EXPECT_EQ(SocketDiagnostics::liveImplementations(), 2u);
        // Two sockets start the network and make a TLS context once between them.
        EXPECT_EQ(SocketDiagnostics::networkStartups(), startups + 1);
        EXPECT_EQ(TlsLibrary::contextsMade(), made + 1);
        EXPECT_TRUE(TlsLibrary::hasContexts());
        first.reset();
        // With one socket still alive, neither the network cleanup nor the context release may
        // happen yet.
        EXPECT_EQ(SocketDiagnostics::networkCleanups(), cleanups);
        EXPECT_EQ(TlsLibrary::contextsFreed(), freed);
        EXPECT_TRUE(TlsLibrary::hasContexts());
    }
    // Destroying the last socket cleans up once and frees the context, leaving no TLS users.
    EXPECT_EQ(SocketDiagnostics::networkStartups(), startups + 1);
    EXPECT_EQ(SocketDiagnostics::networkCleanups(), cleanups + 1);
    EXPECT_EQ(TlsLibrary::contextsFreed(), freed + 1);
    EXPECT_FALSE(TlsLibrary::hasContexts());
    EXPECT_EQ(TlsLibrary::users(), 0u);
}

}  // namespace
}  // namespace HV::VUI
