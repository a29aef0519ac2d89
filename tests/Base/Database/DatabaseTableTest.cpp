/*
 * Tests the dense column `DatabaseTable` and the indexed column `DatabaseTableIndexedMap`. The
 * indexed column stores each distinct value once in a numbered slot and records which rows share
 * it. Fixed cases pin down slot numbering, how freed slots are reused, the case folding of
 * `lesscasecmp`, NaN handling, special time values and how removed rows read back. `SlotRows` and
 * the indexed column are then checked against plain `std::set` and `std::map` models over
 * thousands of seeded random operations. `verifyStructure()` is checked after each operation.
 */
#include "Base/Database/DatabaseTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "krn/FileName.h"

namespace {

using boost::posix_time::ptime;
using HV::DB::DatabaseTable;
using HV::DB::DatabaseTableIndexedMap;
using HV::DB::lesscasecmp;
using HV::DB::SlotRows;
using HV::KRN::FileName;
using HV::KRN::WString;

using CaseColumn = DatabaseTableIndexedMap<WString, lesscasecmp>;
using ExactColumn = DatabaseTableIndexedMap<WString, std::less<WString>>;
using IntColumn = DatabaseTableIndexedMap<int, std::less<int>>;
using FloatColumn = DatabaseTableIndexedMap<float, std::less<float>>;
using TimeColumn = DatabaseTableIndexedMap<ptime, std::less<ptime>>;

// NaN never compares equal to itself, so the tests check NaN reads with `std::isnan` instead of
// `EXPECT_EQ`.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// --- dense column -------------------------------------------------------

TEST(DatabaseTableTest, DenseColumnReadsDefaultsBeyondTheEndAndGrowsOnWrite) {
    // A new dense table already holds one element, row 0. That is why `hasRow(0)` is true but
    // `hasRow(1)` is false.
    DatabaseTable<int> table;
    EXPECT_EQ(table.value(0), 0);
    EXPECT_EQ(table.value(500), 0);
    EXPECT_TRUE(table.hasRow(0));
    EXPECT_FALSE(table.hasRow(1));

    // Writing row 10000 grows the table to 10001 elements. The rows in between read the default 0
    // and count as rows.
    table.setValue(10000, 42);
    EXPECT_EQ(table.size(), 10001u);
    EXPECT_EQ(table.value(10000), 42);
    EXPECT_EQ(table.value(9999), 0);
    EXPECT_TRUE(table.hasRow(9999));
    EXPECT_FALSE(table.hasRow(10001));

    // Element 0 answers for every row beyond the end.
    table.setValue(0, 7);
    EXPECT_EQ(table.value(0), 7);
    EXPECT_EQ(table.value(20000), 7);
    EXPECT_EQ(table.value(9999), 0);

    // On a dense column `removeRow` changes nothing: the row stays and keeps its value.
    table.removeRow(10000);
    EXPECT_TRUE(table.hasRow(10000));
    EXPECT_EQ(table.value(10000), 42);

    // `clear` shrinks the table back to the single element 0 and resets that element to the
    // default.
    table.clear();
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.value(0), 0);
    EXPECT_EQ(table.value(10000), 0);
    EXPECT_TRUE(table.hasRow(0));
    EXPECT_FALSE(table.hasRow(10000));
}

TEST(DatabaseTableTest, DenseColumnsOfTheStoreHoldTheirElementTypes) {
    // Unwritten rows read an empty `FileName`, whether they lie inside the grown range (row 2) or
    // beyond it (row 99).
    DatabaseTable<FileName> paths;
    paths.setValue(3, FileName(u"/music/a.mp3"));
    EXPECT_EQ(paths.value(3).path(), FileName(u"/music/a.mp3").path());
    EXPECT_TRUE(paths.value(2).isEmpty());
    EXPECT_TRUE(paths.value(99).isEmpty());

    // An enum column's default is the enumerator with value 0.
    DatabaseTable<HV::DB::EContentEntryTypes> types;
    EXPECT_EQ(static_cast<int>(types.value(0)), 0);
    types.setValue(2, HV::DB::kContentEntryTrack);
    EXPECT_EQ(types.value(2), HV::DB::kContentEntryTrack);
    EXPECT_EQ(static_cast<int>(types.value(1)), 0);

    DatabaseTable<std::vector<HV::DB::ContentEntryTrackCue>> cues;
    HV::DB::ContentEntryTrackCue cue;
    cue.setName(u"Drop");
    cues.setValue(1, {cue, cue});
    ASSERT_EQ(cues.value(1).size(), 2u);
    EXPECT_EQ(cues.value(1)[0].getName(), u"Drop");
    EXPECT_TRUE(cues.value(0).empty());
    EXPECT_TRUE(cues.value(5).empty());
}

// --- indexed column: the documented cases -----------------------------

TEST(DatabaseTableTest, CaseInsensitiveColumnKeepsTheFirstCaseWritten) {
    // Under `lesscasecmp`, "abc" and "ABC" share slot 1. `slotCount` is 2 because it also counts
    // the default slot 0. Reads return the first case stored, so row 6 reads "abc".
    CaseColumn folded;
    folded.setValue(5, u"abc");
    folded.setValue(6, u"ABC");
    EXPECT_EQ(folded.slotCount(), 2u);
    EXPECT_EQ(folded.slotOfRow(5), 1u);
    EXPECT_EQ(folded.slotOfRow(6), 1u);
    EXPECT_EQ(folded.slotRows(1), (std::set<std::uint32_t>{5, 6}));
    EXPECT_EQ(folded.value(6), u"abc");

    // `std::less` tells the two cases apart, giving three slots: the default slot 0 and one slot
    // for each spelling.
    ExactColumn exact;
    exact.setValue(5, u"abc");
    exact.setValue(6, u"ABC");
    EXPECT_EQ(exact.slotCount(), 3u);
    EXPECT_NE(exact.slotOfRow(5), exact.slotOfRow(6));
    EXPECT_EQ(exact.value(6), u"ABC");

    // The empty text is the default in slot 0.
    folded.setValue(7, u"");
    EXPECT_EQ(folded.slotOfRow(7), 0u);
    EXPECT_EQ(folded.value(7), u"");
    // `verifyStructure` returns an empty string when the column is consistent. Otherwise it
    // returns a description, which is streamed into the failure message.
    EXPECT_TRUE(folded.verifyStructure().empty()) << folded.verifyStructure();
}

TEST(DatabaseTableTest, ChangedFlagOnlyForSlotChanges) {
    // `changed()` turns true only when a write creates or alters a slot. Joining slot 0 with its
    // own value leaves it false.
    CaseColumn column;
    EXPECT_FALSE(column.changed());
    column.setValue(0, u"");  // joins slot 0, which already holds the value
    EXPECT_FALSE(column.changed());
    column.setValue(0, u"");
    EXPECT_FALSE(column.changed());
    column.setValue(1, u"a");
    EXPECT_TRUE(column.changed());
}

TEST(DatabaseTableTest, FreedSlotsAreReusedFirstInFirstOut) {
    // Slots are numbered in the order values first appear: "a" gets 1, "b" gets 2 and "c" gets 3.
    CaseColumn column;
    column.setValue(1, u"a");
    column.setValue(2, u"b");
    column.setValue(3, u"c");
    EXPECT_EQ(column.slotOfRow(3), 3u);

    // A freed slot goes at once to the new value when none was free before.
    column.setValue(1, u"x");
    EXPECT_EQ(column.slotOfRow(1), 1u);
    EXPECT_EQ(column.slotValue(1), u"x");
    EXPECT_TRUE(column.freeSlots().empty());

    // Rows 1 and 2 both move to slot 3 ("c"), freeing slots 1 and 2 in that order. The next two
    // new values, "d" and "e", take slot 1 and then slot 2, and `slotCount` stays at 4.
    column.setValue(1, u"c");
    column.setValue(2, u"c");
    EXPECT_EQ(column.freeSlots(), (std::vector<std::uint32_t>{1, 2}));
    column.setValue(4, u"d");
    column.setValue(5, u"e");
    EXPECT_EQ(column.slotOfRow(4), 1u);
    EXPECT_EQ(column.slotOfRow(5), 2u);
    EXPECT_EQ(column.slotCount(), 4u);

    // removeRow frees the slot of its only row; the row is still reported.
    column.removeRow(4);
    EXPECT_EQ(column.freeSlots(), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(column.hasRow(4));
    // A removed row reads the default empty text even though `hasRow` still reports it.
    EXPECT_EQ(column.value(4), u"");
    EXPECT_TRUE(column.verifyStructure().empty()) << column.verifyStructure();

    // Unlike the dense column, `clear` here forgets every row, row 0 included, and keeps only slot
    // 0.
    column.clear();
    EXPECT_EQ(column.slotCount(), 1u);
    EXPECT_TRUE(column.freeSlots().empty());
    for (std::uint32_t row = 0; row < 6; ++row) {
        EXPECT_FALSE(column.hasRow(row)) << row;
        EXPECT_EQ(column.value(row), u"") << row;
    }
}

// --- indexed column: slot bookkeeping that must not corrupt other rows --

TEST(DatabaseTableTest, ValueOfAFreedSlotWrittenAgainIsNotOverwrittenByTheNextValue) {
    CaseColumn column;
    column.setValue(1, u"a");
    column.setValue(2, u"b");
    column.setValue(3, u"c");
    column.setValue(1, u"c");  // frees slot 1, whose dead value is "a"
    column.setValue(4, u"A");  // finds the dead "a"
    column.setValue(5, u"d");  // a new value must not take row 4's slot
    // Row 4 must read back the case it wrote, not the dead "a". Its slot must also have left the
    // free list, so that "d" is given a different slot.
    EXPECT_EQ(column.value(4), u"A");
    EXPECT_EQ(column.value(5), u"d");
    EXPECT_NE(column.slotOfRow(4), column.slotOfRow(5));
    EXPECT_TRUE(column.verifyStructure().empty()) << column.verifyStructure();

    // A change of case alone of a single-row value stores the new case.
    column.setValue(4, u"a");
    EXPECT_EQ(column.value(4), u"a");
    // Writing a new value afterwards must leave row 4's slot and its stored case alone.
    column.setValue(6, u"e");
    EXPECT_EQ(column.value(4), u"a");
    EXPECT_EQ(column.value(6), u"e");
    EXPECT_TRUE(column.verifyStructure().empty()) << column.verifyStructure();
}

TEST(DatabaseTableTest, RemovedRowWrittenAgainRejoinsItsValue) {
    IntColumn column;
    column.setValue(1, 10);
    column.setValue(2, 10);
    column.removeRow(1);
    column.removeRow(1);  // twice: must not free the slot that row 2 holds
    // Row 2 still holds slot 1, so no slot is freed. Row 1 reads the default 0 but stays a row.
    EXPECT_TRUE(column.freeSlots().empty());
    EXPECT_EQ(column.value(1), 0);

    column.setValue(1, 10);  // the same value as before removal
    EXPECT_EQ(column.value(1), 10);
    // The rewritten row 1 joins the existing slot of value 10 alongside row 2.
    EXPECT_EQ(column.slotRows(1), (std::set<std::uint32_t>{1, 2}));

    // Row 2 leaves slot 1, which row 1 still holds, so 20 and 30 each take a new slot.
    column.setValue(2, 20);
    column.setValue(3, 30);
    EXPECT_EQ(column.value(1), 10);
    EXPECT_EQ(column.value(2), 20);
    EXPECT_EQ(column.value(3), 30);
    column.removeRow(77);  // never written: nothing happens
    EXPECT_FALSE(column.hasRow(77));
    EXPECT_TRUE(column.verifyStructure().empty()) << column.verifyStructure();
}

TEST(DatabaseTableTest, NaNSortsLastAndDoesNotDisturbOtherFloats) {
    FloatColumn column;
    // Rows 1 to 9 receive the values in order, so the NaNs go to rows 2, 5 and 8. Row 0 is never
    // written.
    const float values[] = {1.5f, kNaN, 2.0f, -1.0f, kNaN, 2.0f, 0.5f, kNaN, 1.5f};
    for (std::uint32_t row = 0; row < std::size(values); ++row) {
        column.setValue(row + 1, values[row]);
    }
    for (std::uint32_t row = 0; row < std::size(values); ++row) {
        const float read = column.value(row + 1);
        if (std::isnan(values[row])) {
            EXPECT_TRUE(std::isnan(read)) << row;
        } else {
            EXPECT_EQ(read, values[row]) << row;
        }
    }
    // Equal numbers share a slot, and so do all NaNs.
    EXPECT_EQ(column.slotOfRow(3), column.slotOfRow(6));
    EXPECT_EQ(column.slotOfRow(1), column.slotOfRow(9));
    EXPECT_EQ(column.slotOfRow(2), column.slotOfRow(5));
    EXPECT_EQ(column.slotOfRow(2), column.slotOfRow(8));
    EXPECT_EQ(column.slotCount(), 6u);  // 0, 1.5, NaN, 2, -1, 0.5

    // A NaN is never the same value: writing it again leaves and rejoins.
    column.setValue(2, kNaN);
    EXPECT_TRUE(std::isnan(column.value(2)));
    EXPECT_EQ(column.slotOfRow(2), column.slotOfRow(5));
    EXPECT_TRUE(column.verifyStructure().empty()) << column.verifyStructure();

    // Minus zero is the default zero.
    column.setValue(20, -0.0f);
    // `-0.0f` and `0.0f` are equivalent under the ordering, so the row joins the default slot 0.
    EXPECT_EQ(column.slotOfRow(20), 0u);
}

TEST(DatabaseTableTest, TimeColumnOrdersSpecialValues) {
    // A default `ptime` is not_a_date_time, so slot 0 holds it and row 6 joins slot 0. The five
    // slots are the default, noon, +infinity, -infinity and noon plus one second; rows 1 and 5
    // share the noon slot.
    TimeColumn column;
    EXPECT_TRUE(column.value(0).is_not_a_date_time());
    const ptime noon(boost::gregorian::date(2024, 3, 1), boost::posix_time::hours(12));
    column.setValue(1, noon);
    column.setValue(2, ptime(boost::posix_time::pos_infin));
    column.setValue(3, ptime(boost::posix_time::neg_infin));
    column.setValue(4, noon + boost::posix_time::seconds(1));
    column.setValue(5, noon);
    column.setValue(6, ptime(boost::posix_time::not_a_date_time));
    EXPECT_EQ(column.slotCount(), 5u);
    EXPECT_EQ(column.slotOfRow(1), column.slotOfRow(5));
    EXPECT_EQ(column.slotOfRow(6), 0u);
    EXPECT_EQ(column.value(4), noon + boost::posix_time::seconds(1));
    EXPECT_TRUE(column.value(2).is_pos_infinity());
    EXPECT_TRUE(column.value(3).is_neg_infinity());
    EXPECT_TRUE(column.verifyStructure().empty()) << column.verifyStructure();
}

// --- randomised comparison with a simple model ------------------------

// A slot's rows against a plain set: one row in place, then bitmaps that
// come and go as rows spread over many 64-row blocks join and leave.
TEST(DatabaseTableTest, SlotRowsHoldWhatASetHolds) {
    // The fixed seed makes every run draw the same operations, so a failing op number can be
    // reproduced.
    std::mt19937 random(20250301u);
    // Each spread multiplies the drawn row indices. With 300 indices, spread 1 stays within a few
    // 64-row blocks, while spread 1000 reaches row 299000 and nearly always uses a new block for
    // each row.
    for (std::uint32_t spread : {1u, 7u, 64u, 1000u}) {
        SCOPED_TRACE(spread);
        SlotRows rows;
        std::set<std::uint32_t> model;
        for (int op = 0; op < 4000; ++op) {
            // Few rows at first, so the set often holds none or one.
            const std::uint32_t span = op < 200 ? 3u : 300u;
            // During the first 200 operations only rows 0, spread and 2×spread are drawn.
            const std::uint32_t row = static_cast<std::uint32_t>(random() % span) * spread;
            if (random() % 100 < 55) {
                // `insert` returns whether the row was new, matching `set::insert().second`.
                // `erase` returns how many rows it removed, 0 or 1, like `set::erase`.
                rows.reserveFor(row);
                ASSERT_EQ(rows.insert(row), model.insert(row).second) << "op " << op;
            } else {
                ASSERT_EQ(rows.erase(row), model.erase(row)) << "op " << op;
            }
            ASSERT_EQ(rows.size(), model.size()) << "op " << op;
            ASSERT_EQ(rows.empty(), model.empty()) << "op " << op;
            // The full contents are compared every 50th operation, and also whenever the set is
            // small, which is when it switches between one row and bitmaps.
            if (op % 50 == 0 || model.size() < 3) {
                ASSERT_EQ(rows.toSet(), model) << "op " << op;
            }
        }
        ASSERT_EQ(rows.toSet(), model);
        // The loop walks a copy of the model, and erasing every listed row must leave `SlotRows`
        // empty.
        for (std::uint32_t row : std::set<std::uint32_t>(model)) ASSERT_EQ(rows.erase(row), 1u);
        EXPECT_TRUE(rows.empty());
        EXPECT_TRUE(rows.toSet().empty());
    }
    // The highest rows fit as well.
    SlotRows top;
    // Rows at both ends of the 32-bit range, plus both sides of the first 64-row boundary, are
    // inserted out of order. `toSet` must return all of them.
    for (std::uint32_t row : {0xFFFFFFFDu, 0u, 0xFFFFFFFFu, 63u, 64u}) {
        top.reserveFor(row);
        EXPECT_TRUE(top.insert(row));
    }
    EXPECT_EQ(top.toSet(), (std::set<std::uint32_t>{0u, 63u, 64u, 0xFFFFFFFDu, 0xFFFFFFFFu}));
}

// The model: per row its stored value or removed; per class of equivalent
// values the value that stands for it while some row holds it (the default
// class always has the default).
template <typename K, typename Cmp>
struct ColumnModel {
    using Order = HV::DB::IndexedColumnOrder<K, Cmp>;
    // `stored` is the first value written into the class and is what every row in it reads. `rows`
    // counts the live rows in the class.
    struct Class {
        K stored;
        int rows = 0;
    };
    // The classes are keyed by the column's own ordering, so equivalent values share one entry,
    // for example "a" and "A" under `lesscasecmp`, or any two NaNs.
    std::map<K, Class, Order> classes;
    // `live` holds the rows that currently have a value. `removed` holds rows removed since their
    // last write; they count for `hasRow` but read the default.
    std::map<std::uint32_t, K> live;
    std::set<std::uint32_t> removed;

    ColumnModel() { reset(); }
    void reset() {
        classes.clear();
        // Reseeds the default class with no rows, mirroring `clear` on the column.
        classes[K()] = Class{K(), 0};
        live.clear();
        removed.clear();
    }
    void leave(std::uint32_t row) {
        auto it = live.find(row);
        if (it == live.end()) return;
        auto c = classes.find(it->second);
        // A class whose count drops to zero is erased unless it is the default class. The two
        // comparisons give different results only when its key is not equivalent to `K()`.
        if (--c->second.rows == 0 && Order()(c->first, K()) != Order()(K(), c->first)) {
            classes.erase(c);
        }
        live.erase(it);
    }
    void setValue(std::uint32_t row, const K& v) {
        auto it = live.find(row);
        // A write counts as a no-op only if `IndexedColumnSame` finds it identical to the class's
        // stored value. A change of case alone therefore leaves and rejoins, and a sole holder
        // then recreates the class with the new case.
        if (it != live.end() && HV::DB::IndexedColumnSame<K>()(classes.find(it->second)->second.stored, v)) {
            return;
        }
        leave(row);
        removed.erase(row);
        auto c = classes.find(v);
        // A new class stores the value that created it, so later equivalent writes read back that
        // first value.
        if (c == classes.end()) c = classes.emplace(v, Class{v, 0}).first;
        ++c->second.rows;
        live[row] = c->second.stored;
    }
    void removeRow(std::uint32_t row) {
        // Removing a row that is not live, whether never written or already removed, changes
        // nothing.
        if (live.count(row) != 0) {
            leave(row);
            removed.insert(row);
        }
    }
    bool hasRow(std::uint32_t row) const { return live.count(row) != 0 || removed.count(row) != 0; }
    K value(std::uint32_t row) const {
        auto it = live.find(row);
        // Removed and unknown rows read the default.
        return it == live.end() ? K() : it->second;
    }
};

// Bundles a key type and a comparator so that `TYPED_TEST` can pass both types as one.
template <typename K, typename Cmp>
struct ColumnKind {
    using Key = K;
    using Compare = Cmp;
};

template <typename K>
bool sameRead(const K& a, const K& b) {
    // Reads are compared with the column's own sameness test, so a read must match exactly, case
    // included.
    return HV::DB::IndexedColumnSame<K>()(a, b);
}
template <>
bool sameRead<float>(const float& a, const float& b) {
    // Any two NaN reads count as matching, because NaN never equals NaN.
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

std::vector<WString> textAlphabet() {
    // Includes the empty default, case variants, non-ASCII letters in both cases and a text that
    // starts with a NUL. The explicit length 2 keeps that leading NUL in the string.
    return {u"",  u"a",   u"A",   u"b",     u"B",     u"abc", u"ABC", u"aBc",
            u"x", u"\u00E9t\u00E9", u"\u00C9T\u00C9", u"z", WString(u"\0q", 2)};
}
template <typename K>
std::vector<K> alphabet();
template <>
std::vector<WString> alphabet<WString>() {
    return textAlphabet();
}
template <>
std::vector<int> alphabet<int>() {
    // Includes the default 0 and both ends of the int range.
    return {0, 1, 2, 3, -1, -7, 100, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
}
template <>
std::vector<float> alphabet<float>() {
    // `0.0f` and `-0.0f` are both equivalent to the default. NaN, infinity and a tiny value test
    // the ordering's edges.
    return {0.0f, -0.0f, 1.5f, 2.0f, -1.0f, kNaN, std::numeric_limits<float>::infinity(), 1e-30f};
}
template <>
std::vector<bool> alphabet<bool>() {
    return {false, true};
}
template <>
std::vector<ptime> alphabet<ptime>() {
    // `ptime()` is not_a_date_time, the default, and is listed alongside both infinities.
    const ptime base(boost::gregorian::date(2020, 1, 1));
    return {ptime(), ptime(boost::posix_time::pos_infin), ptime(boost::posix_time::neg_infin), base,
            base + boost::posix_time::minutes(1), base + boost::posix_time::hours(24 * 400)};
}

template <typename Kind>
class DatabaseTableRandomTest : public ::testing::Test {};

using ColumnKinds =
    ::testing::Types<ColumnKind<WString, lesscasecmp>, ColumnKind<WString, std::less<WString>>,
                     ColumnKind<int, std::less<int>>, ColumnKind<float, std::less<float>>,
                     ColumnKind<bool, std::less<bool>>, ColumnKind<ptime, std::less<ptime>>>;
TYPED_TEST_SUITE(DatabaseTableRandomTest, ColumnKinds);

TYPED_TEST(DatabaseTableRandomTest, AgreesWithModel) {
    using K = typename TypeParam::Key;
    using Cmp = typename TypeParam::Compare;
    constexpr std::uint32_t kRows = 40;
    // Rows far enough apart that a slot's rows take several bitmaps.
    constexpr std::uint32_t kRowSpread = 29;
    constexpr int kOperations = 6000;

    const std::vector<K> values = alphabet<K>();
    // Counts the distinct equivalence classes, default included, for the check on slot reuse at
    // the end.
    std::set<K, HV::DB::IndexedColumnOrder<K, Cmp>> classes(values.begin(), values.end());
    classes.insert(K());

    DatabaseTableIndexedMap<K, Cmp> column;
    ColumnModel<K, Cmp> model;
    std::mt19937 random(20240301u);
    int reusedSlots = 0;
    for (int op = 0; op < kOperations; ++op) {
        // 40 rows spaced 29 apart reach up to row 1131, so one slot's rows spread over several
        // 64-row bitmaps.
        const std::uint32_t row = static_cast<std::uint32_t>(random() % kRows) * kRowSpread;
        // Of the draws, 78% are writes and 21% are removals. Of the remaining 1%, a quarter clear
        // the column and the rest do nothing.
        const unsigned kind = random() % 100;
        if (kind < 78) {
            const K& v = values[random() % values.size()];
            const std::size_t slotsBefore = column.slotCount();
            const std::size_t freeBefore = column.freeSlots().size();
            column.setValue(row, v);
            model.setValue(row, v);
            // A slot counts as reused when a write added no slot but shortened the free list.
            if (column.slotCount() == slotsBefore && column.freeSlots().size() < freeBefore) {
                ++reusedSlots;
            }
        } else if (kind < 99) {
            column.removeRow(row);
            model.removeRow(row);
        } else if (random() % 4 == 0) {
            column.clear();
            model.reset();
        }

        const std::string broken = column.verifyStructure();
        ASSERT_TRUE(broken.empty()) << "op " << op << ": " << broken;
        // Now and then every row, else the rows written.
        for (std::uint32_t r = 0; r <= kRows * kRowSpread; r += op % 16 == 0 ? 1 : kRowSpread) {
            ASSERT_EQ(column.hasRow(r), model.hasRow(r)) << "op " << op << " row " << r;
            ASSERT_TRUE(sameRead<K>(column.value(r), model.value(r))) << "op " << op << " row " << r;
        }
    }
    // The run must have exercised the free slots, not only appends.
    if (classes.size() > 2) {
        EXPECT_GT(reusedSlots, 0);
    }
}

}  // namespace
