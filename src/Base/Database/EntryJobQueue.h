// The entry job queue: work on a collection entry that must not hold up the
// caller (the file check, tag reads and writes), at most one job per entry
// and kind, taken highest priority first. A much more urgent job asks the
// job being processed to stop.
//
// An entry is named by its collection and its key (the path-registry id of
// its location). The collection is held as a counted reference for as long
// as the job is queued.
//
// Any thread may add or cancel jobs. The worker that processes them is not
// part of this program; the queue offers the calls a worker needs to pause
// for changes and to publish its current job.
//
// The queue belongs to the entries' host: the object a collection manager,
// its collection, its lists and their entries are given at creation. An
// entry without a host has no queue, and every queue operation for it does
// nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "Base/Utils/RefCount.h"
#include "Base/Utils/RefPtr.h"
#include "krn/Sync.h"

namespace HV::DB {

class ContentEntry;

enum EEntryJobKind : std::int32_t {
    kJobFileCheck = 1,
    kJobTagReadStep = 2,
    kJobTagReadStepAlt = 3,
    kJobTagRead = 4,
    kJobTagWrite = 5,
    kJobKind6 = 6,
    kJobKind7 = 7,
    kJobKind8 = 8
};

class EntryJobQueue {
public:
    using CollectionRef = HV::KRN::RefPtr<HV::KRN::RefCount>;

    // A difference above this lets an urgent job stop the current one.
    static constexpr std::int32_t kPreemptMargin = 40;

    // The priority a job of kind gets when queued with a negative priority;
    // a kind outside kJobFileCheck to kJobKind8 keeps the priority given.
    static std::int32_t defaultPriority(std::int32_t kind, std::int32_t priority);

    struct JobInfo {
        const HV::KRN::RefCount* collection = nullptr;
        std::uint32_t key = 0;
        std::int32_t kind = 0;
        std::int32_t priority = 0;
    };

    EntryJobQueue();
    EntryJobQueue(const EntryJobQueue&) = delete;
    EntryJobQueue& operator=(const EntryJobQueue&) = delete;
    ~EntryJobQueue();

    // Queues a job for the entry (collection, key), or raises the priority of
    // the one queued already; nothing when it is the current job. A collection
    // already being released is held as null. Always true.
    bool addJob(const CollectionRef& collection, std::uint32_t key, std::int32_t kind,
                std::int32_t priority, bool urgent);
    // The same for an entry: its collection (none for an entry made outside
    // a collection) and its key.
    bool addJob(const ContentEntry& entry, std::int32_t kind, std::int32_t priority, bool urgent);
    // Drops the entry's queued tag-read job and asks the current job to stop
    // (reason: cancelled) when it is that entry's tag read.
    void cancelTagRead(const CollectionRef& collection, std::uint32_t key);
    void cancelTagRead(const ContentEntry& entry);

    // The queued jobs, highest priority first; equal priorities in the order
    // they took their place. Both count as a change (they wait for the worker
    // to pause).
    std::vector<JobInfo> jobsByPriority();
    std::size_t jobCount();

    // --- worker side ---
    // The job being processed (the worker took it from the queue), or none.
    void setCurrentJob(const CollectionRef& collection, std::uint32_t key, std::int32_t kind,
                       std::int32_t priority);
    // Clears the current job and the stop flags.
    void clearCurrentJob();
    bool hasCurrentJob() const;
    bool stopRequested() const;
    // True: cancelled; false: pre-empted. Meaningful while a stop is requested.
    bool stopReasonCancelled() const;
    // The worker holds the queue between enterWorker (false while a change is
    // open or asks to pause) and leaveWorker; leaving wakes a change that
    // waits for the pause.
    bool enterWorker();
    void leaveWorker();
    bool pauseRequested() const;

private:
    struct Job {
        CollectionRef collection;
        std::uint32_t key = 0;
        std::int32_t kind = 0;
        std::int32_t priority = 0;
        std::uint64_t sequence = 0;   // place among equal priorities
    };
    // kind (signed), key (unsigned), collection (address).
    using JobKey = std::tuple<std::int32_t, std::uint32_t, const HV::KRN::RefCount*>;
    struct ByPriority {
        bool operator()(const Job* a, const Job* b) const {
            if (a->priority != b->priority) return a->priority > b->priority;
            return a->sequence < b->sequence;
        }
    };
    struct CurrentJob {
        CollectionRef collection;
        std::uint32_t key = 0;
        std::int32_t kind = 0;
        std::int32_t priority = 0;
        bool present = false;
    };

    void beginChange();
    void endChange();
    bool isCurrent(const HV::KRN::RefCount* collection, std::uint32_t key, std::int32_t kind);

    std::map<JobKey, std::unique_ptr<Job>> jobs_;
    std::set<Job*, ByPriority> order_;
    std::uint64_t nextSequence_ = 0;

    CurrentJob current_;
    bool stopRequest_ = false;
    bool stopCancelled_ = false;

    mutable HV::KRN::CriticalSection currentLock_;
    mutable HV::KRN::CriticalSection changeLock_;
    mutable HV::KRN::CriticalSection counterLock_;
    bool workerBusy_ = false;
    std::int32_t openChanges_ = 0;
    bool pauseRequest_ = false;
    HV::KRN::Event pauseEvent_;
};

// The host of a manager's entries and lists. The model hands it around as an
// untyped pointer (ContentEntry::getHost); every such pointer that is not
// null was made from an EntryHost* by asHostPointer, so hostOf gives it back.
class EntryHost {
public:
    virtual EntryJobQueue& entryJobQueue() = 0;

protected:
    ~EntryHost() = default;
};

inline void* asHostPointer(EntryHost* host) { return host; }
inline EntryHost* hostOf(void* host) { return static_cast<EntryHost*>(host); }

}  // namespace HV::DB
