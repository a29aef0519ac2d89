// Playlists: ordered items naming collection entries by key, each with a
// mark. A list holds no entries; it looks them up and commits them through
// its owner (the collection manager), reached through ContentListOwner so a
// list can be built and tested without the manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Base/Database/ContentEntry.h"
#include "Base/Utils/RefCount.h"
#include "Base/Utils/RefPtr.h"
#include "krn/FileName.h"
#include "krn/FileTypeRegistry.h"
#include "krn/Sync.h"
#include "krn/WString.h"
#include "vui/PropertyValue.h"

namespace HV::DB {

enum EContentListTypes : std::int32_t {
    kContentListPlain = 0,
    kContentListHistory = 1,
    kContentListDynamic = 2
};

// What a list needs from the manager that owns it.
class ContentListOwner {
public:
    virtual ~ContentListOwner() = default;
    // The list keeps its owner alive while it exists.
    virtual void retainOwner() = 0;
    virtual void releaseOwner() = 0;
    // The collection's entry for key; empty when the collection lacks it.
    virtual ContentEntryRef lookupEntry(std::uint32_t key) = 0;
    virtual bool holdsEntry(std::uint32_t key) = 0;
    virtual void beginCommit(HV::KRN::AtomicValue& counter) = 0;
    virtual bool commitEntry(HV::KRN::AtomicValue& counter, const ContentEntryRef& entry,
                             std::uint32_t flags) = 0;
    virtual void endCommit(HV::KRN::AtomicValue& counter) = 0;
    // The group of files a folder entry expands to when a list inserts it
    // with folder expansion; null when folders are not expanded.
    virtual HV::KRN::FileTypeGroup* folderFileTypeGroup() = 0;
};

// Told how a folder walk goes (addFolder).
class FolderWalkProgress {
public:
    virtual ~FolderWalkProgress() = default;
    virtual void setText(const HV::KRN::WString& text) = 0;
    virtual void start(std::int32_t value) = 0;
    virtual void advance(std::int32_t value) = 0;
};

struct ContentListItem {
    std::uint32_t key = 0;
    bool marked = false;
};

class ContentList;
using ContentListRef = HV::KRN::RefPtr<ContentList>;

class ContentList : public HV::KRN::RefCount {
public:
    // For every key in the list, the indexes that hold it, ascending.
    using Positions = std::map<std::uint32_t, std::vector<int>>;

    // kContentListPlain, kContentListHistory or kContentListDynamic; any
    // other type gives an empty reference.
    static ContentListRef create(std::int32_t type, void* host, ContentListOwner* owner,
                                 bool mirrorsCollection);
    static std::int32_t listTypeFromName(const HV::KRN::WString* name);
    static HV::KRN::WString listTypeNameOf(std::int32_t type);
    // False when oldKey is absent; else every oldKey item takes newKey.
    static bool replaceEntryKey(ContentList& list, std::uint32_t oldKey, std::uint32_t newKey);

    ~ContentList() override;

    virtual void reorderItemData(const std::vector<int>& order);
    virtual void copyItemData(int index, const ContentList* source, int sourceIndex);
    virtual std::int32_t listType() const { return kContentListPlain; }
    HV::KRN::WString listTypeName() const { return listTypeNameOf(listType()); }
    virtual HV::VUI::PropertyValue propertyText(int index, std::int32_t property) const;
    virtual int insertEntry(const ContentEntryRef& entry, int position, bool forceCommit, bool spare,
                            bool noDuplicates, HV::KRN::AtomicValue* pendingCounter,
                            std::uint32_t commitFlags);
    // Inserts the source's items (a snapshot, so a list may insert itself)
    // in their order from position on; the first position used, or -1. With
    // expandFolders, a folder entry adds the files of its folder that belong
    // to the owner's folder group (as addFolder, recursively); without a
    // group it is inserted as an item.
    virtual int insertList(const ContentList* source, int position, bool forceCommit, bool onlyMarked,
                           bool spare, bool expandFolders, bool noDuplicates);
    // Adds a track for every file of the folder (and its subfolders when
    // recursive) whose type is in fileTypeGroup, from position on, inside one
    // commit bracket of the owner. Stops early once *cancelFlag is set.
    // Gives the number of tracks added.
    virtual int addFolder(const HV::KRN::FileName& folder, int position, bool recursive,
                          HV::KRN::FileTypeGroup* fileTypeGroup, bool noDuplicates,
                          const std::atomic<bool>* cancelFlag, FolderWalkProgress* progress);
    // The four removals of many items drop them in one pass, with the same
    // result as removing them one by one from the highest index down.
    virtual bool removeEntriesByKey(const std::vector<std::uint32_t>& keys);
    // Indexes outside the list are ignored.
    virtual bool removePositions(const std::set<int>& positions);
    virtual bool removeAt(int index);
    virtual bool removeMarked();
    // Keeps the first item of every key.
    virtual bool removeDuplicates();
    virtual bool moveEntry(int from, int to);
    virtual bool clear();
    virtual bool assignAuxContainer(const std::vector<HV::KRN::WString>& values);
    virtual ContentListRef cloneMarked(bool onlyMarked) const;
    virtual ContentListRef cloneIndices(const std::vector<int>& indices) const;
    // Empties the target, then appends the copied items. Copying a list to
    // itself is refused: emptying the target would lose the source.
    virtual bool copyTo(const ContentListRef& target, bool onlyMarked,
                        const std::vector<int>* indices = nullptr) const;
    virtual bool moveMarkedTo(int position);
    virtual int findFirstOfType(EContentEntryTypes type) const;
    virtual int findNextOfType(int after, EContentEntryTypes type) const;
    virtual int findPrevOfType(int before, EContentEntryTypes type) const;
    virtual int userValue() const { return userValue_; }
    virtual void setUserValue(int value) { userValue_ = value; }
    virtual std::optional<ContentListItem> itemAt(int index) const;
    virtual ContentEntryRef entryAt(int index) const;
    virtual int firstMarked() const;
    virtual int nextMarked(int after) const;
    virtual void unmarkAll();
    virtual int markAll();
    virtual void setMarked(int index, bool marked);
    virtual bool isMarked(int index) const;
    virtual bool hasExtendedData() const { return false; }

    int size() const { return static_cast<int>(items_.size()); }
    int cursor() const { return cursor_; }
    const std::vector<ContentListItem>& items() const { return items_; }
    const Positions& positions() const { return positions_; }
    const std::vector<HV::KRN::WString>& auxContainer() const { return aux_; }
    bool mirrorsCollection() const { return mirrorsCollection_; }
    void* host() const { return host_; }
    ContentListOwner* owner() const { return owner_; }
    const HV::KRN::WString& getName() const { return name_; }
    void setName(const HV::KRN::WString& name) { name_ = name; }

protected:
    ContentList(void* host, ContentListOwner* owner, bool mirrorsCollection);
    bool validIndex(int index) const { return index >= 0 && index < size(); }
    // Puts {key, unmarked} at position (appends when out of range); gives
    // the position. Every insertion goes through here so variants can keep
    // per-item data in step.
    virtual int insertItem(std::uint32_t key, int position);
    // Told after a removal of many items: removed[i] says whether the item
    // that was at index i went. Variants drop their per-item data alike,
    // keeping the rest in order.
    virtual void dropItemData(const std::vector<bool>& removed);

private:
    using Slot = Positions::iterator;

    // Drops every flagged item (removed holds one flag per item) in one
    // compacting pass that renumbers the position lists as it goes; the
    // cursor ends as removals one by one from the highest index down would
    // leave it.
    void removeFlagged(const std::vector<bool>& removed);

    ContentListOwner* owner_ = nullptr;
    void* host_ = nullptr;
    HV::KRN::WString name_;
    std::vector<ContentListItem> items_;
    Positions positions_;
    // slots_[i] is the map entry of items_[i].key. Map entries do not move,
    // so an item that shifts renumbers its position without a map lookup:
    // an insert or removal costs in proportion to the items that move.
    std::vector<Slot> slots_;
    int cursor_ = -1;
    int userValue_ = -1;
    bool mirrorsCollection_ = false;
    std::vector<HV::KRN::WString> aux_;
};

}  // namespace HV::DB
