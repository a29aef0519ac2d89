// Content entries: the items of a collection. An entry knows its location as
// an id of the process-wide path registry (that id is the entry's key in the
// collection, in playlists and in the collection file) and can copy itself
// into another entry of its kind. Entries are made only by
// createContentEntry and always held through RefPtr.
#pragma once

#include <cstdint>

#include "Base/Utils/RefCount.h"
#include "Base/Utils/RefPtr.h"
#include "krn/FileName.h"
#include "krn/WString.h"

namespace HV::DB {

class ContentCollection;
class ContentCollectionMgr;
class FilterCondition;

enum EContentEntryTypes : std::int32_t {
    kContentEntryTrack = 1,
    kContentEntryDir = 2
};

class ContentEntry;
using ContentEntryRef = HV::KRN::RefPtr<ContentEntry>;

// The one way to make an entry. kContentEntryTrack gives a ContentEntryTrack
// made from (collection, host, fileName), kContentEntryDir a ContentEntryDir
// (fileName ignored); any other type gives an empty pointer. The returned pointer holds the only
// reference.
ContentEntryRef createContentEntry(EContentEntryTypes type, const HV::KRN::FileName& fileName,
                                   void* host, ContentCollection* collection);

// "TRACK" for kContentEntryTrack, "???" for any other: the primary-key type
// the collection file writes for a playlist entry.
HV::KRN::WString primaryKeyTypeName(std::int32_t type);

class ContentEntry : public HV::KRN::RefCount {
public:
    ~ContentEntry() override;

    virtual EContentEntryTypes getType() const = 0;
    // A null first condition is the empty chain.
    virtual bool matchesFilter(const FilterCondition* first) const = 0;
    // A new entry of the same type, host and collection with every field of
    // this one; empty when the copy fails.
    virtual ContentEntryRef clone() const;
    // What every kind does first: false for an empty target; otherwise the
    // target takes both location indices and the result is true. onlyChanged
    // is for the kinds, which copy their own fields after this.
    virtual bool copyTo(const ContentEntryRef& target, bool onlyChanged) const;
    virtual bool invalidateFileCheck() = 0;
    virtual bool isFileChecked() const = 0;
    virtual bool isFileFound() const = 0;
    virtual void clearChanged() = 0;
    virtual bool isChanged(std::int32_t field) const = 0;
    virtual void setLocationIndex(std::uint32_t index);
    virtual void commitLocationIndex();
    // What every kind requires: other is not empty, of the same type, with
    // the same location index.
    virtual bool equals(const ContentEntryRef& other) const;

    // The key: the path-registry id of the location; 0 = none.
    std::uint32_t getLocationIndex() const { return locationIndex_; }
    std::uint32_t getCommittedLocationIndex() const { return committedLocationIndex_; }

    // The registry's path for the location index (the empty path for 0).
    const HV::KRN::FileName& getFileName() const;
    HV::KRN::WString getPathText() const;

    void* getHost() const { return host_; }
    ContentCollection* getCollection() const { return collection_; }
    // The collection clears this when the entry leaves it.
    void setCollection(ContentCollection* collection) { collection_ = collection; }

    // A new counted reference to the manager that owns the entry's
    // collection (ContentCollection::ownerManagerRef); empty when the entry
    // has no collection, as every entry the importer makes. Defined with the
    // collection, which needs the manager's full type.
    HV::KRN::RefPtr<ContentCollectionMgr> getManager() const;

protected:
    ContentEntry(ContentCollection* collection, void* host) : host_(host), collection_(collection) {}

private:
    std::uint32_t locationIndex_ = 0;
    std::uint32_t committedLocationIndex_ = 0;
    void* host_ = nullptr;
    ContentCollection* collection_ = nullptr;  // not counted
};

// A folder of the collection.
class ContentEntryDir : public ContentEntry {
public:
    ~ContentEntryDir() override;

    // True, with out replaced by a new reference to entry, when entry is a
    // directory; otherwise false and out untouched.
    static bool fromEntry(const ContentEntryRef& entry, HV::KRN::RefPtr<ContentEntryDir>& out);

    EContentEntryTypes getType() const override { return kContentEntryDir; }
    bool matchesFilter(const FilterCondition*) const override { return false; }
    // ContentEntry::copyTo first, then false for a target that is not a
    // directory (its location indices are copied all the same); else the
    // target also takes the file name.
    bool copyTo(const ContentEntryRef& target, bool onlyChanged) const override;
    bool invalidateFileCheck() override { return false; }
    bool isFileChecked() const override { return true; }
    bool isFileFound() const override { return true; }
    void clearChanged() override {}
    // Every field counts as changed, so a commit always copies the folder.
    bool isChanged(std::int32_t) const override { return true; }

    // Stores a copy, registers its path and takes the id as the location
    // index; nothing when the path text is the stored one. Always true.
    bool setFileName(const HV::KRN::FileName& fileName);
    const HV::KRN::FileName& getDirFileName() const { return fileName_; }

private:
    friend ContentEntryRef createContentEntry(EContentEntryTypes, const HV::KRN::FileName&, void*,
                                              ContentCollection*);
    ContentEntryDir(ContentCollection* collection, void* host) : ContentEntry(collection, host) {}

    HV::KRN::FileName fileName_;
};

}  // namespace HV::DB
