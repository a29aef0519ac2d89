/*
 * Keeps a process-wide registry of volume records that can be found by volume text or by volume
 * id. Records live in one vector, and two maps hold indices into it, so both keys lead to the same
 * record. A read-write lock guards the registry; createGlobalReadWriteLock creates it and an
 * atomic pointer makes it reachable. Lookups take the lock shared, while adds and clears take it
 * exclusive. Lookups and adds return false while no lock exists, so the lock must be created
 * before any record can be stored.
 */
#include "Base/Database/VolumeNameMaps.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace HV::DB {

namespace {

// Null while no lock has been created, or after it has been deleted.
std::atomic<KRN::ReadWriteLock*> g_volumeLock{nullptr};

struct VolumeMaps {
    std::vector<VolumeRecord> records;
    std::map<KRN::WString, std::uint32_t> byVolume;
    std::map<KRN::WString, std::uint32_t> byVolumeId;
};

VolumeMaps& maps() {
    // A function-local static, built on first use.
    static VolumeMaps instance;
    return instance;
}

class VolumeLockGuard {
public:
    // The destructor unlocks with the same mode that was locked, and the guard cannot be copied,
    // so each lock is released exactly once.
    VolumeLockGuard(KRN::ReadWriteLock& lock, std::int32_t mode) : lock_(lock), mode_(mode) {
        lock_.lock(mode_);
    }
    ~VolumeLockGuard() { lock_.unlock(mode_); }
    VolumeLockGuard(const VolumeLockGuard&) = delete;
    VolumeLockGuard& operator=(const VolumeLockGuard&) = delete;

private:
    KRN::ReadWriteLock& lock_;
    std::int32_t mode_;
};

// The pointer to member picks which of the two maps is searched, so both lookups share one body.
bool findIn(const std::map<KRN::WString, std::uint32_t> VolumeMaps::*map, const KRN::WString& key,
            VolumeRecord& out) {
    KRN::ReadWriteLock* lock = g_volumeLock.load(std::memory_order_acquire);
    if (lock == nullptr) {
        return false;
    }
    VolumeLockGuard guard(*lock, KRN::ReadWriteLock::kLockShared);
    const VolumeMaps& all = maps();
    const auto found = (all.*map).find(key);
    // An index at or past the end of records counts as not found.
    if (found == (all.*map).end() || found->second >= all.records.size()) {
        return false;
    }
    const VolumeRecord& record = all.records[found->second];
    // Copy before assigning, so out stays untouched if a copy fails.
    VolumeRecord copy = record;
    out = std::move(copy);
    return true;
}

}  // namespace

void createGlobalReadWriteLock() {
    if (g_volumeLock.load(std::memory_order_acquire) != nullptr) {
        return;
    }
    auto* lock = new KRN::ReadWriteLock();
    KRN::ReadWriteLock* expected = nullptr;
    // Only one of several concurrent creators installs its lock; each loser deletes its own.
    if (!g_volumeLock.compare_exchange_strong(expected, lock, std::memory_order_acq_rel)) {
        delete lock;
    }
}

void deleteGlobalReadWriteLock() {
    // exchange takes the pointer out so later loads see null; deleting null does nothing when no
    // lock existed.
    delete g_volumeLock.exchange(nullptr, std::memory_order_acq_rel);
}

KRN::ReadWriteLock* globalReadWriteLock() {
    return g_volumeLock.load(std::memory_order_acquire);
}

bool findVolumeRecordByVolume(const KRN::WString& volume, VolumeRecord& out) {
    return findIn(&VolumeMaps::byVolume, volume, out);
}

bool findVolumeRecordById(const KRN::WString& volumeId, VolumeRecord& out) {
    return findIn(&VolumeMaps::byVolumeId, volumeId, out);
}

bool addVolumeRecord(const VolumeRecord& record) {
    KRN::ReadWriteLock* lock = g_volumeLock.load(std::memory_order_acquire);
    if (lock == nullptr) {
        return false;
    }
    VolumeLockGuard guard(*lock, KRN::ReadWriteLock::kLockExclusive);
    VolumeMaps& all = maps();
    // A record is refused if either key is already used, so each key maps to at most one record.
    if (all.byVolume.count(record.volume) != 0 || all.byVolumeId.count(record.volumeId) != 0) {
        return false;
    }
    // This is the position the record will take when push_back appends it.
    const auto index = static_cast<std::uint32_t>(all.records.size());
    all.records.push_back(record);
    // If either emplace throws, the entries added so far are removed and the exception is
    // rethrown, so the vector and both maps stay in step.
    try {
        all.byVolume.emplace(record.volume, index);
        try {
            all.byVolumeId.emplace(record.volumeId, index);
        } catch (...) {
            all.byVolume.erase(record.volume);
            throw;
        }
    } catch (...) {
        all.records.pop_back();
        throw;
    }
    return true;
}

void clearVolumeRecords() {
    KRN::ReadWriteLock* lock = g_volumeLock.load(std::memory_order_acquire);
    VolumeMaps& all = maps();
    if (lock == nullptr) {
        // No other thread can be inside without the lock.
        all = VolumeMaps();
        return;
    }
    VolumeLockGuard guard(*lock, KRN::ReadWriteLock::kLockExclusive);
    // All three containers are replaced together, so no map keeps an index into an emptied vector.
    all = VolumeMaps();
}

}  // namespace HV::DB
