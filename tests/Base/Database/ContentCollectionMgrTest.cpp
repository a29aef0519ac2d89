/*
 * Tests ContentCollectionMgr: adding, copying, rekeying and removing track entries, the collection
 * mirror list, the playlist and folder tree, owner-thread rules for commits from other threads,
 * reset and clear, logged check failures, and writing the collection file. The fixture creates a
 * manager for each test and registers probe as a callback listener, so tests can inspect the
 * changed keys and paths delivered. Entries are committed with addEntry on the owner thread, or
 * through beginCommit, commitEntry and endCommit on another thread. There the commit waits until
 * the owner calls applyQueuedCommits or reset discards it. ContentCollectionMgrFileTest also
 * starts the kernel and XML libraries and registers a collection file type, so a real document can
 * be written.
 */
#include "Base/Database/ContentCollectionMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ModelTest.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Database/RecordingListener.h"
#include "Base/Utils/RefCount.h"
#include "collection-file/SaxSerializationHelper.h"
#include "common/Libraries.h"
#include "common/Scratch.h"
#include "krn/FileName.h"
#include "krn/LibraryInit.h"
#include "xml/XmlInit.h"

namespace HV::DB {
namespace {

using KRN::FileName;
using KRN::RefCount;
using KRN::RefPtr;
using KRN::WString;

class ContentCollectionMgrTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        manager = ContentCollectionMgr::create();
        // The probe takes part from the first notification of each test.
        manager->callbackSink().requestAdd(&probe);
    }
    void TearDown() override {
        if (manager) {
            // clearAll and then reset(false) empty entries, lists and paths before release; reset
            // also drops queued commits, as ResetReleasesAThreadWaitingOnAQueuedCommit shows.
            manager->clearAll();
            manager->reset(false);
            manager.reset();
        }
        ModelTest::TearDown();
    }

    // A new track in the music folder.
    static ContentEntryTrackRef makeTrack(const std::u16string& name, const std::u16string& title = u"") {
        // Every track sits under \music\, so the name alone tells tracks apart; two tracks with
        // the same name share a key, which the first test relies on.
        ContentEntryTrackRef t = DB::makeTrack(u"\\music\\" + name);
        if (!title.empty()) t->setTitle(title);
        return t;
    }
    // Commits a new track and gives its key.
    std::uint32_t add(const std::u16string& name, const std::u16string& title = u"") {
        ContentEntryTrackRef t = makeTrack(name, title);
        EXPECT_TRUE(manager->addEntry(t));
        // The key is read after the commit, from the caller's own entry.
        return t->getLocationIndex();
    }
    ContentEntryTrackRef stored(std::uint32_t key) {
        // Looks up the manager's stored entry rather than a copy, so tests can check and edit what
        // the collection holds.
        return ContentEntryTrack::fromEntry(manager->collection().findEntry(key));
    }
    static std::vector<std::uint32_t> keys(const ContentListRef& list) {
        std::vector<std::uint32_t> out;
        // Keys in list order, duplicates kept.
        for (const auto& item : list->items()) out.push_back(item.key);
        return out;
    }
    // Runs f on a thread of its own and waits for it.
    template <class F>
    static void onOtherThread(F&& f) {
        // Joining at once means f runs off the owner thread while the caller waits, and its
        // results are visible once this returns.
        std::thread other(std::forward<F>(f));
        other.join();
    }

    // Commits entry in a bracket of its own on a new thread; committed and
    // returned tell how far the thread got.
    std::thread commitFromOtherThread(const ContentEntryRef& entry) {
        // The entry is captured by value, so the thread holds its own reference while it waits.
        return std::thread([this, entry] {
            KRN::AtomicValue counter;
            manager->beginCommit(counter);
            // committed is set before endCommit, which blocks until the queued record is applied
            // or discarded; returned is set only after that wait ends.
            committed = manager->commitEntry(counter, entry, 0);
            manager->endCommit(counter);
            returned = true;
        });
    }

    ContentCollectionMgrRef manager;
    RecordingListener probe;
    std::atomic<bool> committed{false};
    std::atomic<bool> returned{false};
};

TEST_F(ContentCollectionMgrTest, CommitStoresACopyAndAppendsNewKeysToTheMirrorOnce) {
    // Opening the collection list creates the mirror at path $COLLECTION, which receives every
    // newly stored key.
    manager->setCollectionListOpen(true);
    ContentListRef mirror = manager->collectionListRef();
    ASSERT_TRUE(mirror);
    EXPECT_TRUE(mirror->mirrorsCollection());
    EXPECT_EQ(manager->listAtPath(u"$COLLECTION").get(), mirror.get());

    ContentEntryTrackRef t = makeTrack(u"a.mp3", u"First");
    ASSERT_TRUE(manager->addEntry(t));
    const std::uint32_t key = t->getLocationIndex();
    ContentEntryTrackRef kept = stored(key);
    ASSERT_TRUE(kept);
    // addEntry stores a copy, so later edits to t, such as the title change below, do not reach
    // the stored entry.
    EXPECT_NE(kept.get(), t.get()) << "the collection keeps its own entry";
    EXPECT_NE(kept->getImportDatePacked(), 0) << "a new track is stamped";

    t->setTitle(u"Changed after the commit");
    EXPECT_EQ(kept->getTitle(), u"First");

    ContentEntryTrackRef again = makeTrack(u"a.mp3", u"Second");
    // The same name gives the same key, so this commit updates the stored entry in place and the
    // mirror does not get the key a second time.
    ASSERT_TRUE(manager->addEntry(again));
    EXPECT_EQ(kept->getTitle(), u"Second") << "a stored key takes every field of a new entry";
    EXPECT_EQ(keys(mirror), std::vector<std::uint32_t>{key}) << "appended once";

    const std::uint32_t other = add(u"b.mp3");
    EXPECT_EQ(keys(mirror), (std::vector<std::uint32_t>{key, other}));
    // Two distinct keys now: a.mp3 and b.mp3.
    EXPECT_EQ(manager->collection().size(), 2u);

    // One notification per bracket, holding its key.
    ASSERT_EQ(probe.entryCalls.size(), 3u);
    // Three addEntry calls gave three notifications; the unchecked middle one belongs to the
    // repeated commit of key.
    EXPECT_EQ(probe.entryCalls[0], ChangedKeys{key});
    EXPECT_EQ(probe.entryCalls[2], ChangedKeys{other});
}

TEST_F(ContentCollectionMgrTest, OwnEntriesAndCopiesForOtherThreads) {
    const std::uint32_t key = add(u"a.mp3", u"Title");
    // On the owner thread, getEntry returns the stored object itself, bound to this manager, and
    // null for an unknown key.
    ContentEntryRef own = manager->getEntry(key);
    ASSERT_TRUE(own);
    EXPECT_EQ(own.get(), manager->collection().findEntry(key).get());
    EXPECT_EQ(own->getCommittedLocationIndex(), key);
    EXPECT_EQ(own->getManager().get(), manager.get());
    EXPECT_FALSE(manager->getEntry(key + 1000));

    // Committing the stored entry itself changes nothing but is recorded.
    probe.entryCalls.clear();
    // Committing the stored object itself keeps the size at 1 but still notifies its key.
    ASSERT_TRUE(manager->addEntry(own));
    EXPECT_EQ(manager->collection().size(), 1u);
    ASSERT_EQ(probe.entryCalls.size(), 1u);
    EXPECT_EQ(probe.entryCalls[0], ChangedKeys{key});

    ContentEntryRef copy;
    bool held = false;
    // From another thread, getEntry gives a separate copy with the same fields, and
    // isEntryInCollection still answers.
    onOtherThread([&] {
        copy = manager->getEntry(key);
        held = manager->isEntryInCollection(key);
    });
    ASSERT_TRUE(copy);
    EXPECT_TRUE(held);
    EXPECT_NE(copy.get(), own.get()) << "another thread gets a copy";
    EXPECT_EQ(ContentEntryTrack::fromEntry(copy)->getTitle(), u"Title");
    EXPECT_EQ(copy->getManager().get(), manager.get());
}

TEST_F(ContentCollectionMgrTest, CopyOfAnOwnEntryCommitsOnlyItsChanges) {
    const std::uint32_t key = add(u"a.mp3", u"Title");
    // The stored entry is edited directly before the copy is taken, so the copy starts with this
    // artist.
    stored(key)->setArtist(u"Artist");
    ContentEntryRef copy;
    onOtherThread([&] { copy = manager->getEntry(key); });
    ContentEntryTrackRef track = ContentEntryTrack::fromEntry(copy);
    track->setTitle(u"New title");
    // Meanwhile the stored artist changes; the copy's stale artist must not
    // overwrite it.
    stored(key)->setArtist(u"Later artist");
    // Only the title changed on the copy, so only the title is written back; the artist set after
    // the copy was taken survives.
    ASSERT_TRUE(manager->addEntry(copy));
    EXPECT_EQ(stored(key)->getTitle(), u"New title");
    EXPECT_EQ(stored(key)->getArtist(), u"Later artist");
}

TEST_F(ContentCollectionMgrTest, MovedLocationRekeysListsAndCollection) {
    const std::uint32_t a = add(u"a.mp3");
    const std::uint32_t b = add(u"b.mp3");
    ContentListRef list = manager->createList(kContentListPlain, u"Crate", false);
    ASSERT_TRUE(list);
    list->insertEntry(manager->getEntry(a), -1, false, false, false, nullptr, 0);
    list->insertEntry(manager->getEntry(b), -1, false, false, false, nullptr, 0);

    // a moves to a new path: its key follows in the list and the collection.
    ContentEntryTrackRef moved = ContentEntryTrack::fromEntry(manager->getEntry(a));
    // Changing the location changes the key the entry computes.
    moved->setLocation(WString(), FileName(WString(u"\\music\\moved\\a.mp3")));
    const std::uint32_t newKey = moved->getLocationIndex();
    ASSERT_NE(newKey, a);
    // Committing under the new key moves the entry: the old key leaves the collection, and the
    // list rekeys a to newKey in place, keeping the order.
    ASSERT_TRUE(manager->addEntry(moved));
    EXPECT_FALSE(manager->isEntryInCollection(a));
    EXPECT_TRUE(manager->isEntryInCollection(newKey));
    EXPECT_EQ(keys(list), (std::vector<std::uint32_t>{newKey, b}));

    // b moves onto a's new path: the old entry of b leaves everywhere.
    ContentEntryTrackRef clash = ContentEntryTrack::fromEntry(manager->getEntry(b));
    clash->setLocation(WString(), FileName(WString(u"\\music\\moved\\a.mp3")));
    // b now computes the key a already holds. Committing it merges into that entry: b's old key
    // goes, the size drops to 1, and both list slots hold newKey.
    ASSERT_TRUE(manager->addEntry(clash));
    EXPECT_FALSE(manager->isEntryInCollection(b));
    EXPECT_EQ(manager->collection().size(), 1u);
    EXPECT_EQ(keys(list), (std::vector<std::uint32_t>{newKey, newKey}));
}

TEST_F(ContentCollectionMgrTest, RemoveEntriesTakesKeysOutOfEveryList) {
    manager->setCollectionListOpen(true);
    const std::uint32_t a = add(u"a.mp3");
    const std::uint32_t b = add(u"b.mp3");
    ContentListRef list = manager->createList(kContentListPlain, u"Folder\\Crate", false);
    list->insertEntry(manager->getEntry(a), -1, false, false, false, nullptr, 0);
    list->insertEntry(manager->getEntry(b), -1, false, false, false, nullptr, 0);
    // a is inserted twice, so removal must take out both occurrences.
    list->insertEntry(manager->getEntry(a), -1, false, false, false, nullptr, 0);

    probe.listCalls.clear();
    // Returns false because 424242 is not stored, yet a is still removed from the collection, the
    // crate and the mirror.
    EXPECT_FALSE(manager->removeEntries({a, 424242})) << "one key was not stored";
    EXPECT_FALSE(manager->isEntryInCollection(a));
    EXPECT_EQ(keys(list), std::vector<std::uint32_t>{b});
    EXPECT_EQ(keys(manager->collectionListRef()), std::vector<std::uint32_t>{b});
    // A single list notification covers both changed paths.
    ASSERT_EQ(probe.listCalls.size(), 1u);
    EXPECT_EQ(probe.listCalls[0], (ChangedPaths{u"$COLLECTION", u"Folder\\Crate"}));
    EXPECT_TRUE(manager->removeEntry(b));
    EXPECT_EQ(manager->collection().size(), 0u);
}

TEST_F(ContentCollectionMgrTest, ClearAllEmptiesListsButKeepsTheTree) {
    std::uint8_t changed = 0;
    // The manager sets this byte when it clears. It is unset at the end so the manager keeps no
    // pointer to a local.
    manager->setExternalChangedFlag(&changed);
    const std::uint32_t a = add(u"a.mp3");
    ContentListRef list = manager->createList(kContentListPlain, u"Crate", false);
    list->insertEntry(manager->getEntry(a), -1, false, false, false, nullptr, 0);
    ASSERT_TRUE(manager->createFolder(u"Folder"));

    bool result = true;
    // From a non-owner thread, clearAll and removeEntries refuse and change nothing, not even the
    // flag.
    onOtherThread([&] { result = manager->clearAll(); });
    EXPECT_FALSE(result) << "only the owner clears";
    onOtherThread([&] { result = manager->removeEntries({a}); });
    EXPECT_FALSE(result);
    EXPECT_EQ(list->size(), 1);
    EXPECT_EQ(manager->collection().size(), 1u);
    EXPECT_EQ(changed, 0);

    // The owner's clearAll empties entries and every list but keeps the list objects, their paths
    // and the folders, so creating the same names fails.
    EXPECT_TRUE(manager->clearAll());
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(list->size(), 0);
    EXPECT_EQ(manager->collection().size(), 0u);
    EXPECT_EQ(manager->listAtPath(u"Crate").get(), list.get());
    EXPECT_TRUE(manager->findNode(u"Folder"));
    EXPECT_FALSE(manager->createList(kContentListPlain, u"Crate", false)) << "the playlist is still there";
    EXPECT_FALSE(manager->createList(kContentListPlain, u"Folder", false)) << "so is the folder";
    manager->setExternalChangedFlag(nullptr);
}

TEST_F(ContentCollectionMgrTest, ResetEmptiesEverythingAndReopensTheMirror) {
    manager->setCollectionListOpen(true);
    add(u"a.mp3");
    ContentListRef before = manager->collectionListRef();
    ASSERT_TRUE(manager->createList(kContentListPlain, u"Crate", false));

    // reset(true) swaps in a new, empty, open mirror and leaves $COLLECTION as the only path;
    // reset(false) leaves no mirror and no paths.
    manager->reset(true);
    ContentListRef after = manager->collectionListRef();
    ASSERT_TRUE(after);
    EXPECT_NE(after.get(), before.get());
    EXPECT_EQ(after->size(), 0);
    EXPECT_TRUE(manager->isCollectionListOpen());
    EXPECT_EQ(manager->collection().size(), 0u);
    EXPECT_FALSE(manager->findNode(u"Crate"));
    EXPECT_EQ(manager->pathMap().size(), 1u) << "only $COLLECTION";

    manager->reset(false);
    EXPECT_FALSE(manager->isCollectionListOpen());
    EXPECT_FALSE(manager->collectionListRef());
    EXPECT_TRUE(manager->pathMap().empty());
}

TEST_F(ContentCollectionMgrTest, MirrorOpensFilledInKeyOrderAndClosesOnlyItself) {
    // b is added before a, so the sort below checks that the mirror fills in key order whatever
    // the adding order.
    const std::uint32_t b = add(u"b.mp3");
    const std::uint32_t a = add(u"a.mp3");
    manager->setCollectionListOpen(true);
    ContentListRef mirror = manager->collectionListRef();
    std::vector<std::uint32_t> expected{a, b};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys(mirror), expected);

    // Closing removes the $COLLECTION node, but collectionListRef still returns the old list until
    // reset; new keys no longer reach it, so its size stays 2.
    manager->setCollectionListOpen(false);
    EXPECT_FALSE(manager->findNode(u"$COLLECTION"));
    EXPECT_EQ(manager->collectionListRef().get(), mirror.get()) << "kept until the next reset";
    add(u"c.mp3");
    EXPECT_EQ(mirror->size(), 2) << "a closed mirror takes nothing new";

    // A playlist that took the name first is not the mirror: closing leaves it.
    manager->reset(false);
    // A plain playlist holding $COLLECTION keeps the mirror from opening, and closing the mirror
    // then leaves that playlist where it is.
    ContentListRef crate = manager->createList(kContentListPlain, u"$COLLECTION", false);
    ASSERT_TRUE(crate);
    manager->setCollectionListOpen(true);
    EXPECT_FALSE(manager->collectionListRef());
    manager->setCollectionListOpen(false);
    EXPECT_EQ(manager->listAtPath(u"$COLLECTION").get(), crate.get());
}

TEST_F(ContentCollectionMgrTest, ListCommitGivesTheCopysEntriesToThePlaylist) {
    const std::uint32_t a = add(u"a.mp3");
    const std::uint32_t b = add(u"b.mp3");
    // Leading and trailing backslashes are trimmed from the path, giving the name Folder\Crate.
    ContentListRef crate = manager->createList(kContentListPlain, u"\\Folder\\Crate\\", false);
    ASSERT_TRUE(crate);
    EXPECT_EQ(crate->getName(), u"Folder\\Crate");
    crate->insertEntry(manager->getEntry(a), -1, false, false, false, nullptr, 0);

    // copyListAtPath gives a detached list with the same name; its edits reach the playlist only
    // through commitList.
    ContentListRef copy = manager->copyListAtPath(u"Folder\\Crate");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getName(), u"Folder\\Crate");
    copy->insertEntry(manager->getEntry(b), -1, false, false, false, nullptr, 0);
    EXPECT_EQ(crate->size(), 1) << "the copy is separate until committed";

    probe.listCalls.clear();
    // The commit replaces the playlist's keys with the copy's, a then b, and notifies the path
    // once.
    EXPECT_TRUE(manager->commitList(copy));
    EXPECT_EQ(keys(crate), (std::vector<std::uint32_t>{a, b}));
    ASSERT_EQ(probe.listCalls.size(), 1u);
    EXPECT_EQ(probe.listCalls[0], ChangedPaths{u"Folder\\Crate"});

    // Removed meanwhile: the commit only records the path.
    EXPECT_TRUE(manager->removeList(u"Folder\\Crate"));
    EXPECT_FALSE(manager->removeList(u"Folder")) << "folders stay";
    // Committing a copy whose playlist is gone still returns true and does not create it again.
    EXPECT_TRUE(manager->commitList(copy));
    EXPECT_FALSE(manager->findNode(u"Folder\\Crate"));
}

TEST_F(ContentCollectionMgrTest, ForeignCommitsWaitForTheOwner) {
    ContentEntryTrackRef t = makeTrack(u"a.mp3");
    // Polls applyQueuedCommits on this owner thread until the other thread's record is applied;
    // the deadline keeps a lost record from hanging the test.
    std::thread other = commitFromOtherThread(t);
    // The commit waits on the queue until the owner applies it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::size_t applied = 0;
    while (applied == 0 && std::chrono::steady_clock::now() < deadline) {
        applied = manager->applyQueuedCommits();
        if (applied == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The join comes only after applying, since the other thread waits in endCommit until then.
    other.join();
    EXPECT_EQ(applied, 1u);
    EXPECT_TRUE(committed);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(manager->isEntryInCollection(t->getLocationIndex()));
    ASSERT_FALSE(probe.entryCalls.empty());
    EXPECT_EQ(probe.entryCalls.back(), ChangedKeys{t->getLocationIndex()});

    // Refused when foreign commits are off: the counter is untouched and
    // endCommit returns at once.
    manager->setAcceptForeignCommits(false);
    ContentEntryTrackRef u = makeTrack(u"b.mp3");
    bool accepted = true;
    onOtherThread([&] {
        KRN::AtomicValue counter;
        manager->beginCommit(counter);
        accepted = manager->commitEntry(counter, u, 0);
        EXPECT_EQ(counter.get(), 0);
        manager->endCommit(counter);
    });
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(manager->isEntryInCollection(u->getLocationIndex()));
}

TEST_F(ContentCollectionMgrTest, ResetReleasesAThreadWaitingOnAQueuedCommit) {
    ContentEntryTrackRef t = makeTrack(u"a.mp3");
    std::thread other = commitFromOtherThread(t);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits until commitEntry has returned; the thread then sits in endCommit.
    while (!committed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(returned) << "the thread waits for its queued commit";
    // reset(false) discards the queued record, which ends the wait without storing the entry.
    manager->reset(false);
    other.join();
    EXPECT_TRUE(committed);
    EXPECT_TRUE(returned);
    EXPECT_FALSE(manager->isEntryInCollection(t->getLocationIndex())) << "discarded, not applied";
}

// The manager's checks are logged under its fixed source name and numbers.
TEST_F(ContentCollectionMgrTest, ChecksAreLoggedWithTheManagersNumbers) {
    // The log goes into a scratch folder; lastText gives its latest line, so each failed check can
    // be compared.
    scratch::Folder folder;
    const libraries::LogScope log(FileName(folder.path("checks.log")));
    ASSERT_TRUE(log.open());
    // Builds the expected failure line for a given number; every check has the same shape.
    const auto report = [](const char* line) {
        return WString(u"ERROR: RTCheck failed: ..\\Base\\Database\\ContentCollectionMgr (") +
               WString(line, line + std::char_traits<char>::length(line)) + u") !";
    };

    // A path made only of a separator is refused and logged.
    EXPECT_FALSE(manager->createList(kContentListPlain, u"\\", false));
    EXPECT_EQ(log.lastText(), report("1563"));

    // With foreign commits refused, each call below, made off the owner thread, fails and logs its
    // own number.
    manager->setAcceptForeignCommits(false);
    // Created on the owner thread before the loop, so the foreign list commit has a real list to
    // send.
    ContentListRef list = manager->createList(kContentListPlain, u"Crate", false);
    const struct {
        const char* line;
        std::function<bool()> call;
    } foreign[] = {
        {"1586", [&] { return manager->createFolder(u"Folder"); }},
        {"937", [&] {
             KRN::AtomicValue counter;
             return manager->commitEntry(counter, makeTrack(u"a.mp3"), 0);
         }},
        {"1457", [&] {
             KRN::AtomicValue counter;
             return manager->queueOrApplyListCommit(counter, list);
         }},
    };
    for (const auto& c : foreign) {
        SCOPED_TRACE(c.line);
        bool result = true;
        onOtherThread([&] { result = c.call(); });
        EXPECT_FALSE(result);
        EXPECT_EQ(log.lastText(), report(c.line));
    }
}

// The collection file: the writer runs with the caller as owner and the
// locks held; failures of any kind give a non-zero result and leave the
// manager as it was.
TEST_F(ContentCollectionMgrTest, WriteFileRunsTheWriterUnderTheLocks) {
    const FileName file(WString(u"\\tmp\\out\\Mirafold.svl"));
    // With no writer set, writeFile returns non-zero.
    EXPECT_NE(manager->writeFile(file), 0) << "no writer";

    struct Seen {
        bool writing = false;
        bool owner = false;
        bool lockedForOthers = false;
        WString folder;
        std::int32_t version = 0;
    } seen;
    // The writer records what it sees while writeFile runs, so the checks after the call can test
    // it.
    manager->setCollectionFileWriter([&](ContentCollectionMgr& m, const FileName&, const FileName& folder,
                                         std::int32_t version) {
        seen.writing = m.isWriting();
        seen.owner = m.isOwnerThread();
        seen.folder = folder.path();
        seen.version = version;
        // Another thread cannot get at the collection or the tree meanwhile.
        std::thread other([&] {
            const bool collection = m.collectionLock().tryEnter();
            if (collection) m.collectionLock().leave();
            const bool tree = m.treeLock().tryEnter();
            if (tree) m.treeLock().leave();
            seen.lockedForOthers = !collection && !tree;
        });
        other.join();
        return true;
    });

    std::int32_t result = -1;
    // writeFile is called off the owner thread; the caller is the owner while the write runs, and
    // the former owner is restored afterwards.
    onOtherThread([&] { result = manager->writeFile(file); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(seen.writing);
    EXPECT_TRUE(seen.owner) << "the writing thread is the owner meanwhile";
    EXPECT_TRUE(seen.lockedForOthers);
    // The writer gets the file's folder with a trailing separator, and the version 14.
    EXPECT_EQ(seen.folder, u"\\tmp\\out\\");
    EXPECT_EQ(seen.version, 14);
    EXPECT_FALSE(manager->isWriting());
    EXPECT_TRUE(manager->isOwnerThread()) << "the owner is restored";

    // A throwing writer still yields non-zero, clears the writing state, restores the owner and
    // leaves both locks.
    manager->setCollectionFileWriter([](ContentCollectionMgr&, const FileName&, const FileName&, std::int32_t) -> bool {
        throw std::runtime_error("unknown type of ListStructure element");
    });
    EXPECT_NE(manager->writeFile(file), 0);
    EXPECT_FALSE(manager->isWriting());
    EXPECT_TRUE(manager->isOwnerThread());
    bool free = false;
    onOtherThread([&] {
        // The locks are tried collection first, then tree, and left in reverse order.
        free = manager->collectionLock().tryEnter() && manager->treeLock().tryEnter();
        if (free) {
            manager->treeLock().leave();
            manager->collectionLock().leave();
        }
    });
    EXPECT_TRUE(free) << "the locks were left";

    manager->setCollectionFileWriter(
        [](ContentCollectionMgr&, const FileName&, const FileName&, std::int32_t) { return false; });
    EXPECT_NE(manager->writeFile(file), 0);
}

// A root element, enough to write a document.
class RootNode : public SaxNodeWrite {
public:
    // Writes an SVL element with a single VERSION attribute of 14, which the test later finds in
    // the written bytes.
    const WString& elementName() const override { return name_; }
    void writeAttributes(SaxNodeAttributes& attributes) override { attributes.setAttribute(u"VERSION", u"14"); }

private:
    WString name_ = u"SVL";
};

// The libraries started as the program starts them, and a registered type
// for collection files.
class ContentCollectionMgrFileTest : public ContentCollectionMgrTest {
protected:
    void SetUp() override {
        ContentCollectionMgrTest::SetUp();
        // The kernel starts before XML; TearDown drops the file types first and then exits in
        // reverse order.
        ASSERT_TRUE(KRN::Init_KRN(0, u"", KRN::kKrnVersion, KRN::kKrnBuild));
        ASSERT_TRUE(XML::Init_XML(XML::kXmlVersion, XML::kXmlBuild));
        // Held in an optional so the file type scope is built after the libraries start and
        // destroyed before they exit.
        fileTypes_.emplace();
        ASSERT_NE(fileTypes_->registerType(u"Collection", u"Collections", u"svl"), nullptr);
    }
    void TearDown() override {
        fileTypes_.reset();
        XML::Exit_XML();
        KRN::Exit_KRN();
        ContentCollectionMgrTest::TearDown();
    }

private:
    std::optional<libraries::FileTypeScope> fileTypes_;
};

TEST_F(ContentCollectionMgrFileTest, WriteFileIntoAMissingFolderFails) {
    // A real writer: it writes one root element into the given file through writeSaxDocument.
    manager->setCollectionFileWriter([](ContentCollectionMgr&, const FileName& file, const FileName&, std::int32_t) {
        RootNode root;
        return writeSaxDocument(file, root);
    });

    scratch::Folder folder;
    const auto typed = [](const std::u16string& path) {
        FileName name{WString(path)};
        // Attaches the registered file type to the name; the check below makes sure the lookup
        // found the svl type.
        FileName::updateFileType(name);
        return name;
    };
    ASSERT_NE(typed(folder.path("Mirafold.svl")).fileType(), nullptr);
    // Writing into a folder that does not exist fails and does not create the folder.
    EXPECT_NE(manager->writeFile(typed(folder.path("missing/Mirafold.svl"))), 0);
    EXPECT_FALSE(std::filesystem::exists(folder.fsPath("missing")));
    // Into an existing folder the write succeeds, and the file holds the root element with its
    // version.
    EXPECT_EQ(manager->writeFile(typed(folder.path("Mirafold.svl"))), 0);
    EXPECT_NE(scratch::readBytes(folder.native("Mirafold.svl")).find("<SVL VERSION=\"14\">"), std::string::npos);
}

}  // namespace
}  // namespace HV::DB
