/*
 * Tests CommitQueues against a recording CommitTarget that logs each applied entry key, flag and
 * thread, and forwards list commits into a PlaylistTree. Commits from the owner thread are applied
 * inside the call, and listeners are told once, at endCommit. Commits from another thread are
 * queued and applied only when the owner calls applyQueuedCommits. Meanwhile the committing thread
 * waits in endCommit until its records are applied or dropped by discardQueuedCommits. The fixture
 * links target back to queues in SetUp, because the target reaches the changed-key and
 * changed-path sets through that pointer.
 */
#include "Base/Database/CommitQueues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Base/Database/PathRegistry.h"
#include "Base/Database/PlaylistTree.h"
#include "Base/Database/ModelTest.h"
#include "Base/Database/RecordingListener.h"
#include "Base/Utils/RefCount.h"
#include "krn/FileName.h"

namespace HV::DB {
namespace {

using KRN::AtomicValue;
using KRN::RefCount;
using KRN::RefPtr;
using KRN::ThreadId;
using KRN::WString;

// Smallest list type that offers what CommitQueues and PlaylistTree call on a list: a name that
// serves as its path, a clone, and a copy of items into another list.
class QueueTestList : public RefCount {
public:
    static RefPtr<QueueTestList> make(const WString& name, std::vector<int> items) {
        RefPtr<QueueTestList> list(new QueueTestList);
        list->name = name;
        list->items = std::move(items);
        return list;
    }
    const WString& getName() const { return name; }
    void setName(const WString& text) { name = text; }
    // The flag is ignored; the clone keeps the same name and items, so a committed copy still
    // points at its path.
    RefPtr<QueueTestList> cloneMarked(bool) const { return make(name, items); }
    // Copies only items, not the name, so the target keeps its path; always reports success.
    bool copyTo(const RefPtr<QueueTestList>& target, bool) const {
        target->items = items;
        return true;
    }

    WString name;
    std::vector<int> items;
};

using ListRef = RefPtr<QueueTestList>;
using Queues = CommitQueues<QueueTestList>;

// Applies as the manager would: entries record their key, lists go through
// the playlist tree. Notes the thread of every apply.
class RecordingTarget : public CommitTarget<QueueTestList> {
public:
    // The thread is recorded before the null check, so a commit without an entry still counts as
    // an apply in threads.
    void applyEntryCommit(const ContentEntryCommit& commit) override {
        threads.push_back(ThreadId::current());
        if (!commit.entry) return;
        entryKeys.push_back(commit.entry->getLocationIndex());
        flags.push_back(commit.flags);
        // Putting the key into the queue's changed set is what makes the next notification report
        // it to entry listeners.
        queues->changedKeys().insert(commit.entry->getLocationIndex());
    }
    void applyListCommit(const ContentListCommit<QueueTestList>& commit) override {
        threads.push_back(ThreadId::current());
        // The tree copies the committed list into the one at its path and adds that path to the
        // queue's changed paths.
        tree.applyListCommit(commit.path, commit.list, queues->changedPaths());
    }

    // Must be set before any commit is applied, since both apply methods dereference it.
    Queues* queues = nullptr;
    PlaylistTree<QueueTestList> tree;
    std::vector<ThreadId> threads;
    std::vector<std::uint32_t> entryKeys;
    std::vector<std::uint32_t> flags;
};

// Waits (bounded) for a condition another thread makes true.
template <class Condition>
bool eventually(Condition condition) {
    // A ten-second cap turns a lost wakeup into a failed test instead of a hang; the condition is
    // polled every millisecond.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class CommitQueuesTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        // target and queues refer to each other: queues is built with target, and target needs the
        // queue pointer for the changed sets.
        target.queues = &queues;
    }

    static ContentEntryRef entry(std::uint32_t key) {
        // A directory entry with an empty file name; these tests look only at its location index.
        ContentEntryRef made = createContentEntry(kContentEntryDir, KRN::FileName(), nullptr, nullptr);
        made->setLocationIndex(key);
        return made;
    }
    // requestAdd only records the request; the listener joins at the next notification, as
    // ListenerRequestsTakeEffectAtTheNextNotification shows.
    void listen(RecordingListener& listener) { queues.sink().requestAdd(&listener); }

    RecordingTarget target;
    // Declared after target, so queues is built from an already constructed target.
    Queues queues{target};
};

TEST_F(CommitQueuesTest, OwnerBracketAppliesAtOnceAndNotifiesOncePerListener) {
    RecordingListener first, second;
    listen(first);
    listen(second);
    // Starting at 5 shows that beginCommit sets the bracket counter back to zero.
    AtomicValue counter(5);
    queues.beginCommit(counter);
    EXPECT_EQ(counter.get(), 0);
    // Owner-thread commits return true and leave the counter at 0, since nothing waits in a queue.
    EXPECT_TRUE(queues.commitEntry(counter, entry(11), 3));
    EXPECT_TRUE(queues.commitEntry(counter, entry(12), 0));
    // Applied inside the calls; nobody told yet.
    EXPECT_EQ(target.entryKeys, (std::vector<std::uint32_t>{11, 12}));
    EXPECT_EQ(target.flags, (std::vector<std::uint32_t>{3, 0}));
    EXPECT_EQ(counter.get(), 0);
    EXPECT_TRUE(first.entryCalls.empty());

    // Each of the two listeners gets a single call holding both keys, 11 and 12, and the changed
    // set is emptied afterwards.
    EXPECT_TRUE(queues.endCommit(counter));
    for (RecordingListener* listener : {&first, &second}) {
        ASSERT_EQ(listener->entryCalls.size(), 1u);
        EXPECT_EQ(listener->entryCalls[0], (ChangedKeys{11, 12}));
        EXPECT_TRUE(listener->listCalls.empty());
    }
    EXPECT_TRUE(queues.changedKeys().empty());
    EXPECT_FALSE(queues.sink().isBusy());
}

TEST_F(CommitQueuesTest, OwnerListCommitCopiesIntoThePlaylist) {
    RecordingListener listener;
    listen(listener);
    ListRef own = target.tree.createList(u"a\\b", [] { return QueueTestList::make(WString(), {1}); });
    ASSERT_TRUE(own);
    // A separate copy of the list at the path; editing it leaves own untouched until commitList.
    ListRef copy = target.tree.copyListAtPath(u"a\\b");
    copy->items = {4, 5};
    // commitList needs no explicit bracket, yet the listener still gets one list notification for
    // the path a\b.
    EXPECT_TRUE(queues.commitList(copy));
    EXPECT_EQ(own->items, (std::vector<int>{4, 5}));
    ASSERT_EQ(listener.listCalls.size(), 1u);
    EXPECT_EQ(listener.listCalls[0], (ChangedPaths{u"a\\b"}));

    // A list without a name is not committed at all.
    AtomicValue counter;
    queues.beginCommit(counter);
    // An unnamed list and a null reference are both refused with false and never reach the target.
    // So the counter stays 0 and threads holds only the earlier apply.
    EXPECT_FALSE(queues.queueOrApplyListCommit(counter, QueueTestList::make(WString(), {9})));
    EXPECT_FALSE(queues.queueOrApplyListCommit(counter, ListRef()));
    EXPECT_EQ(counter.get(), 0);
    queues.endCommit(counter);
    EXPECT_EQ(listener.listCalls.size(), 1u);
    EXPECT_EQ(target.threads.size(), 1u);
}

TEST_F(CommitQueuesTest, ForeignCommitIsRefusedWhenNotAccepted) {
    // With foreign commits refused, the other thread's entry and list commits return false and
    // nothing is queued: the counter stays 0, applyQueuedCommits finds nothing, and the target is
    // never called.
    queues.setAcceptForeignCommits(false);
    bool entryResult = true, listResult = true;
    std::int32_t counterAfter = -1;
    std::thread other([&] {
        AtomicValue counter;
        queues.beginCommit(counter);
        entryResult = queues.commitEntry(counter, entry(3), 0);
        listResult = queues.queueOrApplyListCommit(counter, QueueTestList::make(u"p", {}));
        counterAfter = counter.get();
        queues.endCommit(counter);   // returns at once: nothing pending
    });
    other.join();
    EXPECT_FALSE(entryResult);
    EXPECT_FALSE(listResult);
    EXPECT_EQ(counterAfter, 0);
    EXPECT_EQ(queues.applyQueuedCommits(), 0u);
    EXPECT_TRUE(target.threads.empty());
}

// A second thread commits an entry and a list and waits in endCommit; the
// owner applies both on its own thread, which ends the wait.
TEST_F(CommitQueuesTest, ForeignCommitsAreAppliedOnTheOwnerThread) {
    RecordingListener listener;
    listen(listener);
    ListRef own = target.tree.createList(u"crate", [] { return QueueTestList::make(WString(), {1}); });
    ASSERT_TRUE(own);
    ListRef copy = target.tree.copyListAtPath(u"crate");
    copy->items = {2, 3};
    ContentEntryRef committed = entry(42);

    // Stage 1 means the commits returned and the thread is about to wait in endCommit; stage 2
    // means endCommit has returned.
    std::atomic<int> stage{0};
    bool entryResult = false, listResult = false;
    std::thread other([&] {
        AtomicValue counter;
        queues.beginCommit(counter);
        entryResult = queues.commitEntry(counter, committed, 7);
        listResult = queues.queueOrApplyListCommit(counter, copy);
        stage = 1;
        queues.endCommit(counter);
        stage = 2;
    });
    ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
    // Queued, not applied: the committing thread is still waiting.
    EXPECT_TRUE(target.threads.empty());
    // The pause gives the other thread time to leave endCommit too early; stage still at 1 shows
    // it is blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stage.load(), 1);
    EXPECT_EQ(committed->refCount(), 2);   // ours and the queued record's

    // The count of applied records: one entry plus one list.
    EXPECT_EQ(queues.applyQueuedCommits(), 2u);
    EXPECT_TRUE(eventually([&] { return stage.load() == 2; }));
    other.join();

    EXPECT_TRUE(entryResult);
    EXPECT_TRUE(listResult);
    // Both applies ran on this owner thread, not on the committing one.
    EXPECT_EQ(target.threads, (std::vector<ThreadId>{ThreadId::current(), ThreadId::current()}));
    EXPECT_EQ(target.entryKeys, (std::vector<std::uint32_t>{42}));
    EXPECT_EQ(target.flags, (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(own->items, (std::vector<int>{2, 3}));
    ASSERT_EQ(listener.entryCalls.size(), 1u);
    EXPECT_EQ(listener.entryCalls[0], (ChangedKeys{42}));
    ASSERT_EQ(listener.listCalls.size(), 1u);
    EXPECT_EQ(listener.listCalls[0], (ChangedPaths{u"crate"}));
    EXPECT_EQ(committed->refCount(), 1);   // the record let go
    EXPECT_EQ(queues.applyQueuedCommits(), 0u);
}

// The manager's reset: records are dropped unapplied and the waiting thread
// leaves endCommit, even with two records on one counter.
TEST_F(CommitQueuesTest, DiscardReleasesTheWaitingThread) {
    ContentEntryRef first = entry(1), second = entry(2);
    std::atomic<int> stage{0};
    std::int32_t counterAtWait = -1;
    std::thread other([&] {
        AtomicValue counter;
        queues.beginCommit(counter);
        queues.commitEntry(counter, first, 0);
        queues.commitEntry(counter, second, 0);
        // Each queued commit raises the counter, so two entries give 2 while the thread waits.
        counterAtWait = counter.get();
        stage = 1;
        queues.endCommit(counter);
        stage = 2;
    });
    ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
    // Dropping the records must bring the counter down so the waiting thread leaves endCommit with
    // nothing applied. Reference counts back at 1 show that the records let go of their entries.
    queues.discardQueuedCommits();
    EXPECT_TRUE(eventually([&] { return stage.load() == 2; }));
    other.join();
    EXPECT_EQ(counterAtWait, 2);
    EXPECT_TRUE(target.threads.empty());
    EXPECT_EQ(first->refCount(), 1);
    EXPECT_EQ(second->refCount(), 1);
    EXPECT_EQ(queues.applyQueuedCommits(), 0u);
}

TEST_F(CommitQueuesTest, ListenerRequestsTakeEffectAtTheNextNotification) {
    RecordingListener a, b;
    // Each case sends a run of add and remove requests and lists the listeners expected after the
    // next notification.
    const struct {
        const char* name;
        std::vector<std::pair<RecordingListener*, bool>> requests;
        std::vector<RecordingListener*> expected;
    } cases[] = {
        {"add twice", {{&a, true}, {&a, true}}, {&a}},
        {"add then remove", {{&a, true}, {&a, false}}, {}},
        {"remove unknown", {{&b, false}}, {}},
        {"order kept", {{&b, true}, {&a, true}}, {&b, &a}},
        {"remove first", {{&a, true}, {&b, true}, {&a, false}}, {&b}},
    };
    // A fresh target and queue per case keeps listener state from leaking between cases; a and b
    // are shared, so their call records are cleared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTarget caseTarget;
        Queues caseQueues(caseTarget);
        caseTarget.queues = &caseQueues;
        a.entryCalls.clear();
        b.entryCalls.clear();
        bool lastDone = false;
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            // Only the last request gets a done flag; lastDone being true after addEntry shows the
            // whole run was handled by then.
            bool* done = i + 1 == c.requests.size() ? &lastDone : nullptr;
            if (c.requests[i].second) caseQueues.sink().requestAdd(c.requests[i].first, done);
            else caseQueues.sink().requestRemove(c.requests[i].first, done);
        }
        // The requests are still pending: no listener is registered before a notification runs.
        EXPECT_TRUE(caseQueues.sink().listeners().empty());
        // addEntry commits and notifies. The pending requests take effect first, so each expected
        // listener gets exactly this one notification.
        EXPECT_TRUE(caseQueues.addEntry(entry(9)));
        EXPECT_TRUE(lastDone);
        EXPECT_EQ(caseQueues.sink().listeners(), (std::vector<ContentCollectionListener*>(c.expected.begin(), c.expected.end())));
        for (RecordingListener* listener : {&a, &b}) {
            const bool listed = std::find(c.expected.begin(), c.expected.end(), listener) != c.expected.end();
            EXPECT_EQ(listener->entryCalls.size(), listed ? 1u : 0u);
        }
    }
}

TEST_F(CommitQueuesTest, SetsAreEmptiedWithoutListeners) {
    // Values put straight into the sets are cleared by notify even when no listener exists, so
    // they do not pile up.
    queues.changedKeys().insert(5);
    queues.changedPaths().insert(u"p");
    queues.notifyEntryListeners();
    queues.notifyListListeners();
    EXPECT_TRUE(queues.changedKeys().empty());
    EXPECT_TRUE(queues.changedPaths().empty());
    // After its own notification, addEntry also leaves the key set empty.
    EXPECT_TRUE(queues.addEntry(entry(6)));
    EXPECT_TRUE(queues.changedKeys().empty());
    EXPECT_EQ(target.entryKeys, (std::vector<std::uint32_t>{6}));
}

}  // namespace
}  // namespace HV::DB
