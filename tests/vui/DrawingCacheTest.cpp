/*
 * Checks the pen and brush caches, and the colour and raster-operation helpers beneath them,
 * against the platform drawing-object layer. Its queryObject and liveObjectCount let a test see
 * each object's kind, colour, width and style, and whether it still exists. A cache entry starts
 * with handle 0 and no users, and gets an object from createObject. On destroyObject or
 * deleteEntry it tells each registered DrawingObjectUser while the object can still be queried,
 * then releases it. Each cache test compares the live count with the count it took first, so a
 * leaked or double-released object shows.
 */
#include "vui/DrawingCache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/DrawingObjects.h"

namespace {

using HV::PAL::DrawingObject;
using HV::PAL::DrawingObjectRecord;
using HV::VUI::Brush;
using HV::VUI::MRUBrushes;
using HV::VUI::MRUPens;
using HV::VUI::Pen;

// Records what it was told; may drop itself from the record while told.
class RecordingUser : public HV::VUI::DrawingObjectUser {
public:
    // Keeps the handle and queries it at the moment of telling, so a test can prove the object
    // still existed. When unregisterFrom is set, it also removes this user from that list during
    // the notification.
    void drawingObjectGoes(DrawingObject object) override {
        told.push_back(object);
        stillLiveWhenTold = HV::PAL::queryObject(object, recordWhenTold);
        if (unregisterFrom != nullptr) {
            auto& users = *unregisterFrom;
            for (auto it = users.begin(); it != users.end(); ++it)
                if (*it == this) {
                    // erase invalidates the iterator, so the loop stops at once instead of
                    // advancing it.
                    users.erase(it);
                    break;
                }
        }
    }

    std::vector<DrawingObject> told;
    bool stillLiveWhenTold = false;
    DrawingObjectRecord recordWhenTold;
    // The list to leave while being told; null means this user stays registered.
    std::vector<HV::VUI::DrawingObjectUser*>* unregisterFrom = nullptr;
};

// Each case traces one colour. 0x123456 has bytes 12, 34, 56 from high to low and comes out
// 0x563412, with the outer two bytes swapped. 0xAB102030 loses AB and becomes 0x302010.
TEST(DrawingCacheTest, ColoursReachTheFactoryAsRGBInLowToHighBytes) {
    const struct {
        std::uint32_t rgb;
        std::uint32_t colorRef;
    } cases[] = {
        {0xFF0000u, 0x0000FFu},     // pure red: 255 in the lowest byte
        {0x00FF00u, 0x00FF00u},
        {0x0000FFu, 0xFF0000u},
        {0x123456u, 0x563412u},
        {0xFF00FF00u, 0x00FF00u},   // the top byte is ignored
        {0xAB102030u, 0x302010u},
    };
    for (const auto& c : cases) EXPECT_EQ(HV::VUI::colorRefFromRgb(c.rgb), c.colorRef) << std::hex << c.rgb;
}

// Style 1 maps to 6 and style 2 to 7. Style 0, style 3, negative styles and out-of-range styles
// all give 13. makePen reports the same value through its out parameter.
TEST(DrawingCacheTest, PenStyleChoosesTheRasterOperation) {
    const struct {
        int style;
        int rop;
    } cases[] = {{0, 13}, {1, 6}, {2, 7}, {3, 13}, {-1, 13}, {1000, 13}};
    for (const auto& c : cases) {
        EXPECT_EQ(HV::VUI::ropForPenStyle(c.style), c.rop) << c.style;
        int rop = 0;
        const DrawingObject pen = HV::VUI::makePen(0x102030u, 3, c.style, rop);
        ASSERT_NE(pen, 0u);
        EXPECT_EQ(rop, c.rop) << c.style;
        DrawingObjectRecord record;
        ASSERT_TRUE(HV::PAL::queryObject(pen, record));
        EXPECT_EQ(record.kind, DrawingObjectRecord::Kind::Pen);
        EXPECT_EQ(record.style, HV::PAL::kPenStyleSolid);  // the style picks only the operation
        EXPECT_EQ(record.width, 3);
        EXPECT_EQ(record.color, 0x302010u);
        // Released on each pass so the loop leaves no pens behind.
        EXPECT_TRUE(HV::PAL::deleteObject(pen));
    }
}

TEST(DrawingCacheTest, PenCacheMakesSolidOnePixelCopyPensAndTellsUsersWhenOneGoes) {
    const std::size_t liveBefore = HV::PAL::liveObjectCount();
    MRUPens<10> pens;
    // Drives the pen cache through its MRUMap base, keyed by unsigned int with Pen* values, with a
    // capacity of 10.
    HV::VUI::DETAIL::MRUMap<unsigned int, Pen*, 10>& cache = pens;
    EXPECT_EQ(cache.kCapacity, 10);

    Pen* entry = cache.newEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->handle, 0u);
    EXPECT_TRUE(entry->users.empty());

    // The top byte 0xFF is dropped and 00 and 00 swap places, so the pen's colour is 0x00FF00.
    cache.createObject(0xFF00FF00u, entry);
    ASSERT_NE(entry->handle, 0u);
    EXPECT_EQ(entry->rop, HV::VUI::kRopCopyPen);
    DrawingObjectRecord record;
    ASSERT_TRUE(HV::PAL::queryObject(entry->handle, record));
    EXPECT_EQ(record.kind, DrawingObjectRecord::Kind::Pen);
    EXPECT_EQ(record.color, 0x00FF00u);  // made as 0x0000FF00
    EXPECT_EQ(record.width, 1);
    EXPECT_EQ(record.style, HV::PAL::kPenStyleSolid);
    EXPECT_EQ(HV::PAL::liveObjectCount(), liveBefore + 1);

    // Re-making the object releases the old one.
    const DrawingObject first = entry->handle;
    // Re-making on an entry that already holds a handle deletes the old object, so the live count
    // stays at one more than before.
    cache.createObject(0xFF0000u, entry);
    EXPECT_FALSE(HV::PAL::queryObject(first, record));
    ASSERT_TRUE(HV::PAL::queryObject(entry->handle, record));
    EXPECT_EQ(record.color, 0x0000FFu);
    EXPECT_EQ(HV::PAL::liveObjectCount(), liveBefore + 1);

    // Destroying tells every user, while the object still exists, then
    // releases it; a user may leave the list while it is told.
    RecordingUser a, b;
    // b erases itself from the very list destroyObject is walking, after a, which comes first, has
    // been told.
    b.unregisterFrom = &entry->users;
    entry->users = {&a, &b};
    const DrawingObject handle = entry->handle;
    cache.destroyObject(entry);
    EXPECT_EQ(a.told, std::vector<DrawingObject>{handle});
    EXPECT_EQ(b.told, std::vector<DrawingObject>{handle});
    // Queried inside the notification, which proves the object was deleted only after the users
    // returned.
    EXPECT_TRUE(a.stillLiveWhenTold);
    EXPECT_EQ(a.recordWhenTold.color, 0x0000FFu);
    EXPECT_FALSE(HV::PAL::queryObject(handle, record));
    EXPECT_EQ(entry->handle, 0u);
    EXPECT_TRUE(entry->users.empty());
    EXPECT_EQ(HV::PAL::liveObjectCount(), liveBefore);

    // Nothing more to tell or release the second time.
    cache.destroyObject(entry);
    // The entry now has handle 0 and no users, so a second destroy tells no one.
    EXPECT_EQ(a.told.size(), 1u);

    // Deleting an entry destroys its object first.
    cache.createObject(0x000001u, entry);
    RecordingUser c;
    entry->users.push_back(&c);
    const DrawingObject last = entry->handle;
    // deleteEntry tells c about the live handle before releasing it, and the live count returns to
    // its start.
    cache.deleteEntry(entry);
    EXPECT_EQ(c.told, std::vector<DrawingObject>{last});
    EXPECT_EQ(HV::PAL::liveObjectCount(), liveBefore);
    // A null entry is accepted.
    cache.deleteEntry(nullptr);
}

TEST(DrawingCacheTest, BrushCacheMakesSolidBrushes) {
    const std::size_t liveBefore = HV::PAL::liveObjectCount();
    MRUBrushes<10> brushes;
    Brush* entry = brushes.newEntry();
    // 0x80FF8000 loses its top byte 80 and has FF and 00 swapped, giving 0x0080FF.
    brushes.createObject(0x80FF8000u, entry);
    DrawingObjectRecord record;
    ASSERT_TRUE(HV::PAL::queryObject(entry->handle, record));
    EXPECT_EQ(record.kind, DrawingObjectRecord::Kind::Brush);
    EXPECT_EQ(record.color, 0x0080FFu);

    RecordingUser user;
    entry->users.push_back(&user);
    const DrawingObject handle = entry->handle;
    brushes.deleteEntry(entry);
    EXPECT_EQ(user.told, std::vector<DrawingObject>{handle});
    EXPECT_FALSE(HV::PAL::queryObject(handle, record));
    EXPECT_EQ(HV::PAL::liveObjectCount(), liveBefore);
}

// Keys compare as whole values: 0 and 0x1000000 differ only above the low three bytes, yet they
// are unequal.
TEST(DrawingCacheTest, KeysCompareAndCopyWhole) {
    MRUPens<10> pens;
    MRUBrushes<10> brushes;
    const struct {
        unsigned int a, b;
        bool equal;
    } cases[] = {{0x123456u, 0x123456u, true}, {0x123456u, 0x123457u, false}, {0u, 0x1000000u, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(pens.keysEqual(c.a, c.b), c.equal);
        EXPECT_EQ(brushes.keysEqual(c.a, c.b), c.equal);
    }
    unsigned int key = 0;
    pens.copyKey(key, 0xABCDEFu);
    EXPECT_EQ(key, 0xABCDEFu);
    brushes.copyKey(key, 0x010203u);
    EXPECT_EQ(key, 0x010203u);
}

TEST(DrawingCacheTest, StandInRejectsUnknownHandles) {
    DrawingObjectRecord record;
    // Handle 0 is refused by both delete and query.
    EXPECT_FALSE(HV::PAL::deleteObject(0));
    EXPECT_FALSE(HV::PAL::queryObject(0, record));
    const DrawingObject brush = HV::PAL::createSolidBrush(0x0000FFu);
    EXPECT_TRUE(HV::PAL::deleteObject(brush));
    // A second delete of the same handle reports failure.
    EXPECT_FALSE(HV::PAL::deleteObject(brush));  // released once only
}

}  // namespace
