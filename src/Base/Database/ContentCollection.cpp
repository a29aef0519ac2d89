#include "Base/Database/ContentCollection.h"

#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "Base/Database/ContentEntryTrack.h"
#include "krn/Assert.h"
#include "krn/Logger.h"
#include "platform/Debug.h"

namespace HV::DB {

namespace {

// "ContentCollection (<address in lower-case hex>h) <what> !" to the logger
// at the debug level, which it does not record: a debugging aid only.
void logLifeEvent(const ContentCollection* collection, const char16_t* what) {
    char digits[2 * sizeof(std::uintptr_t)];
    const auto end = std::to_chars(digits, digits + sizeof digits,
                                   reinterpret_cast<std::uintptr_t>(collection), 16).ptr;
    KRN::WString line(u"ContentCollection (");
    line.append(digits, end);
    line.append(u"h) ");
    line.append(what);
    line.append(u" !");
    KRN::Logger::log(KRN::kLogDebug, line);
}

}  // namespace

ContentCollectionRef ContentCollection::create(void* host, ContentCollectionOwner* ownerManager) {
    return ContentCollectionRef(new ContentCollection(host, ownerManager));
}

ContentCollection::ContentCollection(void* host, ContentCollectionOwner* ownerManager)
    : m_host(host), m_ownerManager(ownerManager) {
    logLifeEvent(this, u"created");
    m_database = std::make_unique<ContentDatabase>();
}

ContentCollection::~ContentCollection() {
    removeAll();
    m_database.reset();
    logLifeEvent(this, u"destroyed");
}

bool ContentCollection::insertOrUpdate(const ContentEntryRef& entry, bool stampImportDate, bool coverArtOnly) {
    if (!entry) return false;
    const std::uint32_t key = entry->getLocationIndex();

    const auto found = m_entries.find(key);
    const bool existed = found != m_entries.end();
    ContentEntryRef target;
    if (existed) {
        target = found->second;
    } else {
        // The factory copies nothing; the copy below gives the new entry
        // every field, its location included.
        target = createContentEntry(entry->getType(), KRN::FileName(), m_host, this);
        if (!target) return false;
    }

    // Only a copy of an entry of this manager's collections carries change
    // bits that are relative to what is stored.
    const ContentCollection* source = entry->getCollection();
    const bool onlyChanged = existed && source != nullptr && source->m_ownerManager == m_ownerManager;

    if (onlyChanged && coverArtOnly) {
        const ContentEntryTrackRef from = ContentEntryTrack::fromEntry(entry);
        const ContentEntryTrackRef to = ContentEntryTrack::fromEntry(target);
        if (!from || !to) return false;
        to->setCoverArtId(from->getCoverArtId());
    } else if (entry.get() != target.get()) {
        // Refused when the kinds differ: the stored entry is not overwritten
        // by the fields of an entry of another kind.
        if (!entry->copyTo(target, onlyChanged)) return false;
    }

    // Stored only once it holds the committed fields.
    if (!existed) m_entries.emplace(key, target);

    if (const ContentEntryTrackRef track = ContentEntryTrack::fromEntry(target)) {
        if (stampImportDate) {
            PAL::LocalTime now;
            if (PAL::localTimeNow(now)) track->setImportDate(now.year, now.month, now.day);
        }
        m_database->updateTrackRow(track);
    }
    return true;
}

bool ContentCollection::remove(std::uint32_t key) {
    const auto found = m_entries.find(key);
    if (found == m_entries.end()) return false;
    if (found->second && found->second->getCollection() == this) found->second->setCollection(nullptr);
    m_entries.erase(found);
    m_database->removeRow(key);
    return true;
}

bool ContentCollection::removeAll() {
    for (auto& stored : m_entries) {
        if (stored.second && stored.second->getCollection() == this) stored.second->setCollection(nullptr);
    }
    m_entries.clear();
    m_database->clear();
    return true;
}

const ContentEntryRef& ContentCollection::findEntry(std::uint32_t key) const {
    // Never destroyed: a caller may hold the reference while statics go.
    static const ContentEntryRef* const empty = new ContentEntryRef();
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? *empty : found->second;
}

void ContentCollection::rekey(std::uint32_t oldKey, std::uint32_t newKey) {
    const auto found = m_entries.find(oldKey);
    if (found == m_entries.end()) {
        KRN::rtCheckFailed("..\\Base\\Database\\ContentCollection", 300);
        return;
    }
    // Moving an entry onto its own key must not read as a collision, which
    // would drop the entry from the collection and every playlist.
    if (oldKey == newKey) return;

    if (m_entries.count(newKey) != 0) {
        if (m_ownerManager != nullptr) {
            m_ownerManager->removeEntry(oldKey);
        } else {
            remove(oldKey);
        }
        return;
    }

    auto node = m_entries.extract(found);
    node.key() = newKey;
    m_entries.insert(std::move(node));
    // The row of the old key would otherwise stay behind, stale, beside the
    // one the next store writes under the new key.
    m_database->removeRow(oldKey);
}

KRN::RefPtr<ContentCollectionOwner> ContentCollection::ownerManagerRef() const {
    return KRN::RefPtr<ContentCollectionOwner>(m_ownerManager);
}

}  // namespace HV::DB
