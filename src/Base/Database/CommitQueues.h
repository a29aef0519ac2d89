// How any thread hands an entry or list change to the collection manager.
//
// Changes are applied only on the manager's owner thread. A committing
// caller opens a bracket with beginCommit on an AtomicValue of its own, makes
// commits, and closes it with endCommit. On the owner thread each commit is
// applied inside the call and endCommit tells the listeners of all changes at
// once; on another thread the commits are queued on lock-free stacks and
// endCommit waits until the owner applied (applyQueuedCommits) or discarded
// (discardQueuedCommits) them.
//
// The manager supplies the apply steps through CommitTarget. The list type
// is a template parameter so the queues exist before the lists do; List must
// derive from HV::KRN::RefCount and offer getName().
#pragma once

#include <cstdint>
#include <exception>
#include <set>
#include <utility>

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ManagerChecks.h"
#include "Base/Utils/RefPtr.h"
#include "krn/Assert.h"
#include "krn/AtomicStack.h"
#include "krn/CallbackSink.h"
#include "krn/Sync.h"
#include "krn/Thread.h"
#include "krn/WString.h"

namespace HV::DB {

using ChangedKeys = std::set<std::uint32_t>;
using ChangedPaths = std::set<HV::KRN::WString>;

// Told by the manager after applied changes, on the owner thread.
class ContentCollectionListener {
public:
    virtual ~ContentCollectionListener() = default;
    // From the collection file's writer.
    virtual void progressChanged(std::int32_t phase, float percent) = 0;
    virtual void entriesChanged(const ChangedKeys& keys) = 0;
    virtual void listsChanged(const ChangedPaths& paths) = 0;
};

using ContentCollectionSink = HV::KRN::CallbackSink<ContentCollectionListener>;

// Copies follow RefPtr: a copy holds a new reference while the entry is
// alive, and none once it is dying.
struct ContentEntryCommit {
    HV::KRN::AtomicValue* counter = nullptr;
    ContentEntryRef entry;
    std::uint32_t flags = 0;
};

template <class List>
struct ContentListCommit {
    HV::KRN::AtomicValue* counter = nullptr;
    HV::KRN::WString path;   // the committed list's name
    HV::KRN::RefPtr<List> list;
};

// The manager's apply steps, called on the owner thread only. Neither step
// touches the record's counter: the queues decrement it afterwards.
template <class List>
class CommitTarget {
public:
    virtual ~CommitTarget() = default;
    virtual void applyEntryCommit(const ContentEntryCommit& commit) = 0;
    virtual void applyListCommit(const ContentListCommit<List>& commit) = 0;
};

template <class List>
class CommitQueues {
public:
    using ListRef = HV::KRN::RefPtr<List>;
    using ListCommit = ContentListCommit<List>;

    static constexpr std::int32_t kReservedCommits = 16;
    // Sleep between looks at the counter in a foreign thread's endCommit.
    static constexpr std::uint32_t kForeignWaitMilliseconds = 20;

    // The calling thread becomes the owner; the sink is thread-safe.
    explicit CommitQueues(CommitTarget<List>& target)
        : target_(target), owner_(HV::KRN::ThreadId::current()), sink_(true) {
        entryCommits_.setGrowthPolicy(HV::KRN::kAtomicStackGrowDouble);
        entryCommits_.reserve(kReservedCommits);
        listCommits_.setGrowthPolicy(HV::KRN::kAtomicStackGrowDouble);
        listCommits_.reserve(kReservedCommits);
    }
    CommitQueues(const CommitQueues&) = delete;
    CommitQueues& operator=(const CommitQueues&) = delete;
    // Records still queued are destroyed with their references; their
    // counters are not touched (the manager's reset ends any waiting thread
    // first).
    ~CommitQueues() {
        entryCommits_.destroyAll();
        listCommits_.destroyAll();
    }

    void setOwnerThread(const HV::KRN::ThreadId& owner) { owner_ = owner; }
    const HV::KRN::ThreadId& ownerThread() const { return owner_; }
    bool isOwnerThread() const { return HV::KRN::ThreadId::current() == owner_; }
    void setAcceptForeignCommits(bool accept) { acceptForeignCommits_.store(accept); }
    bool acceptsForeignCommits() const { return acceptForeignCommits_.load(); }

    ContentCollectionSink& sink() { return sink_; }
    // Owner thread: the apply steps add to these.
    ChangedKeys& changedKeys() { return changedKeys_; }
    ChangedPaths& changedPaths() { return changedPaths_; }

    void beginCommit(HV::KRN::AtomicValue& counter) { counter.set(0); }

    // Owner thread: tells the listeners. Another thread: waits until every
    // commit of the bracket was applied or discarded.
    bool endCommit(HV::KRN::AtomicValue& counter) {
        if (isOwnerThread()) {
            notifyEntryListeners();
            notifyListListeners();
            return true;
        }
        while (counter.get() != 0) HV::KRN::sleepMilliseconds(kForeignWaitMilliseconds);
        return true;
    }

    bool commitEntry(HV::KRN::AtomicValue& counter, const ContentEntryRef& entry, std::uint32_t flags) {
        ContentEntryCommit commit;
        commit.counter = &counter;
        commit.entry = entry;
        commit.flags = flags;
        if (isOwnerThread()) {
            counter.increment();
            applyEntry(commit);
            return true;
        }
        if (!managerCheck(acceptsForeignCommits(), kCheckForeignEntryCommit)) return false;
        return queue(entryCommits_, commit);
    }

    // begin, commitEntry without flags, end.
    bool addEntry(const ContentEntryRef& entry) {
        HV::KRN::AtomicValue counter;
        beginCommit(counter);
        commitEntry(counter, entry, 0);
        return endCommit(counter);
    }

    // False for a list without a name (or no list): it is not committed.
    bool queueOrApplyListCommit(HV::KRN::AtomicValue& counter, const ListRef& list) {
        if (!list) return false;
        ListCommit commit;
        commit.counter = &counter;
        commit.path = list->getName();
        commit.list = list;
        if (commit.path.empty()) return false;
        if (isOwnerThread()) {
            counter.increment();
            applyList(commit);
            return true;
        }
        if (!managerCheck(acceptsForeignCommits(), kCheckForeignListCommit)) return false;
        return queue(listCommits_, commit);
    }

    // begin, queueOrApplyListCommit, end. Always true, as the manager's
    // commitList.
    bool commitList(const ListRef& list) {
        HV::KRN::AtomicValue counter;
        beginCommit(counter);
        queueOrApplyListCommit(counter, list);
        return endCommit(counter);
    }

    // Owner thread: applies every queued commit, entries first, each queue
    // oldest first, then tells the listeners. Returns how many were applied.
    std::size_t applyQueuedCommits() {
        if (!RTCheck(isOwnerThread(), "queued commits applied on a foreign thread")) return 0;
        std::size_t applied = 0;
        entryCommits_.consumeAll([&](ContentEntryCommit& commit) {
            ContentEntryCommit taken = std::move(commit);
            commit = ContentEntryCommit();
            ++applied;
            applyEntry(taken);
        });
        listCommits_.consumeAll([&](ListCommit& commit) {
            ListCommit taken = std::move(commit);
            commit = ListCommit();
            ++applied;
            applyList(taken);
        });
        if (applied != 0) {
            notifyEntryListeners();
            notifyListListeners();
        }
        return applied;
    }

    // The manager's reset: every queued record is taken off unapplied and
    // its reference released at once. Each record takes back its own count
    // rather than zeroing the counter: zeroing at the first of two records
    // of one bracket would let the committing thread leave endCommit while
    // the second record still points at its counter.
    void discardQueuedCommits() {
        entryCommits_.consumeAll([](ContentEntryCommit& commit) {
            HV::KRN::AtomicValue* counter = commit.counter;
            commit = ContentEntryCommit();
            if (counter != nullptr) counter->decrement();
        });
        listCommits_.consumeAll([](ListCommit& commit) {
            HV::KRN::AtomicValue* counter = commit.counter;
            commit = ListCommit();
            if (counter != nullptr) counter->decrement();
        });
    }

    // Owner thread. The set is taken before the listeners run, so a listener
    // that commits again starts a fresh set; it is emptied with or without
    // listeners.
    void notifyEntryListeners() {
        if (changedKeys_.empty()) return;
        ChangedKeys keys;
        keys.swap(changedKeys_);
        sink_.notify([&keys](ContentCollectionListener& listener) { listener.entriesChanged(keys); });
    }

    void notifyListListeners() {
        if (changedPaths_.empty()) return;
        ChangedPaths paths;
        paths.swap(changedPaths_);
        sink_.notify([&paths](ContentCollectionListener& listener) { listener.listsChanged(paths); });
    }

private:
    // The counter is decremented last: once it reaches 0 a foreign caller may
    // leave endCommit and its counter is gone.
    void applyEntry(const ContentEntryCommit& commit) {
        HV::KRN::AtomicValue* counter = commit.counter;
        struct Done {
            HV::KRN::AtomicValue* counter;
            ~Done() { if (counter != nullptr) counter->decrement(); }
        } done{counter};
        target_.applyEntryCommit(commit);
    }

    void applyList(const ListCommit& commit) {
        struct Done {
            HV::KRN::AtomicValue* counter;
            ~Done() { if (counter != nullptr) counter->decrement(); }
        } done{commit.counter};
        target_.applyListCommit(commit);
    }

    // The count goes up before the push, so the owner can never bring it
    // below 0. When the record cannot be queued it is taken back again, so
    // the committing thread's endCommit does not wait for ever.
    template <class Stack, class Record>
    static bool queue(Stack& stack, const Record& commit) {
        commit.counter->increment();
        try {
            stack.push(commit);
        } catch (const std::exception&) {
            commit.counter->decrement();
            return false;
        }
        return true;
    }

    CommitTarget<List>& target_;
    HV::KRN::ThreadId owner_;
    std::atomic<bool> acceptForeignCommits_{true};
    HV::KRN::PreAllocatedAtomicStack<ContentEntryCommit> entryCommits_;
    HV::KRN::PreAllocatedAtomicStack<ListCommit> listCommits_;
    ContentCollectionSink sink_;
    ChangedKeys changedKeys_;
    ChangedPaths changedPaths_;
};

}  // namespace HV::DB
