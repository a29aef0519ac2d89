/*
 * Tests the global volume maps, which pair a volume name with a volume id and find a record by
 * either key. Adding and finding depend on a global read-write lock: without it, adds fail and
 * look-ups miss. The fixture creates the lock in SetUp, and in TearDown it clears the records
 * before deleting the lock.
 */
#include "Base/Database/VolumeNameMaps.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "krn/VolumeInfo.h"

namespace {

using namespace HV::DB;
using HV::KRN::WString;

// The model's record and the base library's drive record are two types.
static_assert(!std::is_same_v<VolumeRecord, HV::KRN::VolumeRecord>);

// Copied into the output before each look-up, so that a miss can be shown to leave the output
// unchanged.
const VolumeRecord kUntouched{u"untouched", u"untouched-id"};

void expectNotFound(const WString& key) {
    VolumeRecord out = kUntouched;
    EXPECT_FALSE(findVolumeRecordByVolume(key, out));
    EXPECT_FALSE(findVolumeRecordById(key, out));
    EXPECT_EQ(out.volume, kUntouched.volume);
    EXPECT_EQ(out.volumeId, kUntouched.volumeId);
}

class VolumeNameMapsTest : public ::testing::Test {
protected:
    void SetUp() override { createGlobalReadWriteLock(); }
    void TearDown() override {
        clearVolumeRecords();
        deleteGlobalReadWriteLock();
    }
};

// Uses no fixture, so no lock has been created.
TEST(VolumeNameMapsNoLockTest, WithoutTheLockNothingIsFoundOrAdded) {
    ASSERT_EQ(globalReadWriteLock(), nullptr);
    EXPECT_FALSE(addVolumeRecord({u"C:", u"disk-1"}));
    for (const WString key : {u"", u"C:", u"disk-1"}) {
        expectNotFound(key);
    }
}

TEST_F(VolumeNameMapsTest, LockIsMadeOnceAndDeleted) {
    HV::KRN::ReadWriteLock* lock = globalReadWriteLock();
    ASSERT_NE(lock, nullptr);
    // A second create keeps the existing lock, and after a delete the lock can be created again.
    createGlobalReadWriteLock();
    EXPECT_EQ(globalReadWriteLock(), lock);
    deleteGlobalReadWriteLock();
    EXPECT_EQ(globalReadWriteLock(), nullptr);
    createGlobalReadWriteLock();
    EXPECT_NE(globalReadWriteLock(), nullptr);
}

// As the program runs: nothing fills the maps.
TEST_F(VolumeNameMapsTest, EmptyMapsFindNothing) {
    for (const WString key : {u"", u"C:", u"\\\\server\\share", u"disk-1"}) {
        expectNotFound(key);
    }
}

TEST_F(VolumeNameMapsTest, RecordsAreFoundExactlyThroughBothMaps) {
    ASSERT_TRUE(addVolumeRecord({u"C:", u"disk-1"}));
    ASSERT_TRUE(addVolumeRecord({u"\\\\nas\\music", u"nas-7"}));
    // Duplicates of either key are refused whole: the other key stays unknown.
    EXPECT_FALSE(addVolumeRecord({u"C:", u"disk-2"}));
    EXPECT_FALSE(addVolumeRecord({u"D:", u"nas-7"}));

    VolumeRecord out;
    ASSERT_TRUE(findVolumeRecordByVolume(u"\\\\nas\\music", out));
    EXPECT_EQ(out.volumeId, u"nas-7");
    ASSERT_TRUE(findVolumeRecordById(u"disk-1", out));
    EXPECT_EQ(out.volume, u"C:");
    EXPECT_EQ(out.volumeId, u"disk-1");

    // Matching is exact and case-sensitive, so 'c:' and 'C' miss 'C:'. The other keys of the
    // refused records, 'disk-2' and 'D:', were never added.
    for (const WString key : {u"c:", u"disk-2", u"D:", u"", u"C"}) {
        expectNotFound(key);
    }
    VolumeRecord byId = kUntouched;
    EXPECT_FALSE(findVolumeRecordById(u"C:", byId));  // a volume is not an id

    clearVolumeRecords();
    expectNotFound(u"C:");
    expectNotFound(u"disk-1");
}

}  // namespace
