/*
 * Tests ContentCollection against a FakeOwner that plays the manager. SetUp wires a fresh
 * collection and owner to each other, and TearDown unwires them. Each test commits track or folder
 * entries with insertOrUpdate and then checks three things: the stored copies through findEntry,
 * the reference map entries(), and the rows of the collection's column database. The cases cover
 * isolated copies, full versus changed-only commits, import-date stamping, removal, lookups of
 * dense and far keys, rekeying, the owner reference count, music folders and the debug log lines
 * written on creation and destruction.
 */
#include "Base/Database/ContentCollection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ModelTest.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "krn/FileName.h"
#include "krn/Logger.h"
#include "platform/Debug.h"

namespace HV::DB {
namespace {

using KRN::FileName;
using KRN::RefCount;
using KRN::RefPtr;
using KRN::WString;

// Stands in for the manager: removing an entry takes it out of the lists
// (recorded) and out of the collection.
class FakeOwner : public ContentCollectionOwner {
public:
    // Records every key first, even with no collection attached, and then forwards to
    // ContentCollection::remove. It returns false when the back pointer is cleared or the key is
    // not stored. The rekey tests read `removed` to see which key the collection asked the manager
    // to drop.
    bool removeEntry(std::uint32_t key) override {
        removed.push_back(key);
        return collection != nullptr && collection->remove(key);
    }
    // Raw back pointer that does not hold the collection. SetUp sets it after create, and TearDown
    // clears it before the collection reference is released.
    ContentCollection* collection = nullptr;
    std::vector<std::uint32_t> removed;
};

class ContentCollectionTest : public ModelTest {
protected:
    // The collection gets the owner's raw pointer at creation, and the owner is then pointed back
    // at it. Both links are needed before removeEntry can reach remove.
    void SetUp() override {
        ModelTest::SetUp();
        owner = RefPtr<FakeOwner>(new FakeOwner());
        collection = ContentCollection::create(nullptr, owner.get());
        owner->collection = collection.get();
    }
    // The back pointer is cut first so the owner cannot call into a collection being released. The
    // owner's reference is dropped only after the collection's.
    void TearDown() override {
        owner->collection = nullptr;
        collection.reset();
        owner.reset();
        ModelTest::TearDown();
    }

    // fromEntry gives null when the key is absent or the stored entry is not a track, which is why
    // callers ASSERT on the result.
    ContentEntryTrackRef stored(std::uint32_t key) const {
        return ContentEntryTrack::fromEntry(collection->findEntry(key));
    }
    // Returns -1 when the local time cannot be read. Tests sample it before and after a commit, so
    // a stamp that crosses midnight still equals one of the two samples.
    static std::int32_t todayPacked() {
        PAL::LocalTime now;
        if (!PAL::localTimeNow(now)) return -1;
        return packDate(now.year, now.month, now.day);
    }

    RefPtr<FakeOwner> owner;
    ContentCollectionRef collection;
};

// A commit stores a distinct copy attached to the collection while the committed entry stays
// detached. A second commit of the same entry updates that stored object and its row in place, so
// size stays 1.
TEST_F(ContentCollectionTest, CommitStoresAnIsolatedCopy) {
    ContentEntryTrackRef e = makeTrack(u"\\m\\a.mp3");
    e->setTitle(u"first");
    e->setArtist(u"artist");
    ASSERT_TRUE(collection->insertOrUpdate(e, false, false));

    const std::uint32_t key = e->getLocationIndex();
    ContentEntryTrackRef s = stored(key);
    ASSERT_TRUE(s);
    EXPECT_NE(s.get(), e.get());
    EXPECT_EQ(s->getCollection(), collection.get());
    EXPECT_EQ(e->getCollection(), nullptr);
    EXPECT_TRUE(s->equals(e));
    // Column 1 carries the title text for the row under the key, so the commit also reached the
    // column store.
    EXPECT_EQ(collection->database().textColumn(1).value(key), u"first");

    e->setTitle(u"second");
    EXPECT_EQ(s->getTitle(), u"first") << "a change after the commit stays outside";
    ASSERT_TRUE(collection->insertOrUpdate(e, false, false));
    EXPECT_EQ(stored(key).get(), s.get()) << "the stored entry is updated in place";
    EXPECT_EQ(s->getTitle(), u"second");
    EXPECT_EQ(collection->database().textColumn(1).value(key), u"second");
    EXPECT_EQ(collection->size(), 1u);
}

// Four cases. A copy from another collection overwrites every field, including its file-name title
// "x" and its ranking of -1, and its cover-only flag is ignored. A copy from this collection
// overwrites only its changed fields: artist and cover, or just the cover when coverArtOnly is
// set.
TEST_F(ContentCollectionTest, ForeignCommitOverwritesEveryFieldButOwnCopyOnlyChangedOnes) {
    struct Case {
        const char* name;
        bool sameManager;   // the committed copy comes from a collection of this manager
        bool coverArtOnly;
        const char16_t* title;
        const char16_t* artist;
        const char16_t* cover;
    };
    const Case cases[] = {
        {"foreign entry", false, false, u"x", u"new artist", u"new cover"},
        {"foreign entry, cover only ignored", false, true, u"x", u"new artist", u"new cover"},
        {"own copy", true, false, u"old title", u"new artist", u"new cover"},
        {"own copy, cover only", true, true, u"old title", u"old artist", u"new cover"},
    };
    // A second collection with its own owner stands for another manager. The test empties it
    // itself at the end, since the fixture only tears down its own collection.
    RefPtr<FakeOwner> otherOwner(new FakeOwner());
    ContentCollectionRef other = ContentCollection::create(nullptr, otherOwner.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty collection, so the stored entry is first built fresh from
        // `first` with ranking 5.
        collection->removeAll();
        ContentEntryTrackRef first = makeTrack(u"\\m\\x.mp3");
        first->setTitle(u"old title");
        first->setArtist(u"old artist");
        first->setCoverArtId(u"old cover");
        first->setRanking(5);
        ASSERT_TRUE(collection->insertOrUpdate(first, false, false));

        // A copy belonging to a collection of this manager or of another one,
        // with only the artist and the cover changed since (its title is the
        // file name, which the location gives an empty title).
        ContentEntryTrackRef copy =
            makeTrack(u"\\m\\x.mp3", c.sameManager ? collection.get() : other.get());
        // The ranking is set before clearChanged, so -1 is not marked as a change and only the
        // full foreign copy carries it over.
        copy->setRanking(-1);
        copy->clearChanged();
        copy->setArtist(u"new artist");
        copy->setCoverArtId(u"new cover");
        ASSERT_TRUE(collection->insertOrUpdate(copy, false, c.coverArtOnly));

        ContentEntryTrackRef s = stored(first->getLocationIndex());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->getTitle(), c.title);
        EXPECT_EQ(s->getArtist(), c.artist);
        EXPECT_EQ(s->getCoverArtId(), c.cover);
        // A field the copy holds at its default is copied only by a full copy.
        EXPECT_EQ(s->getRanking(), c.sameManager ? 5 : -1);
        // Column 15 must follow the stored cover id in every case, not just the entry object.
        EXPECT_EQ(collection->database().textColumn(15).value(s->getLocationIndex()), c.cover);
    }
    other->removeAll();
}

// Tries each mix of the stamp flag and whether the key is already stored. A stamp writes today's
// date into the stored copy and into intColumn(0), but never into e itself.
TEST_F(ContentCollectionTest, ImportDateStampedOnNewAndStoredKeys) {
    ContentEntryTrackRef e = makeTrack(u"\\m\\d.mp3");
    e->setImportDate(2001, 2, 3);
    const std::int32_t old = packDate(2001, 2, 3);
    const std::uint32_t key = e->getLocationIndex();

    const struct {
        bool stamp;
        bool storedBefore;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        // Cases alternate, so each storedBefore case follows a commit of the same key. Case three
        // follows a stamped commit, and its expected old date shows that an unstamped commit
        // brings e's date back over the stamp.
        if (!c.storedBefore) collection->removeAll();
        const std::int32_t before = todayPacked();
        ASSERT_TRUE(collection->insertOrUpdate(e, c.stamp, false));
        const std::int32_t after = todayPacked();
        ContentEntryTrackRef s = stored(key);
        ASSERT_TRUE(s);
        const std::int32_t got = s->getImportDatePacked();
        if (c.stamp) {
            // Either sample may match when the day changes during the commit. EXPECT_GT holds
            // because the current date is later than the old one.
            EXPECT_TRUE(got == before || got == after) << got;
            EXPECT_GT(got, old);
        } else {
            EXPECT_EQ(got, old);
        }
        EXPECT_EQ(collection->database().intColumn(0).value(key), got) << "the row holds the stamped date";
        EXPECT_EQ(e->getImportDatePacked(), old) << "the committed entry is not stamped";
    }
}

// remove returns false for an unknown key or a key already removed. A successful remove detaches
// the stored entry and clears only that key's row. removeAll empties the collection and detaches
// every remaining entry.
TEST_F(ContentCollectionTest, RemoveAndRemoveAllReleaseEntries) {
    ContentEntryTrackRef a = makeTrack(u"\\m\\a.mp3");
    ContentEntryTrackRef b = makeTrack(u"\\m\\b.mp3");
    a->setArtist(u"a");
    b->setArtist(u"b");
    ASSERT_TRUE(collection->insertOrUpdate(a, false, false));
    ASSERT_TRUE(collection->insertOrUpdate(b, false, false));
    const std::uint32_t ka = a->getLocationIndex();
    const std::uint32_t kb = b->getLocationIndex();
    ContentEntryTrackRef sa = stored(ka);
    ContentEntryTrackRef sb = stored(kb);

    EXPECT_FALSE(collection->remove(12345));
    EXPECT_TRUE(collection->remove(ka));
    EXPECT_FALSE(collection->findEntry(ka));
    EXPECT_EQ(sa->getCollection(), nullptr);
    // The removed key's artist row now reads as the empty string, while b's row keeps its text.
    EXPECT_EQ(collection->database().textColumn(0).value(ka), WString());
    EXPECT_EQ(collection->database().textColumn(0).value(kb), u"b");
    EXPECT_FALSE(collection->remove(ka));

    EXPECT_TRUE(collection->removeAll());
    EXPECT_EQ(collection->size(), 0u);
    EXPECT_EQ(sb->getCollection(), nullptr);
    EXPECT_EQ(collection->database().textColumn(0).slotCount(), 1u);
}

// Keys are looked up through a table by key for the dense path-registry ids
// and in the map for keys far beyond the collection's size; both ways must
// find exactly what the collection stores, through every kind of change.
TEST_F(ContentCollectionTest, FindEntryFindsExactlyTheStoredKeysNearAndFar) {
    // Builds a directory and sets its location index directly, so any uint32 key can be stored,
    // including 0xFFFFFFFF. An ASSERT failure here returns only from the lambda.
    const auto store = [&](std::uint32_t key) {
        RefPtr<ContentEntryDir> dir;
        ASSERT_TRUE(ContentEntryDir::fromEntry(createContentEntry(kContentEntryDir, FileName(), nullptr, nullptr), dir));
        dir->setLocationIndex(key);
        ASSERT_TRUE(collection->insertOrUpdate(dir, false, false));
    };
    const std::vector<std::uint32_t> far = {20000, 1u << 24, 0xFFFFFFFEu, 0xFFFFFFFFu};
    // Uses entries() as the reference and checks keys 0 to 8999 plus the far keys. This covers
    // both present and absent keys on both lookup paths.
    const auto expectFound = [&](const char* step) {
        SCOPED_TRACE(step);
        std::vector<std::uint32_t> candidates = far;
        for (std::uint32_t key = 0; key < 9000; ++key) candidates.push_back(key);
        for (std::uint32_t key : candidates) {
            const auto at = collection->entries().find(key);
            const ContentEntry* expected = at == collection->entries().end() ? nullptr : at->second.get();
            ASSERT_EQ(collection->findEntry(key).get(), expected) << key;
        }
    };

    // A fixed seed keeps the shuffled insertion order the same on every run, so a failure can be
    // repeated.
    std::mt19937 random(20250302u);
    std::vector<std::uint32_t> dense;
    for (std::uint32_t key = 1; key <= 6000; ++key) dense.push_back(key);
    std::shuffle(dense.begin(), dense.end(), random);
    for (std::uint32_t key : dense) store(key);
    for (std::uint32_t key : far) store(key);
    expectFound("stored");

    // Removes the shuffled keys at positions 0, 3, 6 and so on. dense[0] is therefore free for the
    // rekey below, while dense[1] and dense[2] are still stored.
    for (std::size_t i = 0; i < dense.size(); i += 3) EXPECT_TRUE(collection->remove(dense[i]));
    EXPECT_TRUE(collection->remove(far[0]));
    expectFound("some removed");

    // 8500 is above the 6000 dense keys and not stored. far[0] was removed just above, so all
    // three moves land on free keys.
    collection->rekey(dense[1], 8500);     // to a key beyond the table
    collection->rekey(far[1], dense[0]);   // from the map into the table
    collection->rekey(dense[2], far[0]);
    expectFound("rekeyed");

    EXPECT_TRUE(collection->removeAll());
    expectFound("all removed");
    // After removeAll, both the table range (3, 7, 8999) and the map range (0xFFFFFFFF) must work
    // again.
    for (std::uint32_t key : {7u, 3u, 8999u, 0xFFFFFFFFu}) store(key);
    expectFound("stored again");
}

// A null entry is refused, and an empty collection finds nothing for key 0 or 99.
TEST_F(ContentCollectionTest, RefusedAndUntrackedCommits) {
    EXPECT_FALSE(collection->insertOrUpdate(ContentEntryRef(), true, false));
    EXPECT_FALSE(collection->findEntry(0));
    EXPECT_FALSE(collection->findEntry(99));

    // A folder is stored but never reaches the column store.
    RefPtr<ContentEntryDir> dir;
    ASSERT_TRUE(ContentEntryDir::fromEntry(createContentEntry(kContentEntryDir, FileName(), nullptr, nullptr), dir));
    dir->setFileName(FileName(WString(u"\\m\\x.mp3")));
    ASSERT_TRUE(collection->insertOrUpdate(dir, true, false));
    const std::uint32_t key = dir->getLocationIndex();
    EXPECT_TRUE(collection->findEntry(key));
    // textColumn(21) has no row for the folder's key, so the folder never reached the column
    // store.
    EXPECT_FALSE(collection->database().textColumn(21).hasRow(key));

    // A track on the folder's key does not overwrite the folder.
    ContentEntryTrackRef t = makeTrack(u"\\m\\x.mp3");
    // The folder and the track have the same path, so the path registry gives them the same key.
    // This makes the refused commit a key clash.
    ASSERT_EQ(t->getLocationIndex(), key);
    EXPECT_FALSE(collection->insertOrUpdate(t, false, false));
    EXPECT_EQ(collection->findEntry(key)->getType(), kContentEntryDir);
}

// rekey moves the same object to the new key and keeps it attached. When the new key is free, the
// owner is not called. The old key disappears both from the column's value and from slotRows(1).
TEST_F(ContentCollectionTest, RekeyMovesTheEntryAndDropsTheOldRow) {
    ContentEntryTrackRef e = makeTrack(u"\\m\\old.mp3");
    e->setArtist(u"mover");
    ASSERT_TRUE(collection->insertOrUpdate(e, false, false));
    const std::uint32_t oldKey = e->getLocationIndex();
    const std::uint32_t newKey = PathRegistry::instance().insert(FileName(WString(u"\\m\\new.mp3")));
    ContentEntryRef s = collection->findEntry(oldKey);

    collection->rekey(oldKey, newKey);
    EXPECT_FALSE(collection->findEntry(oldKey));
    EXPECT_EQ(collection->findEntry(newKey).get(), s.get());
    EXPECT_EQ(s->getCollection(), collection.get());
    EXPECT_TRUE(owner->removed.empty());
    const auto& artists = collection->database().textColumn(0);
    EXPECT_EQ(artists.value(oldKey), WString()) << "no stale row under the old key";
    EXPECT_EQ(artists.slotRows(1).count(oldKey), 0u);

    // An absent old key, and a key moved onto itself, change nothing.
    collection->rekey(oldKey, 777);
    collection->rekey(newKey, newKey);
    EXPECT_EQ(collection->size(), 1u);
    EXPECT_EQ(collection->findEntry(newKey).get(), s.get());
    EXPECT_TRUE(owner->removed.empty());
}

// When the target key is already stored, the old entry goes through the owner's removeEntry. Here
// that calls remove on the collection, so only the entry under kb stays.
TEST_F(ContentCollectionTest, RekeyOntoAStoredKeyDropsTheOldEntryEverywhere) {
    ContentEntryTrackRef a = makeTrack(u"\\m\\a.mp3");
    ContentEntryTrackRef b = makeTrack(u"\\m\\b.mp3");
    ASSERT_TRUE(collection->insertOrUpdate(a, false, false));
    ASSERT_TRUE(collection->insertOrUpdate(b, false, false));
    const std::uint32_t ka = a->getLocationIndex();
    const std::uint32_t kb = b->getLocationIndex();
    ContentEntryRef kept = collection->findEntry(kb);

    collection->rekey(ka, kb);
    EXPECT_EQ(owner->removed, std::vector<std::uint32_t>{ka}) << "the manager takes it out of the lists";
    EXPECT_FALSE(collection->findEntry(ka));
    EXPECT_EQ(collection->findEntry(kb).get(), kept.get());
    EXPECT_EQ(collection->size(), 1u);
}

// ownerManagerRef hands out a counted reference: the owner's count rises by one while it is held
// and drops back afterwards. A collection made without an owner returns a null reference. Music
// folders are kept in the order they were added.
TEST_F(ContentCollectionTest, OwnerAndMusicFolders) {
    const std::int32_t count = owner->refCount();
    {
        RefPtr<ContentCollectionOwner> ref = collection->ownerManagerRef();
        EXPECT_EQ(ref.get(), owner.get());
        EXPECT_EQ(owner->refCount(), count + 1);
    }
    EXPECT_EQ(owner->refCount(), count);
    EXPECT_FALSE(ContentCollection::create(nullptr, nullptr)->ownerManagerRef());

    collection->addMusicFolder(FileName(WString(u"\\music\\")));
    collection->addMusicFolder(FileName(WString(u"\\more\\")));
    ASSERT_EQ(collection->musicFolders().size(), 2u);
    EXPECT_EQ(collection->musicFolders()[1].path(), u"\\more\\");
}

// What reaches the logger while a tap is set, every level included.
class LoggerTap {
public:
    // Installs the static collect as the logger's test tap, with this object as its context. The
    // destructor removes the tap, and copying is deleted because the tap keeps this object's
    // address.
    LoggerTap() { KRN::Logger::setCallTapForTest(&LoggerTap::collect, this); }
    ~LoggerTap() { KRN::Logger::setCallTapForTest(nullptr, nullptr); }
    LoggerTap(const LoggerTap&) = delete;
    LoggerTap& operator=(const LoggerTap&) = delete;

    std::vector<std::pair<std::int32_t, WString>> calls;

private:
    // Static trampoline: casts the context pointer back to the tap and records the level and
    // message of each call.
    static void collect(std::int32_t level, const WString& message, void* self) {
        static_cast<LoggerTap*>(self)->calls.emplace_back(level, message);
    }
};

// The collection tells the logger, at the debug level, when it is made and
// when it goes; the address names which collection.
TEST_F(ContentCollectionTest, CreationAndDestructionAreLoggedForDebugging) {
    LoggerTap tap;
    ContentCollectionRef made = ContentCollection::create(nullptr, owner.get());
    ASSERT_TRUE(made);
    char digits[32];
    // PRIxPTR formats the address as hex digits with no prefix. The message adds an "h" after
    // them, and the ASCII digits are widened one by one into the WString.
    std::snprintf(digits, sizeof digits, "%" PRIxPTR, reinterpret_cast<std::uintptr_t>(made.get()));
    const WString address(digits, digits + std::strlen(digits));
    const std::vector<std::pair<std::int32_t, WString>> created{
        {KRN::kLogDebug, u"ContentCollection (" + address + u"h) created !"}};
    EXPECT_EQ(tap.calls, created);

    ASSERT_TRUE(made->insertOrUpdate(makeTrack(u"\\m\\a.mp3"), false, false));
    made.reset();
    EXPECT_EQ(tap.calls, created) << "deleted later, by the deferred deletion";
    // Flushing the deferred-deletion queue is what actually destroys the collection, so only now
    // does the second line appear.
    RefCount::deleteQueuedObjects(false);
    ASSERT_EQ(tap.calls.size(), 2u);
    EXPECT_EQ(tap.calls[1], std::make_pair(std::int32_t{KRN::kLogDebug},
                                           u"ContentCollection (" + address + u"h) destroyed !"));
}

}  // namespace
}  // namespace HV::DB
