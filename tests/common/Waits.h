// Bounded waits for the threading tests, shared by the test programs.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace waits {

constexpr auto kPatience = std::chrono::seconds(20);

// Spins (yielding) until ready() holds. A lost wake-up would hang the test
// for ever, so past the deadline it fails loudly and ends the process: the
// stuck threads cannot be joined.
inline void awaitOrDie(const std::function<bool()>& ready, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "still waiting for: %s (lost wake-up?)\n", what);
            std::abort();
        }
        std::this_thread::yield();
    }
}

}  // namespace waits
