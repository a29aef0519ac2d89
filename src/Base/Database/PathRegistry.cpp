#include "Base/Database/PathRegistry.h"

#include <atomic>
#include <limits>
#include <memory>

#include "krn/Assert.h"

namespace HV::DB {

namespace {

std::atomic<PathRegistry*> g_registry{nullptr};

// What an empty table answers: there is no slot 0 to hand out.
const KRN::FileName& emptyPath() {
    static const KRN::FileName empty;
    return empty;
}

}  // namespace

PathRegistry& PathRegistry::instance() {
    PathRegistry* registry = g_registry.load(std::memory_order_acquire);
    if (registry == nullptr) {
        auto made = std::make_unique<PathRegistry>();
        if (g_registry.compare_exchange_strong(registry, made.get(), std::memory_order_acq_rel)) {
            registry = made.release();
        }
    }
    return *registry;
}

void PathRegistry::destroyInstance() {
    delete g_registry.exchange(nullptr, std::memory_order_acq_rel);
}

PathRegistry::PathRegistry() = default;

PathRegistry::~PathRegistry() {
    clearLocked();
    lock_.destroy();
}

void PathRegistry::init() {
    // Without its event the lock polls, and its writer section is made on
    // first use; the caller has nothing to do about it, so only log it.
    RTCheck(lock_.create(), "path registry lock not created");
    ExclusiveLockGuard guard(lock_);
    if (!paths_.empty()) {
        return;
    }
    paths_.reserve(kGrowthStep);
    paths_.push_back(new KRN::FileName());
    initialised_ = true;
}

void PathRegistry::shutdown() {
    if (!initialised_) {
        return;
    }
    {
        ExclusiveLockGuard guard(lock_);
        clearLocked();
    }
    lock_.destroy();
}

void PathRegistry::clearLocked() {
    // The map's keys view the stored text: drop them first.
    ids_.clear();
    for (KRN::FileName* path : paths_) {
        delete path;
    }
    paths_.clear();
    paths_.shrink_to_fit();
}

std::uint32_t PathRegistry::insert(const KRN::FileName& path) {
    {
        SharedLockGuard guard(lock_);
        const auto found = ids_.find(KRN::WStringView(path.path()));
        if (found != ids_.end()) {
            return found->second;
        }
    }
    ExclusiveLockGuard guard(lock_);
    // Another thread may have added the path between the two locks.
    return findOrAppendLocked(path);
}

std::uint32_t PathRegistry::findOrInsert(const KRN::FileName& path) {
    ExclusiveLockGuard guard(lock_);
    return findOrAppendLocked(path);
}

std::uint32_t PathRegistry::findOrAppendLocked(const KRN::FileName& path) {
    const KRN::WStringView text(path.path());
    const auto found = ids_.find(text);
    if (found != ids_.end()) {
        return found->second;
    }
    // Without slot 0 (before init, after shutdown) an appended path would take
    // id 0 and stand in for every unknown id; an id would also be reused.
    if (!RTCheck(!paths_.empty(), "path registry used outside init and shutdown")) {
        return kEmptyPathId;
    }
    const std::size_t size = paths_.size();
    if (!RTCheck(size < std::numeric_limits<std::uint32_t>::max(), "path registry full")) {
        return kEmptyPathId;
    }
    const auto id = static_cast<std::uint32_t>(size);
    if (size % kGrowthStep == 0) {
        paths_.reserve(size + kGrowthStep);
    }
    auto copy = std::make_unique<KRN::FileName>(path);
    paths_.push_back(copy.get());  // cannot throw: capacity reserved above
    KRN::FileName* stored = copy.release();
    try {
        ids_.emplace(KRN::WStringView(stored->path()), id);
    } catch (...) {
        paths_.pop_back();
        delete stored;
        throw;
    }
    return id;
}

const KRN::FileName& PathRegistry::pathById(std::uint32_t id) const {
    const KRN::FileName* path;
    {
        SharedLockGuard guard(lock_);
        if (paths_.empty()) {
            return emptyPath();
        }
        path = id < paths_.size() ? paths_[id] : paths_[0];
    }
    return *path;
}

std::size_t PathRegistry::size() const {
    SharedLockGuard guard(lock_);
    return paths_.size();
}

}  // namespace HV::DB
