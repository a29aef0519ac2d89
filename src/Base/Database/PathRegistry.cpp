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
    m_lock.destroy();
}

void PathRegistry::init() {
    // Without its event the lock polls, and its writer section is made on
    // first use; the caller has nothing to do about it, so only log it.
    RTCheck(m_lock.create(), "path registry lock not created");
    ExclusiveLockGuard guard(m_lock);
    if (!m_paths.empty()) {
        return;
    }
    m_paths.reserve(kGrowthStep);
    m_paths.push_back(new KRN::FileName());
    m_initialised = true;
}

void PathRegistry::shutdown() {
    if (!m_initialised) {
        return;
    }
    {
        ExclusiveLockGuard guard(m_lock);
        clearLocked();
    }
    m_lock.destroy();
}

void PathRegistry::clearLocked() {
    // The map's keys view the stored text: drop them first.
    m_ids.clear();
    for (KRN::FileName* path : m_paths) {
        delete path;
    }
    m_paths.clear();
    m_paths.shrink_to_fit();
}

std::uint32_t PathRegistry::insert(const KRN::FileName& path) {
    {
        SharedLockGuard guard(m_lock);
        const auto found = m_ids.find(KRN::WStringView(path.path()));
        if (found != m_ids.end()) {
            return found->second;
        }
    }
    ExclusiveLockGuard guard(m_lock);
    // Another thread may have added the path between the two locks.
    return findOrAppendLocked(path);
}

std::uint32_t PathRegistry::findOrInsert(const KRN::FileName& path) {
    ExclusiveLockGuard guard(m_lock);
    return findOrAppendLocked(path);
}

std::uint32_t PathRegistry::findOrAppendLocked(const KRN::FileName& path) {
    const KRN::WStringView text(path.path());
    const auto found = m_ids.find(text);
    if (found != m_ids.end()) {
        return found->second;
    }
    // Without slot 0 (before init, after shutdown) an appended path would take
    // id 0 and stand in for every unknown id; an id would also be reused.
    if (!RTCheck(!m_paths.empty(), "path registry used outside init and shutdown")) {
        return kEmptyPathId;
    }
    const std::size_t size = m_paths.size();
    if (!RTCheck(size < std::numeric_limits<std::uint32_t>::max(), "path registry full")) {
        return kEmptyPathId;
    }
    const auto id = static_cast<std::uint32_t>(size);
    if (size % kGrowthStep == 0) {
        m_paths.reserve(size + kGrowthStep);
    }
    auto copy = std::make_unique<KRN::FileName>(path);
    m_paths.push_back(copy.get());  // cannot throw: capacity reserved above
    KRN::FileName* stored = copy.release();
    try {
        m_ids.emplace(KRN::WStringView(stored->path()), id);
    } catch (...) {
        m_paths.pop_back();
        delete stored;
        throw;
    }
    return id;
}

const KRN::FileName& PathRegistry::pathById(std::uint32_t id) const {
    const KRN::FileName* path;
    {
        SharedLockGuard guard(m_lock);
        if (m_paths.empty()) {
            return emptyPath();
        }
        path = id < m_paths.size() ? m_paths[id] : m_paths[0];
    }
    return *path;
}

std::size_t PathRegistry::size() const {
    SharedLockGuard guard(m_lock);
    return m_paths.size();
}

}  // namespace HV::DB
