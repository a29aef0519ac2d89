#include "platform/Signals.h"

#include <signal.h>

#include <atomic>
#include <cstddef>

namespace HV::PAL {

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM};
constexpr std::size_t kTerminationSignalCount = sizeof kTerminationSignals / sizeof kTerminationSignals[0];

// Written by the handler, which may touch nothing but a lock-free word.
std::atomic<bool> g_terminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the termination handler needs a lock-free flag");

struct sigaction g_previousActions[kTerminationSignalCount];
bool g_watching = false;

void recordTermination(int) { g_terminationRequested.store(true); }

void restorePrevious(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) ::sigaction(kTerminationSignals[i], &g_previousActions[i], nullptr);
}

}  // namespace

bool watchTerminationSignals() {
    if (g_watching) return true;
    struct sigaction action {};
    action.sa_handler = recordTermination;
    sigemptyset(&action.sa_mask);
    // A read or write the signal interrupts is finished, not failed with
    // EINTR: the program stops at its own next check.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kTerminationSignalCount; ++i) {
        if (::sigaction(kTerminationSignals[i], &action, &g_previousActions[i]) != 0) {
            restorePrevious(i);
            return false;
        }
    }
    g_watching = true;
    return true;
}

bool terminationRequested() { return g_terminationRequested.load(); }

void stopWatchingTerminationSignals() {
    if (g_watching) restorePrevious(kTerminationSignalCount);
    g_watching = false;
    g_terminationRequested.store(false);
}

}  // namespace HV::PAL
