#include "Base/Database/ContentCollection.h"

#include <algorithm>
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

    const ContentEntryRef& stored = findEntry(key);
    const bool existed = static_cast<bool>(stored);  // an empty pointer is never stored
    ContentEntryRef target;
    if (existed) {
        target = stored;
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
    if (!existed) indexKey(key, &entries_.emplace(key, target).first->second);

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
    if (key < byKey_.size()) byKey_[key] = nullptr;
    entries_.erase(found);
    database_->removeRow(key);
    return true;
}

bool ContentCollection::removeAll() {
    for (auto& stored : entries_) {
        if (stored.second && stored.second->getCollection() == this) stored.second->setCollection(nullptr);
    }
    entries_.clear();
    byKey_.clear();
    database_->clear();
    return true;
}

const ContentEntryRef& ContentCollection::findEntry(std::uint32_t key) const {
    // Never destroyed: a caller may hold the reference while statics go.
    static const ContentEntryRef* const empty = new ContentEntryRef();
    if (key < byKey_.size()) return byKey_[key] != nullptr ? *byKey_[key] : *empty;
    const auto found = entries_.find(key);
    return found == entries_.end() ? *empty : found->second;
}

void ContentCollection::indexKey(std::uint32_t key, const ContentEntryRef* stored) {
    if (key < byKey_.size()) {
        byKey_[key] = stored;
        return;
    }
    constexpr std::size_t kSpareKeys = 4096;
    const std::size_t limit = 2 * entries_.size() + kSpareKeys;
    if (key >= limit) return;
    // Grown by doubling, each new place filled from the map, which holds
    // this key already.
    const std::size_t from = byKey_.size();
    const std::size_t size = std::min(limit, std::max<std::size_t>(std::size_t{key} + 1, 2 * from));
    byKey_.resize(size, nullptr);
    for (auto at = entries_.lower_bound(static_cast<std::uint32_t>(from));
         at != entries_.end() && at->first < size; ++at) {
        byKey_[at->first] = &at->second;
    }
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
    if (oldKey < byKey_.size()) byKey_[oldKey] = nullptr;
    indexKey(newKey, &entries_.insert(std::move(node)).position->second);
    // The row of the old key would otherwise stay behind, stale, beside the
    // one the next store writes under the new key.
    database_->removeRow(oldKey);
}

KRN::RefPtr<ContentCollectionOwner> ContentCollection::ownerManagerRef() const {
    return KRN::RefPtr<ContentCollectionOwner>(ownerManager_);
}

}  // namespace HV::DB
