// The Xiph comment codec on comments in memory: which field gives which
// track field, how values are converted both ways, what a write leaves as
// it is; and the comment's bytes from a hostile file.
#include <gtest/gtest.h>

#include <taglib/xiphcomment.h>

#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "solm/ContainerTest.h"
#include "tags/xiph/XiphComment.h"
#include "tags/xiph/XiphCommentBytes.h"

namespace HV::DB {
namespace {

using KRN::WString;
using TagLib::Ogg::XiphComment;

// Fixture whose helpers build a comment in memory, read it into a fresh track, and write a track
// back into it; each test pairs them to check read results, write results, or a write followed by
// another read.
class XiphCommentTest : public ContainerTest {
protected:
    // A track of a file of 1 MiB, which bounds the container reader.
    static ContentEntryTrackRef fileTrack() {
        ContentEntryTrackRef t = makeTrack();
        t->setFileSize(1024);
        return t;
    }
    using Fields = std::vector<std::pair<const char*, const char*>>;
    // A comment holding the fields; TagLib's comments do not copy.
    static std::unique_ptr<XiphComment> commentWith(const Fields& fields) {
        auto comment = std::make_unique<XiphComment>();
        // Passing false appends instead of replacing, so repeated keys pile up as several values
        // under one key, in the order given; the tests rely on this for "first non-empty value"
        // and multi-valued TITLE and GENRE.
        for (const auto& [key, value] : fields) comment->addField(key, TagLib::String(value, TagLib::String::UTF8), false);
        return comment;
    }
    static std::vector<std::string> values(const XiphComment& comment, const char* key) {
        std::vector<std::string> out;
        const auto found = comment.fieldListMap().find(key);
        if (found != comment.fieldListMap().end()) {
            // to8Bit(true) yields UTF-8, so values compare directly against the UTF-8 literals
            // used to build the comment; an absent key gives an empty vector, which lets rows
            // expect {} for a removed field.
            for (const TagLib::String& v : found->second) out.push_back(v.to8Bit(true));
        }
        return out;
    }
    // Every read shares the fixture's cover art store, and the default scope takes all fields;
    // tests pass kTitleAlbumArtist to check a short read.
    bool read(const XiphComment& comment, const ContentEntryTrackRef& track,
              ETagReadScope scope = ETagReadScope::kAllFields) {
        TagReadRequest request;
        request.scope = scope;
        request.analysis = EContainerAnalysis::kLeftOut;
        request.coverArt = store_;
        return readXiphComment("Test", comment, nullptr, track, request);
    }
    std::string write(XiphComment& comment, const ContentEntryTrackRef& track, ETagWriteMode mode = kTagWriteContainer,
                      ETagFieldWrite fields = ETagFieldWrite::kAll) {
        TagWriteRequest request;
        request.mode = mode;
        request.fields = fields;
        request.coverArt = store_;
        std::string text;
        // EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions
        // returning void; a failed write still returns whatever text was produced.
        EXPECT_TRUE(writeXiphComment(comment, track, request, text));
        return text;
    }
};

TEST_F(XiphCommentTest, FieldsAreReadByTheirRules) {
    struct Row {
        const char* what;
        Fields fields;
        std::function<void(const ContentEntryTrack&)> expect;
    };
    // Each row builds its own comment and a track whose title is already "Old title", so a row can
    // show a field that is ignored as well as one that is taken.
    const std::vector<Row> rows = {
        {"the first non-empty value; a tab-only title keeps the old one",
         {{"COMMENT", ""}, {"COMMENT", "A"}, {"TITLE", "\t\t"}, {"ARTIST", "x\ty"}},
         [](const ContentEntryTrack& t) {
             // The empty first COMMENT is skipped and the second, "A", is taken.
             EXPECT_EQ(t.getComment(), u"A");
             // The tab-only TITLE cleans down to empty, counts as absent, and so leaves the title
             // set before the read.
             EXPECT_EQ(t.getTitle(), u"Old title");
             // A tab inside a value becomes a single space rather than being dropped.
             EXPECT_EQ(t.getArtist(), u"x y");
         }},
        {"ORGANIZATION before PUBLISHER", {{"PUBLISHER", "P"}, {"ORGANIZATION", "O"}},
         [](const ContentEntryTrack& t) { EXPECT_EQ(t.getLabel(), u"O"); }},
        {"YEAR before DATE", {{"DATE", "2010-05-06"}, {"YEAR", "1999"}},
         [](const ContentEntryTrack& t) { EXPECT_EQ(t.getReleaseDatePacked(), packDate(1999, 1, 1)); }},
        {"DATE without YEAR, with its month and day", {{"DATE", "2010-05-06"}},
         [](const ContentEntryTrack& t) { EXPECT_EQ(t.getReleaseDatePacked(), packDate(2010, 5, 6)); }},
        {"DATE with a month only", {{"DATE", "2010-05"}},
         [](const ContentEntryTrack& t) { EXPECT_EQ(t.getReleaseDatePacked(), packDate(2010, 5, 1)); }},
        {"numbers as %i reads them", {{"BPM", "0x80"}, {"RATING WMP", " 99 stars"}, {"TRACKNUMBER", "7/9"}},
         [](const ContentEntryTrack& t) {
             // 0x80 is hexadecimal under %i rules: 8 × 16 = 128.
             EXPECT_EQ(t.getBpm(), 128.0f);
             // Leading whitespace is skipped and the text after the digits is ignored, giving 99.
             EXPECT_EQ(t.getRanking(), 99);
             // Scanning stops at the slash, so only the track number 7 is taken and the 9 after it
             // is not.
             EXPECT_EQ(t.getTrackNumber(), 7);
         }},
        {"key, remixer and genre", {{"INITIALKEY", "Am"}, {"MIXARTIST", "R"}, {"GENRE", "House"}},
         [](const ContentEntryTrack& t) {
             EXPECT_EQ(t.getKey(), u"Am");
             EXPECT_EQ(t.getRemixer(), u"R");
             EXPECT_EQ(t.getGenre(), u"House");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ContentEntryTrackRef track = fileTrack();
        track->setTitle(u"Old title");
        // The unique_ptr from commentWith lives until the end of the full expression, so the
        // reference passed to read stays valid for the whole call.
        ASSERT_TRUE(read(*commentWith(row.fields), track));
        row.expect(*track);
    }

    // A short read takes title, album and artist only.
    ContentEntryTrackRef shortRead = fileTrack();
    ASSERT_TRUE(read(*commentWith({{"TITLE", "T"}, {"ALBUM", "A"}, {"ARTIST", "R"}, {"COMMENT", "C"}, {"BPM", "120"}}),
                     shortRead, ETagReadScope::kTitleAlbumArtist));
    EXPECT_EQ(shortRead->getTitle(), u"T");
    EXPECT_EQ(shortRead->getAlbum(), u"A");
    EXPECT_EQ(shortRead->getArtist(), u"R");
    // Outside the short scope the fields stay at the defaults of a fresh track: an empty comment
    // and a BPM of 0.
    EXPECT_EQ(shortRead->getComment(), u"");
    EXPECT_EQ(shortRead->getBpm(), 0.0f);
}

TEST_F(XiphCommentTest, FieldsAreWrittenByTheirRules) {
    struct Row {
        const char* what;
        std::function<void(ContentEntryTrack&)> set;
        const char* key;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"BPM 127.5 to the even 128", [](ContentEntryTrack& t) { t.setBpm(127.5f); }, "BPM", {"128"}},
        {"BPM 126.5 to the even 126", [](ContentEntryTrack& t) { t.setBpm(126.5f); }, "BPM", {"126"}},
        {"ranking -1 removes the field", [](ContentEntryTrack& t) { t.setRanking(-1); }, "RATING WMP", {}},
        {"ranking 0 is written", [](ContentEntryTrack& t) { t.setRanking(0); }, "RATING WMP", {"0"}},
        {"a label goes to ORGANIZATION", [](ContentEntryTrack& t) { t.setLabel(u"L"); }, "ORGANIZATION", {"L"}},
        {"and PUBLISHER goes", [](ContentEntryTrack& t) { t.setLabel(u"L"); }, "PUBLISHER", {}},
        {"the release date in DATE", [](ContentEntryTrack& t) { t.setReleaseDate(2011, 2, 3); }, "DATE", {"2011-02-03"}},
        {"and YEAR goes", [](ContentEntryTrack& t) { t.setReleaseDate(2011, 2, 3); }, "YEAR", {}},
        {"an empty comment removes COMMENT only", [](ContentEntryTrack& t) { t.setComment(WString()); }, "COMMENT", {}},
        {"DESCRIPTION is not touched", [](ContentEntryTrack& t) { t.setComment(u"New"); }, "DESCRIPTION", {"D"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh comment per row keeps one row's write from leaking into the next; it holds every
        // field some row removes or expects to survive.
        const auto owned = commentWith({{"RATING WMP", "50"}, {"PUBLISHER", "P"}, {"YEAR", "1999"},
                                        {"COMMENT", "C"}, {"DESCRIPTION", "D"}, {"BPM", "90"}});
        XiphComment& comment = *owned;
        ContentEntryTrackRef track = fileTrack();
        // Reading first loads the track with the comment's own values, so the row's single setter
        // is the only change the write can act on.
        ASSERT_TRUE(read(comment, track));
        row.set(*track);
        // The check looks at one key only; rows that show a key is removed expect an empty vector.
        write(comment, track, kTagWriteFields);
        EXPECT_EQ(values(comment, row.key), row.expected);
    }
}

// What the comment already gives is left as it is, however the writer
// would put it; a container-only write touches no field; the container's
// field keeps its length from one write to the next, and a write without
// the container removes it.
TEST_F(XiphCommentTest, AWriteLeavesWhatItWouldNotChange) {
    const auto owned = commentWith({{"TITLE", "A"}, {"TITLE", "B"}, {"YEAR", "2009"}, {"BPM", "128"},
                                    {"PUBLISHER", "P"}, {"GENRE", "X"}, {"GENRE", "Y"}});
    XiphComment& comment = *owned;
    ContentEntryTrackRef track = fileTrack();
    ASSERT_TRUE(read(comment, track));
    track->setReleaseDate(2009, 3, 7);  // DATE would read as 2009-03-07, YEAR gives 2009-01-01: written
    track->setBpm(127.6f);              // rounds to the 128 the field holds: not written
    // A copy of the map taken before the write, so changedXiphKeys can compare the old fields with
    // the new ones.
    const TagLib::Ogg::FieldListMap before = comment.fieldListMap();
    const std::string first = write(comment, track);
    EXPECT_EQ(values(comment, "TITLE"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(values(comment, "GENRE"), (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(values(comment, "PUBLISHER"), std::vector<std::string>{"P"});
    EXPECT_EQ(values(comment, "DATE"), std::vector<std::string>{"2009-03-07"});
    // Only the date pair and the container's field change; duplicate TITLE and GENRE values,
    // PUBLISHER and the equal BPM are left as they were.
    EXPECT_EQ(changedXiphKeys(before, comment.fieldListMap()),
              (std::set<std::string>{"DATE", "YEAR", kXiphContainerField}));
    ASSERT_FALSE(first.empty());

    // The next read and write of a changed track: the container's room
    // keeps its size in bytes (its text's length varies with the bytes).
    ContentEntryTrackRef next = fileTrack();
    ASSERT_TRUE(read(comment, next));
    const std::int32_t size = next->getContainerSize();
    // The container field has content, more than 512, on the first read after the write that
    // created it.
    EXPECT_GT(size, 512);
    next->setComment(u"x");
    const std::string second = write(comment, next);
    EXPECT_NE(second, first);
    ContentEntryTrackRef third = fileTrack();
    ASSERT_TRUE(read(comment, third));
    // After the comment changed to "x", the next read reports the same container size, so the room
    // is reused rather than regrown.
    EXPECT_EQ(third->getContainerSize(), size);
    EXPECT_EQ(third->getComment(), u"x");

    ContentEntryTrackRef containerOnly = fileTrack();
    ASSERT_TRUE(read(comment, containerOnly));
    containerOnly->setTitle(u"Not written");
    // kContainerOnly updates only the container, so the new title set on the track does not reach
    // TITLE.
    write(comment, containerOnly, kTagWriteContainer, ETagFieldWrite::kContainerOnly);
    EXPECT_EQ(values(comment, "TITLE"), (std::vector<std::string>{"A", "B"}));

    // A fields-mode write drops the container field and, with every field enabled, replaces both
    // old TITLE values with the track's single title.
    write(comment, containerOnly, kTagWriteFields);
    EXPECT_EQ(values(comment, kXiphContainerField), std::vector<std::string>{});
    EXPECT_EQ(values(comment, "TITLE"), std::vector<std::string>{"Not written"});
}

// A year alone in the comment leaves a full date the container holds for
// the same year; another year, or a whole date, wins.
TEST_F(XiphCommentTest, AYearAloneLeavesTheContainersFullDate) {
    struct Row {
        const char* key;
        const char* value;
        std::int32_t expected;
    } rows[] = {
        {"YEAR", "2009", packDate(2009, 3, 7)},
        {"DATE", "2009", packDate(2009, 3, 7)},
        {"YEAR", "2010", packDate(2010, 1, 1)},
        {"DATE", "2009-05-06", packDate(2009, 5, 6)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + "=" + row.value);
        XiphComment comment;
        ContentEntryTrackRef source = fileTrack();
        source->setReleaseDate(2009, 3, 7);
        // The writer stores 2009-03-07 both in DATE and in the container; DATE is then swapped for
        // the row's bare field so only the container still holds the full date.
        write(comment, source);
        comment.removeFields("DATE");
        comment.addField(row.key, row.value);
        ContentEntryTrackRef track = fileTrack();
        ASSERT_TRUE(read(comment, track));
        // A positive container size shows the container survived the swap, so its full date is
        // available to the read.
        EXPECT_GT(track->getContainerSize(), 0);
        EXPECT_EQ(track->getReleaseDatePacked(), row.expected);
    }
}

TEST_F(XiphCommentTest, NumbersReadAsPercentI) {
    struct Row {
        const char* text;
        std::int32_t value;
    } rows[] = {{"128", 128},  {" 12abc", 12}, {"0x10", 16}, {"010", 8},    {"-5", -5},
                {"abc", 0},    {"", 0},        {"99999999999", std::numeric_limits<std::int32_t>::max()}};
    for (const Row& row : rows) {
        EXPECT_EQ(scanFieldNumber(TagLib::String(row.text)), row.value) << row.text;
    }
    // Each control character becomes one space and nothing is trimmed, so the trailing newline
    // leaves a trailing space.
    EXPECT_EQ(cleanFieldText(u"a\tb\n"), u"a b ");
    // Text that is all whitespace after conversion comes back empty, which is how the tab-only
    // title above counts as absent.
    EXPECT_EQ(cleanFieldText(u"\t \r"), u"");
}

// The comment's bytes: every length checked against what remains.
TEST(XiphCommentBytesTest, HostileLengthsAreRefused) {
    // Encodes a 32-bit value as four little-endian bytes, the form of every length and count in
    // the comment's bytes.
    const auto le = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    // A vendor string of length 3 followed by its bytes, the valid prefix every row except the
    // first two failures reuses.
    const std::string vendor = le(3) + "ven";
    struct Row {
        const char* what;
        std::string bytes;
        bool parses;
    };
    // Each hostile row claims a vendor length, field count or field length larger than the bytes
    // that follow, and an empty buffer lacks even the vendor length.
    const Row rows[] = {
        {"two fields", vendor + le(2) + le(3) + "A=b" + le(5) + "c=def", true},
        {"a vendor of 4 GB", le(0xFFFFFFFFu) + "ven", false},
        {"a count of 4 G", vendor + le(0xFFFFFFFFu) + le(3) + "A=b", false},
        {"a field past the end", vendor + le(1) + le(300) + "A=b", false},
        {"nothing", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        XiphCommentBytes parsed;
        std::string why;
        // On failure why holds the parser's reason, printed with the row so a wrong result names
        // its cause.
        EXPECT_EQ(parseXiphCommentBytes(reinterpret_cast<const std::uint8_t*>(row.bytes.data()), row.bytes.size(),
                                        parsed, why),
                  row.parses)
            << why;
        if (row.parses) {
            // Only the well-formed row reaches this check; its two fields come back as raw
            // "key=value" strings in stored order.
            EXPECT_EQ(parsed.fields, (std::vector<std::string>{"A=b", "c=def"}));
        }
    }
    // A splice keeps the unchanged fields as stored (the lower-case key too)
    // and puts the changed key's values behind them.
    XiphCommentBytes was;
    was.vendor = "v";
    was.fields = {"title=Old", "c=def", "TITLE=Older"};
    TagLib::Ogg::FieldListMap after;
    after["TITLE"].append("New");
    // TITLE is named as changed, so every stored field with that key, in either case, is replaced
    // by the values in after.
    const std::vector<std::uint8_t> bytes = spliceXiphComment(was, {"TITLE"}, after);
    XiphCommentBytes spliced;
    std::string why;
    ASSERT_TRUE(parseXiphCommentBytes(bytes.data(), bytes.size(), spliced, why));
    EXPECT_EQ(spliced.vendor, "v");
    // The unchanged "c=def" keeps its place and the new TITLE value follows it; both old title
    // spellings are gone.
    EXPECT_EQ(spliced.fields, (std::vector<std::string>{"c=def", "TITLE=New"}));
}

}  // namespace
}  // namespace HV::DB
