// Every content entry of one collection manager (tracks and folders), each
// stored once under its key, the path-registry id of its location. A
// committed entry is never stored itself: the collection keeps its own entry
// per key and copies the committed entry's fields into it, so a caller that
// goes on changing its entry changes nothing stored until it commits again.
//
// The collection has no lock of its own: its manager makes every change on
// its owner thread under its collection lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Base/Database/CollectionColumnStore.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Utils/RefCount.h"
#include "Base/Utils/RefPtr.h"
#include "krn/FileName.h"

namespace HV::DB {

// What the collection needs of the manager that owns it; the manager
// implements it.
class ContentCollectionOwner : public KRN::RefCount {
public:
    // Takes the key out of every playlist and out of the collection.
    virtual bool removeEntry(std::uint32_t key) = 0;
};

class ContentCollection;
using ContentCollectionRef = KRN::RefPtr<ContentCollection>;

class ContentCollection : public KRN::RefCount {
public:
    using EntryMap = std::map<std::uint32_t, ContentEntryRef>;

    // A new collection (count 1). The owner is not counted: it owns the
    // collection and outlives it.
    static ContentCollectionRef create(void* host, ContentCollectionOwner* ownerManager);

    ~ContentCollection() override;
    ContentCollection(const ContentCollection&) = delete;
    ContentCollection& operator=(const ContentCollection&) = delete;

    // Stores a copy of entry under its key: every field when the key is new
    // or the entry does not come from a collection of the same manager, else
    // only the fields changed in it (or only the cover-art id, when asked).
    // A stored track is stamped with today's local date as its import date
    // when asked, and written to the column store. False for an empty entry,
    // and when the entry cannot be made or copied.
    bool insertOrUpdate(const ContentEntryRef& entry, bool stampImportDate, bool coverArtOnly);
    // False when the key is not stored.
    bool remove(std::uint32_t key);
    // Always true.
    bool removeAll();
    // The stored entry, or a shared empty pointer that no caller can change.
    const ContentEntryRef& findEntry(std::uint32_t key) const;
    // Moves the entry of oldKey to newKey. When newKey holds an entry
    // already, the manager drops oldKey everywhere instead. An absent oldKey
    // is reported and changes nothing.
    void rekey(std::uint32_t oldKey, std::uint32_t newKey);

    // A new counted reference to the owner; empty without one.
    KRN::RefPtr<ContentCollectionOwner> ownerManagerRef() const;
    ContentCollectionOwner* ownerManager() const { return ownerManager_; }
    void addMusicFolder(const KRN::FileName& folder) { musicFolders_.push_back(folder); }
    const std::vector<KRN::FileName>& musicFolders() const { return musicFolders_; }

    // In ascending key order; an empty pointer is never stored.
    const EntryMap& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    void* host() const { return host_; }
    const ContentDatabase& database() const { return *database_; }

private:
    ContentCollection(void* host, ContentCollectionOwner* ownerManager);

    // Enters a stored key in byKey_ when the table covers it or may grow to.
    void indexKey(std::uint32_t key, const ContentEntryRef* stored);

    void* host_ = nullptr;
    ContentCollectionOwner* ownerManager_ = nullptr;  // not counted
    std::vector<KRN::FileName> musicFolders_;
    EntryMap entries_;
    // findEntry's short way: for every key below its size, the stored entry
    // of that key in entries_, or null. Keys are path-registry ids, dense
    // from 1, so a table by key finds an entry without a walk down the map
    // (a look-up per list item, in every crate and every write). It covers
    // keys up to about twice the number of entries; a key beyond is looked
    // up in the map.
    std::vector<const ContentEntryRef*> byKey_;
    std::unique_ptr<ContentDatabase> database_;
};

}  // namespace HV::DB
