/*
 * Tests ContentEntryTrackCue and ContentEntryTrackCueList. The cue is checked for its defaults,
 * its start and length guards and its field-by-field equality. The list is checked for insertion
 * sorted by start, hot-cue slot assignment and bounds-checked indexed access. Attribute writing
 * and reading run through FakeAttributes, which records name/text pairs in order, so the tests can
 * check attribute order, the round trip and the exception named for the first missing attribute.
 */
#include "Base/Database/ContentEntryTrackCue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "xml/XmlConversions.h"

namespace {

using HV::DB::ContentEntryTrackCue;
using HV::DB::ContentEntryTrackCueList;
using HV::KRN::WString;


// Attributes in the order set; lookups find the first of a name.
class FakeAttributes : public SaxNodeAttributes {
public:
    // Both setAttribute overloads append, so duplicates are kept and the pairs stay in writing
    // order. getAttribute returns the first match and leaves `out` untouched when the name is
    // absent.
    void setAttribute(const WString& name, const WString& text) override {
        pairs.emplace_back(name, text);
    }
    void setAttribute(const WString& name, const HV::XML::TextValue& value) override {
        pairs.emplace_back(name, value.text());
    }
    bool getAttribute(const WString& name, WString& out) const override {
        for (const auto& pair : pairs)
            if (pair.first == name) {
                out = pair.second;
                return true;
            }
        return false;
    }
    bool getAttribute(const WString& name, HV::XML::TextValue& out) const override {
        // text() must hand back a reference here, because the lookup writes through it.
        return getAttribute(name, out.text());
    }

    std::vector<std::pair<WString, WString>> pairs;
};

// Formats with the XML conversion itself, so expectations follow whatever text that conversion
// produces.
WString doubleText(double value) {
    WString text;
    HV::XML::doubleToText(text, value);
    return text;
}

// The display order is used only as a tag to tell cues apart. A hotcue of -1 is the value that
// assignHotcues fills with a free slot.
ContentEntryTrackCue cueAt(double start, std::int32_t tag, std::int32_t hotcue = -1) {
    ContentEntryTrackCue cue;
    cue.setStart(start);
    cue.setDisplayOrder(tag);  // tells the cues apart in the list
    cue.setHotcue(hotcue);
    return cue;
}

std::vector<std::int32_t> tags(const ContentEntryTrackCueList& list) {
    std::vector<std::int32_t> out;
    for (const ContentEntryTrackCue& cue : list.items()) out.push_back(cue.getDisplayOrder());
    return out;
}

std::vector<std::int32_t> hotcues(const ContentEntryTrackCueList& list) {
    std::vector<std::int32_t> out;
    for (const ContentEntryTrackCue& cue : list.items()) out.push_back(cue.getHotcue());
    return out;
}

// The defaults are checked first. Then negative values, -1e300, NaN and -infinity are each
// rejected by setStart and setLength, keeping 12.25 and 4.0, while 0.0 is accepted.
TEST(ContentEntryTrackCueTest, DefaultsAndStartLengthIgnoreNegativeAndNaN) {
    ContentEntryTrackCue cue;
    EXPECT_EQ(cue.getName(), u"Unnamed");
    EXPECT_EQ(cue.getDisplayOrder(), 0);
    EXPECT_EQ(cue.getType(), ContentEntryTrackCue::kTypeCue);
    EXPECT_EQ(cue.getStart(), 0.0);
    EXPECT_EQ(cue.getLength(), 0.0);
    EXPECT_EQ(cue.getRepeats(), -1);
    EXPECT_EQ(cue.getHotcue(), -1);
    EXPECT_EQ(cue.elementName(), u"CUE_V2");

    cue.setStart(12.25);
    cue.setLength(4.0);
    const double ignoredValues[] = {-0.5, -1e300, std::numeric_limits<double>::quiet_NaN(),
                                    -std::numeric_limits<double>::infinity()};
    for (double ignored : ignoredValues) {
        cue.setStart(ignored);
        cue.setLength(ignored);
        EXPECT_EQ(cue.getStart(), 12.25) << ignored;
        EXPECT_EQ(cue.getLength(), 4.0) << ignored;
    }
    cue.setStart(0.0);
    cue.setLength(0.0);
    EXPECT_EQ(cue.getStart(), 0.0);
    EXPECT_EQ(cue.getLength(), 0.0);
}

// Each lambda changes exactly one field, and equals must fail in both directions. A start that is
// only 1e-7 larger already counts as different.
TEST(ContentEntryTrackCueTest, EqualsComparesEveryField) {
    ContentEntryTrackCue base;
    base.setName(u"Drop");
    base.setStart(1.5);
    base.setLength(2.5);
    ContentEntryTrackCue copy;
    copy = base;
    EXPECT_TRUE(base.equals(copy));

    using Change = void (*)(ContentEntryTrackCue&);
    const Change changes[] = {
        [](ContentEntryTrackCue& c) { c.setName(u"drop"); },
        [](ContentEntryTrackCue& c) { c.setDisplayOrder(1); },
        [](ContentEntryTrackCue& c) { c.setType(ContentEntryTrackCue::kTypeLoop); },
        [](ContentEntryTrackCue& c) { c.setStart(1.5000001); },
        [](ContentEntryTrackCue& c) { c.setLength(2.4); },
        [](ContentEntryTrackCue& c) { c.setRepeats(3); },
        [](ContentEntryTrackCue& c) { c.setHotcue(0); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        ContentEntryTrackCue other = base;
        changes[i](other);
        EXPECT_FALSE(base.equals(other)) << "field " << i;
        EXPECT_FALSE(other.equals(base)) << "field " << i;
    }
}

TEST(ContentEntryTrackCueTest, InsertKeepsStartsOrderedAndEqualStartsStable) {
    ContentEntryTrackCueList list;
    const struct {
        double start;
        std::int32_t expectedIndex;
    } steps[] = {{5.0, 0}, {1.0, 0}, {5.0, 2}, {3.0, 1}};
    std::int32_t tag = 0;
    for (const auto& step : steps)
        EXPECT_EQ(list.insert(cueAt(step.start, ++tag), false), step.expectedIndex) << step.start;
    // tags: 1 = first 5.0, 2 = 1.0, 3 = second 5.0, 4 = 3.0
    EXPECT_EQ(tags(list), (std::vector<std::int32_t>{2, 4, 1, 3}));
    EXPECT_EQ(list.count(), 4);
    EXPECT_EQ(hotcues(list), (std::vector<std::int32_t>{-1, -1, -1, -1}));  // no hot cues asked
}

// Cues at -1 get the smallest free slot from 0 to 7, in list order. Slots already held anywhere in
// the list are counted first. -2 and out-of-range values are kept but hold no slot, and a ninth
// cue at -1 finds nothing.
TEST(ContentEntryTrackCueTest, AssignHotcuesGivesSmallestFreeSlots) {
    const struct {
        const char* what;
        std::vector<std::int32_t> before;
        std::vector<std::int32_t> after;
    } cases[] = {
        {"holes filled in list order", {0, 2, -1, -1, -1}, {0, 2, 1, 3, 4}},
        {"nine cues: the ninth stays -1", {-1, -1, -1, -1, -1, -1, -1, -1, -1},
         {0, 1, 2, 3, 4, 5, 6, 7, -1}},
        {"-2 is kept and holds no slot", {-2, -1}, {-2, 0}},
        {"a later cue's slot is held already", {-1, 0}, {1, 0}},
        {"out-of-range slot holds nothing", {8, 100, -1}, {8, 100, 0}},
        {"all eight held", {7, 6, 5, 4, 3, 2, 1, 0, -1}, {7, 6, 5, 4, 3, 2, 1, 0, -1}},
        {"empty list", {}, {}},
    };
    for (const auto& c : cases) {
        ContentEntryTrackCueList list;
        std::int32_t start = 0;
        // Starts increase 1, 2, 3 and so on, so list order is exactly the order of `before`.
        for (std::int32_t hotcue : c.before) list.insert(cueAt(++start, 0, hotcue), false);
        list.assignHotcues();
        EXPECT_EQ(hotcues(list), c.after) << c.what;
    }

    // insert with hot cues: the new cue takes the smallest free slot.
    ContentEntryTrackCueList list;
    // The 10.0 cue holds slot 0. The 5.0 cue at -1 then takes slot 1, and the 1.0 cue keeps -2.
    // Sorting by start gives tags 3, 2, 1.
    list.insert(cueAt(10.0, 1, 0), true);
    list.insert(cueAt(5.0, 2), true);
    list.insert(cueAt(1.0, 3, -2), true);
    EXPECT_EQ(tags(list), (std::vector<std::int32_t>{3, 2, 1}));
    EXPECT_EQ(hotcues(list), (std::vector<std::int32_t>{-2, 1, 0}));
}

// The indices -1, 3, 1000 and INT_MIN give null from at and false from removeAt and replaceAt, and
// the list stays equal to its copy.
TEST(ContentEntryTrackCueTest, IndexedAccessIsBoundsChecked) {
    ContentEntryTrackCueList list;
    list.insert(cueAt(1.0, 1), false);
    list.insert(cueAt(2.0, 2), false);
    list.insert(cueAt(3.0, 3), false);
    const ContentEntryTrackCueList before = list;

    ContentEntryTrackCue replacement = cueAt(0.5, 7, 4);
    replacement.setName(u"Intro");
    for (std::int32_t bad : {-1, 3, 1000, -2147483647 - 1}) {
        EXPECT_EQ(list.at(bad), nullptr) << bad;
        EXPECT_FALSE(list.removeAt(bad)) << bad;
        EXPECT_FALSE(list.replaceAt(bad, replacement)) << bad;
    }
    EXPECT_TRUE(list.equals(before));

    // replaceAt takes all seven fields and does not re-sort.
    EXPECT_TRUE(list.replaceAt(2, replacement));
    ASSERT_NE(list.at(2), nullptr);
    EXPECT_TRUE(list.at(2)->equals(replacement));
    EXPECT_EQ(tags(list), (std::vector<std::int32_t>{1, 2, 7}));

    EXPECT_TRUE(list.removeAt(0));
    EXPECT_EQ(tags(list), (std::vector<std::int32_t>{2, 7}));
    EXPECT_FALSE(list.equals(before));
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.at(0), nullptr);
}

// Seven attributes are written in a fixed order, with integers in decimal and doubles through the
// XML double conversion. An unknown type such as 42 is written as it is.
TEST(ContentEntryTrackCueTest, WritesAllSevenAttributesInOrder) {
    ContentEntryTrackCue cue;
    FakeAttributes defaults;
    cue.writeAttributes(defaults);
    const std::vector<std::pair<WString, WString>> expectedDefaults = {
        {u"NAME", u"Unnamed"},       {u"DISPL_ORDER", u"0"},  {u"TYPE", u"0"},
        {u"START", doubleText(0.0)}, {u"LEN", doubleText(0.0)}, {u"REPEATS", u"-1"},
        {u"HOTCUE", u"-1"},
    };
    EXPECT_EQ(defaults.pairs, expectedDefaults);
    EXPECT_EQ(doubleText(0.0), u"0");

    cue.setName(u"Br\u00FCcke \u4E00");
    cue.setDisplayOrder(-3);
    cue.setType(42);  // not a known type: kept as it is
    cue.setStart(0.1);
    cue.setLength(123456.789);
    cue.setRepeats(2147483647);
    cue.setHotcue(7);
    FakeAttributes written;
    cue.writeAttributes(written);
    const std::vector<std::pair<WString, WString>> expected = {
        {u"NAME", u"Br\u00FCcke \u4E00"},
        {u"DISPL_ORDER", u"-3"},
        {u"TYPE", u"42"},
        {u"START", u"0.10000000000000001"},  // 17 significant digits
        {u"LEN", u"123456.789"},
        {u"REPEATS", u"2147483647"},
        {u"HOTCUE", u"7"},
    };
    EXPECT_EQ(written.pairs, expected);

    // What is written reads back into an equal cue.
    ContentEntryTrackCue back;
    // Reading back what was written gives an equal cue, including the non-ASCII name and the
    // INT32_MAX repeat count.
    back.readAttributes(written);
    EXPECT_TRUE(back.equals(cue));
}

// readAttributes reads in writing order and throws runtime_error naming the first missing
// attribute. Fields read before it are kept. For example, without TYPE the name and display order
// are set and everything after stays at its default.
TEST(ContentEntryTrackCueTest, ReadNamesTheFirstMissingAttributeAndKeepsWhatCameBefore) {
    ContentEntryTrackCue source;
    source.setName(u"Loop A");
    source.setDisplayOrder(4);
    source.setType(ContentEntryTrackCue::kTypeLoop);
    source.setStart(8.5);
    source.setLength(2.0);
    source.setRepeats(3);
    source.setHotcue(5);
    FakeAttributes complete;
    source.writeAttributes(complete);

    const struct {
        const char16_t* missing;
        const char* message;
        std::int32_t fieldsRead;  // fields taken before the throw
    } cases[] = {
        {u"NAME", "missing Name in ContentEntryTrackCue", 0},
        {u"DISPL_ORDER", "missing DisplayOrder in ContentEntryTrackCue", 1},
        {u"TYPE", "missing Type in ContentEntryTrackCue", 2},
        {u"START", "missing StartPos in ContentEntryTrackCue", 3},
        {u"LEN", "missing Length in ContentEntryTrackCue", 4},
        {u"REPEATS", "missing Repeats in ContentEntryTrackCue", 5},
    };
    for (const auto& c : cases) {
        FakeAttributes partial;
        for (const auto& pair : complete.pairs)
            if (pair.first != c.missing) partial.pairs.push_back(pair);
        ContentEntryTrackCue cue;
        // ADD_FAILURE instead of FAIL lets the field checks below still run when nothing is
        // thrown.
        try {
            cue.readAttributes(partial);
            ADD_FAILURE() << "no exception without " << std::string(c.message);
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(cue.getName(), c.fieldsRead > 0 ? u"Loop A" : u"Unnamed") << c.message;
        EXPECT_EQ(cue.getDisplayOrder(), c.fieldsRead > 1 ? 4 : 0) << c.message;
        EXPECT_EQ(cue.getType(), c.fieldsRead > 2 ? 5 : 0) << c.message;
        EXPECT_EQ(cue.getStart(), c.fieldsRead > 3 ? 8.5 : 0.0) << c.message;
        EXPECT_EQ(cue.getLength(), c.fieldsRead > 4 ? 2.0 : 0.0) << c.message;
        EXPECT_EQ(cue.getRepeats(), -1) << c.message;
        EXPECT_EQ(cue.getHotcue(), -1) << c.message;
    }

    // HOTCUE is optional: without it the cue keeps the hot cue it had.
    FakeAttributes noHotcue;
    for (const auto& pair : complete.pairs)
        if (pair.first != u"HOTCUE") noHotcue.pairs.push_back(pair);
    ContentEntryTrackCue cue;
    cue.setHotcue(2);
    EXPECT_NO_THROW(cue.readAttributes(noHotcue));
    EXPECT_EQ(cue.getHotcue(), 2);
    EXPECT_EQ(cue.getRepeats(), 3);

    // Negative or unreadable numbers: start and length go through the
    // setters' guard; unreadable text reads as 0.
    FakeAttributes odd = complete;
    for (auto& pair : odd.pairs) {
        if (pair.first == u"START") pair.second = u"-4.5";
        if (pair.first == u"LEN") pair.second = u"abc";
        if (pair.first == u"TYPE") pair.second = u"x";
    }
    ContentEntryTrackCue guarded;
    guarded.setStart(1.0);
    guarded.setLength(1.0);
    guarded.readAttributes(odd);
    EXPECT_EQ(guarded.getStart(), 1.0);
    EXPECT_EQ(guarded.getLength(), 0.0);
    EXPECT_EQ(guarded.getType(), 0);
}

TEST(ContentEntryTrackCueTest, ClosingTheElementLeavesTheCueAlive) {
    // The cue lives in its list: the node's closing calls must not delete
    // it (under the address sanitizer a delete of this stack object fails).
    ContentEntryTrackCue cue;
    cue.setName(u"kept");
    SaxNodeRead& readSide = cue;
    // A cue has no child nodes: even a child named after its own element gives null.
    EXPECT_EQ(readSide.createChild(u"CUE_V2"), nullptr);
    readSide.endElement();
    readSide.release();
    EXPECT_EQ(cue.getName(), u"kept");
}

}  // namespace
