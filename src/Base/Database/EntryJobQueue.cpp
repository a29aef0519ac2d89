/*
 * Keeps pending jobs for collection entries, owned by a map keyed by kind, key and collection
 * address, with a set of pointers to the same jobs ordered by priority and then sequence. Both
 * containers are read and changed only between beginChange and endChange, which serialise callers
 * on the change lock and, while a worker has entered, wait for it to leave. The job the worker is
 * processing and the stop flags sit under a separate lock, so adding or cancelling can ask for a
 * stop without pausing the worker. A worker brackets its access with enterWorker and leaveWorker
 * and publishes its job with setCurrentJob and clearCurrentJob.
 */
#include "Base/Database/EntryJobQueue.h"

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentEntry.h"

namespace HV::DB {

using HV::KRN::CriticalSectionLock;
using HV::KRN::RefCount;

namespace {

// The entry's collection as a counted reference; null without one, and for
// a collection already being released.
EntryJobQueue::CollectionRef collectionOf(const ContentEntry& entry) {
    ContentCollection* const collection = entry.getCollection();
    // A count below 1 yields a null reference, so the job is keyed with a null collection address.
    if (collection == nullptr || collection->refCount() < 1) return EntryJobQueue::CollectionRef();
    return EntryJobQueue::CollectionRef(HV::KRN::RefPtr<ContentCollection>(collection));
}

}  // namespace

// For example, kJobTagRead with -1 gives 100, while priority 5 stays 5; an unlisted kind such as
// 99 with -1 keeps -1.
std::int32_t EntryJobQueue::defaultPriority(std::int32_t kind, std::int32_t priority) {
    if (priority >= 0) return priority;
    switch (kind) {
    case kJobFileCheck: return 250;
    case kJobTagReadStep:
    case kJobTagReadStepAlt: return 50;
    case kJobTagRead: return 100;
    case kJobTagWrite: return 100;
    case kJobKind6: return 1;
    case kJobKind7: return 220;
    case kJobKind8: return 221;
    default: return priority;
    }
}

EntryJobQueue::EntryJobQueue() {
    currentLock_.create();
    changeLock_.create();
    counterLock_.create();
    pauseEvent_.create(false);
}

EntryJobQueue::~EntryJobQueue() {
    // Jobs release their collection references as they go.
    order_.clear();
    jobs_.clear();
    current_ = CurrentJob();
}

void EntryJobQueue::beginChange() {
    changeLock_.enter();
    counterLock_.enter();
    // Under the change lock no other change can be open; the test is kept
    // for a worker that counts changes of its own.
    if (workerBusy_ && openChanges_ == 0) {
        pauseRequest_ = true;
        counterLock_.leave();
        // enterWorker refuses while pauseRequest_ is set, so the worker cannot re-enter between
        // its leave and this wake-up.
        pauseEvent_.wait();
        counterLock_.enter();
        ++openChanges_;
        pauseRequest_ = false;
        counterLock_.leave();
    } else {
        ++openChanges_;
        counterLock_.leave();
    }
}

void EntryJobQueue::endChange() {
    counterLock_.enter();
    --openChanges_;
    counterLock_.leave();
    // The counter drops before the change lock is released, so the next change sees no stale open
    // change.
    changeLock_.leave();
}

bool EntryJobQueue::isCurrent(const RefCount* collection, std::uint32_t key, std::int32_t kind) {
    return current_.present && current_.kind == kind && current_.key == key &&
           current_.collection.get() == collection;
}

bool EntryJobQueue::addJob(const CollectionRef& collection, std::uint32_t key, std::int32_t kind,
                           std::int32_t priority, bool urgent) {
    priority = defaultPriority(kind, priority);
    {
        CriticalSectionLock lock(currentLock_);
        // The job being processed is not queued again, whatever its new priority.
        if (isCurrent(collection.get(), key, kind)) return true;
    }

    beginChange();
    auto job = std::make_unique<Job>();
    job->collection = collection;   // null when the collection is already dying
    job->key = key;
    job->kind = kind;
    job->priority = priority;
    // The address comes from the held reference, so a dying collection is keyed by null and not by
    // its own address.
    const JobKey jobKey(kind, key, job->collection.get());
    auto found = jobs_.find(jobKey);
    if (found == jobs_.end()) {
        job->sequence = nextSequence_++;
        Job* added = job.get();
        jobs_.emplace(jobKey, std::move(job));
        order_.insert(added);
    } else {
        Job* queued = found->second.get();
        // An equal or lower priority leaves the queued job and its place unchanged. The job leaves
        // the set before its priority changes, because the set's order depends on it.
        if (queued->priority < priority) {
            // Re-placed at the end of its new priority class.
            order_.erase(queued);
            queued->priority = priority;
            queued->sequence = nextSequence_++;
            order_.insert(queued);
        }
        // The new record and its collection reference go here.
        job.reset();
    }

    if (urgent) {
        CriticalSectionLock lock(currentLock_);
        // In 64 bits: two 32-bit priorities can be 2^32 apart.
        if (current_.present &&
            static_cast<std::int64_t>(priority) - static_cast<std::int64_t>(current_.priority) > kPreemptMargin) {
            stopCancelled_ = false;
            stopRequest_ = true;
        }
    }
    endChange();
    return true;
}

bool EntryJobQueue::addJob(const ContentEntry& entry, std::int32_t kind, std::int32_t priority, bool urgent) {
    return addJob(collectionOf(entry), entry.getLocationIndex(), kind, priority, urgent);
}

void EntryJobQueue::cancelTagRead(const ContentEntry& entry) {
    cancelTagRead(collectionOf(entry), entry.getLocationIndex());
}

void EntryJobQueue::cancelTagRead(const CollectionRef& collection, std::uint32_t key) {
    beginChange();
    auto found = jobs_.find(JobKey(kJobTagRead, key, collection.get()));
    if (found != jobs_.end()) {
        // Removed from the ordered set first, since erasing the map entry destroys the Job the set
        // points to.
        order_.erase(found->second.get());
        jobs_.erase(found);
    }
    endChange();

    // The stop request needs only the current lock, so it is raised after the change ends.
    CriticalSectionLock lock(currentLock_);
    if (isCurrent(collection.get(), key, kJobTagRead)) {
        stopCancelled_ = true;
        stopRequest_ = true;
    }
}

std::vector<EntryJobQueue::JobInfo> EntryJobQueue::jobsByPriority() {
    beginChange();
    std::vector<JobInfo> jobs;
    jobs.reserve(order_.size());
    // JobInfo keeps the collection as a bare address and holds no reference to it.
    for (const Job* job : order_) jobs.push_back({job->collection.get(), job->key, job->kind, job->priority});
    endChange();
    return jobs;
}

std::size_t EntryJobQueue::jobCount() {
    beginChange();
    const std::size_t count = jobs_.size();
    endChange();
    return count;
}

void EntryJobQueue::setCurrentJob(const CollectionRef& collection, std::uint32_t key, std::int32_t kind,
                                  std::int32_t priority) {
    CriticalSectionLock lock(currentLock_);
    current_.collection = collection;
    current_.key = key;
    current_.kind = kind;
    current_.priority = priority;
    current_.present = true;
    // A newly published job starts without stop flags left by the previous one.
    stopRequest_ = false;
    stopCancelled_ = false;
}

void EntryJobQueue::clearCurrentJob() {
    CriticalSectionLock lock(currentLock_);
    current_ = CurrentJob();
    stopRequest_ = false;
    stopCancelled_ = false;
}

bool EntryJobQueue::hasCurrentJob() const {
    CriticalSectionLock lock(currentLock_);
    return current_.present;
}

bool EntryJobQueue::stopRequested() const {
    CriticalSectionLock lock(currentLock_);
    return stopRequest_;
}

bool EntryJobQueue::stopReasonCancelled() const {
    CriticalSectionLock lock(currentLock_);
    return stopCancelled_;
}

bool EntryJobQueue::enterWorker() {
    CriticalSectionLock lock(counterLock_);
    // No worker may enter while a change is open or waiting for a pause.
    if (openChanges_ != 0 || pauseRequest_) return false;
    workerBusy_ = true;
    return true;
}

void EntryJobQueue::leaveWorker() {
    CriticalSectionLock lock(counterLock_);
    workerBusy_ = false;
    // Wakes the beginChange blocked on the pause event.
    if (pauseRequest_) pauseEvent_.set();
}

bool EntryJobQueue::pauseRequested() const {
    CriticalSectionLock lock(counterLock_);
    return pauseRequest_;
}

}  // namespace HV::DB
