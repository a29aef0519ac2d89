#include "importer/CancelChannel.h"

#include <algorithm>
#include <new>

#include "vui/Socket.h"

namespace HV::Importer {

namespace {

constexpr char kLoopbackHost[] = "127.0.0.1";
constexpr std::uint8_t kCancelByte = 'q';
// Waiting bytes are drained through this much room at a time, so a chatty
// peer costs no allocation.
constexpr std::uint32_t kReadChunk = 4096;

}  // namespace

CancelChannel::CancelChannel(std::uint16_t port) : m_port(port) {}

CancelChannel::~CancelChannel() { shutdown(); }

void CancelChannel::connectCancelChannel() {
    if (m_socket) {
        return;
    }
    m_socket.reset(new (std::nothrow) VUI::Socket());
    if (!m_socket) {
        return;
    }
    if (m_socket->create(VUI::kSocketKindTcp4)) {
        m_socket->connect(kLoopbackHost, m_port);
    }
}

bool CancelChannel::pollCancel() {
    if (m_abortRequested) {
        return true;
    }
    if (!m_socket || m_socket->getState() != VUI::kSocketStateConnected) {
        return false;
    }
    std::uint32_t waiting = m_socket->bytesAvailable();
    if (waiting < 1) {
        return false;
    }
    std::uint8_t buffer[kReadChunk];
    bool first = true;
    std::uint8_t firstByte = 0;
    // Everything that waited is consumed, as if read in one piece: bytes
    // beyond the first are dropped.
    while (waiting > 0) {
        const std::uint32_t received = m_socket->receive(buffer, std::min(waiting, kReadChunk));
        if (received == 0) {
            break;
        }
        if (first) {
            firstByte = buffer[0];
            first = false;
        }
        waiting -= std::min(received, waiting);
    }
    if (first) {
        return false;
    }
    if (firstByte == kCancelByte) {
        m_abortRequested = true;
        return true;
    }
    return false;
}

void CancelChannel::shutdown() {
    if (m_socket) {
        m_socket->close();
        m_socket.reset();
    }
}

}  // namespace HV::Importer
