#include "krn/AtomicStack.h"

#include "krn/Assert.h"

namespace HV::KRN {

namespace {
std::atomic<std::uint32_t> g_atomicMode{kAtomicModeUnset};
}

std::uint32_t atomicMode() noexcept { return g_atomicMode.load(std::memory_order_acquire); }

void setAtomicModeLockFree() noexcept {
    std::uint32_t unset = kAtomicModeUnset;
    g_atomicMode.compare_exchange_strong(unset, kAtomicModeLockFree, std::memory_order_acq_rel);
}

bool setAtomicMode(std::uint32_t mode) noexcept {
    if (mode != kAtomicModeLockFree) return false;
    setAtomicModeLockFree();
    return true;
}

namespace AtomicStackDetail {
// A node address above 48 bits would lose its top bits in the packed cell and
// corrupt the stack; stopping is the only safe answer.
void pointerTooWide(const void*) noexcept {
    assertionFailed(__FILE__, __LINE__, "lock-free stack node address does not fit in 48 bits");
}
}  // namespace AtomicStackDetail

}  // namespace HV::KRN
