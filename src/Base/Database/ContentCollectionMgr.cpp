/*
 * Keeps one content collection and a playlist tree for a manager, taking entry and list commits
 * through its queues object and applying them to the collection and the tree. The collection is
 * guarded by collectionLock_ and the playlists by the tree's lock; wherever both are held at once,
 * the collection lock is taken first. A caller-supplied changed flag is raised under flagLock_
 * before changes are made. Writing the collection file briefly makes the calling thread the owner
 * and sets writing_, which stops import dates being stamped on entries committed meanwhile.
 */
#include "Base/Database/ContentCollectionMgr.h"

#include <exception>
#include <string>
#include <utility>

#include "Base/Database/ContentEntryTrack.h"
#include "krn/Assert.h"
#include "platform/Debug.h"

namespace HV::DB {

using HV::KRN::CriticalSectionLock;
using HV::KRN::ThreadId;
using HV::KRN::WString;

namespace {
// writeFile's result when nothing was written; zero means the writer succeeded.
constexpr std::int32_t kWriteFailed = 1;
constexpr char kTraceChannel[] = "+Database.Collection";
}  // namespace

ContentCollectionMgrRef ContentCollectionMgr::create(const ThreadId& ownerThread, EntryHost* host) {
    return ContentCollectionMgrRef(new ContentCollectionMgr(ownerThread, host));
}

WString ContentCollectionMgr::getProgramName() { return u"Mirafold"; }

// The locks are created before anything that could take them; an empty owner thread means the
// constructing thread. The collection gets this manager as its owner without counting it.
ContentCollectionMgr::ContentCollectionMgr(const ThreadId& ownerThread, EntryHost* host)
    : host_(host), queues_(*this) {
    collectionLock_.create();
    flagLock_.create();
    setOwnerThread(ownerThread.isNull() ? ThreadId::current() : ownerThread);
    collection_ = ContentCollection::create(asHostPointer(host_), this);
}

// reset(false) runs under both locks and does not reopen the mirror list; the locks are destroyed
// only after those holds end.
ContentCollectionMgr::~ContentCollectionMgr() {
    {
        CriticalSectionLock collection(collectionLock_);
        CriticalSectionLock tree(tree_.lock());
        reset(false);
        collectionList_.reset();
        collection_.reset();
    }
    flagLock_.destroy();
    collectionLock_.destroy();
}

// Queues and tree share one owner thread, so both agree on which thread may apply changes
// directly.
void ContentCollectionMgr::setOwnerThread(const ThreadId& owner) {
    queues_.setOwnerThread(owner);
    tree_.setOwnerThread(owner);
}

void ContentCollectionMgr::setExternalChangedFlag(std::uint8_t* flag) {
    CriticalSectionLock hold(flagLock_);
    externalChangedFlag_ = flag;
}

// Writes 1 only when a flag was set; a null pointer turns this into a no-op.
void ContentCollectionMgr::raiseChangedFlag() {
    CriticalSectionLock hold(flagLock_);
    if (externalChangedFlag_ != nullptr) *externalChangedFlag_ = 1;
}

// --- entries ---

bool ContentCollectionMgr::addEntry(const ContentEntryRef& entry) { return queues_.addEntry(entry); }

bool ContentCollectionMgr::commitEntry(HV::KRN::AtomicValue& counter, const ContentEntryRef& entry,
                                       std::uint32_t flags) {
    return queues_.commitEntry(counter, entry, flags);
}

// Example: an entry handed out at key 12 and moved to 15 first takes the stored entry and its
// playlist items from 12 to 15, then updates the entry stored at 15.
void ContentCollectionMgr::applyEntryCommit(const ContentEntryCommit& commit) {
    const ContentEntryRef& entry = commit.entry;
    if (!entry) return;
    const std::uint32_t key = entry->getLocationIndex();
    const std::uint32_t committed = entry->getCommittedLocationIndex();

    // With kCommitOnlyIfStored, the commit is dropped unless its committed key is already in the
    // collection.
    if ((commit.flags & kCommitOnlyIfStored) != 0 && !collection_->findEntry(committed)) return;

    // An entry of this manager whose location moved since it was handed out
    // takes its stored entry and its playlist items along to the new key.
    const ContentCollection* from = entry->getCollection();
    if (from != nullptr && from->ownerManager() == this && committed != 0 && committed != key)
        rekeyEntry(committed, key);

    ContentEntryRef stored = collection_->findEntry(key);
    const bool isNew = !stored;
    // The same pointer means the caller holds the stored entry itself, so there is nothing to
    // copy. Import dates go only on new entries, not while writing; cover-art-only copies apply
    // only to existing ones.
    if (entry.get() != stored.get()) {
        CriticalSectionLock collection(collectionLock_);
        collection_->insertOrUpdate(entry, isNew && !writing_ && stampImportDate_,
                                    !isNew && coverArtOnlyUpdates_);
        // Looked up again because insertOrUpdate may just have created the stored entry.
        stored = collection_->findEntry(key);
        if (isNew) {
            if (const ContentEntryTrackRef track = ContentEntryTrack::fromEntry(stored))
                queueTagJobsForNewTrack(*track, commit.flags);
        }
        if (isNew && stored && collectionListOpen_ && collectionList_) {
            CriticalSectionLock tree(tree_.lock());
            collectionList_->insertEntry(stored, -1, false, false, false, nullptr, 0);
        }
    }

    const ContentEntryTrackRef track = ContentEntryTrack::fromEntry(stored);
    if ((commit.flags & kCommitStampModification) != 0) {
        if (track) {
            PAL::LocalTime now;
            if (PAL::localTimeNow(now)) {
                // The setters mark a field only when its value changes.
                track->setModifiedDate(packDate(now.year, now.month, now.day));
                // Seconds since midnight: 13:05:09 gives 46800 + 300 + 9 = 47109.
                track->setModifiedTime(now.hour * 3600 + now.minute * 60 + now.second);
            }
            track->requestTagWrite();
        }
    } else if (!isNew && runTagJobsOnCommit_ && (commit.flags & kCommitNoTagWrite) == 0) {
        if (track && !track->tagsInSync()) track->requestTagWrite();
    }
    // The key is recorded as changed even when nothing was copied.
    queues_.changedKeys().insert(key);
}

void ContentCollectionMgr::queueTagJobsForNewTrack(ContentEntryTrack& track, std::uint32_t flags) {
    // With tag jobs off, a new track only has its file checked, and only when that check is
    // enabled; a commit that stamps modification gets no read job.
    if (checkFileOnInsert_ && !runTagJobsOnCommit_) track.checkFileExists(true);
    if (!runTagJobsOnCommit_ || (flags & kCommitStampModification) != 0) return;
    if ((track.getFlags() & kFlagTagReadRequested) != 0) track.requestTagRead();
    // A track that carries its file's time stamps was read before.
    if (!(track.getModifiedDate() > 0 && track.getModifiedTime() > 0))
        track.runTagReadJob(true, tagJobsUrgent_, tagJobPriority_);
}

// The owner thread gets the stored entry itself; other threads get a clone made under the
// collection lock. Committing the location and clearing the change bits makes later moves and
// changes count from this point on, which on the owner thread affects the stored entry.
ContentEntryRef ContentCollectionMgr::getEntry(std::uint32_t key) {
    ContentEntryRef entry;
    if (isOwnerThread()) {
        entry = collection_->findEntry(key);
    } else {
        CriticalSectionLock hold(collectionLock_);
        if (const ContentEntryRef& stored = collection_->findEntry(key)) entry = stored->clone();
    }
    if (entry) {
        entry->commitLocationIndex();
        entry->clearChanged();
    }
    return entry;
}

bool ContentCollectionMgr::isEntryInCollection(std::uint32_t key) {
    if (isOwnerThread()) return static_cast<bool>(collection_->findEntry(key));
    CriticalSectionLock hold(collectionLock_);
    return static_cast<bool>(collection_->findEntry(key));
}

bool ContentCollectionMgr::removeEntries(const std::set<std::uint32_t>& keys) {
    // Only the owner thread may remove; elsewhere nothing changes and the result is false.
    if (!isOwnerThread()) return false;
    const std::vector<std::uint32_t> keyList(keys.begin(), keys.end());
    {
        CriticalSectionLock tree(tree_.lock());
        // Playlists are cleaned first under the tree lock, and only lists whose size changed are
        // recorded as changed paths.
        tree_.forEachNode([&](const WString&, TreeNode& node) {
            const ContentListRef& list = node.list();
            if (!list) return;
            const int before = list->size();
            list->removeEntriesByKey(keyList);
            if (list->size() != before) queues_.changedPaths().insert(list->getName());
        });
    }
    raiseChangedFlag();
    bool allStored = true;
    {
        CriticalSectionLock collection(collectionLock_);
        // Every key is removed even after a miss; any key that was not stored makes the result
        // false.
        for (std::uint32_t key : keys)
            if (!collection_->remove(key)) allStored = false;
    }
    queues_.notifyListListeners();
    return allStored;
}

// The collection's rekey calls this when the new key is already taken.
bool ContentCollectionMgr::removeEntry(std::uint32_t key) { return removeEntries({key}); }

void ContentCollectionMgr::rekeyEntry(std::uint32_t oldKey, std::uint32_t newKey) {
    // Collection before tree: the collection's rekey may remove the old key
    // everywhere, which takes both.
    CriticalSectionLock collection(collectionLock_);
    CriticalSectionLock tree(tree_.lock());
    // Read before the collection's rekey, which may drop the old key.
    const bool newHeld = static_cast<bool>(collection_->findEntry(newKey));
    tree_.forEachNode([&](const WString&, TreeNode& node) {
        const ContentListRef& list = node.list();
        if (!node.isPlaylist() || !list) return;
        // The mirror already holds the new key once.
        if (list->mirrorsCollection() && newHeld) return;
        ContentList::replaceEntryKey(*list, oldKey, newKey);
    });
    // Runs after the playlists are rewritten, so lists and collection agree on the new key.
    collection_->rekey(oldKey, newKey);
}

bool ContentCollectionMgr::clearAll() {
    if (!isOwnerThread()) return false;
    {
        CriticalSectionLock tree(tree_.lock());
        tree_.forEachNode([&](const WString&, TreeNode& node) {
            const ContentListRef& list = node.list();
            // Empty lists are skipped and not recorded as changed.
            if (!list || list->size() == 0) return;
            list->clear();
            queues_.changedPaths().insert(list->getName());
        });
    }
    raiseChangedFlag();
    {
        CriticalSectionLock collection(collectionLock_);
        collection_->removeAll();
    }
    queues_.notifyListListeners();
    return true;
}

void ContentCollectionMgr::reset(bool reopenCollectionList) {
    raiseChangedFlag();
    CriticalSectionLock collection(collectionLock_);
    CriticalSectionLock tree(tree_.lock());
    // Queued commits are discarded so that none land in the emptied collection.
    queues_.discardQueuedCommits();
    queues_.changedKeys().clear();
    queues_.changedPaths().clear();
    collection_->removeAll();
    collectionList_.reset();
    tree_.clear();
    // The open state is cleared first, so a reopen cannot return early and the mirror list is
    // rebuilt.
    const bool wasOpen = collectionListOpen_;
    collectionListOpen_ = false;
    if (reopenCollectionList) setCollectionListOpen(wasOpen);
}

// --- the "$COLLECTION" list ---

void ContentCollectionMgr::setCollectionListOpen(bool open) {
    // The flag is set before the locks are taken; a repeated call with the same value does
    // nothing.
    if (collectionListOpen_ == open) return;
    collectionListOpen_ = open;
    CriticalSectionLock collection(collectionLock_);
    CriticalSectionLock tree(tree_.lock());
    const WString name(kCollectionListName);
    if (!open) {
        // Only the mirror itself leaves: a playlist that took the name
        // first is not the mirror and keeps its entries.
        if (collectionList_ && tree_.listAtPath(name).get() == collectionList_.get()) removeList(name);
        return;
    }
    collectionList_ = createList(kContentListPlain, name, true);
    if (!collectionList_) return;
    // The new mirror is filled with every stored entry, in ascending key order.
    for (const auto& stored : collection_->entries())
        collectionList_->insertEntry(stored.second, -1, false, false, false, nullptr, 0);
}

void ContentCollectionMgr::addMusicFolder(const HV::KRN::FileName& folder) {
    HV::KRN::CriticalSectionLock hold(collectionLock_);
    collection_->addMusicFolder(folder);
}

// --- the playlist tree ---

ContentListRef ContentCollectionMgr::createList(std::int32_t type, const WString& path, bool mirrorsCollection) {
    // The tree decides whether the factory runs; the list is made with this manager and host.
    return tree_.createList(path,
                            [&] { return ContentList::create(type, asHostPointer(host_), this, mirrorsCollection); });
}

bool ContentCollectionMgr::createFolder(const WString& path) { return tree_.createFolder(path); }

bool ContentCollectionMgr::removeList(const WString& path) { return tree_.removeList(path); }

bool ContentCollectionMgr::commitList(const ContentListRef& list) { return queues_.commitList(list); }

bool ContentCollectionMgr::queueOrApplyListCommit(HV::KRN::AtomicValue& counter, const ContentListRef& list) {
    return queues_.queueOrApplyListCommit(counter, list);
}

void ContentCollectionMgr::applyListCommit(const ListCommit& commit) {
    // The flag is raised only when the tree reports that the commit was applied.
    if (tree_.applyListCommit(commit.path, commit.list, queues_.changedPaths())) raiseChangedFlag();
}

// --- the collection file ---

std::int32_t ContentCollectionMgr::writeFile(const HV::KRN::FileName& file) {
    // The flag is raised before the locks are taken, like reset does.
    raiseChangedFlag();
    CriticalSectionLock collection(collectionLock_);
    CriticalSectionLock tree(tree_.lock());
    // Undone on every way out, before the locks are left.
    struct Writing {
        ContentCollectionMgr& manager;
        ThreadId savedOwner;
        ~Writing() {
            manager.writing_ = false;
            manager.setOwnerThread(savedOwner);
        }
    } writing{*this, ownerThread()};
    // Makes owner-only calls inside write, such as removeEntries, succeed on the writing thread.
    setOwnerThread(ThreadId::current());
    writing_ = true;
    try {
        return write(file);
    } catch (const std::exception& error) {
        HV::KRN::trace(kTraceChannel, std::string("file not written: ") + error.what());
        return kWriteFailed;
    }
}

std::int32_t ContentCollectionMgr::write(const HV::KRN::FileName& file) {
    // Audio CD tracks are gathered first and then removed from the collection and every playlist,
    // so they never reach the file; removing them while walking the map would invalidate the walk.
    std::set<std::uint32_t> audioCdTracks;
    for (const auto& stored : collection_->entries()) {
        const ContentEntryTrackRef track = ContentEntryTrack::fromEntry(stored.second);
        if (track && track->isAudioCdTrack()) audioCdTracks.insert(stored.first);
    }
    if (!audioCdTracks.empty()) removeEntries(audioCdTracks);

    // With no writer set, nothing is written.
    if (!fileWriter_) return kWriteFailed;
    HV::KRN::FileName folder;
    // The target file's directory is passed to the writer along with the file version.
    if (!folder.setDirectory(file.getDirectory(true), true)) return kWriteFailed;
    return fileWriter_(*this, file, folder, kCollectionFileVersion) ? 0 : kWriteFailed;
}

// An entry's manager is the owner of its collection, when that is a
// manager.
HV::KRN::RefPtr<ContentCollectionMgr> ContentEntry::getManager() const {
    if (collection_ == nullptr) return HV::KRN::RefPtr<ContentCollectionMgr>();
    // Empty when the collection's owner is not a manager, since the dynamic_cast then yields null.
    return HV::KRN::RefPtr<ContentCollectionMgr>(dynamic_cast<ContentCollectionMgr*>(collection_->ownerManager()));
}

}  // namespace HV::DB
