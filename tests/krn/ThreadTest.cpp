/*
 * Exercises the kernel thread wrapper on Linux. FunctionThread turns a test lambda into
 * Thread::run, so each case can observe from inside the new thread its OS name, kernel id,
 * scheduling policy and nice value. Tests follow a thread's lifecycle: start (optionally
 * suspended, then resume), waitForEnd and closeHandle, plus self-deleting and abort-aware
 * subclasses. ThreadId, the priority mapping and the process-wide main-thread record are checked
 * on their own, and the main-thread fixture restores whatever record it found.
 */
#include "krn/Thread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "krn/Sync.h"

namespace {

using HV::KRN::AbortReadyThread;
using HV::KRN::MainThread;
using HV::KRN::Semaphore;
using HV::KRN::Thread;
using HV::KRN::ThreadDefinitions;
using HV::KRN::ThreadId;

// A thread whose run() is a function given by the test.
class FunctionThread : public Thread {
public:
    // The name and autoDelete flag go straight to Thread. autoDelete defaults to false, so tests
    // own the object and may call waitForEnd and closeHandle after the body returns.
    explicit FunctionThread(std::function<void(FunctionThread&)> body, std::string name = "t",
                            bool autoDelete = false)
        : Thread(std::move(name), autoDelete), body_(std::move(body)) {}
    // Passes the thread object itself to the body, which lets a test call members such as
    // waitForEnd from inside its own thread.
    void run() override { body_(*this); }

private:
    std::function<void(FunctionThread&)> body_;
};

// Reads the name the OS holds for the calling thread, as opposed to the name stored in the Thread
// object; 64 bytes covers the kernel limit of 16 bytes including the terminating NUL.
std::string osNameOfCallingThread() {
    char buffer[64] = {};
    // Returns a marker that no expected name equals, so a failed read makes the comparison fail
    // instead of passing on an empty buffer.
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) {
        return "<error>";
    }
    return buffer;
}

// Casts raw integers into the enum, including values outside it: 8, 9, -1 and 1000 must each map
// to 0, while 6 and 7 share -1.
TEST(ThreadPriorityTest, MapsEveryValueToTheSystemScale) {
    const struct {
        std::int32_t value;
        std::int32_t expected;
    } cases[] = {{0, 0},  {1, 2},  {2, -2}, {3, 15}, {4, 15},   {5, -15},
                 {6, -1}, {7, -1}, {8, 0},  {9, 0},  {-1, 0}, {1000, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(HV::KRN::mapThreadPriority(
                      static_cast<ThreadDefinitions::EThreadPriority>(c.value)),
                  c.expected)
            << "value " << c.value;
    }
}

TEST(ThreadTest, RunsNamedOnItsOwnThreadAndKeepsItsObject) {
    const struct {
        const char* name;
        const char* osName;
    } cases[] = {
        {"HV::VUI::Socket", "HV::VUI::Socket"},       // exactly 15 bytes
        {"HV::VUI::NameService", "HV::VUI::NameSe"},  // cut for the OS
        {"short", "short"},
    };
    // Taken on the test thread so each case can check that the body ran elsewhere.
    const ThreadId owner = ThreadId::current();
    for (const auto& c : cases) {
        std::string seenName;
        ThreadId seenId;
        std::uint32_t seenTid = 0;
        // The body writes plain locals without locking; waitForEnd joins before they are read,
        // which orders the writes before the checks.
        FunctionThread thread(
            [&](FunctionThread&) {
                seenName = osNameOfCallingThread();
                seenId = ThreadId::current();
                seenTid = static_cast<std::uint32_t>(gettid());
            },
            c.name);
        ASSERT_TRUE(thread.start());
        // start must refuse while the first run's handle is still held, even if the body has
        // already finished.
        EXPECT_FALSE(thread.start()) << "a second start while the handle is held";
        ASSERT_TRUE(thread.waitForEnd());
        // The second name has 20 bytes and the OS keeps its first 15, so only the OS name is cut.
        EXPECT_EQ(seenName, c.osName);
        EXPECT_EQ(thread.name(), c.name) << "the object keeps the full name";
        EXPECT_NE(seenId, owner);
        // id() reports the kernel thread id, the same number gettid gives inside the body.
        EXPECT_EQ(thread.id(), seenTid);
        // Ended with autoDelete false: object and handle stay until the owner
        // releases them; a second wait does not join again.
        EXPECT_TRUE(thread.hasHandle());
        EXPECT_TRUE(thread.waitForEnd());
        EXPECT_TRUE(thread.closeHandle());
        EXPECT_FALSE(thread.closeHandle());
        EXPECT_FALSE(thread.waitForEnd());
    }
}

TEST(ThreadTest, AppliesPrioritiesAnUnprivilegedThreadMayTake) {
    errno = 0;
    // getpriority may legitimately return -1, so errno is cleared first and checked afterwards to
    // tell an error from a nice value of -1.
    const int baseNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_EQ(errno, 0);
    // Expected nice values are relative to the starting nice and capped at 19, the top of the nice
    // range: from a base of 0, below-normal gives 5 and lowest gives 10; from a base of 17 both
    // give 19.
    const struct {
        ThreadDefinitions::EThreadPriority priority;
        int policy;
        int nice;
    } cases[] = {
        {ThreadDefinitions::kThreadPriorityNormal, SCHED_OTHER, baseNice},
        {ThreadDefinitions::kThreadPriorityBelowNormal, SCHED_OTHER, std::min(baseNice + 5, 19)},
        {ThreadDefinitions::kThreadPriorityLowest, SCHED_OTHER, std::min(baseNice + 10, 19)},
        {ThreadDefinitions::kThreadPriorityIdle, SCHED_IDLE, baseNice},
        // Raising needs privileges: left alone, and the thread still runs.
        {ThreadDefinitions::kThreadPriorityHighest, SCHED_OTHER, baseNice},
        {ThreadDefinitions::kThreadPriorityTimeCritical, SCHED_OTHER, baseNice},
    };
    for (const auto& c : cases) {
        int policy = -1;
        int nice = -100;
        bool ran = false;
        FunctionThread thread([&](FunctionThread&) {
            ran = true;
            // sched_getscheduler(0) and getpriority on gettid read the calling thread's own
            // settings, so they show what start applied to the new thread.
            policy = sched_getscheduler(0);
            nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        });
        ASSERT_TRUE(thread.start(nullptr, c.priority));
        ASSERT_TRUE(thread.waitForEnd());
        EXPECT_TRUE(ran);
        EXPECT_EQ(policy, c.policy) << "priority " << c.priority;
        EXPECT_EQ(nice, c.nice) << "priority " << c.priority;
        // priority() reports the mapped system-scale value even where the OS left the thread at
        // its base nice.
        EXPECT_EQ(thread.priority(), HV::KRN::mapThreadPriority(c.priority));
    }
}

TEST(ThreadTest, WaitingForItsOwnEndReturnsAtOnce) {
    // The value stays -1 if the body never ran, so a 0 proves the self-wait returned.
    std::atomic<int> selfWait{-1};
    // A thread waiting for its own end would join itself; the call must instead return false at
    // once, which the body records as 0.
    FunctionThread thread([&](FunctionThread& self) { selfWait = self.waitForEnd() ? 1 : 0; });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitForEnd());
    EXPECT_EQ(selfWait.load(), 0);
}

TEST(ThreadTest, StartSuspendedRunsOnlyAfterResume) {
    std::atomic<bool> ran{false};
    FunctionThread thread([&](FunctionThread&) { ran = true; });
    // The trailing true asks for a suspended start; the 0 sits in the stack size position that
    // StackSizeBelowTheMinimumStillStarts sets to 1.
    ASSERT_TRUE(thread.start(nullptr, ThreadDefinitions::kThreadPriorityNormal, 0, true));
    EXPECT_NE(thread.id(), 0u) << "the id is known before the thread runs";
    EXPECT_FALSE(thread.waitForEnd()) << "a parked thread would never end";
    // Gives a body that started too early 50 ms to run, so a false flag afterwards shows the
    // thread really is parked.
    HV::KRN::sleepMilliseconds(50);
    EXPECT_FALSE(ran.load());
    ASSERT_TRUE(thread.resume());
    // Resume succeeds only once; after the first call the thread is no longer parked.
    EXPECT_FALSE(thread.resume());
    ASSERT_TRUE(thread.waitForEnd());
    EXPECT_TRUE(ran.load());
}

TEST(ThreadTest, ClosingAParkedThreadEndsItWithoutRunning) {
    // Static so the capture-free lambda can reach it and it stays valid even if the thread ran
    // after the test returned.
    static std::atomic<bool> ran{false};
    auto* thread = new FunctionThread([](FunctionThread&) { ran = true; });
    ASSERT_TRUE(thread->start(nullptr, ThreadDefinitions::kThreadPriorityNormal, 0, true));
    // Closing the handle of a parked thread ends it without running the body; only after that is
    // the object deleted.
    EXPECT_TRUE(thread->closeHandle());
    delete thread;
    // Leaves time for a body released by mistake to set the flag.
    HV::KRN::sleepMilliseconds(20);
    EXPECT_FALSE(ran.load());
}

TEST(ThreadTest, StackSizeBelowTheMinimumStillStarts) {
    std::atomic<bool> ran{false};
    FunctionThread thread([&](FunctionThread&) { ran = true; });
    // A stack size of 1 byte is below any workable stack; start must still succeed and run the
    // body.
    ASSERT_TRUE(thread.start(nullptr, ThreadDefinitions::kThreadPriorityNormal, 1));
    ASSERT_TRUE(thread.waitForEnd());
    EXPECT_TRUE(ran.load());
}

// Deletes itself; the destructor reports to a semaphore that outlives it.
class SelfDeletingThread : public Thread {
public:
    // autoDelete is true, so the object is deleted on its own thread after run returns; the caller
    // must not touch it after start.
    SelfDeletingThread(Semaphore& gone, std::atomic<int>& destroyed)
        : Thread("selfDelete", true), gone_(gone), destroyed_(destroyed) {}
    // Reports through references to objects owned by the test, because this object is gone before
    // the test could inspect it.
    ~SelfDeletingThread() override {
        destroyed_.fetch_add(1);
        gone_.release();
    }
    void run() override { value_ = 42; }

private:
    Semaphore& gone_;
    std::atomic<int>& destroyed_;
    int value_ = 0;
};

TEST(ThreadTest, AutoDeleteDeletesTheObjectOnItsThread) {
    Semaphore gone(0);
    std::atomic<int> destroyed{0};
    for (int round = 0; round < 20; ++round) {
        // Nothing keeps the pointer, so the objects can only be freed by their own threads.
        ASSERT_TRUE((new SelfDeletingThread(gone, destroyed))->start());
    }
    for (int round = 0; round < 20; ++round) {
        // Each destructor releases once; twenty successful waits prove that twenty destructors
        // ran, and the counter below rules out extra ones.
        ASSERT_TRUE(gone.waitFor(10000));
    }
    EXPECT_EQ(destroyed.load(), 20);
}

TEST(ThreadTest, AbortReadyThreadStopsOnRequest) {
    class Worker : public AbortReadyThread {
    public:
        using AbortReadyThread::AbortReadyThread;
        void run() override {
            while (!isAbortRequested()) {
                steps.fetch_add(1);
                HV::KRN::yieldThread();
            }
            markAbortHandled();
        }
        std::atomic<long> steps{0};
    };
    Worker worker("worker");
    EXPECT_FALSE(worker.isAbortRequested());
    EXPECT_FALSE(worker.isAbortHandled());
    ASSERT_TRUE(worker.start());
    // Spins until the loop has made at least one step, so the flag checks happen while run is in
    // progress.
    while (worker.steps.load() == 0) {
        HV::KRN::yieldThread();
    }
    // Running, not asked to stop: neither flag is set.
    EXPECT_FALSE(worker.isAbortHandled());
    // The loop sees the request on its next check, calls markAbortHandled and returns, so
    // waitForEnd can join.
    worker.requestAbort();
    EXPECT_TRUE(worker.waitForEnd());
    EXPECT_TRUE(worker.isAbortRequested());
    EXPECT_TRUE(worker.isAbortHandled());
}

TEST(ThreadTest, ThreadEntryRefusesANullObject) {
    // threadEntry is the function handed to the OS; given no object it returns -1 instead of
    // calling run.
    EXPECT_EQ(HV::KRN::threadEntry(nullptr), -1);
}

TEST(ThreadIdTest, ComparesByThread) {
    const ThreadId here = ThreadId::current();
    EXPECT_FALSE(here.isNull());
    EXPECT_EQ(here, ThreadId::current());
    // Two null ids compare equal, and a null id differs from a live one in both operand orders.
    EXPECT_EQ(ThreadId(), ThreadId());
    EXPECT_NE(here, ThreadId());
    EXPECT_NE(ThreadId(), here);

    ThreadId there1;
    ThreadId there2;
    FunctionThread thread([&](FunctionThread&) {
        there1 = ThreadId::current();
        // setCurrent fills an existing id in place and must agree with ThreadId::current on the
        // same thread.
        there2.setCurrent();
    });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitForEnd());
    EXPECT_EQ(there1, there2);
    EXPECT_NE(there1, here);
    // The numeric id seen inside the thread matches the one the object reports after it ended.
    EXPECT_EQ(there1.id(), thread.id());
}

// Starts without a main-thread record and leaves the record as it was found.
class MainThreadTest : public ::testing::Test {
protected:
    // Every test starts with no record, whatever an earlier test or the program left behind.
    void SetUp() override { HV::KRN::destroyMainThread(); }
    void TearDown() override {
        HV::KRN::destroyMainThread();
        if (existed_) HV::KRN::createMainThread();
    }

private:
    // Member initialisers run when the fixture is constructed, before SetUp destroys the record,
    // so this captures the state from before the test.
    const bool existed_ = HV::KRN::mainThread() != nullptr;
};

TEST_F(MainThreadTest, IsCreatedOnceUntilDestroyed) {
    ASSERT_EQ(HV::KRN::mainThread(), nullptr);

    ASSERT_TRUE(HV::KRN::createMainThread());
    MainThread* first = HV::KRN::mainThread();
    ASSERT_NE(first, nullptr);
    // A second create fails and leaves the first record in place, still at the same pointer.
    EXPECT_FALSE(HV::KRN::createMainThread());
    EXPECT_EQ(HV::KRN::mainThread(), first);

    // The record describes the thread that created it, here the test thread.
    EXPECT_EQ(first->id(), static_cast<std::uint32_t>(gettid()));
    EXPECT_TRUE(first->name().empty());
    EXPECT_TRUE(first->hasHandle());
    EXPECT_FALSE(first->waitForEnd()) << "the main thread is never joined";
    EXPECT_FALSE(first->start()) << "it already stands for a thread";

    HV::KRN::destroyMainThread();
    EXPECT_EQ(HV::KRN::mainThread(), nullptr);
}

TEST(SleepTest, SleepsAtLeastTheTimeAsked) {
    const auto before = std::chrono::steady_clock::now();
    HV::KRN::sleepMilliseconds(30);
    // steady_clock is monotonic, so the measured span cannot come out shorter because the wall
    // clock was set back.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
}

}  // namespace
