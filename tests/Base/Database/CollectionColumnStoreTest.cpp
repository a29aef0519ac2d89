/*
 * Tests how updateTrackRow writes a track's fields into the content database's columns, where each
 * column maps rows to shared value slots and keeps a list of free slots. Each field goes to one
 * fixed column under the track's location index, and some values are derived on the way: kilobits
 * from bits per second, a bool from two status bits, and dates packed into one integer. The tests
 * check that mapping, the sharing of equal values across rows, that rewriting an unchanged track
 * moves nothing, that audio ids are stored only on request, and how removeRow and clear treat
 * text, number and bool columns differently. The snapshot helper turns any change in slots or free
 * lists into an unequal vector.
 */
#include "Base/Database/CollectionColumnStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Base/Database/AudioIdDigest.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "krn/FileName.h"
#include "Base/Database/ModelTest.h"

namespace HV::DB {
namespace {

using KRN::FileName;
using KRN::RefCount;
using KRN::WString;

class CollectionColumnStoreTest : public ModelTest {
protected:
    // Where every row of every column sits, and how many slots each has.
    static std::vector<std::uint64_t> snapshot(const ContentDatabase& db, std::uint32_t row) {
        // Three numbers per column in a fixed column order: the row's slot, the column's slot
        // count and its free-slot count; two snapshots match only when none of these moved.
        std::vector<std::uint64_t> out;
        auto add = [&](const auto& column) {
            out.push_back(column.slotOfRow(row));
            out.push_back(column.slotCount());
            out.push_back(column.freeSlots().size());
        };
        for (std::size_t i = 0; i < ContentDatabase::kTextColumns; ++i) add(db.textColumn(i));
        for (std::size_t i = 0; i < ContentDatabase::kIntColumns; ++i) add(db.intColumn(i));
        for (std::size_t i = 0; i < ContentDatabase::kFloatColumns; ++i) add(db.floatColumn(i));
        for (std::size_t i = 0; i < ContentDatabase::kBoolColumns; ++i) add(db.boolColumn(i));
        add(db.audioIdColumn());
        return out;
    }
};

// Every field set to a value of its own, then every column checked against
// the field it must hold; unlisted columns never get the row.
TEST_F(CollectionColumnStoreTest, EachFieldReachesItsColumn) {
    // makeTrack comes from the ModelTest fixture; the track's location index is the row every
    // column is checked under.
    ContentEntryTrackRef t = makeTrack(u"\\music\\set\\one.mp3");
    ASSERT_TRUE(t);
    t->setArtist(u"artist");
    t->setTitle(u"title");
    t->setAlbum(u"album");
    t->setGenre(u"genre");
    t->setLabel(u"label");
    t->setComment(u"comment");
    t->setRating(u"rating");
    t->setLyrics(u"lyrics");
    t->setRemixer(u"remixer");
    t->setProducer(u"producer");
    t->setMix(u"mix");
    t->setCatalogNo(u"catalog");
    t->setCoverArtId(u"cover");
    t->setKey(u"8A");
    t->setComposer(u"composer");  // a field no column takes
    t->setBpm(126.5f);
    t->setBitrate(256000);
    t->setTrackNumber(7);
    t->setPlaytime(312);
    t->setPlayCount(9);
    t->setRanking(4);
    t->setImportDate(2024, 3, 5);
    t->setReleaseDate(1999, 12, 31);
    t->setLastPlayed(2025, 1, 2);
    // Both side-file bits are set so the derived bool column 2 is written true.
    t->setStatusBits(kStatusFileFound | kStatusHasStripes | kStatusHasTransients);

    ContentDatabase db;
    db.updateTrackRow(t);
    const std::uint32_t row = t->getLocationIndex();
    ASSERT_NE(row, 0u);

    // Text columns by index: the key goes to column 5 and the path to column 21, while unlisted
    // columns such as 13, 14 and 16 to 20 are expected to stay without the row.
    const struct {
        std::size_t column;
        WString value;
    } texts[] = {{0, u"artist"},  {1, u"title"},     {2, u"album"},     {3, u"label"},
                 {4, u"genre"},   {5, u"8A"},        {6, u"comment"},   {7, u"rating"},
                 {8, u"lyrics"},  {9, u"remixer"},   {10, u"producer"}, {11, u"mix"},
                 {12, u"catalog"}, {15, u"cover"},   {21, u"\\music\\set\\one.mp3"}};
    std::vector<bool> textWritten(ContentDatabase::kTextColumns, false);
    for (const auto& c : texts) {
        EXPECT_EQ(db.textColumn(c.column).value(row), c.value) << "text " << c.column;
        textWritten[c.column] = true;
    }
    for (std::size_t i = 0; i < ContentDatabase::kTextColumns; ++i) {
        if (!textWritten[i]) {
            EXPECT_FALSE(db.textColumn(i).hasRow(row)) << "text " << i;
        }
    }

    const std::int32_t status = static_cast<std::int32_t>(t->getStatus());
    // Each date packs as year * 65536 + month * 256 + day, and the bitrate of 256000 bits per
    // second is stored in column 4 as 256.
    const struct {
        std::size_t column;
        std::int32_t value;
    } ints[] = {{0, (2024 << 16) | (3 << 8) | 5}, {1, (1999 << 16) | (12 << 8) | 31}, {3, 312}, {4, 256},
                {5, 7}, {7, 9}, {8, 4}, {12, status}, {13, (2025 << 16) | (1 << 8) | 2}};
    std::vector<bool> intWritten(ContentDatabase::kIntColumns, false);
    for (const auto& c : ints) {
        EXPECT_EQ(db.intColumn(c.column).value(row), c.value) << "int " << c.column;
        intWritten[c.column] = true;
    }
    for (std::size_t i = 0; i < ContentDatabase::kIntColumns; ++i) {
        if (!intWritten[i]) {
            EXPECT_FALSE(db.intColumn(i).hasRow(row)) << "int " << i;
        }
    }

    EXPECT_EQ(db.floatColumn(1).value(row), 126.5f);
    // Only float column 1, the bpm, is written; columns 0, 2, 3 and 4 never get the row.
    for (std::size_t i : {0u, 2u, 3u, 4u}) EXPECT_FALSE(db.floatColumn(i).hasRow(row)) << "float " << i;
    EXPECT_TRUE(db.boolColumn(2).value(row));
    EXPECT_FALSE(db.boolColumn(0).hasRow(row));
    EXPECT_FALSE(db.boolColumn(1).hasRow(row));
    // Neither the time columns nor the path table receive the row from updateTrackRow.
    for (std::size_t i = 0; i < ContentDatabase::kTimeColumns; ++i) EXPECT_FALSE(db.timeColumn(i).hasRow(row));
    EXPECT_FALSE(db.pathTable().hasRow(row));
    EXPECT_TRUE(db.rows().empty()) << "nothing adds to the row set";

    // The mapping table lists each written column once.
    EXPECT_EQ(ContentDatabase::columnWrites().size(), std::size(texts) + std::size(ints) + 2);
}

TEST_F(CollectionColumnStoreTest, BitrateAndSideFileFlagDerivations) {
    // Kilobits are bitrate / 1000 truncated toward zero, so 999 gives 0, -1500 gives -1 and 128999
    // gives 128; bool column 2 is true only when both side-file bits are set, whatever other bits
    // come along, and int column 12 keeps the status as given.
    const struct {
        std::int32_t bitrate;
        std::uint32_t status;
        std::int32_t kbps;
        bool bothSideFiles;
    } cases[] = {
        {320000, kStatusHasStripes | kStatusHasTransients, 320, true},
        {999, kStatusHasStripes, 0, false},
        {-1500, kStatusHasTransients, -1, false},
        {128999, 0, 128, false},
        {1000, kStatusHasStripes | kStatusHasTransients | kStatusFileChecked, 1, true},
    };
    ContentDatabase db;
    std::uint32_t n = 0;
    for (const auto& c : cases) {
        // Each case gets its own file name, ba.mp3, bb.mp3 and so on, so each lands on its own
        // row.
        const WString path = u"\\m\\b" + WString(1, static_cast<char16_t>(u'a' + n++)) + u".mp3";
        ContentEntryTrackRef t = makeTrack(path.c_str());
        ASSERT_TRUE(t);
        t->setBitrate(c.bitrate);
        t->setStatusBits(c.status);
        db.updateTrackRow(t);
        const std::uint32_t row = t->getLocationIndex();
        EXPECT_EQ(db.intColumn(4).value(row), c.kbps) << c.bitrate;
        EXPECT_EQ(db.boolColumn(2).value(row), c.bothSideFiles) << c.status;
        EXPECT_EQ(db.intColumn(12).value(row), static_cast<std::int32_t>(c.status));
    }
}

TEST_F(CollectionColumnStoreTest, ValuesAreSharedAcrossRows) {
    ContentDatabase db;
    ContentEntryTrackRef a = makeTrack(u"\\m\\a.mp3");
    ContentEntryTrackRef b = makeTrack(u"\\m\\b.mp3");
    a->setArtist(u"Night Drive");
    // The two artists differ only in letter case, so both rows are expected to share a single
    // slot.
    b->setArtist(u"NIGHT drive");
    a->setTitle(WString());
    db.updateTrackRow(a);
    db.updateTrackRow(b);
    const auto& artists = db.textColumn(0);
    const std::uint32_t slot = artists.slotOfRow(a->getLocationIndex());
    EXPECT_NE(slot, 0u);
    EXPECT_EQ(artists.slotOfRow(b->getLocationIndex()), slot);
    EXPECT_EQ(artists.value(b->getLocationIndex()), u"Night Drive") << "the first case written is kept";
    // Two slots: the default slot 0 plus the one shared artist.
    EXPECT_EQ(artists.slotCount(), 2u);
    // An empty title is the default, slot 0.
    EXPECT_EQ(db.textColumn(1).slotOfRow(a->getLocationIndex()), 0u);
}

TEST_F(CollectionColumnStoreTest, StoringAnUnchangedTrackAgainChangesNoColumn) {
    ContentDatabase db;
    ContentEntryTrackRef t = makeTrack(u"\\m\\same.mp3");
    t->setArtist(u"x");
    t->setBpm(std::nanf(""));  // a NaN is never "the same" value, yet must not grow the column
    t->setBitrate(192000);
    db.updateTrackRow(t);
    const auto before = snapshot(db, t->getLocationIndex());
    // Writing the same track again must find every value already in place, so no slot is taken or
    // freed in any column.
    db.updateTrackRow(t);
    // The NaN bpm must keep the slot it got on the first write rather than adding one each time.
    const auto nanSlot = db.floatColumn(1).slotOfRow(t->getLocationIndex());
    const auto after = snapshot(db, t->getLocationIndex());
    EXPECT_EQ(before, after);
    EXPECT_TRUE(std::isnan(db.floatColumn(1).slotValue(nanSlot)));
    EXPECT_EQ(db.floatColumn(1).verifyStructure(), "");

    // An empty track is ignored.
    db.updateTrackRow(ContentEntryTrackRef());
    // A null reference changes no column.
    EXPECT_EQ(snapshot(db, t->getLocationIndex()), after);
}

TEST_F(CollectionColumnStoreTest, AudioIdsAreStoredOnlyWhenAsked) {
    ContentDatabase db;
    ContentEntryTrackRef t = makeTrack(u"\\m\\id.mp3");
    AudioId id{};
    id[10] = 0x5a;
    t->setAudioId(id);
    // Audio id storage is off by default, so this first write leaves the column with only its
    // default slot.
    db.updateTrackRow(t);
    const std::uint32_t row = t->getLocationIndex();
    EXPECT_FALSE(db.storeAudioIds());
    EXPECT_FALSE(db.audioIdColumn().hasRow(row));
    EXPECT_EQ(db.audioIdColumn().slotCount(), 1u);

    // The track is written again after storage is switched on, and the column then holds the id in
    // the text form audioIdToText gives.
    db.setStoreAudioIds(true);
    db.updateTrackRow(t);
    EXPECT_EQ(db.audioIdColumn().value(row), audioIdToText(id));
    // An all-zero id is not stored.
    ContentEntryTrackRef zero = makeTrack(u"\\m\\zero.mp3");
    db.updateTrackRow(zero);
    EXPECT_FALSE(db.audioIdColumn().hasRow(zero->getLocationIndex()));
}

TEST_F(CollectionColumnStoreTest, RemoveRowAndClearSpareTheBoolColumns) {
    ContentDatabase db;
    ContentEntryTrackRef a = makeTrack(u"\\m\\a.mp3");
    ContentEntryTrackRef b = makeTrack(u"\\m\\b.mp3");
    for (const auto& t : {a, b}) {
        t->setArtist(u"shared");
        t->setBpm(120.0f);
        t->setStatusBits(kStatusHasStripes | kStatusHasTransients);
        db.updateTrackRow(t);
    }
    const std::uint32_t ra = a->getLocationIndex();
    const std::uint32_t rb = b->getLocationIndex();

    // removeRow empties the row in text, float and path columns; the shared artist slot survives
    // because row b still uses it.
    db.removeRow(ra);
    EXPECT_EQ(db.textColumn(0).value(ra), WString());
    EXPECT_EQ(db.textColumn(0).value(rb), u"shared") << "the other row keeps the shared value";
    EXPECT_EQ(db.floatColumn(1).value(ra), 0.0f);
    EXPECT_EQ(db.textColumn(21).value(ra), WString());
    // Bool columns keep the removed row, both in its value and in the true slot's row set.
    EXPECT_TRUE(db.boolColumn(2).value(ra));
    const auto trueSlot = db.boolColumn(2).slotOfRow(ra);
    EXPECT_EQ(db.boolColumn(2).slotRows(trueSlot).count(ra), 1u);

    // clear brings every text column back to its single default slot and empties int columns, yet
    // bool column 2 still lists both rows.
    db.clear();
    for (std::size_t i = 0; i < ContentDatabase::kTextColumns; ++i) EXPECT_EQ(db.textColumn(i).slotCount(), 1u);
    EXPECT_FALSE(db.intColumn(4).hasRow(rb));
    EXPECT_EQ(db.boolColumn(2).slotRows(trueSlot).size(), 2u) << "bool columns keep every row";
    for (std::size_t i = 0; i < ContentDatabase::kTextColumns; ++i) EXPECT_EQ(db.textColumn(i).verifyStructure(), "");
}

}  // namespace
}  // namespace HV::DB
