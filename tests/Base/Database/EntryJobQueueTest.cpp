/*
 * Checks EntryJobQueue's rules: the default priority of each job kind, how `addJob` merges
 * duplicates, raises priorities and asks the current job to stop, the order of `jobsByPriority`,
 * how `cancelTagRead` works, and the handshake between the worker and a thread that changes the
 * queue. Each test builds its own queue from the fixture's two collections. Reference counts on
 * those collections show how many queued jobs hold each one.
 */
#include "Base/Database/EntryJobQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace HV::DB {
namespace {

using KRN::RefCount;
using KRN::RefPtr;
using Ref = EntryJobQueue::CollectionRef;

// Stands in for a collection: the queue needs only a counted object.
struct Collection : RefCount {};

class EntryJobQueueTest : public ::testing::Test {
protected:
    // The fixture's own references go first, so the queued-object drain runs once nothing in the
    // test holds the collections.
    void TearDown() override {
        a_.reset();
        b_.reset();
        RefCount::deleteQueuedObjects(false);
    }

    // A comparable snapshot of one queued job; the collection is compared by address.
    struct Job {
        const RefCount* collection;
        std::uint32_t key;
        std::int32_t kind;
        std::int32_t priority;
        bool operator==(const Job& o) const {
            return collection == o.collection && key == o.key && kind == o.kind && priority == o.priority;
        }
    };
    // Copies the queue's jobs in the order `jobsByPriority` gives them, so a whole queue can be
    // checked with one `EXPECT_EQ`.
    static std::vector<Job> jobs(EntryJobQueue& q) {
        std::vector<Job> out;
        for (const auto& j : q.jobsByPriority()) out.push_back({j.collection, j.key, j.kind, j.priority});
        return out;
    }

    // Each collection starts with the fixture's single reference, which is why the counts below
    // read `1 + n`.
    Ref a_{new Collection};
    Ref b_{new Collection};
};

TEST_F(EntryJobQueueTest, DefaultPriorities) {
    // Only -1 asks for the kind's default; 0, 7 and any other given value is returned unchanged.
    // Kinds outside 1..8 have no default, so -1 stays -1.
    const std::pair<std::int32_t, std::int32_t> table[] = {
        {1, 250}, {2, 50}, {3, 50}, {4, 100}, {5, 100}, {6, 1}, {7, 220}, {8, 221},
        {0, -1}, {9, -1}, {-3, -1},   // unknown kinds keep what they were given
    };
    for (const auto& [kind, expected] : table) {
        EXPECT_EQ(EntryJobQueue::defaultPriority(kind, -1), expected) << "kind " << kind;
        EXPECT_EQ(EntryJobQueue::defaultPriority(kind, 0), 0) << "kind " << kind;
        EXPECT_EQ(EntryJobQueue::defaultPriority(kind, 7), 7) << "kind " << kind;
    }
    EXPECT_EQ(EntryJobQueue::defaultPriority(9, -20), -20);

    EntryJobQueue q;
    // A file check is kind 1 and takes 250 from -1. Kind 6 given -5 still shows 1 in the queue,
    // its default, and is listed after the 250 job.
    EXPECT_TRUE(q.addJob(a_, 1, kJobFileCheck, -1, false));
    EXPECT_TRUE(q.addJob(a_, 1, kJobKind6, -5, false));
    EXPECT_EQ(jobs(q), (std::vector<Job>{{a_.get(), 1, 1, 250}, {a_.get(), 1, 6, 1}}));
}

// One table for the queue's edge cases: the current job (if any), the jobs
// added, then the queue and the stop flag expected.
TEST_F(EntryJobQueueTest, AddJobCases) {
    struct Add {
        std::uint32_t key;
        std::int32_t kind;
        std::int32_t priority;
        bool urgent;
    };
    struct Current {
        std::uint32_t key;
        std::int32_t kind;
        std::int32_t priority;
    };
    struct Case {
        const char* label;
        std::optional<Current> current;
        std::vector<Add> adds;
        std::vector<std::pair<std::int32_t, std::int32_t>> queued;   // kind, priority
        bool stop;
    };
    // The rules these rows fix: a job equal to the current one is dropped; a re-add only ever
    // raises the priority; an urgent add stops the current job when its queued priority beats the
    // current one by 50 (250 over 200) but not by 40; with no current job nothing stops. Comparing
    // INT_MAX to INT_MIN must not overflow.
    const Case cases[] = {
        {"same entry and kind as the current job: nothing", Current{1, 4, 100}, {{1, 4, -1, true}}, {}, false},
        {"other kind of the current entry is queued", Current{1, 4, 100}, {{1, 5, 255, false}}, {{5, 255}}, false},
        {"100 then 150 gives 150", std::nullopt, {{1, 4, 100, false}, {1, 4, 150, false}}, {{4, 150}}, false},
        {"150 then 100 keeps 150", std::nullopt, {{1, 4, 150, false}, {1, 4, 100, false}}, {{4, 150}}, false},
        {"urgent 250 over current 200 stops it", Current{2, 4, 200}, {{1, 1, 250, true}}, {{1, 250}}, true},
        {"urgent 240 over current 200 does not", Current{2, 4, 200}, {{1, 1, 240, true}}, {{1, 240}}, false},
        {"default 250 of a file check counts", Current{2, 4, 200}, {{1, 1, -1, true}}, {{1, 250}}, true},
        {"tag write: 255, not urgent, no stop", Current{2, 4, 200}, {{1, 5, 255, false}}, {{5, 255}}, false},
        {"urgent without a current job", std::nullopt, {{1, 1, 250, true}}, {{1, 250}}, false},
        {"urgent re-add that keeps the old priority still stops",
         Current{2, 4, 10},
         {{1, 1, 250, false}, {1, 1, 100, true}},
         {{1, 250}},
         true},
        {"extreme priorities do not wrap", Current{2, 4, -2147483647 - 1}, {{1, 9, 2147483647, true}},
         {{9, 2147483647}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EntryJobQueue q;
        // Every case uses collection `a_`, so the first row's key and kind match the current job
        // exactly.
        if (c.current) q.setCurrentJob(a_, c.current->key, c.current->kind, c.current->priority);
        for (const Add& add : c.adds) EXPECT_TRUE(q.addJob(a_, add.key, add.kind, add.priority, add.urgent));
        std::vector<std::pair<std::int32_t, std::int32_t>> queued;
        for (const auto& j : q.jobsByPriority()) queued.emplace_back(j.kind, j.priority);
        EXPECT_EQ(queued, c.queued);
        EXPECT_EQ(q.stopRequested(), c.stop);
        // A stop caused by an urgent add never has the cancelled reason; only `cancelTagRead` sets
        // that.
        if (c.stop) {
            EXPECT_FALSE(q.stopReasonCancelled());
        }
    }
}

// Expected order: key 4 (150) first, then keys 1, 2 and 5 at 100 in the order they were added. Key
// 3 is raised from 50 and lands last in the 100 class.
TEST_F(EntryJobQueueTest, PriorityOrderIsFifoWithinAPriority) {
    EntryJobQueue q;
    q.addJob(a_, 1, 4, 100, false);
    q.addJob(a_, 2, 4, 100, false);
    q.addJob(a_, 3, 4, 50, false);
    q.addJob(a_, 4, 4, 150, false);
    q.addJob(a_, 5, 4, 100, false);
    // Raised to 100: it joins the end of that class.
    q.addJob(a_, 3, 4, 100, false);
    std::vector<std::uint32_t> keys;
    for (const auto& j : q.jobsByPriority()) keys.push_back(j.key);
    EXPECT_EQ(keys, (std::vector<std::uint32_t>{4, 1, 2, 5, 3}));
}

TEST_F(EntryJobQueueTest, JobsAreUniqueByKindKeyAndCollection) {
    EntryJobQueue q;
    q.addJob(a_, 1, 4, 10, false);
    q.addJob(b_, 1, 4, 10, false);
    q.addJob(a_, 2, 4, 10, false);
    q.addJob(a_, 1, 5, 10, false);
    q.addJob(a_, 1, 4, 10, false);
    q.addJob(b_, 1, 4, 5, false);
    EXPECT_EQ(q.jobCount(), 4u);

    // Every queued job holds its collection; a duplicate adds no reference.
    EXPECT_EQ(a_->refCount(), 1 + 3);
    EXPECT_EQ(b_->refCount(), 1 + 1);
}

// Tag reads are kind 4 and tag writes kind 5, both defaulting to 100. Only the tag read of `a_`
// with key 1 is removed; the same key's write, `b_`'s read and key 2 stay in insertion order.
TEST_F(EntryJobQueueTest, CancelTagRead) {
    {
        EntryJobQueue q;
        q.addJob(a_, 1, kJobTagRead, -1, false);
        q.addJob(a_, 1, kJobTagWrite, -1, false);
        q.addJob(b_, 1, kJobTagRead, -1, false);
        q.addJob(a_, 2, kJobTagRead, -1, false);
        EXPECT_EQ(a_->refCount(), 1 + 3);

        q.cancelTagRead(a_, 1);
        EXPECT_EQ(jobs(q), (std::vector<Job>{{a_.get(), 1, 5, 100}, {b_.get(), 1, 4, 100}, {a_.get(), 2, 4, 100}}));
        EXPECT_EQ(a_->refCount(), 1 + 2);
        EXPECT_FALSE(q.stopRequested());

        // The current job is another entry's, or this entry's other kind: no stop.
        q.setCurrentJob(a_, 3, kJobTagRead, 100);
        q.cancelTagRead(a_, 1);
        EXPECT_FALSE(q.stopRequested());
        q.setCurrentJob(a_, 1, kJobTagWrite, 100);
        q.cancelTagRead(a_, 1);
        EXPECT_FALSE(q.stopRequested());

        // This entry's tag read is being processed: stopped, reason cancelled.
        q.setCurrentJob(a_, 1, kJobTagRead, 100);
        q.cancelTagRead(a_, 1);
        EXPECT_TRUE(q.stopRequested());
        EXPECT_TRUE(q.stopReasonCancelled());
        // Clearing the current job also drops the pending stop.
        q.clearCurrentJob();
        EXPECT_FALSE(q.stopRequested());
        EXPECT_FALSE(q.hasCurrentJob());
    }
    // The queue let go of every collection reference.
    EXPECT_EQ(a_->refCount(), 1);
    EXPECT_EQ(b_->refCount(), 1);
}

// Spins with `yield` until the predicate holds. It returns false after 20 seconds, so a broken
// handshake fails the test instead of hanging it.
template <class Predicate>
bool waitUntil(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// While the worker holds the queue a change waits for it to pause; the
// worker cannot come back in while the change is pending.
TEST_F(EntryJobQueueTest, ChangeWaitsForTheWorkerToPause) {
    // The test thread holds the worker role, so the adder's `addJob` must block and raise
    // `pauseRequested`. A second `enterWorker` is refused while that change is pending.
    // `leaveWorker` lets the add finish and clears the request.
    EntryJobQueue q;
    ASSERT_TRUE(q.enterWorker());
    std::atomic<bool> added{false};
    std::thread adder([&] {
        q.addJob(a_, 1, 4, 100, false);
        added = true;
    });
    // Not an ASSERT: the adder must be joined whatever happens.
    EXPECT_TRUE(waitUntil([&] { return q.pauseRequested(); }));
    EXPECT_FALSE(added.load());
    EXPECT_FALSE(q.enterWorker());

    q.leaveWorker();
    adder.join();
    EXPECT_TRUE(added.load());
    EXPECT_FALSE(q.pauseRequested());
    EXPECT_EQ(q.jobCount(), 1u);
    // Once the change is done the worker can enter again; every enter is paired with a leave.
    EXPECT_TRUE(q.enterWorker());
    q.leaveWorker();
}

}  // namespace
}  // namespace HV::DB
