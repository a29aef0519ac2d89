#include "Base/Utils/RefCount.h"
#include "Base/Utils/RefPtr.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Scratch.h"
#include "krn/FileName.h"
#include "krn/Logger.h"
#include "platform/Text.h"

namespace HV::KRN {
namespace {

// Where probes report their destruction.
struct DeathLog {
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> count{0};

    std::vector<int> orderCopy() {
        std::lock_guard<std::mutex> guard(lock);
        return order;
    }
};

class Probe : public RefCount {
public:
    Probe(DeathLog* log, int id) : log_(log), id_(id) {}
    ~Probe() override {
        {
            std::lock_guard<std::mutex> guard(log_->lock);
            log_->order.push_back(id_);
            log_->threads.push_back(std::this_thread::get_id());
        }
        log_->count.fetch_add(1);
        // `next` is released after this body, i.e. during the drain.
    }

    RefPtr<Probe> next;

private:
    DeathLog* log_;
    int id_;
};

// Every test drains what it queued; a leftover would hide a missing release
// and would be reported as a leak.
class RefCountTest : public testing::Test {
protected:
    void TearDown() override {
        EXPECT_FALSE(RefCount::hasQueuedObjects()) << "the test left objects queued";
        RefCount::deleteQueuedObjects(false);
    }

    DeathLog log_;
};

// A log open for the test, to see the run-time check reports.
class RefCountLogTest : public RefCountTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(Logger::openForTest(FileName(PAL::fromNative(folder_.native("refcount.log")))));
    }
    void TearDown() override {
        Logger::close();
        RefCountTest::TearDown();
    }
    static std::vector<WString> recordsSince(std::size_t start) {
        const std::vector<LogRecord> records = Logger::history();
        std::vector<WString> texts;
        for (std::size_t i = start; i < records.size(); ++i) texts.push_back(records[i].text);
        return texts;
    }

    scratch::Folder folder_;
};

const WString kDeadCopyReport =
    u"ERROR: RTCheck failed: base\\Utils/RefCount (149) ! RefCount: Creating a new pointer for an already "
    u"deleted object";

bool endsWith(const WString& text, const WString& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// --- counting and deferred deletion --------------------------------------

TEST_F(RefCountTest, LastReleaseQueuesOnceAndTheDrainDeletes) {
    Probe* const raw = new Probe(&log_, 1);
    EXPECT_EQ(raw->refCount(), 0);
    RefPtr<Probe> a(raw);
    EXPECT_EQ(raw->refCount(), 1);
    RefPtr<Probe> b(a);
    RefPtr<Probe> c;
    c = b;
    EXPECT_EQ(raw->refCount(), 3);
    EXPECT_EQ(b.get(), raw);
    EXPECT_EQ(c.get(), raw);

    a.reset();
    b.reset();
    EXPECT_FALSE(raw->isQueuedForDeletion());
    EXPECT_FALSE(RefCount::hasQueuedObjects());
    c.reset();
    EXPECT_TRUE(c == nullptr);

    // Dropped but alive until the drain.
    EXPECT_EQ(log_.count.load(), 0);
    EXPECT_EQ(raw->refCount(), 0);
    EXPECT_TRUE(raw->isQueuedForDeletion());
    EXPECT_TRUE(RefCount::hasQueuedObjects());

    RefCount::deleteQueuedObjects(false);
    EXPECT_EQ(log_.count.load(), 1);
    EXPECT_FALSE(RefCount::hasQueuedObjects());
    // A second drain finds nothing to delete again.
    RefCount::deleteQueuedObjects(false);
    EXPECT_EQ(log_.count.load(), 1);
}

TEST_F(RefCountTest, ThousandReleasesDieNewestFirst) {
    constexpr int kCount = 1000;
    std::vector<RefPtr<Probe>> pointers;
    for (int i = 0; i < kCount; ++i) pointers.emplace_back(new Probe(&log_, i));
    for (auto& pointer : pointers) pointer.reset();
    EXPECT_EQ(log_.count.load(), 0);

    RefCount::deleteQueuedObjects(false);
    const std::vector<int> order = log_.orderCopy();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(order[i], kCount - 1 - i) << "position " << i;
}

TEST_F(RefCountTest, ObjectsReleasedByDestructorsDieInTheSameDrain) {
    // A chain 1 -> 2 -> 3: only 1 is released by the test; 2 and 3 are
    // released by the destructors of the objects before them.
    RefPtr<Probe> head(new Probe(&log_, 1));
    head->next = RefPtr<Probe>(new Probe(&log_, 2));
    head->next->next = RefPtr<Probe>(new Probe(&log_, 3));
    // A bystander released before the chain head dies after it (newest first).
    RefPtr<Probe> bystander(new Probe(&log_, 9));
    bystander.reset();
    head.reset();

    RefCount::deleteQueuedObjects(false);
    EXPECT_EQ(log_.orderCopy(), (std::vector<int>{1, 9, 2, 3}));
    EXPECT_FALSE(RefCount::hasQueuedObjects());
}

// --- RefPtr assignment ------------------------------------------------------

TEST_F(RefCountTest, SelfAssignmentKeepsTheObject) {
    Probe* const raw = new Probe(&log_, 1);
    RefPtr<Probe> a(raw);
    RefPtr<Probe>& alias = a;
    a = alias;
    EXPECT_EQ(a.get(), raw);
    EXPECT_EQ(raw->refCount(), 1);
    a = std::move(alias);
    EXPECT_EQ(a.get(), raw);
    EXPECT_EQ(raw->refCount(), 1);
    EXPECT_FALSE(raw->isQueuedForDeletion());

    a.reset();
    RefCount::deleteQueuedObjects(false);
    EXPECT_EQ(log_.count.load(), 1);
}

TEST_F(RefCountTest, AssignmentReleasesTheOldObjectOnce) {
    Probe* const first = new Probe(&log_, 1);
    Probe* const second = new Probe(&log_, 2);
    RefPtr<Probe> a(first);
    RefPtr<Probe> b(second);

    a = b;                          // first dropped, second shared
    EXPECT_EQ(first->refCount(), 0);
    EXPECT_TRUE(first->isQueuedForDeletion());
    EXPECT_EQ(second->refCount(), 2);

    RefPtr<Probe> moved(std::move(b));   // a move takes no new reference
    EXPECT_EQ(b.get(), nullptr);
    EXPECT_EQ(second->refCount(), 2);

    RefPtr<RefCount> base(moved);   // to the base class: a counted copy
    EXPECT_EQ(second->refCount(), 3);
    a = nullptr;
    moved = RefPtr<Probe>();
    EXPECT_EQ(second->refCount(), 1);
    EXPECT_FALSE(second->isQueuedForDeletion());

    RefCount::deleteQueuedObjects(false);
    EXPECT_EQ(log_.orderCopy(), std::vector<int>{1});
    base.reset();
    RefCount::deleteQueuedObjects(false);
    EXPECT_EQ(log_.orderCopy(), (std::vector<int>{1, 2}));
}

// --- a dying object is never brought back ----------------------------------

TEST_F(RefCountLogTest, CopiesOfADyingObjectAreNullAndReported) {
    const std::size_t before = Logger::history().size();
    Probe* const raw = new Probe(&log_, 1);
    {
        RefPtr<Probe> holder(raw);
        // Another owner's reset got in first: the count is 0 while `holder`
        // still shows the object.
        raw->release();
        ASSERT_EQ(raw->refCount(), 0);

        RefPtr<Probe> copy(holder);
        EXPECT_EQ(copy.get(), nullptr);
        RefPtr<Probe> assigned(new Probe(&log_, 2));   // its old object is dropped
        assigned = holder;
        EXPECT_EQ(assigned.get(), nullptr);
        RefPtr<RefCount> asBase(holder);
        EXPECT_EQ(asBase.get(), nullptr);
        EXPECT_EQ(raw->refCount(), 0);

        // Not even the unconditional form revives it.
        RefPtr<Probe> revived(raw);
        EXPECT_EQ(revived.get(), nullptr);
        EXPECT_EQ(raw->addRef(true), 0);
        EXPECT_EQ(raw->refCount(), 0);
    }
    // The holder's own release takes the count below 0 but does not queue
    // the object a second time.
    EXPECT_EQ(raw->refCount(), -1);

    const std::vector<WString> records = recordsSince(before);
    ASSERT_EQ(records.size(), 5u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(records[i], kDeadCopyReport) << i;
    for (std::size_t i = 3; i < 5; ++i)
        EXPECT_TRUE(endsWith(records[i], u"! RefCount: Adding a reference to an object queued for deletion"))
            << PAL::utf16ToUtf8(records[i]);

    RefCount::deleteQueuedObjects(false);
    EXPECT_EQ(log_.count.load(), 2);   // each object once
}

TEST_F(RefCountLogTest, ConditionalAddRefOnAnUncountedObjectLeavesItAtZero) {
    const std::size_t before = Logger::history().size();
    Probe* const raw = new Probe(&log_, 1);
    EXPECT_EQ(raw->addRef(false), 0);
    EXPECT_EQ(raw->refCount(), 0);
    EXPECT_EQ(recordsSince(before), std::vector<WString>{kDeadCopyReport});

    // Never counted, so not dying: the first reference is still allowed.
    RefPtr<Probe> first(raw);
    EXPECT_EQ(raw->refCount(), 1);
    EXPECT_EQ(raw->addRef(false), 2);
    EXPECT_EQ(raw->release(), 1);
    EXPECT_EQ(recordsSince(before).size(), 1u);
    first.reset();
    RefCount::deleteQueuedObjects(false);
    EXPECT_EQ(log_.count.load(), 1);
}

// --- threads ----------------------------------------------------------------

// Starts the threads together, to make them meet in the code under test.
class StartGate {
public:
    explicit StartGate(int threads) : waiting_(threads) {}
    void arriveAndWait() {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

TEST_F(RefCountTest, TwoThreadsResettingOnePointerReleaseOnce) {
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        Probe* const raw = new Probe(&log_, round);
        RefPtr<Probe> shared(raw);
        StartGate gate(2);
        auto resetter = [&] {
            gate.arriveAndWait();
            shared.reset();
        };
        std::thread one(resetter);
        std::thread two(resetter);
        one.join();
        two.join();
        ASSERT_EQ(raw->refCount(), 0) << "round " << round;
    }
    RefCount::deleteQueuedObjects(false);
    EXPECT_EQ(log_.count.load(), kRounds);
}

TEST_F(RefCountTest, ConcurrentCopiesKeepTheCountExact) {
    constexpr int kThreads = 4;
    constexpr int kCopies = 2000;
    Probe* const raw = new Probe(&log_, 1);
    RefPtr<Probe> shared(raw);
    StartGate gate(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            gate.arriveAndWait();
            std::vector<RefPtr<Probe>> copies;
            for (int i = 0; i < kCopies; ++i) copies.push_back(shared);
            for (auto& copy : copies) ASSERT_EQ(copy.get(), raw);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(raw->refCount(), 1);
    EXPECT_FALSE(raw->isQueuedForDeletion());
    shared.reset();
    RefCount::deleteQueuedObjects(false);
    EXPECT_EQ(log_.count.load(), 1);
}

// Waits up to a second for the condition.
template <class Condition>
bool waitUpToOneSecond(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(RefCountTest, DeletionThreadDeletesOnItsOwnThread) {
    ASSERT_FALSE(RefCount::isDelectObjectsThreadRunning());
    ASSERT_TRUE(RefCount::startDelectObjectsThread());
    EXPECT_TRUE(RefCount::isDelectObjectsThreadRunning());
    EXPECT_TRUE(RefCount::startDelectObjectsThread());   // still the one thread

    RefPtr<Probe> head(new Probe(&log_, 1));
    head->next = RefPtr<Probe>(new Probe(&log_, 2));
    head.reset();
    EXPECT_TRUE(waitUpToOneSecond([&] { return log_.count.load() == 2; }));

    RefCount::stopDelectObjectsThread();
    EXPECT_FALSE(RefCount::isDelectObjectsThreadRunning());
    std::lock_guard<std::mutex> guard(log_.lock);
    ASSERT_EQ(log_.threads.size(), 2u);
    EXPECT_NE(log_.threads[0], std::this_thread::get_id());
    EXPECT_EQ(log_.threads[0], log_.threads[1]);   // the same drain
}

TEST_F(RefCountTest, AfterStopOnlyTheFinalDrainDeletes) {
    ASSERT_TRUE(RefCount::startDelectObjectsThread());
    RefCount::stopDelectObjectsThread();
    RefCount::stopDelectObjectsThread();   // harmless
    EXPECT_FALSE(RefCount::isDelectObjectsThreadRunning());

    RefPtr<Probe> late(new Probe(&log_, 1));
    late.reset();
    EXPECT_TRUE(RefCount::hasQueuedObjects());
    EXPECT_EQ(log_.count.load(), 0);   // nobody drains a stopped queue
    RefCount::deleteQueuedObjects(false);
    EXPECT_EQ(log_.count.load(), 1);

    // The thread can be started again afterwards.
    ASSERT_TRUE(RefCount::startDelectObjectsThread());
    RefCount::stopDelectObjectsThread();
}

// --- process exit (each in a fresh child process) ---------------------------

class RefCountExitTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Registered before the deletion thread's own handler, so it runs after it.
void checkStoppedAtExit() {
    _exit(RefCount::isDelectObjectsThreadRunning() ? 4 : 7);
}

TEST_F(RefCountExitTest, ExitStopsARunningThread) {
    EXPECT_EXIT(
        {
            alarm(10);   // a hang ends as a signal, not as a passing exit
            std::atexit(checkStoppedAtExit);
            RefCount::startDelectObjectsThread();
            std::exit(0);
        },
        testing::ExitedWithCode(7), "");
}

class ExitingProbe : public RefCount {
public:
    ~ExitingProbe() override { std::exit(3); }
};

TEST_F(RefCountExitTest, ExitFromADestructorOnTheDeletionThreadDoesNotWaitForItself) {
    EXPECT_EXIT(
        {
            alarm(10);
            RefCount::startDelectObjectsThread();
            RefPtr<ExitingProbe> probe(new ExitingProbe);
            probe.reset();
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        },
        testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace HV::KRN
