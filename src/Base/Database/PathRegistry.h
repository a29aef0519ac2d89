// The process-wide table that gives every path the collection uses a small,
// stable id. Entries keep the id of their location, not its text. Ids are
// dense, handed out in order of first insertion, and never reused while the
// registry lives; id 0 is the empty path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Base/Database/AtomicReadWriteLock.h"
#include "krn/FileName.h"
#include "krn/WString.h"

namespace HV::DB {

class PathRegistry {
public:
    static constexpr std::uint32_t kEmptyPathId = 0;
    static constexpr std::size_t kGrowthStep = 10000;  // table slots reserved at a time

    // The process-wide registry, made (empty, not initialised) on first call.
    // The first call comes from start-up on the main thread.
    static PathRegistry& instance();
    // Shutdown's counterpart of instance: deletes the registry and forgets
    // it, so a later instance() makes a new one.
    static void destroyInstance();

    // Normally reached through instance(); tests make their own.
    PathRegistry();
    PathRegistry(const PathRegistry&) = delete;
    PathRegistry& operator=(const PathRegistry&) = delete;
    ~PathRegistry();

    // Once, before any other use: sets up the lock and puts the empty path
    // in slot 0. Does nothing while the table is in use.
    void init();
    // Deletes every stored path and tears the lock down. Nothing when never
    // initialised. References handed out before are dead afterwards.
    void shutdown();

    // The id of the path, added when new. Paths compare by their full text,
    // code unit by code unit. Concurrent inserts of one new path give one id.
    // Before init or after shutdown nothing is stored and the id is 0.
    std::uint32_t insert(const KRN::FileName& path);
    std::uint32_t insert(const KRN::FileName& path, std::uint32_t& id) { return id = insert(path); }
    // As insert, but looks up under the exclusive lock from the start.
    std::uint32_t findOrInsert(const KRN::FileName& path);

    // The stored path; the empty path for an unknown id or an empty table.
    // The reference stays valid until shutdown.
    const KRN::FileName& pathById(std::uint32_t id) const;

    // Slots in the table, slot 0 included (0 before init and after shutdown).
    std::size_t size() const;
    bool isInitialised() const { return initialised_; }

private:
    // Under the exclusive lock: the id of the path, appending it when absent.
    std::uint32_t findOrAppendLocked(const KRN::FileName& path);
    void clearLocked();

    bool initialised_ = false;
    mutable AtomicReadWriteLock lock_;
    std::vector<KRN::FileName*> paths_;  // owned; slot id holds the path of id
    // Keys view the text of the stored paths, which never move or change
    // until shutdown, so the text is held once. Hashed: every location set
    // looks its path up, and a walk down an ordered map of long paths with
    // shared folders cost most of a large library's read.
    std::unordered_map<KRN::WStringView, std::uint32_t> ids_;
};

}  // namespace HV::DB
