#include "platform/Signals.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Each test leaves the process's handlers as it found them.
class TerminationSignals : public ::testing::Test {
protected:
    void TearDown() override { HV::PAL::stopWatchingTerminationSignals(); }
};

template <class Condition>
bool waitUntil(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + 10s;   // only a fault reaches it
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST_F(TerminationSignals, AreRecordedInsteadOfEndingTheProcess) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(::strsignal(signal));
        ASSERT_TRUE(HV::PAL::watchTerminationSignals());
        EXPECT_FALSE(HV::PAL::terminationRequested());
        // Without the handler the process would end here.
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_TRUE(HV::PAL::terminationRequested());
        HV::PAL::stopWatchingTerminationSignals();
        EXPECT_FALSE(HV::PAL::terminationRequested());
    }
}

TEST_F(TerminationSignals, ArriveOnAnyThread) {
    ASSERT_TRUE(HV::PAL::watchTerminationSignals());
    // raise on a thread delivers the signal to that thread.
    std::thread other([] { ::raise(SIGTERM); });
    other.join();
    EXPECT_TRUE(HV::PAL::terminationRequested());
}

std::atomic<int> g_counted{0};
void countSignal(int) { g_counted.fetch_add(1); }

TEST_F(TerminationSignals, EarlierHandlersComeBack) {
    struct sigaction counting {};
    counting.sa_handler = countSignal;
    sigemptyset(&counting.sa_mask);
    struct sigaction before[2];
    ASSERT_EQ(::sigaction(SIGINT, &counting, &before[0]), 0);
    ASSERT_EQ(::sigaction(SIGTERM, &counting, &before[1]), 0);

    ASSERT_TRUE(HV::PAL::watchTerminationSignals());
    ASSERT_TRUE(HV::PAL::watchTerminationSignals());   // must not take its own handler for the earlier one
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(g_counted.load(), 0);
    EXPECT_TRUE(HV::PAL::terminationRequested());
    HV::PAL::stopWatchingTerminationSignals();
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(g_counted.load(), 2);
    EXPECT_FALSE(HV::PAL::terminationRequested());

    ::sigaction(SIGINT, &before[0], nullptr);
    ::sigaction(SIGTERM, &before[1], nullptr);
}

// A thread blocked in a read when the signal comes stays in it and gets its
// bytes: work under way is finished, not failed with EINTR.
TEST_F(TerminationSignals, InterruptedReadGoesOn) {
    ASSERT_TRUE(HV::PAL::watchTerminationSignals());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::promise<pid_t> readerId;
    ssize_t got = -2;
    int error = 0;
    std::thread reader([&] {
        readerId.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
        char byte = 0;
        got = ::read(fds[0], &byte, 1);
        error = errno;
    });
    // The kernel names the system call a thread is blocked in.
    const std::string syscallFile = "/proc/self/task/" + std::to_string(readerId.get_future().get()) + "/syscall";
    const bool inRead = waitUntil([&] {
        std::ifstream in(syscallFile);
        long number = -1;
        return (in >> number) && number == SYS_read;
    });
    if (inRead) {
        ASSERT_EQ(::pthread_kill(reader.native_handle(), SIGTERM), 0);
        EXPECT_TRUE(waitUntil([] { return HV::PAL::terminationRequested(); }));
    }
    EXPECT_EQ(::write(fds[1], "x", 1), 1);
    reader.join();
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(inRead) << "the reader was never seen blocked in read";
    EXPECT_EQ(got, 1) << ::strerror(error);
}

}  // namespace
