/*
 * Tests of the track filter: the containment helper, the text and number rules for each operator
 * code, which track value each field id asks, the any-field and audio-id special cases, how a
 * chain of conditions is combined link by link, and how chains are copied and assigned. The
 * helpers below build one text or number condition, and heap-owned links for setNext, which takes
 * the next link by unique_ptr together with the combine value that joins it. Tests that need
 * tracks use ModelTest's makeTrack; the free tests need no model.
 */
#include "Base/Database/TrackFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Base/Database/AudioIdDigest.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "krn/FileName.h"
#include "Base/Database/ModelTest.h"

namespace HV::DB {
namespace {

using KRN::FileName;
using KRN::WString;

// Sets only the field, operator, value kind and text; every other member keeps the value
// FilterCondition is constructed with.
FilterCondition textCondition(std::int32_t field, std::int32_t op, const WString& text) {
    FilterCondition condition;
    condition.fieldId = field;
    condition.op = op;
    condition.valueKind = kFilterText;
    condition.text = text;
    return condition;
}

// Number counterpart of textCondition: the value kind is kFilterNumber and the float goes into
// number.
FilterCondition numberCondition(std::int32_t field, std::int32_t op, float number) {
    FilterCondition condition;
    condition.fieldId = field;
    condition.op = op;
    condition.valueKind = kFilterNumber;
    condition.number = number;
    return condition;
}

// setNext takes ownership of a std::unique_ptr, so a link built by value is moved onto the heap
// here.
std::unique_ptr<FilterCondition> owned(FilterCondition condition) {
    return std::make_unique<FilterCondition>(std::move(condition));
}

// Tests that make tracks need ModelTest's setup; the free TEST cases below do not.
class TrackFilterTest : public ModelTest {};

// containsNoCase gives the index of the first match, or -1. Only the text is upper-cased, so "aab"
// with "AB" is compared as "AAB" and matches at index 1. An empty pattern is found at 0 in a
// non-empty text.
TEST(TrackFilterContainsTest, UpperCasesTheTextOnly) {
    const struct {
        const char16_t* text;
        const char16_t* pattern;
        std::int32_t expected;
    } cases[] = {
        {u"aab", u"AB", 1},
        {u"xabcx", u"ABC", 1},
        {u"xab", u"ABC", -1},
        {u"ABC", u"ABC", 0},
        {u"abc", u"abc", -1},   // the pattern is taken as it is: expected in upper case
        {u"a", u"", 0},
        {u"", u"", -1},         // an empty text never contains anything
        {u"ab", u"ABC", -1},    // shorter than the pattern
        {u"caf\u00E9", u"CAF\u00C9", 0},
        {u"\u0441\u0442\u043E", u"\u0422\u041E", 1},  // Cyrillic
        {u"a\U0001F600b", u"\U0001F600B", 1},         // surrogates compare unchanged
        {u"aaab", u"AAB", 1},   // a partial match does not skip the real one
    };
    // The case index is printed so a failing row can be found in the table.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(containsNoCase(cases[i].text, cases[i].pattern), cases[i].expected) << "case " << i;
}

// The operator codes as these cases use them: 0 equals (numbers only), 1 not contains or not
// equal, 2 value greater, 3 value less, 4 near (numbers only), 5 contains (texts only); 6, 9 and
// -1 answer false. Texts compare by code unit, so "B" is not greater than "a" (0x42 < 0x61).
TEST(TrackFilterRulesTest, TextAndNumberRulesByOperator) {
    const struct {
        std::int32_t op;
        const char16_t* conditionText;
        const char16_t* value;
        bool expected;
    } textCases[] = {
        {0, u"ABC", u"abc", false},  // no equality for texts
        {1, u"", u"", false},        // empty pattern: "not empty"
        {1, u"", u"a", true},
        {1, u"ABC", u"xabcx", false},
        {1, u"ABC", u"xyz", true},
        {2, u"a", u"b", true},       // code-unit order, case-sensitive
        {2, u"a", u"B", false},
        {2, u"b", u"b", false},
        {3, u"b", u"a", true},
        {3, u"b", u"ba", false},
        {4, u"A", u"a", false},
        {5, u"", u"", true},         // empty pattern: "empty"
        {5, u"", u"a", false},
        {5, u"ABC", u"xABcx", true},
        {6, u"A", u"a", false},
        {-1, u"A", u"a", false},
    };
    // Each text case is also put to matchNumber, which must refuse any condition whose value kind
    // is text.
    for (const auto& c : textCases) {
        const FilterCondition condition = textCondition(kFilterTitle, c.op, c.conditionText);
        EXPECT_EQ(matchText(c.value, condition), c.expected) << "op " << c.op;
        // A number rule never answers a text condition.
        EXPECT_FALSE(matchNumber(0.0f, condition)) << "op " << c.op;
    }

    const struct {
        std::int32_t op;
        float number;
        float value;
        bool expected;
    } numberCases[] = {
        {0, 128.0f, 128.0f, true},
        {0, 128.0f, 128.5f, false},
        {1, 128.0f, 128.5f, true},
        {1, 128.0f, 128.0f, false},
        {2, 128.0f, 128.5f, true},
        {2, 128.0f, 128.0f, false},
        {3, 128.0f, 127.5f, true},
        {3, 128.0f, 128.0f, false},
        {4, 128.0f, 125.5f, true},   // the tolerance is inclusive on both sides
        {4, 128.0f, 130.5f, true},
        {4, 128.0f, 130.6f, false},
        {4, 128.0f, 125.4f, false},
        {5, 128.0f, 128.0f, false},  // no containment for numbers
        {9, 128.0f, 128.0f, false},
    };
    // Near means within 2.5 either way: 128 accepts 125.5 to 130.5 inclusive, so 130.6 and 125.4
    // fail.
    for (const auto& c : numberCases) {
        const FilterCondition condition = numberCondition(kFilterBpm, c.op, c.number);
        EXPECT_EQ(matchNumber(c.value, condition), c.expected) << "op " << c.op << " value " << c.value;
        // A text rule never answers a number condition, even the empty-text ones.
        EXPECT_FALSE(matchText(u"", condition)) << "op " << c.op;
    }
}

// Each row sets one field to "xQx" and checks that its own field id and the any-field id both find
// "Q", while every other row's field id does not.
TEST_F(TrackFilterTest, EachFieldAsksItsOwnValue) {
    using Setter = std::function<void(ContentEntryTrack&)>;
    // Turns a setter member pointer into a Setter that writes the sample text "xQx".
    const auto text = [](bool (ContentEntryTrack::*setter)(const WString&)) -> Setter {
        return [setter](ContentEntryTrack& t) { (t.*setter)(u"xQx"); };
    };
    const struct {
        std::int32_t field;
        Setter set;
    } rows[] = {
        {kFilterArtist, text(&ContentEntryTrack::setArtist)},
        {kFilterCatalogNo, text(&ContentEntryTrack::setCatalogNo)},
        {kFilterComment, text(&ContentEntryTrack::setComment)},
        {kFilterRating, text(&ContentEntryTrack::setRating)},
        {kFilterPath, [](ContentEntryTrack& t) { t.setLocation(u"", FileName(u"\\home\\me\\xQx.mp3")); }},
        {kFilterGenre, text(&ContentEntryTrack::setGenre)},
        {kFilterLyrics, text(&ContentEntryTrack::setLyrics)},
        {kFilterLabel, text(&ContentEntryTrack::setLabel)},
        {kFilterMix, text(&ContentEntryTrack::setMix)},
        {kFilterProducer, text(&ContentEntryTrack::setProducer)},
        {kFilterAlbum, text(&ContentEntryTrack::setAlbum)},
        {kFilterRemixer, text(&ContentEntryTrack::setRemixer)},
        {kFilterTitle, text(&ContentEntryTrack::setTitle)},
    };
    // Fields the filter never asks: composer, grouping, key, ...
    const Setter unasked[] = {
        text(&ContentEntryTrack::setComposer), text(&ContentEntryTrack::setGrouping),
        text(&ContentEntryTrack::setKey), text(&ContentEntryTrack::setCoverArtId),
        text(&ContentEntryTrack::setSubgenre),
    };

    const FilterCondition anyQ = textCondition(kFilterAnyField, kFilterContains, u"Q");
    // A fresh track per row, so a value set by an earlier row cannot leak into the next row's
    // checks.
    for (const auto& row : rows) {
        ContentEntryTrackRef track = makeTrack();
        row.set(*track);
        const FilterCondition own = textCondition(row.field, kFilterContains, u"Q");
        EXPECT_TRUE(track->matchesCondition(own)) << "field " << row.field;
        EXPECT_TRUE(track->matchesCondition(anyQ)) << "field " << row.field;
        // Only that row holds the text.
        for (const auto& other : rows) {
            if (other.field == row.field) continue;
            if (row.field == kFilterPath && other.field == kFilterTitle) continue;  // the location names the title
            EXPECT_FALSE(track->matchesCondition(textCondition(other.field, kFilterContains, u"Q")))
                << "field " << row.field << " seen by " << other.field;
        }
    }
    // These fields are set but lie outside the filter's table, so even the any-field condition
    // must not find "Q" in them.
    for (const Setter& set : unasked) {
        ContentEntryTrackRef track = makeTrack();
        set(*track);
        EXPECT_FALSE(track->matchesCondition(anyQ));
    }
}

TEST_F(TrackFilterTest, NumberFieldsAndTheAudioId) {
    ContentEntryTrackRef track = makeTrack();
    track->setBitrate(320999);  // asked as kbit/s, integer division
    track->setBpm(128.0f);
    const struct {
        FilterCondition condition;
        bool expected;
    } cases[] = {
        {numberCondition(kFilterBitrate, kFilterEquals, 320.0f), true},
        {numberCondition(kFilterBitrate, kFilterGreater, 320.5f), false},
        {numberCondition(kFilterBpm, kFilterNear, 130.5f), true},
        {numberCondition(kFilterBpm, kFilterNear, 130.6f), false},
        // "any field" asks the number rows too
        {numberCondition(kFilterAnyField, kFilterEquals, 128.0f), true},
        {numberCondition(kFilterAnyField, kFilterEquals, 320.0f), true},
        {numberCondition(kFilterAnyField, kFilterEquals, 321.0f), false},
        // ...and with a number condition the text rows never answer
        {numberCondition(kFilterAnyField, kFilterLess, 1.0f), false},
        // field ids outside the table ask nothing
        {numberCondition(17, kFilterEquals, 128.0f), false},
        {numberCondition(-1, kFilterEquals, 128.0f), false},
    };
    // The field, operator and number are printed so that a failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(track->matchesCondition(c.condition), c.expected)
            << "field " << c.condition.fieldId << " op " << c.condition.op << " " << c.condition.number;

    // Field 16 asks the Base64 text of the audio id; "any field" does not.
    AudioId id{};
    // A fixed, non-zero byte pattern, so the Base64 text is the same on every run.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 7 + 1);
    track->setAudioId(id);
    // The slice below needs at least 46 units of this text.
    const WString idText = audioIdToText(id);
    // Six units from the middle of the text, with their letters upper-cased, because containment
    // upper-cases only the track's side and so a pattern must already be upper case.
    WString piece = idText.substr(40, 6);
    for (char16_t& unit : piece)
        if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    EXPECT_TRUE(track->matchesCondition(textCondition(kFilterAudioId, kFilterContains, piece)));
    EXPECT_FALSE(track->matchesCondition(textCondition(kFilterAnyField, kFilterContains, piece)));
    // '#' is not in the Base64 alphabet, so no audio id text can contain it.
    EXPECT_FALSE(track->matchesCondition(textCondition(kFilterAudioId, kFilterContains, u"#")));
}

// Not-contains over any field is false for an empty track and for a filled one, whatever the
// pattern, even the empty one.
TEST_F(TrackFilterTest, AnyFieldWithNotContainsIsAlwaysFalse) {
    ContentEntryTrackRef empty = makeTrack();
    ContentEntryTrackRef full = makeTrack();
    full->setTitle(u"abc");
    full->setArtist(u"def");
    for (const ContentEntryTrackRef& track : {empty, full}) {
        EXPECT_FALSE(track->matchesCondition(textCondition(kFilterAnyField, kFilterNotContains, u"X")));
        EXPECT_FALSE(track->matchesCondition(textCondition(kFilterAnyField, kFilterNotContains, u"")));
        // The same question of one field is answered.
        EXPECT_TRUE(track->matchesCondition(textCondition(kFilterTitle, kFilterNotContains, u"X")));
    }
}

// A chain is folded from the left: the result so far is joined to the next link's result by the
// combine value of the link before it, with no precedence, so "(yes OR no) AND no" is false. A
// combine value that is neither AND nor OR anywhere in the chain makes the whole result false.
TEST_F(TrackFilterTest, ChainsCombineLeftToRight) {
    ContentEntryTrackRef track = makeTrack();
    track->setTitle(u"Night Drive");
    track->setArtist(u"Someone");
    const FilterCondition yes = textCondition(kFilterTitle, kFilterContains, u"NIGHT");
    const FilterCondition no = textCondition(kFilterArtist, kFilterContains, u"NOBODY");

    // A null chain matches every track.
    EXPECT_TRUE(track->matchesFilter(nullptr));  // the empty chain

    // combine2 of -2 means there is no second link at all.
    const struct {
        const char* what;
        bool first;
        std::int32_t combine1;
        bool second;
        std::int32_t combine2;  // -1: no third link
        bool third;
        bool expected;
    } cases[] = {
        {"single yes", true, 0, true, -2, false, true},
        {"single no", false, 0, true, -2, false, false},
        {"yes AND no", true, kFilterAnd, false, -1, false, false},
        {"yes AND yes", true, kFilterAnd, true, -1, false, true},
        {"no OR yes", false, kFilterOr, true, -1, false, true},
        {"no OR no", false, kFilterOr, false, -1, false, false},
        {"(yes OR no) AND no", true, kFilterOr, false, kFilterAnd, false, false},
        {"(no AND no) OR yes", false, kFilterAnd, false, kFilterOr, true, true},
        {"combine 7", true, 7, true, -1, false, false},
        {"combine 7 late", true, kFilterOr, true, 7, true, false},
        {"combine -1", true, -1, true, -1, false, false},
        // The combine value of the last link joins nothing.
        {"trailing combine", true, kFilterAnd, true, -1, false, true},
    };
    for (const auto& c : cases) {
        // The head is a copy of yes or no, so each case builds and frees its own links.
        FilterCondition head = c.first ? yes : no;
        // The second link (and the third, when combine2 is not -1) hangs off the head by setNext;
        // with no third link, combine is set to 7 directly, without setNext.
        if (c.combine2 != -2) {
            auto second = owned(c.second ? yes : no);
            if (c.combine2 != -1) second->setNext(owned(c.third ? yes : no), c.combine2);
            else second->combine = 7;  // on the last link: must not matter
            head.setNext(std::move(second), c.combine1);
        }
        EXPECT_EQ(track->matchesFilter(&head), c.expected) << c.what;
    }
}

// A directory entry fails even the null chain and an empty-pattern contains, both of which a track
// would pass.
TEST_F(TrackFilterTest, DirectoriesNeverMatch) {
    ContentEntryRef dir = createContentEntry(kContentEntryDir, FileName(), nullptr, nullptr);
    ASSERT_TRUE(dir);
    EXPECT_FALSE(dir->matchesFilter(nullptr));
    const FilterCondition empty = textCondition(kFilterTitle, kFilterContains, u"");
    EXPECT_FALSE(dir->matchesFilter(&empty));
}

// Copy construction takes its own copy of every link, so changing the copy's links leaves the
// source's three-link shape as it was.
TEST(FilterConditionTest, CopiesTakeTheWholeRestOfTheChain) {
    FilterCondition source = textCondition(kFilterTitle, kFilterContains, u"A");
    auto second = owned(numberCondition(kFilterBpm, kFilterNear, 120.0f));
    second->setNext(owned(textCondition(kFilterArtist, kFilterLess, u"Z")), kFilterAnd);
    source.setNext(std::move(second), kFilterOr);

    const auto expectShape = [](const FilterCondition& chain) {
        ASSERT_NE(chain.next(), nullptr);
        ASSERT_NE(chain.next()->next(), nullptr);
        EXPECT_EQ(chain.next()->next()->next(), nullptr);
        EXPECT_EQ(chain.text, u"A");
        EXPECT_EQ(chain.combine, kFilterOr);
        EXPECT_EQ(chain.next()->valueKind, kFilterNumber);
        EXPECT_EQ(chain.next()->number, 120.0f);
        EXPECT_EQ(chain.next()->op, kFilterNear);
        EXPECT_EQ(chain.next()->combine, kFilterAnd);
        EXPECT_EQ(chain.next()->next()->fieldId, kFilterArtist);
        EXPECT_EQ(chain.next()->next()->text, u"Z");
    };

    FilterCondition copy(source);
    expectShape(copy);
    EXPECT_NE(copy.next(), source.next());  // its own links
    // Editing this copy's second and third links must not reach the source's, checked by
    // expectShape(source) afterwards.
    FilterCondition independent(source);
    independent.next()->number = 1.0f;
    independent.next()->next()->text.push_back(u'Y');
    expectShape(source);

    // Assignment drops the target's own chain and takes the source's and
    // its combine value.
    FilterCondition target = textCondition(kFilterMix, kFilterGreater, u"M");
    // The target's own one-link chain, joined with combine 7, is what the assignment must drop.
    target.setNext(owned(textCondition(kFilterLabel, kFilterLess, u"L")), 7);
    target = source;
    expectShape(target);

    // A source without a rest: the target loses its rest but keeps its own
    // combine value.
    FilterCondition single = textCondition(kFilterGenre, kFilterContains, u"G");
    single.combine = kFilterAnd;
    // single has no rest, so the target's combine stays kFilterOr, taken from source by the
    // earlier assignment, rather than single's kFilterAnd.
    target = single;
    EXPECT_EQ(target.next(), nullptr);
    EXPECT_EQ(target.text, u"G");
    EXPECT_EQ(target.combine, kFilterOr);

    // Assigning itself or a link of its own chain is safe.
    copy = copy;
    expectShape(copy);
    // copy's second link, the number condition, is assigned into copy itself: copy ends up with
    // that link's values, combine kFilterAnd and a copy of its one-link rest, so the assignment
    // must read its source before it frees the old chain.
    copy = *copy.next();
    EXPECT_EQ(copy.valueKind, kFilterNumber);
    ASSERT_NE(copy.next(), nullptr);
    EXPECT_EQ(copy.next()->text, u"Z");
    EXPECT_EQ(copy.next()->next(), nullptr);
    EXPECT_EQ(copy.combine, kFilterAnd);
}

// With 300000 links, the copy and the destruction of both chains must walk the links in a loop,
// since recursing once per link would exhaust the stack.
TEST(FilterConditionTest, LongChainsCopyAndDieWithoutDeepRecursion) {
    // Deep enough that link-by-link recursion would overflow the stack.
    constexpr int kLinks = 300000;
    FilterCondition head = textCondition(kFilterTitle, kFilterContains, u"A");
    FilterCondition* tail = &head;
    for (int i = 0; i < kLinks; ++i) {
        tail->setNext(owned(textCondition(kFilterTitle, kFilterContains, u"A")), kFilterOr);
        tail = tail->next();
    }
    FilterCondition copy(head);
    int count = 0;
    // Counts only the links after the head, so the count must equal kLinks.
    for (const FilterCondition* link = copy.next(); link != nullptr; link = link->next()) ++count;
    EXPECT_EQ(count, kLinks);
}

}  // namespace
}  // namespace HV::DB
