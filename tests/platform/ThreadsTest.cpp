/*
 * Tests the platform thread helpers. It checks that OS thread names are cut to 15 bytes without
 * splitting a UTF-8 character, and that thread ids match gettid in every thread and in a forked
 * child. It also checks that created threads wait at a gate until resumed and that two sets of an
 * event wake two blocked waiters. Finally it checks that a sleep is not shortened by signals. Name
 * changes and thread runs happen on separate std::threads, and each handle and event is closed or
 * destroyed before its test ends.
 */
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace HV::PAL;
using Clock = std::chrono::steady_clock;

TEST(ThreadNameTest, CutsTo15BytesOnACharacterBoundary) {
    // Worked case: "HV::VUI::NameService" is 20 bytes and keeps its first 15, "HV::VUI::NameSe";
    // the embedded NUL case ends the name after "ab".
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"HV::VUI::Socket", "HV::VUI::Socket"},
        {"HV::VUI::NameService", "HV::VUI::NameSe"},
        // 14 ASCII bytes, then a 2-byte character straddling byte 15.
        {"abcdefghijklmn\xC3\xA9z", "abcdefghijklmn"},
        // 13 ASCII bytes and a 2-byte character end exactly at byte 15.
        {"abcdefghijklm\xC3\xA9xyz", "abcdefghijklm\xC3\xA9"},
        // A 4-byte character over the cut is dropped whole.
        {"abcdefghijkl\xF0\x9F\x8E\xB5", "abcdefghijkl"},
        {std::string("ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(osThreadName(c.name), c.expected) << c.name;
        std::string seen;
        bool set = false;
        // The name is set and read back on a new thread, so the runner's own thread keeps its name
        // between cases.
        std::thread thread([&] {
            set = setCurrentThreadName(c.name);
            seen = currentThreadName();
        });
        thread.join();
        EXPECT_TRUE(set) << c.name;
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

// The id is the kernel's for every thread, also after it was kept once and
// in a child made by fork, which is another thread than its parent.
TEST(ThreadIdTest, IsTheKernelIdOfEachThreadAlsoAfterFork) {
    const std::uint32_t mine = currentThreadId();
    EXPECT_EQ(mine, static_cast<std::uint32_t>(gettid()));
    EXPECT_EQ(currentThreadId(), mine);

    std::uint32_t other = 0, otherKernel = 0;
    std::thread thread([&] {
        other = currentThreadId();
        otherKernel = static_cast<std::uint32_t>(gettid());
    });
    thread.join();
    EXPECT_EQ(other, otherKernel);
    EXPECT_NE(other, mine);

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Alone in the child, the thread's id is the child's process id.
        _exit(currentThreadId() == static_cast<std::uint32_t>(getpid()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child kept its parent's id";
    // The parent's id is unchanged after the fork, so the child's different id did not overwrite
    // what the parent keeps.
    EXPECT_EQ(currentThreadId(), mine);
}

// Runs on the created thread with the argument given to createThread, counting each run in the
// atomic it points to.
void setFlag(void* argument) {
    static_cast<std::atomic<int>*>(argument)->fetch_add(1);
}

TEST(ThreadHandleTest, JoinsOnceAndNeverRunsAThreadClosedAtItsGate) {
    std::atomic<int> runs{0};
    std::uint32_t id = 0;
    ThreadHandle* handle = createThread(setFlag, &runs, 0, id);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, currentThreadId());
    EXPECT_FALSE(joinThread(handle)) << "parked at its gate: would never end";
    ASSERT_TRUE(resumeThread(handle));
    EXPECT_FALSE(resumeThread(handle));
    EXPECT_TRUE(joinThread(handle));
    EXPECT_TRUE(joinThread(handle)) << "joined before: no second pthread_join";
    EXPECT_EQ(runs.load(), 1);
    closeThreadHandle(handle);

    // Static, so the counter still exists if the closed thread were to run after the test body
    // returns.
    static std::atomic<int> cancelledRuns{0};
    handle = createThread(setFlag, &cancelledRuns, 0, id);
    ASSERT_NE(handle, nullptr);
    closeThreadHandle(handle);
    // The 20 ms pause gives a thread that did start time to bump the counter before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(cancelledRuns.load(), 0);

    // This handle does not own the current thread: joining it fails, and closing it frees only the
    // handle.
    ThreadHandle* self = currentThreadHandle();
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(isCurrentThread(self));
    EXPECT_FALSE(joinThread(self)) << "a non-owning handle is never joined";
    closeThreadHandle(self);
}

TEST(EventObjectTest, TwoSetsWakeTwoBlockedWaiters) {
    EventObject* event = createEvent(false, false);
    ASSERT_NE(event, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            waitEvent(event);
            woken.fetch_add(1);
        });
    }
    // Both waiters must be blocked inside waitEvent before the sets; the 20 second deadline turns
    // a hang into a failure.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (eventWaiters(event) != 2) {
        ASSERT_LT(Clock::now(), deadline);
        std::this_thread::yield();
    }
    // Each set hands its wake to a blocked waiter even before it has run.
    setEvent(event);
    setEvent(event);
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken.load(), 2);
    EXPECT_FALSE(waitEventFor(event, 0)) << "nothing left signalled";
    destroyEvent(event);
}

void onSignal(int) {}

TEST(SleepTest, ASignalDoesNotCutTheSleepShort) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: nanosleep returns EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> sleeping{false};
    Clock::duration slept{};
    std::thread sleeper([&] {
        sleeping = true;
        const auto before = Clock::now();
        sleepMilliseconds(200);
        slept = Clock::now() - before;
    });
    while (!sleeping.load()) {
        std::this_thread::yield();
    }
    // Five signals 20 ms apart arrive during the 200 ms sleep and each interrupts nanosleep, so
    // the check passes only if sleepMilliseconds goes back to sleep after every interruption.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pthread_kill(sleeper.native_handle(), SIGUSR1);
    }
    sleeper.join();
    // The previous handler is restored before the check, so a failed expectation leaves no test
    // handler installed.
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(slept, std::chrono::milliseconds(200));
}

}  // namespace
