// The cancel channel: at start-up the importer connects to a local listener,
// and between the steps of a run it polls the connection; a 'q' from the
// listener ends the run. The importer never sends anything, and without a
// listener (or after the listener went away) the channel simply never
// cancels.
//
// The listener is not authenticated: any local process that listens on the
// port first can cancel a run. That is all it can do: nothing is sent to it
// and nothing it sends is kept beyond a poll.
#pragma once

#include <cstdint>
#include <memory>

namespace HV::VUI {
class Socket;
}

namespace HV::Importer {

class CancelChannel {
public:
    // The port the program uses.
    static constexpr std::uint16_t kDefaultPort = 29384;

    // Tests pass a port of their own listener.
    explicit CancelChannel(std::uint16_t port = kDefaultPort);
    ~CancelChannel();
    CancelChannel(const CancelChannel&) = delete;
    CancelChannel& operator=(const CancelChannel&) = delete;

    // Makes the socket and starts an asynchronous connect to the loopback
    // address (127.0.0.1: a literal, so no name service is asked). The outcome
    // is not awaited; a second call while a socket is held does nothing.
    void connectCancelChannel();

    // True when the run is to end with the cancelled result. Once a 'q' was
    // seen every later poll is true without touching the socket. Otherwise
    // false unless connected with bytes waiting: then every waiting byte is
    // read and only the first one counts. Never waits.
    bool pollCancel();

    // Closes the socket and deletes it (first step of the shutdown). A
    // cancellation already seen stays seen.
    void shutdown();

    bool abortRequested() const { return m_abortRequested; }
    std::uint16_t port() const { return m_port; }
    // The socket, for diagnostics and tests; null before connecting and after
    // shutdown.
    VUI::Socket* socket() const { return m_socket.get(); }

private:
    std::uint16_t m_port;
    bool m_abortRequested = false;
    std::unique_ptr<VUI::Socket> m_socket;
};

}  // namespace HV::Importer
