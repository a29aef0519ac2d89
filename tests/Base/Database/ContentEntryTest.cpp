/*
 * Tests createContentEntry and its two entry kinds, covering down-casts, directory behaviour, path
 * registration through PathRegistry, copyTo and clone, equality, the committed location index and
 * primaryKeyTypeName. make builds entries with an empty file name and no host or collection.
 * makeDir then casts the entry to a directory and optionally gives it a path.
 */
#include "Base/Database/ContentEntry.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "krn/FileName.h"
#include "Base/Database/ModelTest.h"

namespace HV::DB {
namespace {

using KRN::FileName;
using KRN::RefCount;
using KRN::RefPtr;
using KRN::WString;

class ContentEntryTest : public ModelTest {
protected:
    static ContentEntryRef make(EContentEntryTypes type) {
        return createContentEntry(type, FileName(), nullptr, nullptr);
    }
    // Uses EXPECT rather than ASSERT because the helper returns a value, so a failed cast yields a
    // null dir. A null path leaves the directory without a file name.
    static RefPtr<ContentEntryDir> makeDir(const char16_t* path) {
        RefPtr<ContentEntryDir> dir;
        EXPECT_TRUE(ContentEntryDir::fromEntry(make(kContentEntryDir), dir));
        if (dir && path != nullptr) dir->setFileName(FileName(WString(path)));
        return dir;
    }
};

// Only type ids 1 and 2 produce an entry; 0, 3 and -1 give null. A new entry has one reference,
// the given host, no collection and both indices at 0. Its file name is empty even though a path
// was passed.
TEST_F(ContentEntryTest, FactoryMakesOnlyTracksAndDirectories) {
    struct Case {
        std::int32_t type;
        bool made;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, false}, Case{-1, false}}) {
        int host = 0;
        const ContentEntryRef entry =
            createContentEntry(static_cast<EContentEntryTypes>(c.type), FileName(u"\\m\\a.mp3"), &host, nullptr);
        ASSERT_EQ(static_cast<bool>(entry), c.made) << c.type;
        if (!entry) continue;
        EXPECT_EQ(entry->getType(), c.type);
        EXPECT_EQ(entry->refCount(), 1) << "the returned pointer is the only holder";
        EXPECT_EQ(entry->getHost(), &host);
        EXPECT_EQ(entry->getCollection(), nullptr);
        EXPECT_EQ(entry->getLocationIndex(), 0u);
        EXPECT_EQ(entry->getCommittedLocationIndex(), 0u);
        EXPECT_TRUE(entry->getFileName().isEmpty());
    }
}

// The track cast returns the same object or null, and leaves the reference count at 1 afterwards.
// The directory cast writes into `out` and returns a bool. On success `out` holds one more
// reference, giving a count of 2 with dir.
TEST_F(ContentEntryTest, DownCastsAcceptOnlyTheirKind) {
    const ContentEntryRef track = make(kContentEntryTrack);
    const ContentEntryRef dir = make(kContentEntryDir);

    EXPECT_EQ(ContentEntryTrack::fromEntry(track).get(), track.get());
    EXPECT_EQ(track->refCount(), 1) << "the temporary reference was given back";
    EXPECT_FALSE(ContentEntryTrack::fromEntry(dir));
    EXPECT_FALSE(ContentEntryTrack::fromEntry(ContentEntryRef()));

    const RefPtr<ContentEntryDir> before = makeDir(u"\\keep\\");
    RefPtr<ContentEntryDir> out = before;
    EXPECT_FALSE(ContentEntryDir::fromEntry(track, out));
    EXPECT_EQ(out.get(), before.get()) << "a failed cast leaves out as it was";
    EXPECT_FALSE(ContentEntryDir::fromEntry(ContentEntryRef(), out));
    EXPECT_TRUE(ContentEntryDir::fromEntry(dir, out));
    EXPECT_EQ(out.get(), dir.get());
    EXPECT_EQ(dir->refCount(), 2);
}

// Even after clearChanged, a directory reports every field index from -1 to 48 as changed, and
// reports its file as checked and found. invalidateFileCheck returns false and changes nothing.
TEST_F(ContentEntryTest, DirectoryAnswersAsAlwaysChangedAndPresent) {
    const RefPtr<ContentEntryDir> dir = makeDir(nullptr);
    dir->clearChanged();
    for (std::int32_t n = -1; n <= 48; ++n) EXPECT_TRUE(dir->isChanged(n)) << n;
    EXPECT_TRUE(dir->isFileChecked());
    EXPECT_TRUE(dir->isFileFound());
    EXPECT_FALSE(dir->invalidateFileCheck());
    EXPECT_TRUE(dir->isFileChecked());
    EXPECT_FALSE(dir->matchesFilter(nullptr)) << "a directory never matches, even the empty chain";
}

// setFileName registers the path, which gives a nonzero index. Setting the same path again returns
// true but does not re-register, so the index stays at the manually set 0. A second directory with
// that path gets the same id, and a new path gets a different one.
TEST_F(ContentEntryTest, DirectoryFileNameRegistersItsPath) {
    const RefPtr<ContentEntryDir> dir = makeDir(nullptr);
    EXPECT_TRUE(dir->setFileName(FileName(u"\\home\\me\\Music\\")));
    const std::uint32_t id = dir->getLocationIndex();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(dir->getPathText(), u"\\home\\me\\Music\\");
    EXPECT_EQ(dir->getFileName().path(), u"\\home\\me\\Music\\");
    EXPECT_EQ(dir->getDirFileName().path(), u"\\home\\me\\Music\\");

    // The same path again: nothing happens, even after the index was moved.
    dir->setLocationIndex(0);
    EXPECT_TRUE(dir->setFileName(FileName(u"\\home\\me\\Music\\")));
    EXPECT_EQ(dir->getLocationIndex(), 0u);

    // A second directory with the same path shares the registry id.
    const RefPtr<ContentEntryDir> other = makeDir(u"\\home\\me\\Music\\");
    EXPECT_EQ(other->getLocationIndex(), id);
    EXPECT_TRUE(dir->setFileName(FileName(u"C:\\Music\\")));
    EXPECT_NE(dir->getLocationIndex(), id);
    EXPECT_EQ(dir->getPathText(), u"C:\\Music\\");
}

// copyTo into a directory carries the path and both indices. Into a track it copies both indices
// and then returns false. A null target gives false. clone makes a separate object with one
// reference that equals the source.
TEST_F(ContentEntryTest, DirectoryCopyAndClone) {
    const RefPtr<ContentEntryDir> dir = makeDir(u"\\music\\house\\");
    dir->commitLocationIndex();
    dir->setFileName(FileName(u"\\music\\techno\\"));
    ASSERT_NE(dir->getLocationIndex(), dir->getCommittedLocationIndex());

    const RefPtr<ContentEntryDir> target = makeDir(u"\\elsewhere\\");
    EXPECT_TRUE(dir->copyTo(ContentEntryRef(target), true));
    EXPECT_EQ(target->getDirFileName().path(), u"\\music\\techno\\");
    EXPECT_EQ(target->getLocationIndex(), dir->getLocationIndex());
    EXPECT_EQ(target->getCommittedLocationIndex(), dir->getCommittedLocationIndex());

    // Into a track: the indices travel, then the copy fails.
    const ContentEntryRef track = make(kContentEntryTrack);
    EXPECT_FALSE(dir->copyTo(track, false));
    EXPECT_EQ(track->getLocationIndex(), dir->getLocationIndex());
    EXPECT_EQ(track->getCommittedLocationIndex(), dir->getCommittedLocationIndex());
    EXPECT_FALSE(dir->copyTo(ContentEntryRef(), false));

    const ContentEntryRef copy = dir->clone();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), dir.get());
    EXPECT_EQ(copy->refCount(), 1);
    EXPECT_EQ(copy->getType(), kContentEntryDir);
    EXPECT_EQ(copy->getPathText(), u"\\music\\techno\\");
    EXPECT_TRUE(copy->equals(ContentEntryRef(dir)));
}

// Equality needs both the same type and the same location index. A track moved onto the
// directory's index is unequal in both directions, and a null argument gives false.
TEST_F(ContentEntryTest, EqualsNeedsTheSameTypeAndLocation) {
    const RefPtr<ContentEntryDir> dir = makeDir(u"\\m\\a.mp3");
    const RefPtr<ContentEntryDir> sameDir = makeDir(u"\\m\\a.mp3");
    const RefPtr<ContentEntryDir> otherDir = makeDir(u"\\m\\b.mp3");
    const ContentEntryRef track = make(kContentEntryTrack);
    track->setLocationIndex(dir->getLocationIndex());

    EXPECT_TRUE(dir->equals(ContentEntryRef(sameDir)));
    EXPECT_FALSE(dir->equals(ContentEntryRef(otherDir)));
    EXPECT_FALSE(dir->equals(track)) << "same index, other type";
    EXPECT_FALSE(track->equals(ContentEntryRef(dir)));
    EXPECT_FALSE(dir->equals(ContentEntryRef()));
}

// A track clone points at the same host as its source but is not attached to any collection.
TEST_F(ContentEntryTest, TrackCloneKeepsHostAndHasNoCollection) {
    int host = 0;
    const ContentEntryRef track = createContentEntry(kContentEntryTrack, FileName(), &host, nullptr);
    const ContentEntryRef copy = track->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getType(), kContentEntryTrack);
    EXPECT_EQ(copy->getCollection(), nullptr);
    EXPECT_EQ(copy->getHost(), &host);
    EXPECT_TRUE(copy->equals(track));
}

// setLocationIndex leaves the committed index alone. Only commitLocationIndex copies the current
// index over, and it stays at id after a later move to 12345.
TEST_F(ContentEntryTest, LocationIndexAndCommit) {
    const ContentEntryRef entry = make(kContentEntryTrack);
    const std::uint32_t id = PathRegistry::instance().insert(FileName(u"\\x\\y.mp3"));
    entry->setLocationIndex(id);
    EXPECT_EQ(entry->getCommittedLocationIndex(), 0u);
    EXPECT_EQ(entry->getPathText(), u"\\x\\y.mp3");
    entry->commitLocationIndex();
    EXPECT_EQ(entry->getCommittedLocationIndex(), id);
    entry->setLocationIndex(12345);  // unknown id: the registry's empty path
    EXPECT_TRUE(entry->getFileName().isEmpty());
    EXPECT_EQ(entry->getCommittedLocationIndex(), id);
}

TEST(ContentEntryNames, PrimaryKeyTypeName) {
    EXPECT_EQ(primaryKeyTypeName(1), u"TRACK");
    EXPECT_EQ(primaryKeyTypeName(2), u"???");
    EXPECT_EQ(primaryKeyTypeName(0), u"???");
}

}  // namespace
}  // namespace HV::DB
