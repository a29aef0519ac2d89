/*
 * Implements an ordered list of entry keys, where each item is a key plus a marked flag, together
 * with a cursor index or -1. Beside items_, positions_ maps each key to the ascending indices
 * where it appears, and slots_ holds, for each index, the map node of that item's key. Every
 * insert, removal and move must therefore keep all three in step and renumber the shifted indices.
 * Entries themselves live with the owner: insertEntry commits them and entryAt looks them up again
 * by key. The item-data hooks do nothing here, but reorders, copies and removals call them so a
 * list type can keep per-item data in step.
 */
#include "Base/Database/ContentList.h"

#include <algorithm>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentListVariants.h"
#include "krn/DirectoryIterator.h"

namespace HV::DB {

using HV::VUI::PropertyValue;
using HV::KRN::WString;

// The owner is retained for the list's lifetime and released in the destructor.
ContentList::ContentList(void* host, ContentListOwner* owner, bool mirrorsCollection)
    : owner_(owner), host_(host), mirrorsCollection_(mirrorsCollection) {
    if (owner_) owner_->retainOwner();
}

ContentList::~ContentList() {
    items_.clear();
    slots_.clear();
    positions_.clear();
    if (owner_) owner_->releaseOwner();
}

// An unknown type gives an empty reference, which cloneMarked and cloneIndices pass on as an empty
// result.
ContentListRef ContentList::create(std::int32_t type, void* host, ContentListOwner* owner,
                                   bool mirrorsCollection) {
    switch (type) {
    case kContentListPlain: return ContentListRef(new ContentList(host, owner, mirrorsCollection));
    case kContentListHistory:
        return ContentListRef(new ContentListHistory(host, owner, mirrorsCollection));
    case kContentListDynamic:
        return ContentListRef(new ContentListDynamic(host, owner, mirrorsCollection));
    default: return ContentListRef();
    }
}

std::int32_t ContentList::listTypeFromName(const WString* name) {
    if (!name) return kContentListPlain;
    if (*name == u"PROTOCOL") return kContentListHistory;
    if (*name == u"DYNAMIC") return kContentListDynamic;
    return kContentListPlain;
}

WString ContentList::listTypeNameOf(std::int32_t type) {
    switch (type) {
    case kContentListPlain: return u"LIST";
    case kContentListHistory: return u"PROTOCOL";
    case kContentListDynamic: return u"DYNAMIC";
    default: return u"???";
    }
}

namespace {

// Changes one index in a key's ascending position list. Callers renumber the
// items that shift so that each moves onto an index no item holds (the first
// to move is the one next to the free index: the end of the list for an
// insert, the gap for a removal), which keeps every list ascending.
void renumber(std::vector<int>& positions, int from, int to) {
    const auto at = std::lower_bound(positions.begin(), positions.end(), from);
    if (at != positions.end() && *at == from) *at = to;
}

void addSorted(std::vector<int>& positions, int index) {
    positions.insert(std::lower_bound(positions.begin(), positions.end(), index), index);
}

void eraseSorted(std::vector<int>& positions, int index) {
    const auto at = std::lower_bound(positions.begin(), positions.end(), index);
    if (at != positions.end() && *at == index) positions.erase(at);
}

}  // namespace

// Moves every position of oldKey under newKey and merges them with the positions newKey already
// had. Example: oldKey at [1,4] and newKey at [2] give newKey at [1,2,4], and items 1 and 4 take
// the new key and slot. The positions are moved out before the old node is erased, and every
// slots_ entry that pointed at it is redirected before returning.
bool ContentList::replaceEntryKey(ContentList& list, std::uint32_t oldKey, std::uint32_t newKey) {
    auto at = list.positions_.find(oldKey);
    if (at == list.positions_.end()) return false;
    // The key was found, so the call succeeds even though there is nothing to move.
    if (oldKey == newKey) return true;
    const std::vector<int> moved = std::move(at->second);
    list.positions_.erase(at);
    const auto slot = list.positions_.try_emplace(newKey).first;
    for (int index : moved) {
        list.items_[static_cast<size_t>(index)].key = newKey;
        list.slots_[static_cast<size_t>(index)] = slot;
    }
    std::vector<int>& target = slot->second;
    // Both halves are already ascending, so inplace_merge leaves a single ascending list.
    const auto middle = target.insert(target.end(), moved.begin(), moved.end());
    std::inplace_merge(target.begin(), middle, target.end());
    return true;
}

void ContentList::reorderItemData(const std::vector<int>&) {}
void ContentList::copyItemData(int, const ContentList*, int) {}
void ContentList::dropItemData(const std::vector<bool>&) {}

// Property 1 gives the 1-based position, e.g. 2 for index 1. Properties 0 and 24 give empty text,
// and every other property comes from the track. A missing entry or a non-track entry yields an
// error text instead.
PropertyValue ContentList::propertyText(int index, std::int32_t property) const {
    ContentEntryRef entry = entryAt(index);
    if (!entry) return PropertyValue(WString(u"entry not found"));
    ContentEntryTrackRef track = ContentEntryTrack::fromEntry(entry);
    if (!track) return PropertyValue(WString(u"entry not a track"));
    if (property == 0 || property == 24) return PropertyValue(WString());
    if (property == 1) return PropertyValue(index + 1);
    return track->getPropertyText(property);
}

// A negative or too-large position appends. Example: inserting d at 1 into [a,b,c] first moves c
// from 2 to 3, then b from 1 to 2, then puts d at 1.
int ContentList::insertItem(std::uint32_t key, int position) {
    const int n = size();
    const auto slot = positions_.try_emplace(key).first;
    if (position < 0 || position >= n) {
        items_.push_back({key, false});
        slots_.push_back(slot);
        // n is above every index already held, so push_back keeps the list ascending; an append
        // also leaves the cursor where it is.
        slot->second.push_back(n);
        return n;
    }
    // Every later item moves up by one, the last first.
    for (int i = n - 1; i >= position; --i) renumber(slots_[static_cast<size_t>(i)]->second, i, i + 1);
    items_.insert(items_.begin() + position, ContentListItem{key, false});
    slots_.insert(slots_.begin() + position, slot);
    addSorted(slot->second, position);
    // The cursor follows its item up by one when the insert lands at or before it.
    if (cursor_ >= position) ++cursor_;
    return position;
}

int ContentList::insertEntry(const ContentEntryRef& entry, int position, bool forceCommit, bool,
                             bool noDuplicates, HV::KRN::AtomicValue* pendingCounter,
                             std::uint32_t commitFlags) {
    // A track whose file name starts with a dot is refused with -1 before anything is committed.
    if (!entry) return -1;
    if (ContentEntryTrackRef track = ContentEntryTrack::fromEntry(entry)) {
        const HV::KRN::FileName& file = track->getFileName();
        if (file.kind() == HV::KRN::kFileKindFile) {
            WString name = file.getName(true);
            if (!name.empty() && name[0] == u'.') return -1;
        }
    }
    const std::uint32_t key = entry->getLocationIndex();
    // The entry is committed when forced or when the owner lacks the key. A caller's counter
    // groups the commits of many entries; otherwise a single begin, commit and end is done here.
    if (owner_ && (forceCommit || !owner_->holdsEntry(key))) {
        if (pendingCounter) {
            owner_->commitEntry(*pendingCounter, entry, commitFlags);
        } else {
            HV::KRN::AtomicValue counter;
            owner_->beginCommit(counter);
            owner_->commitEntry(counter, entry, commitFlags);
            owner_->endCommit(counter);
        }
    }
    // The duplicate check comes after the commit, so a refused duplicate has still been committed
    // to the owner.
    if (noDuplicates && positions_.count(key)) return -1;
    return insertItem(key, position);
}

// Returns the index of the first inserted item, or -1 if none was inserted. With position >= 0 the
// insertion point moves past each insert so the source order is kept; a negative position appends
// each item.
int ContentList::insertList(const ContentList* source, int position, bool forceCommit,
                            bool onlyMarked, bool spare, bool expandFolders, bool noDuplicates) {
    if (!source) return -1;
    // Inserting a list into itself works from a copy: the loop would
    // otherwise meet the items it inserts.
    ContentListRef snapshot;
    if (source == this) {
        snapshot = cloneMarked(false);
        if (!snapshot) return -1;
        source = snapshot.get();
    }
    // Folders are expanded only when asked to and when the owner supplies a group.
    HV::KRN::FileTypeGroup* group = expandFolders && owner_ ? owner_->folderFileTypeGroup() : nullptr;
    int first = -1;
    const bool sameType = source->listType() == listType();
    const int n = source->size();
    for (int i = 0; i < n; ++i) {
        if (onlyMarked && !source->isMarked(i)) continue;
        ContentEntryRef entry = source->entryAt(i);
        HV::KRN::RefPtr<ContentEntryDir> dir;
        if (group && ContentEntryDir::fromEntry(entry, dir)) {
            // The folder's files take its place, in their walk order.
            const int before = size();
            const int added = addFolder(dir->getFileName(), position, true, group, noDuplicates, nullptr, nullptr);
            if (added > 0) {
                // Example: inserting a folder's 3 files at position 2 of a 5-item list makes first
                // 2 and moves position to 5; when appending, first is the old size.
                if (first < 0) first = position >= 0 && position < before ? position : before;
                if (position >= 0) position += added;
            }
            continue;
        }
        int at = insertEntry(entry, position, forceCommit, spare, noDuplicates, nullptr, 0);
        if (at < 0) continue;
        // Item data is carried over only between lists of the same type.
        if (sameType) copyItemData(at, source, i);
        if (first < 0) first = at;
        if (position >= 0) ++position;
    }
    return first;
}

// Walks the folder, builds a track for each file whose type is in fileTypeGroup, and inserts it.
// All inserts share one commit batch opened before the walk and closed after it. Returns the
// number of items inserted.
int ContentList::addFolder(const HV::KRN::FileName& folder, int position, bool recursive,
                           HV::KRN::FileTypeGroup* fileTypeGroup, bool noDuplicates,
                           const std::atomic<bool>* cancelFlag, FolderWalkProgress* progress) {
    constexpr int kProgressEvery = 16;
    if (progress) progress->start(0);
    // No group has no members.
    if (!fileTypeGroup) return 0;
    HV::KRN::AtomicValue counter;
    if (owner_) owner_->beginCommit(counter);
    int added = 0;
    // Starting at 0 makes the first walked item report progress, then every 16th item after it.
    int countdown = 0;
    HV::KRN::DirectoryIterator walk(fileTypeGroup, folder,
                                    recursive ? HV::KRN::DirectoryIterator::kRecurse : 0u);
    HV::KRN::FileName item;
    while (walk.next(item)) {
        if (item.kind() == HV::KRN::kFileKindFile &&
            HV::KRN::FileTypeRegistry::isTypeInGroup(item.fileType(), fileTypeGroup)) {
            const ContentEntryTrackRef track = ContentEntryTrack::fromEntry(
                createContentEntry(kContentEntryTrack, HV::KRN::FileName(), host_, nullptr));
            if (track) {
                track->setLocation(WString(), item);
                if (insertEntry(track, position, false, true, noDuplicates, &counter, 0) >= 0) {
                    ++added;
                    if (position >= 0) ++position;
                }
            }
        }
        // Cancellation is checked after each item, so the item just handled stays in the list.
        if (cancelFlag && cancelFlag->load()) break;
        if (--countdown <= 0 && progress) {
            countdown = kProgressEvery;
            progress->setText(item.getDirectory(true));
            progress->advance(0);
        }
    }
    if (owner_) owner_->endCommit(counter);
    return added;
}

bool ContentList::removeAt(int index) {
    if (!validIndex(index)) return false;
    std::vector<bool> removed(items_.size(), false);
    removed[static_cast<size_t>(index)] = true;
    removeFlagged(removed);
    return true;
}

// removed must hold one flag per item.
void ContentList::removeFlagged(const std::vector<bool>& removed) {
    const int n = size();
    int first = 0;
    while (first < n && !removed[static_cast<size_t>(first)]) ++first;
    if (first == n) return;
    // One pass from the first removed item: a removed item leaves its key's
    // list (the key leaves the map with its last item), a kept one moves
    // down to its new index. Every list stays ascending: an entry moves only
    // below the entries not yet visited, and above those already moved.
    int kept = first;
    int removedBelowCursor = 0;
    bool cursorRemoved = false;
    for (int i = first; i < n; ++i) {
        const Slot slot = slots_[static_cast<size_t>(i)];
        if (removed[static_cast<size_t>(i)]) {
            eraseSorted(slot->second, i);
            if (slot->second.empty()) positions_.erase(slot);
            if (i < cursor_) ++removedBelowCursor;
            else if (i == cursor_) cursorRemoved = true;
            continue;
        }
        renumber(slot->second, i, kept);
        items_[static_cast<size_t>(kept)] = items_[static_cast<size_t>(i)];
        slots_[static_cast<size_t>(kept)] = slot;
        ++kept;
    }
    items_.resize(static_cast<size_t>(kept));
    slots_.resize(static_cast<size_t>(kept));
    // Example: with cursor 5 and items 1 and 3 removed, the cursor becomes 3; removing item 5
    // itself sets it to -1.
    if (cursorRemoved) cursor_ = -1;
    else cursor_ -= removedBelowCursor;
    // The hook gets flags for the old indices after items_ has already shrunk.
    dropItemData(removed);
}

// Indices outside the list are skipped; the call returns true even when nothing was removed.
bool ContentList::removePositions(const std::set<int>& positions) {
    std::vector<bool> removed(items_.size(), false);
    for (int index : positions)
        if (validIndex(index)) removed[static_cast<size_t>(index)] = true;
    removeFlagged(removed);
    return true;
}

bool ContentList::removeEntriesByKey(const std::vector<std::uint32_t>& keys) {
    std::vector<bool> removed(items_.size(), false);
    for (std::uint32_t key : keys) {
        const auto at = positions_.find(key);
        if (at == positions_.end()) continue;
        for (int index : at->second) removed[static_cast<size_t>(index)] = true;
    }
    removeFlagged(removed);
    return true;
}

bool ContentList::removeMarked() {
    std::vector<bool> removed(items_.size(), false);
    for (size_t i = 0; i < items_.size(); ++i) removed[i] = items_[i].marked;
    removeFlagged(removed);
    return true;
}

bool ContentList::removeDuplicates() {
    std::vector<bool> removed(items_.size(), false);
    // An item is a repeat unless it holds its key's lowest position.
    for (size_t i = 0; i < items_.size(); ++i) removed[i] = slots_[i]->second.front() != static_cast<int>(i);
    removeFlagged(removed);
    return true;
}

// Example: moving from 1 to 3 in [a,b,c,d] shifts c and d down to 1 and 2 and puts b at 3, giving
// [a,c,d,b].
bool ContentList::moveEntry(int from, int to) {
    if (!validIndex(from) || !validIndex(to)) return false;
    if (from == to) return true;
    const Slot slot = slots_[static_cast<size_t>(from)];
    // The moved item's index leaves its list first, so a shifted neighbour can take it without
    // creating a duplicate.
    eraseSorted(slot->second, from);
    // The items between move by one towards from, the nearest first; the
    // item itself then takes to.
    if (from < to) {
        for (int i = from + 1; i <= to; ++i) renumber(slots_[static_cast<size_t>(i)]->second, i, i - 1);
        std::rotate(items_.begin() + from, items_.begin() + from + 1, items_.begin() + to + 1);
        std::rotate(slots_.begin() + from, slots_.begin() + from + 1, slots_.begin() + to + 1);
    } else {
        for (int i = from - 1; i >= to; --i) renumber(slots_[static_cast<size_t>(i)]->second, i, i + 1);
        std::rotate(items_.begin() + to, items_.begin() + from, items_.begin() + from + 1);
        std::rotate(slots_.begin() + to, slots_.begin() + from, slots_.begin() + from + 1);
    }
    addSorted(slot->second, to);
    if (cursor_ == from) cursor_ = to;
    return true;
}

bool ContentList::clear() {
    items_.clear();
    slots_.clear();
    positions_.clear();
    cursor_ = -1;
    return true;
}

bool ContentList::assignAuxContainer(const std::vector<WString>& values) {
    if (&values != &aux_) aux_ = values;
    return true;
}

// Replaces the target's contents with this list's items, keeping their marks, and also copies the
// cursor and the aux values. The items are all of them, only the marked ones, or the given indices
// in their given order with invalid ones skipped. A null target or the list itself is refused.
bool ContentList::copyTo(const ContentListRef& target, bool onlyMarked,
                         const std::vector<int>* indices) const {
    if (!target || target.get() == this) return false;
    target->clear();
    target->cursor_ = cursor_;
    target->aux_ = aux_;
    auto copyOne = [&](int index) {
        if (!validIndex(index)) return;
        const ContentListItem& item = items_[static_cast<size_t>(index)];
        if (onlyMarked && !item.marked) return;
        // Copied by key: the keys are already the collection's, and an
        // entry the collection lacks must not cut the copy short.
        const int saved = target->cursor_;
        int at = target->insertItem(item.key, -1);
        target->cursor_ = saved;
        target->copyItemData(at, this, index);
        target->items_[static_cast<size_t>(at)].marked = item.marked;
    };
    if (indices) {
        for (int index : *indices) copyOne(index);
    } else {
        for (int i = 0; i < size(); ++i) copyOne(i);
    }
    return true;
}

ContentListRef ContentList::cloneMarked(bool onlyMarked) const {
    // The clone never mirrors the collection, whatever this list does.
    ContentListRef copy = create(listType(), host_, owner_, false);
    if (!copy || !copyTo(copy, onlyMarked, nullptr)) return ContentListRef();
    copy->setName(name_);
    return copy;
}

ContentListRef ContentList::cloneIndices(const std::vector<int>& indices) const {
    ContentListRef copy = create(listType(), host_, owner_, false);
    if (!copy || !copyTo(copy, false, &indices)) return ContentListRef();
    copy->setName(name_);
    return copy;
}

bool ContentList::moveMarkedTo(int position) {
    const int n = size();
    if (position < 0 || position > n) position = n;
    // The wanted order: unmarked items before position, the marked ones in
    // their order, then the remaining unmarked ones.
    std::vector<int> wanted;
    wanted.reserve(static_cast<size_t>(n));
    for (int i = 0; i < position; ++i)
        if (!items_[static_cast<size_t>(i)].marked) wanted.push_back(i);
    for (int i = 0; i < n; ++i)
        if (items_[static_cast<size_t>(i)].marked) wanted.push_back(i);
    for (int i = position; i < n; ++i)
        if (!items_[static_cast<size_t>(i)].marked) wanted.push_back(i);
    // Reached through moveEntry so variants move their item data along.
    std::vector<int> current(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) current[static_cast<size_t>(i)] = i;
    // current[k] is the original index now sitting at k. For each j, the wanted item is found at
    // some c >= j, moved to j, and current is rotated to match.
    for (int j = 0; j < n; ++j) {
        auto at = std::find(current.begin() + j, current.end(), wanted[static_cast<size_t>(j)]);
        const int c = static_cast<int>(at - current.begin());
        if (c == j) continue;
        moveEntry(c, j);
        std::rotate(current.begin() + j, at, at + 1);
    }
    return true;
}

int ContentList::findFirstOfType(EContentEntryTypes type) const { return findNextOfType(-1, type); }

int ContentList::findNextOfType(int after, EContentEntryTypes type) const {
    // Any after of -1 or below starts the search at 0.
    for (int i = std::max(after, -1) + 1; i < size(); ++i) {
        ContentEntryRef entry = entryAt(i);
        if (entry && entry->getType() == type) return i;
    }
    return -1;
}

int ContentList::findPrevOfType(int before, EContentEntryTypes type) const {
    // A negative before searches from the end; a before past the end is clamped to the size.
    int i = before < 0 ? size() - 1 : std::min(before, size()) - 1;
    for (; i >= 0; --i) {
        ContentEntryRef entry = entryAt(i);
        if (entry && entry->getType() == type) return i;
    }
    return -1;
}

std::optional<ContentListItem> ContentList::itemAt(int index) const {
    if (!validIndex(index)) return std::nullopt;
    return items_[static_cast<size_t>(index)];
}

ContentEntryRef ContentList::entryAt(int index) const {
    // Null for an invalid index or a missing owner; otherwise whatever the owner's lookup returns
    // for the key.
    if (!validIndex(index) || !owner_) return ContentEntryRef();
    return owner_->lookupEntry(items_[static_cast<size_t>(index)].key);
}

int ContentList::firstMarked() const { return nextMarked(-1); }

int ContentList::nextMarked(int after) const {
    for (int i = std::max(after, -1) + 1; i < size(); ++i)
        if (items_[static_cast<size_t>(i)].marked) return i;
    return -1;
}

void ContentList::unmarkAll() {
    for (auto& item : items_) item.marked = false;
    // Unmarking everything clears the cursor, while markAll puts it on index 0.
    cursor_ = -1;
}

int ContentList::markAll() {
    for (auto& item : items_) item.marked = true;
    cursor_ = items_.empty() ? -1 : 0;
    return cursor_;
}

void ContentList::setMarked(int index, bool marked) {
    if (!validIndex(index)) return;
    items_[static_cast<size_t>(index)].marked = marked;
    // The cursor moves to index whether the item was marked or unmarked.
    cursor_ = index;
}

bool ContentList::isMarked(int index) const {
    return validIndex(index) && items_[static_cast<size_t>(index)].marked;
}

}  // namespace HV::DB
