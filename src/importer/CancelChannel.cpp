// The importer's cancel channel: a connection to a local listener, polled
// between the steps of a run.
#include "importer/ImporterApp.h"

#include <algorithm>
#include <new>

#include "platform/Signals.h"
#include "vui/Socket.h"

namespace HV::Importer {

namespace {

// A literal address, so no name service is asked.
constexpr char kLoopbackHost[] = "127.0.0.1";
constexpr std::uint8_t kCancelByte = 'q';
// Waiting bytes are drained through this much room at a time, so a chatty
// peer costs no allocation.
constexpr std::uint32_t kReadChunk = 4096;

}  // namespace

void ImporterApp::connectCancelChannel() {
    if (cancelSocket) return;
    cancelSocket.reset(new (std::nothrow) VUI::Socket());
    if (!cancelSocket) return;
    if (cancelSocket->create(VUI::kSocketKindTcp4)) cancelSocket->connect(kLoopbackHost, cancelPort);
}

bool ImporterApp::pollCancel() {
    // Ctrl-C and SIGTERM ask what a 'q' asks, and are answered at the same
    // points: between tracks, never inside a write.
    if (PAL::terminationRequested()) abortRequested = true;
    if (abortRequested) return true;
    if (cancelPollOverride) return abortRequested = cancelPollOverride();
    if (!cancelSocket || cancelSocket->getState() != VUI::kSocketStateConnected) return false;
    std::uint32_t waiting = cancelSocket->bytesAvailable();
    if (waiting < 1) return false;

    std::uint8_t buffer[kReadChunk];
    bool first = true;
    std::uint8_t firstByte = 0;
    // Everything that waited is consumed, as if read in one piece: bytes
    // beyond the first are dropped.
    while (waiting > 0) {
        const std::uint32_t received = cancelSocket->receive(buffer, std::min(waiting, kReadChunk));
        if (received == 0) break;
        if (first) {
            firstByte = buffer[0];
            first = false;
        }
        waiting -= std::min(received, waiting);
    }
    if (first || firstByte != kCancelByte) return false;
    abortRequested = true;
    return true;
}

void ImporterApp::closeCancelChannel() {
    if (!cancelSocket) return;
    cancelSocket->close();
    cancelSocket.reset();
}

}  // namespace HV::Importer
