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
constexpr std::int32_t kWriteFailed = 1;
}

ContentCollectionMgrRef ContentCollectionMgr::create(const ThreadId& ownerThread, EntryHost* host) {
    return ContentCollectionMgrRef(new ContentCollectionMgr(ownerThread, host));
}

WString ContentCollectionMgr::getProgramName() { return u"Mirafold"; }

ContentCollectionMgr::ContentCollectionMgr(const ThreadId& ownerThread, EntryHost* host)
    : m_host(host), m_queues(*this) {
    m_collectionLock.create();
    m_flagLock.create();
    setOwnerThread(ownerThread.isNull() ? ThreadId::current() : ownerThread);
    m_collection = ContentCollection::create(asHostPointer(m_host), this);
}

ContentCollectionMgr::~ContentCollectionMgr() {
    {
        CriticalSectionLock collection(m_collectionLock);
        CriticalSectionLock tree(m_tree.lock());
        reset(false);
        m_collectionList.reset();
        m_collection.reset();
    }
    m_flagLock.destroy();
    m_collectionLock.destroy();
}

void ContentCollectionMgr::setOwnerThread(const ThreadId& owner) {
    m_queues.setOwnerThread(owner);
    m_tree.setOwnerThread(owner);
}

void ContentCollectionMgr::setExternalChangedFlag(std::uint8_t* flag) {
    CriticalSectionLock hold(m_flagLock);
    m_externalChangedFlag = flag;
}

void ContentCollectionMgr::raiseChangedFlag() {
    CriticalSectionLock hold(m_flagLock);
    if (m_externalChangedFlag != nullptr) *m_externalChangedFlag = 1;
}

// --- entries ---

bool ContentCollectionMgr::addEntry(const ContentEntryRef& entry) { return m_queues.addEntry(entry); }

bool ContentCollectionMgr::commitEntry(HV::KRN::AtomicValue& counter, const ContentEntryRef& entry,
                                       std::uint32_t flags) {
    return m_queues.commitEntry(counter, entry, flags);
}

void ContentCollectionMgr::applyEntryCommit(const ContentEntryCommit& commit) {
    const ContentEntryRef& entry = commit.entry;
    if (!entry) return;
    const std::uint32_t key = entry->getLocationIndex();
    const std::uint32_t committed = entry->getCommittedLocationIndex();

    if ((commit.flags & kCommitOnlyIfStored) != 0 && !m_collection->findEntry(committed)) return;

    // An entry of this manager whose location moved since it was handed out
    // takes its stored entry and its playlist items along to the new key.
    const ContentCollection* from = entry->getCollection();
    if (from != nullptr && from->ownerManager() == this && committed != 0 && committed != key)
        rekeyEntry(committed, key);

    ContentEntryRef stored = m_collection->findEntry(key);
    const bool isNew = !stored;
    if (entry.get() != stored.get()) {
        CriticalSectionLock collection(m_collectionLock);
        m_collection->insertOrUpdate(entry, isNew && !m_writing && m_stampImportDate,
                                     !isNew && m_coverArtOnlyUpdates);
        stored = m_collection->findEntry(key);
        if (isNew) {
            if (const ContentEntryTrackRef track = ContentEntryTrack::fromEntry(stored))
                queueTagJobsForNewTrack(*track, commit.flags);
        }
        if (isNew && stored && m_collectionListOpen && m_collectionList) {
            CriticalSectionLock tree(m_tree.lock());
            m_collectionList->insertEntry(stored, -1, false, false, false, nullptr, 0);
        }
    }

    const ContentEntryTrackRef track = ContentEntryTrack::fromEntry(stored);
    if ((commit.flags & kCommitStampModification) != 0) {
        if (track) {
            PAL::LocalTime now;
            if (PAL::localTimeNow(now)) {
                // The setters mark a field only when its value changes.
                track->setModifiedDate(packDate(now.year, now.month, now.day));
                track->setModifiedTime(now.hour * 3600 + now.minute * 60 + now.second);
            }
            track->requestTagWrite();
        }
    } else if (!isNew && m_runTagJobsOnCommit && (commit.flags & kCommitNoTagWrite) == 0) {
        if (track && !track->tagsInSync()) track->requestTagWrite();
    }
    m_queues.changedKeys().insert(key);
}

void ContentCollectionMgr::queueTagJobsForNewTrack(ContentEntryTrack& track, std::uint32_t flags) {
    if (m_checkFileOnInsert && !m_runTagJobsOnCommit) track.checkFileExists(true);
    if (!m_runTagJobsOnCommit || (flags & kCommitStampModification) != 0) return;
    if ((track.getFlags() & kFlagTagReadRequested) != 0) track.requestTagRead();
    // A track that carries its file's time stamps was read before.
    if (!(track.getModifiedDate() > 0 && track.getModifiedTime() > 0))
        track.runTagReadJob(true, m_tagJobsUrgent, m_tagJobPriority);
}

ContentEntryRef ContentCollectionMgr::getEntry(std::uint32_t key) {
    ContentEntryRef entry;
    if (isOwnerThread()) {
        entry = m_collection->findEntry(key);
    } else {
        CriticalSectionLock hold(m_collectionLock);
        if (const ContentEntryRef& stored = m_collection->findEntry(key)) entry = stored->clone();
    }
    if (entry) {
        entry->commitLocationIndex();
        entry->clearChanged();
    }
    return entry;
}

bool ContentCollectionMgr::isEntryInCollection(std::uint32_t key) {
    if (isOwnerThread()) return static_cast<bool>(m_collection->findEntry(key));
    CriticalSectionLock hold(m_collectionLock);
    return static_cast<bool>(m_collection->findEntry(key));
}

bool ContentCollectionMgr::removeEntries(const std::set<std::uint32_t>& keys) {
    if (!isOwnerThread()) return false;
    const std::vector<std::uint32_t> keyList(keys.begin(), keys.end());
    {
        CriticalSectionLock tree(m_tree.lock());
        m_tree.forEachNode([&](const WString&, TreeNode& node) {
            const ContentListRef& list = node.list();
            if (!list) return;
            const int before = list->size();
            list->removeEntriesByKey(keyList);
            if (list->size() != before) m_queues.changedPaths().insert(list->getName());
        });
    }
    raiseChangedFlag();
    bool allStored = true;
    {
        CriticalSectionLock collection(m_collectionLock);
        for (std::uint32_t key : keys)
            if (!m_collection->remove(key)) allStored = false;
    }
    m_queues.notifyListListeners();
    return allStored;
}

bool ContentCollectionMgr::removeEntry(std::uint32_t key) { return removeEntries({key}); }

void ContentCollectionMgr::rekeyEntry(std::uint32_t oldKey, std::uint32_t newKey) {
    // Collection before tree: the collection's rekey may remove the old key
    // everywhere, which takes both.
    CriticalSectionLock collection(m_collectionLock);
    CriticalSectionLock tree(m_tree.lock());
    const bool newHeld = static_cast<bool>(m_collection->findEntry(newKey));
    m_tree.forEachNode([&](const WString&, TreeNode& node) {
        const ContentListRef& list = node.list();
        if (!node.isPlaylist() || !list) return;
        // The mirror already holds the new key once.
        if (list->mirrorsCollection() && newHeld) return;
        ContentList::replaceEntryKey(*list, oldKey, newKey);
    });
    m_collection->rekey(oldKey, newKey);
}

bool ContentCollectionMgr::clearAll() {
    if (!isOwnerThread()) return false;
    {
        CriticalSectionLock tree(m_tree.lock());
        m_tree.forEachNode([&](const WString&, TreeNode& node) {
            const ContentListRef& list = node.list();
            if (!list || list->size() == 0) return;
            list->clear();
            m_queues.changedPaths().insert(list->getName());
        });
    }
    raiseChangedFlag();
    {
        CriticalSectionLock collection(m_collectionLock);
        m_collection->removeAll();
    }
    m_queues.notifyListListeners();
    return true;
}

void ContentCollectionMgr::reset(bool reopenCollectionList) {
    raiseChangedFlag();
    CriticalSectionLock collection(m_collectionLock);
    CriticalSectionLock tree(m_tree.lock());
    m_queues.discardQueuedCommits();
    m_queues.changedKeys().clear();
    m_queues.changedPaths().clear();
    m_collection->removeAll();
    m_collectionList.reset();
    m_tree.clear();
    const bool wasOpen = m_collectionListOpen;
    m_collectionListOpen = false;
    if (reopenCollectionList) setCollectionListOpen(wasOpen);
}

// --- the "$COLLECTION" list ---

void ContentCollectionMgr::setCollectionListOpen(bool open) {
    if (m_collectionListOpen == open) return;
    m_collectionListOpen = open;
    CriticalSectionLock collection(m_collectionLock);
    CriticalSectionLock tree(m_tree.lock());
    const WString name(kCollectionListName);
    if (!open) {
        // Only the mirror itself leaves: a playlist that took the name
        // first is not the mirror and keeps its entries.
        if (m_collectionList && m_tree.listAtPath(name).get() == m_collectionList.get()) removeList(name);
        return;
    }
    m_collectionList = createList(kContentListPlain, name, true);
    if (!m_collectionList) return;
    for (const auto& stored : m_collection->entries())
        m_collectionList->insertEntry(stored.second, -1, false, false, false, nullptr, 0);
}

// --- the playlist tree ---

ContentListRef ContentCollectionMgr::createList(std::int32_t type, const WString& path, bool mirrorsCollection) {
    return m_tree.createList(path,
                             [&] { return ContentList::create(type, asHostPointer(m_host), this, mirrorsCollection); });
}

bool ContentCollectionMgr::createFolder(const WString& path) { return m_tree.createFolder(path); }

bool ContentCollectionMgr::removeList(const WString& path) { return m_tree.removeList(path); }

bool ContentCollectionMgr::commitList(const ContentListRef& list) { return m_queues.commitList(list); }

bool ContentCollectionMgr::queueOrApplyListCommit(HV::KRN::AtomicValue& counter, const ContentListRef& list) {
    return m_queues.queueOrApplyListCommit(counter, list);
}

void ContentCollectionMgr::applyListCommit(const ListCommit& commit) {
    if (m_tree.applyListCommit(commit.path, commit.list, m_queues.changedPaths())) raiseChangedFlag();
}

// --- the collection file ---

std::int32_t ContentCollectionMgr::writeFile(const HV::KRN::FileName& file) {
    raiseChangedFlag();
    CriticalSectionLock collection(m_collectionLock);
    CriticalSectionLock tree(m_tree.lock());
    // Undone on every way out, before the locks are left.
    struct Writing {
        ContentCollectionMgr& manager;
        ThreadId savedOwner;
        ~Writing() {
            manager.m_writing = false;
            manager.setOwnerThread(savedOwner);
        }
    } writing{*this, ownerThread()};
    setOwnerThread(ThreadId::current());
    m_writing = true;
    try {
        return write(file);
    } catch (const std::exception& error) {
        HV::KRN::trace("collection", std::string("file not written: ") + error.what());
        return kWriteFailed;
    }
}

std::int32_t ContentCollectionMgr::write(const HV::KRN::FileName& file) {
    std::set<std::uint32_t> audioCdTracks;
    for (const auto& stored : m_collection->entries()) {
        const ContentEntryTrackRef track = ContentEntryTrack::fromEntry(stored.second);
        if (track && track->isAudioCdTrack()) audioCdTracks.insert(stored.first);
    }
    if (!audioCdTracks.empty()) removeEntries(audioCdTracks);

    if (!m_fileWriter) return kWriteFailed;
    HV::KRN::FileName folder;
    if (!folder.setDirectory(file.getDirectory(true), true)) return kWriteFailed;
    return m_fileWriter(*this, file, folder, kCollectionFileVersion) ? 0 : kWriteFailed;
}

// An entry's manager is the owner of its collection, when that is a
// manager.
HV::KRN::RefPtr<ContentCollectionMgr> ContentEntry::getManager() const {
    if (collection_ == nullptr) return HV::KRN::RefPtr<ContentCollectionMgr>();
    return HV::KRN::RefPtr<ContentCollectionMgr>(dynamic_cast<ContentCollectionMgr*>(collection_->ownerManager()));
}

}  // namespace HV::DB
