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

// The collection's run-time checks are logged under this source name and
// their fixed numbers, which the log's readers know them by.
constexpr const char* kCollectionSource = "..\\Base\\Database\\ContentCollection";
// rekey was asked to move a key the collection does not hold.
constexpr int kCheckRekeyOfAbsentKey = 300;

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
    : host_(host), ownerManager_(ownerManager) {
    logLifeEvent(this, u"created");
    database_ = std::make_unique<ContentDatabase>();
}

ContentCollection::~ContentCollection() {
    removeAll();
    database_.reset();
    logLifeEvent(this, u"destroyed");
}

bool ContentCollection::insertOrUpdate(const ContentEntryRef& entry, bool stampImportDate, bool coverArtOnly) {
    if (!entry) return false;
    const std::uint32_t key = entry->getLocationIndex();

    const auto found = entries_.find(key);
    const bool existed = found != entries_.end();
    ContentEntryRef target;
    if (existed) {
        target = found->second;
    } else {
        // The factory copies nothing; the copy below gives the new entry
        // every field, its location included.
        target = createContentEntry(entry->getType(), KRN::FileName(), host_, this);
        if (!target) return false;
    }

    // Only a copy of an entry of this manager's collections carries change
    // bits that are relative to what is stored.
    const ContentCollection* source = entry->getCollection();
    const bool onlyChanged = existed && source != nullptr && source->ownerManager_ == ownerManager_;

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
    if (!existed) entries_.emplace(key, target);

    if (const ContentEntryTrackRef track = ContentEntryTrack::fromEntry(target)) {
        if (stampImportDate) {
            PAL::LocalTime now;
            if (PAL::localTimeNow(now)) track->setImportDate(now.year, now.month, now.day);
        }
        database_->updateTrackRow(track);
    }
    return true;
}

bool ContentCollection::remove(std::uint32_t key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) return false;
    if (found->second && found->second->getCollection() == this) found->second->setCollection(nullptr);
    entries_.erase(found);
    database_->removeRow(key);
    return true;
}

bool ContentCollection::removeAll() {
    for (auto& stored : entries_) {
        if (stored.second && stored.second->getCollection() == this) stored.second->setCollection(nullptr);
    }
    entries_.clear();
    database_->clear();
    return true;
}

const ContentEntryRef& ContentCollection::findEntry(std::uint32_t key) const {
    // Never destroyed: a caller may hold the reference while statics go.
    static const ContentEntryRef* const empty = new ContentEntryRef();
    const auto found = entries_.find(key);
    return found == entries_.end() ? *empty : found->second;
}

void ContentCollection::rekey(std::uint32_t oldKey, std::uint32_t newKey) {
    const auto found = entries_.find(oldKey);
    if (found == entries_.end()) {
        KRN::rtCheckFailed(kCollectionSource, kCheckRekeyOfAbsentKey);
        return;
    }
    // Moving an entry onto its own key must not read as a collision, which
    // would drop the entry from the collection and every playlist.
    if (oldKey == newKey) return;

    if (entries_.count(newKey) != 0) {
        if (ownerManager_ != nullptr) {
            ownerManager_->removeEntry(oldKey);
        } else {
            remove(oldKey);
        }
        return;
    }

    auto node = entries_.extract(found);
    node.key() = newKey;
    entries_.insert(std::move(node));
    // The row of the old key would otherwise stay behind, stale, beside the
    // one the next store writes under the new key.
    database_->removeRow(oldKey);
}

KRN::RefPtr<ContentCollectionOwner> ContentCollection::ownerManagerRef() const {
    return KRN::RefPtr<ContentCollectionOwner>(ownerManager_);
}

}  // namespace HV::DB
