#include "importer/ImporterApp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Signals.h"
#include "vui/Socket.h"

namespace HV::Importer {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;  // only a fault should ever reach it

bool waitUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A loopback listener on a port of the system's choice, standing in for the
// program that may cancel a run.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback listener";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        closePeer();
        closeListener();
    }

    std::uint16_t port() const { return port_; }

    bool acceptPeer() {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) != 1) {
            return false;
        }
        peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_ >= 0;
    }
    bool send(const std::string& bytes) {
        return ::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    void closePeer() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
    }
    void closeListener() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int peer_ = -1;
    std::uint16_t port_ = 0;
};

// A channel connected to a fresh listener, with the connection established on
// both ends before any poll.
struct Connected {
    Listener listener;
    ImporterApp channel;

    Connected() {
        channel.cancelPort = listener.port();
        channel.connectCancelChannel();
        EXPECT_TRUE(listener.acceptPeer());
        EXPECT_TRUE(waitUntil([&] {
            return channel.cancelSocket->getState() == VUI::kSocketStateConnected;
        }));
    }

    // Sends bytes and waits until all of them wait at the channel's end.
    bool deliver(const std::string& bytes) {
        return listener.send(bytes) &&
               waitUntil([&] { return channel.cancelSocket->bytesAvailable() >= bytes.size(); });
    }
};

TEST(CancelChannelTest, ProgramUsesItsFixedPort) {
    ImporterApp channel;
    EXPECT_EQ(channel.cancelPort, 29384);
    // Nothing connected yet: no socket, no cancellation.
    EXPECT_EQ(channel.cancelSocket, nullptr);
    EXPECT_FALSE(channel.pollCancel());
}

TEST(CancelChannelTest, PeerBytesDecideByTheFirstByteOfEachPoll) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;  // one poll after each piece
        std::vector<bool> polls;
    };
    const Case cases[] = {
        {"q cancels at the first poll", {"q"}, {true}},
        {"another byte does not cancel", {"x"}, {false}},
        {"x then q in one piece does not; q alone then does", {"xq", "q"}, {false, true}},
        {"a long burst is drained, only its first byte counts",
         {"x" + std::string(20000, 'q'), "q"}, {false, true}},
        {"a NUL byte is just another byte", {std::string(1, '\0'), "q"}, {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connected connected;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            ASSERT_TRUE(connected.deliver(c.pieces[i]));
            EXPECT_EQ(connected.channel.pollCancel(), c.polls[i]) << "poll " << i;
            if (!c.polls[i]) {
                // Everything that waited was consumed by that poll.
                EXPECT_EQ(connected.channel.cancelSocket->bytesAvailable(), 0u);
            }
        }
    }
}

TEST(CancelChannelTest, CancellationSticksWithoutTheSocket) {
    Connected connected;
    ASSERT_TRUE(connected.deliver("q"));
    EXPECT_TRUE(connected.channel.pollCancel());
    EXPECT_TRUE(connected.channel.abortRequested);
    // Further bytes are never read: the answer no longer comes from the socket.
    ASSERT_TRUE(connected.deliver("x"));
    EXPECT_TRUE(connected.channel.pollCancel());
    EXPECT_EQ(connected.channel.cancelSocket->bytesAvailable(), 1u);
    connected.channel.closeCancelChannel();
    EXPECT_EQ(connected.channel.cancelSocket, nullptr);
    EXPECT_TRUE(connected.channel.pollCancel());
}

// Ctrl-C and SIGTERM cancel like a 'q', also over a silent channel, and
// for good.
TEST(CancelChannelTest, TerminationSignalCancels) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        Connected connected;
        ASSERT_TRUE(PAL::watchTerminationSignals());
        EXPECT_FALSE(connected.channel.pollCancel());
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_TRUE(connected.channel.pollCancel());
        EXPECT_TRUE(connected.channel.abortRequested);
        PAL::stopWatchingTerminationSignals();
        EXPECT_TRUE(connected.channel.pollCancel());
    }
}

TEST(CancelChannelTest, SilentPeerNeverCancels) {
    Connected connected;
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(connected.channel.pollCancel());
    }
    EXPECT_EQ(connected.channel.cancelSocket->getState(), VUI::kSocketStateConnected);
}

TEST(CancelChannelTest, PeerThatClosesNeverCancels) {
    Connected connected;
    connected.listener.closePeer();
    EXPECT_TRUE(waitUntil([&] {
        return connected.channel.cancelSocket->getState() == VUI::kSocketStateClosed;
    }));
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(connected.channel.pollCancel());
    }
    EXPECT_FALSE(connected.channel.abortRequested);
}

TEST(CancelChannelTest, NoListenerNeverCancelsAndRunsOn) {
    // A port that was just free: nothing listens there now.
    std::uint16_t port;
    {
        Listener gone;
        port = gone.port();
    }
    ImporterApp channel;
    channel.cancelPort = port;
    channel.connectCancelChannel();
    // The refused connect ends closed; polls before and after say no.
    EXPECT_FALSE(channel.pollCancel());
    EXPECT_TRUE(waitUntil([&] {
        return channel.cancelSocket->getState() == VUI::kSocketStateClosed;
    }));
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(channel.pollCancel());
    }
    // A second start-up call keeps the one socket; closing is clean and can
    // be repeated.
    VUI::Socket* const socket = channel.cancelSocket.get();
    channel.connectCancelChannel();
    EXPECT_EQ(channel.cancelSocket.get(), socket);
    channel.closeCancelChannel();
    channel.closeCancelChannel();
    EXPECT_FALSE(channel.pollCancel());
}

TEST(CancelChannelTest, ShutdownWhileConnectingReturns) {
    Listener listener;
    ImporterApp channel;
    channel.cancelPort = listener.port();
    channel.connectCancelChannel();
    channel.closeCancelChannel();  // must not wait for the connection nor hang
    EXPECT_EQ(channel.cancelSocket, nullptr);
    EXPECT_FALSE(channel.pollCancel());
}

}  // namespace
}  // namespace HV::Importer
