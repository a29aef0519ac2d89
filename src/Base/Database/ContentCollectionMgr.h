// The collection manager: the one object through which the program changes
// its model. It owns the collection, the playlist tree with the
// "$COLLECTION" list and the queues of changes made on other threads.
//
// Changes are applied only on the owner thread. Every applied change is
// recorded as a changed entry key or playlist path and handed to the
// registered listeners when the committing bracket closes.
//
// Locks: collectionLock guards the collection's changes, treeLock the tree,
// its path map and the lists in it. Both are recursive; when both are held,
// collectionLock is taken first. flagLock guards the external changed flag.
// It may be taken while either or both of the others are held (the
// destructor's reset does so under both), but it is always taken last:
// nothing else is taken while it is held, so it can close no lock cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "Base/Database/CommitQueues.h"
#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/EntryJobQueue.h"
#include "Base/Database/PlaylistTree.h"
#include "Base/Utils/RefPtr.h"
#include "krn/FileName.h"
#include "krn/Sync.h"
#include "krn/Thread.h"
#include "krn/WString.h"

namespace HV::DB {

class ContentCollectionMgr;
using ContentCollectionMgrRef = HV::KRN::RefPtr<ContentCollectionMgr>;

// Commit flags; every commit of this program passes 0.
enum ECommitFlags : std::uint32_t {
    kCommitNoTagWrite = 1,        // with tag jobs on commit: an update requests no tag write
    kCommitOnlyIfStored = 2,      // dropped unless the entry's committed key is stored
    kCommitStampModification = 4  // stamp the modification date and time
};

class ContentCollectionMgr final : public ContentCollectionOwner,
                                   public ContentListOwner,
                                   private CommitTarget<ContentList> {
public:
    using Tree = PlaylistTree<ContentList>;
    using TreeNode = Tree::Node;
    using ListCommit = ContentListCommit<ContentList>;

    // Writes the collection file for the manager: builds the document's root
    // node over (manager, folder of the file, version) and writes it. True
    // on a complete write. Supplied by the collection file's library.
    using CollectionFileWriter = std::function<bool(ContentCollectionMgr& manager, const HV::KRN::FileName& file,
                                                    const HV::KRN::FileName& folder, std::int32_t version)>;

    static constexpr std::int32_t kCollectionFileVersion = 14;

    // A null owner stands for the calling thread. The host is handed to the
    // collection and to every list the manager makes, and so to their
    // entries; tag jobs go to its queue. This program has none.
    static ContentCollectionMgrRef create(const HV::KRN::ThreadId& ownerThread = HV::KRN::ThreadId(),
                                          EntryHost* host = nullptr);
    // The program's name as the collection file writes it.
    static HV::KRN::WString getProgramName();

    ~ContentCollectionMgr() override;
    ContentCollectionMgr(const ContentCollectionMgr&) = delete;
    ContentCollectionMgr& operator=(const ContentCollectionMgr&) = delete;

    // --- options ---
    bool stampImportDate() const { return stampImportDate_; }
    void setStampImportDate(bool stamp) { stampImportDate_ = stamp; }
    bool coverArtOnlyUpdates() const { return coverArtOnlyUpdates_; }
    void setCoverArtOnlyUpdates(bool only) { coverArtOnlyUpdates_ = only; }
    bool acceptsForeignCommits() const { return queues_.acceptsForeignCommits(); }
    void setAcceptForeignCommits(bool accept) { queues_.setAcceptForeignCommits(accept); }
    // A byte of another object set to 1 before the model changes; null for
    // none.
    void setExternalChangedFlag(std::uint8_t* flag);
    // The group whose files a folder expands to when a list inserts a folder
    // entry; null (the default) inserts the folder as an item.
    void setFolderFileTypeGroup(HV::KRN::FileTypeGroup* group) { folderGroup_ = group; }
    bool isWriting() const { return writing_; }
    EntryHost* host() const { return host_; }

    // --- tag jobs for committed tracks (all off in this program) ---
    // A new track gets a tag-read job (unless it carries its file's time
    // stamps), a read request when its read-request bit is set; a stored
    // track that changed gets a tag-write request unless its tags are in
    // sync.
    bool runTagJobsOnCommit() const { return runTagJobsOnCommit_; }
    void setRunTagJobsOnCommit(bool run) { runTagJobsOnCommit_ = run; }
    // The priority of those tag-read jobs; negative: the job kind's default.
    std::int32_t tagJobPriority() const { return tagJobPriority_; }
    void setTagJobPriority(std::int32_t priority) { tagJobPriority_ = priority; }
    // Without tag jobs on commit: a new track has its file checked at once
    // (a file-check job).
    bool checkFileOnInsert() const { return checkFileOnInsert_; }
    void setCheckFileOnInsert(bool check) { checkFileOnInsert_ = check; }
    // The tag-read job of a new track is of the urgent kind.
    bool tagJobsUrgent() const { return tagJobsUrgent_; }
    void setTagJobsUrgent(bool urgent) { tagJobsUrgent_ = urgent; }

    // --- threads and locks ---
    const HV::KRN::ThreadId& ownerThread() const { return queues_.ownerThread(); }
    bool isOwnerThread() const { return queues_.isOwnerThread(); }
    HV::KRN::CriticalSection& collectionLock() { return collectionLock_; }
    HV::KRN::CriticalSection& treeLock() { return tree_.lock(); }
    ContentCollectionSink& callbackSink() { return queues_.sink(); }

    // --- entries ---
    // begin, commitEntry without flags, end; true.
    bool addEntry(const ContentEntryRef& entry);
    // The stored entry on the owner thread, a copy elsewhere; in both cases
    // its committed key is set to its key and its change marks are cleared.
    // Empty for an absent key.
    ContentEntryRef getEntry(std::uint32_t key);
    bool isEntryInCollection(std::uint32_t key);
    // Owner thread only (false elsewhere, nothing changed). Takes the keys
    // out of every playlist and the collection; false when any key was not
    // stored (the others are removed all the same).
    bool removeEntries(const std::set<std::uint32_t>& keys);
    bool removeEntry(std::uint32_t key) override;
    // Moves an entry to a new key in the lists and the collection.
    void rekeyEntry(std::uint32_t oldKey, std::uint32_t newKey);
    // Owner thread only: empties every playlist and the collection; the tree
    // stays.
    bool clearAll();
    // Discards queued commits (ending the waits of their threads), empties
    // the collection and the whole tree; with reopenCollectionList a
    // "$COLLECTION" that was open is made again (empty). Tells nobody.
    void reset(bool reopenCollectionList);
    // The read-only view of the collection; hold collectionLock() on other
    // threads.
    const ContentCollection& collection() const { return *collection_; }
    // Adds a music folder to the collection's list (the collection file's
    // reader), under collectionLock().
    void addMusicFolder(const HV::KRN::FileName& folder);

    // --- the "$COLLECTION" list ---
    void setCollectionListOpen(bool open);
    bool isCollectionListOpen() const { return collectionListOpen_; }
    // Null before the list was first opened; after closing, the closed list
    // until the next reset.
    ContentListRef collectionListRef() const { return collectionList_; }

    // --- the playlist tree ---
    // Null for an empty path (reported) or a path that exists.
    ContentListRef createList(std::int32_t type, const HV::KRN::WString& path, bool mirrorsCollection);
    // Owner thread only (reported elsewhere).
    bool createFolder(const HV::KRN::WString& path);
    // Playlists only, with their subtrees.
    bool removeList(const HV::KRN::WString& path);
    ContentListRef listAtPath(const HV::KRN::WString& path) { return tree_.listAtPath(path); }
    // A copy of the playlist at the path, named as it.
    ContentListRef copyListAtPath(const HV::KRN::WString& path) { return tree_.copyListAtPath(path); }
    TreeNode* findNode(const HV::KRN::WString& path) { return tree_.findNode(path); }
    // One leading and one trailing '\' removed, nothing else.
    static HV::KRN::WString normalisePath(const HV::KRN::WString& path) { return normalisePlaylistPath(path); }
    // The node of a normalised path, adding the missing ones: folders on the
    // way, `kind` for the last segment; existing nodes are entered whatever
    // their kind. Null for an empty path. The collection file's reader
    // builds the tree through this.
    TreeNode* ensureNodePath(std::uint32_t kind, const HV::KRN::WString& path) {
        return tree_.ensureNodePath(kind, path);
    }
    // Records every node below the root under its path again and names each
    // playlist's list by its path.
    void rebuildPathMap() { tree_.rebuildPathMap(); }
    // Gives the list's entries to the playlist its name names; true.
    bool commitList(const ContentListRef& list);
    bool queueOrApplyListCommit(HV::KRN::AtomicValue& counter, const ContentListRef& list);
    // For walks (the collection file): hold treeLock() meanwhile.
    const TreeNode& root() const { return tree_.root(); }
    TreeNode& root() { return tree_.root(); }
    const Tree::PathMap& pathMap() const { return tree_.pathMap(); }

    // --- commit brackets (see CommitQueues.h) ---
    void beginCommit(HV::KRN::AtomicValue& counter) override { queues_.beginCommit(counter); }
    bool commitEntry(HV::KRN::AtomicValue& counter, const ContentEntryRef& entry, std::uint32_t flags) override;
    void endCommit(HV::KRN::AtomicValue& counter) override { queues_.endCommit(counter); }
    // Owner thread: applies what other threads queued, oldest first.
    std::size_t applyQueuedCommits() { return queues_.applyQueuedCommits(); }

    // --- the collection file ---
    void setCollectionFileWriter(CollectionFileWriter writer) { fileWriter_ = std::move(writer); }
    // Writes the model into file with the calling thread as the owner and
    // both locks held. 0 on success; non-zero when the file cannot be
    // written in full, when no writer is set, or when the writer throws.
    std::int32_t writeFile(const HV::KRN::FileName& file);

    // --- ContentListOwner ---
    void retainOwner() override { addRef(true); }
    void releaseOwner() override { release(); }
    ContentEntryRef lookupEntry(std::uint32_t key) override { return getEntry(key); }
    bool holdsEntry(std::uint32_t key) override { return isEntryInCollection(key); }
    HV::KRN::FileTypeGroup* folderFileTypeGroup() override { return folderGroup_; }

private:
    ContentCollectionMgr(const HV::KRN::ThreadId& ownerThread, EntryHost* host);

    void applyEntryCommit(const ContentEntryCommit& commit) override;
    // The tag work a commit asks of a newly stored track.
    void queueTagJobsForNewTrack(ContentEntryTrack& track, std::uint32_t flags);
    void applyListCommit(const ListCommit& commit) override;
    void raiseChangedFlag();
    std::int32_t write(const HV::KRN::FileName& file);
    void setOwnerThread(const HV::KRN::ThreadId& owner);

    HV::KRN::CriticalSection collectionLock_;
    HV::KRN::CriticalSection flagLock_;
    std::uint8_t* externalChangedFlag_ = nullptr;
    EntryHost* host_ = nullptr;
    bool writing_ = false;
    bool stampImportDate_ = true;
    bool coverArtOnlyUpdates_ = false;
    bool collectionListOpen_ = false;
    bool runTagJobsOnCommit_ = false;
    std::int32_t tagJobPriority_ = -1;
    bool checkFileOnInsert_ = false;
    bool tagJobsUrgent_ = false;
    HV::KRN::FileTypeGroup* folderGroup_ = nullptr;
    CollectionFileWriter fileWriter_;
    // Declared before the collection and the lists so it outlives them.
    CommitQueues<ContentList> queues_;
    ContentCollectionRef collection_;
    Tree tree_;
    ContentListRef collectionList_;
};

}  // namespace HV::DB
