// MP4 tags on files whose atoms the tests lay out by hand: the items read
// into the track, a write that moves every chunk offset with its media and
// keeps what it did not change, and the files a write must leave alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/Capture.h"
#include "common/Command.h"
#include "common/Scratch.h"
#include "tags/formats/mp4/MP4QtTag.h"
#include "tags/formats/mp4/Mp4Atoms.h"
#include "tags/formats/mp4/Mp4Files.h"
#include "tags/rewrite/RewritePlan.h"
#include "tags/TagFileTest.h"
#include "tags/TagTrace.h"

namespace HV::DB {
namespace {

using KRN::WString;
using namespace mp4files;

class Mp4TagTest : public TagFileTest {
protected:
    // The position of the first atom of the type, searched as bytes.
    static std::size_t find(const std::string& file, const std::string& type) {
        const std::size_t at = file.find(type);
        return at == std::string::npos ? at : at - 4;
    }
};

TEST_F(Mp4TagTest, ItemsAreReadIntoTheTrack) {
    const std::string longText(2000, 'a');
    // 70,000 bytes of a two-byte character: cut below 64 KiB on a whole
    // character.
    std::string huge;
    for (int i = 0; i < 35000; ++i) huge += "\xC3\xA9";
    struct Row {
        const char* what;
        std::string items;
        std::function<void(const ContentEntryTrack&)> expect;
    };
    const std::vector<Row> rows = {
        {"texts; the later of two titles wins",
         textItem("\xA9nam", "First") + textItem("\xA9nam", "Caf\xC3\xA9") + textItem("\xA9" "ART", "Artist") +
             textItem("\xA9" "alb", "Album") + textItem("\xA9gen", "House") + textItem("\xA9" "cmt", "Comment"),
         [](const ContentEntryTrack& t) {
             EXPECT_EQ(t.getTitle(), u"Caf\u00e9");
             EXPECT_EQ(t.getArtist(), u"Artist");
             EXPECT_EQ(t.getAlbum(), u"Album");
             EXPECT_EQ(t.getGenre(), u"House");
             EXPECT_EQ(t.getComment(), u"Comment");
         }},
        {"numbers", textItem("\xA9" "day", "2009-05-01") + tmpo(126) + trkn(3, 12) + atom("gnre", data(0, be16(19))),
         [](const ContentEntryTrack& t) {
             EXPECT_EQ(t.getReleaseDatePacked(), packDate(2009, 5, 1));
             EXPECT_EQ(t.getBpm(), 126.0f);
             EXPECT_EQ(t.getTrackNumber(), 3);
             EXPECT_EQ(t.getOfTracks(), 12);
             EXPECT_EQ(t.getGenre(), u"Techno");  // ID3v1 genre 18
         }},
        {"track number 0 keeps the number, the count is taken; gnre 0 and a date without a number",
         trkn(0, 12) + atom("gnre", data(0, be16(0))) + textItem("\xA9" "day", "x"),
         [](const ContentEntryTrack& t) {
             EXPECT_EQ(t.getTrackNumber(), 7);
             EXPECT_EQ(t.getOfTracks(), 12);
             EXPECT_EQ(t.getGenre(), u"Kept genre");
             EXPECT_EQ(t.getReleaseDatePacked(), 0);
         }},
        {"freeform items of com.apple.iTunes, exact names only",
         freeform("com.apple.iTunes", "publisher", "Label") + freeform("com.apple.iTunes", "initialkey", "Am") +
             freeform("com.apple.iTunes", "mixartist", "Remixer") + freeform("com.apple.iTunes", "rating wmp", " 99") +
             freeform("com.apple.iTunes", "Publisher", "Wrong case") + freeform("org.example", "initialkey", "Bm"),
         [](const ContentEntryTrack& t) {
             EXPECT_EQ(t.getLabel(), u"Label");
             EXPECT_EQ(t.getKey(), u"Am");
             EXPECT_EQ(t.getRemixer(), u"Remixer");
             EXPECT_EQ(t.getRanking(), 99);
         }},
        {"a long value whole, a longer one cut on a character, a NUL ends a value",
         textItem("\xA9" "cmt", longText) + textItem("\xA9nam", huge) + textItem("\xA9" "ART", std::string("Ab\0cd", 5)),
         [&](const ContentEntryTrack& t) {
             EXPECT_EQ(t.getComment(), WString(longText.begin(), longText.end()));
             EXPECT_EQ(t.getTitle(), WString(32768, u'\u00e9'));
             EXPECT_EQ(t.getArtist(), u"Ab");
         }},
        {"a year whose month is no month counts as January 1st", textItem("\xA9" "day", "1999-13-01"),
         [](const ContentEntryTrack& t) { EXPECT_EQ(t.getReleaseDatePacked(), packDate(1999, 1, 1)); }},
        {"a tempo of another size is none; a data atom under 16 bytes has no value",
         atom("tmpo", data(21, be32(126))) + atom("\xA9nam", atom("data", "short")),
         [](const ContentEntryTrack& t) {
             EXPECT_EQ(t.getBpm(), 0.0f);
             EXPECT_EQ(t.getTitle(), u"Kept title");  // an empty value does not clear one
         }},
        {"a sub-atom that overruns its item leaves the field as it was",
         atom("\xA9nam", be32(500) + "data" + be32(1) + be32(0) + "Cut"),
         [](const ContentEntryTrack& t) { EXPECT_EQ(t.getTitle(), u"Kept title"); }},
        {"UTF-16 big-endian text (type 2), up to a NUL unit; a text of no coding the reader knows is none",
         utf16Item("\xA9nam", u"T\u00eftle \u2603 \U0001D11E") + utf16Item("\xA9" "ART", std::u16string(u"Ab\0cd", 5)) +
             atom("\xA9" "alb", data(3, "\x83\x65\x83\x58\x83\x67")),
         [](const ContentEntryTrack& t) {
             EXPECT_EQ(t.getTitle(), u"T\u00eftle \u2603 \U0001D11E");
             EXPECT_EQ(t.getArtist(), u"Ab");
             EXPECT_EQ(t.getAlbum(), u"");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Layout layout;
        layout.items = row.items;
        const std::string path = put("items.m4a", mp4File(layout));
        ContentEntryTrackRef track = trackFor(path);
        track->setTitle(u"Kept title");
        track->setGenre(u"Kept genre");
        track->setTrackNumber(7);
        ASSERT_EQ(read(track), kTagResultOk);
        row.expect(*track);
    }
}

// A '©day' of a year alone leaves the full date of the container with the
// same year; another year, or a whole date, is the tag's date. A write keeps
// such a year as it is while the container it writes carries the date.
TEST_F(Mp4TagTest, AYearAloneLeavesTheContainersFullDate) {
    ContentEntryTrackRef source = makeTrack();
    source->setReleaseDate(2009, 5, 3);
    const std::string held = containerItem(container(source));
    const std::string year = textItem("\xA9" "day", "2009");
    struct Row {
        const char* what;
        std::string items;
        std::int32_t date;
    };
    const Row rows[] = {
        {"the container's year", year + held, packDate(2009, 5, 3)},
        {"the container's year, the container first", held + year, packDate(2009, 5, 3)},
        {"a year alone after a whole date", textItem("\xA9" "day", "2010-02-03") + year + held, packDate(2009, 5, 3)},
        {"another year", textItem("\xA9" "day", "2010") + held, packDate(2010, 1, 1)},
        {"a whole date", textItem("\xA9" "day", "2009-06-07") + held, packDate(2009, 6, 7)},
        {"a year with a month that is none", textItem("\xA9" "day", "2009-13-01") + held, packDate(2009, 5, 3)},
        {"no container", year, packDate(2009, 1, 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Layout layout;
        layout.items = row.items;
        EXPECT_EQ(readFresh(put("year.m4a", mp4File(layout)))->getReleaseDatePacked(), row.date);
    }

    Layout layout;
    layout.items = year + held;
    const std::string path = put("year.m4a", mp4File(layout));
    ContentEntryTrackRef track = readFresh(path);
    track->setReleaseDate(2009, 6, 1);
    ASSERT_EQ(write(track), kTagResultOk);
    EXPECT_TRUE(has(scratch::readBytes(path), year));
    ContentEntryTrackRef back = readFresh(path);
    EXPECT_EQ(back->getReleaseDatePacked(), packDate(2009, 6, 1));
    expectWriteLeavesTheFile(back, path);
    // Without the container the year alone would read as January 1st: the
    // whole date is written.
    back->setComment(u"Fields only");
    ASSERT_EQ(write(back, kTagWriteFields), kTagResultOk);
    EXPECT_TRUE(has(scratch::readBytes(path), textItem("\xA9" "day", "2009-06-01")));
    back->setReleaseDate(2011, 2, 3);
    ASSERT_EQ(write(back), kTagResultOk);
    EXPECT_EQ(readFresh(path)->getReleaseDatePacked(), packDate(2011, 2, 3));
}

// An item the read cannot decode is another program's to keep: a write
// leaves it byte for byte, and writes no item of its field beside it, so
// every reader still finds it as it was. An item the read does decode (here
// UTF-16 text) is replaced only when its field changes.
TEST_F(Mp4TagTest, ItemsTheReadCannotDecodeStay) {
    const std::string title = utf16Item("\xA9nam", u"T\u00eftle \u2603");
    const std::string shiftJis = atom("\xA9" "ART", data(3, "\x83\x65\x83\x58\x83\x67"));
    const std::string overrun = atom("\xA9" "alb", be32(500) + "data" + be32(1) + be32(0) + "Cut");
    const std::string wideTempo = atom("tmpo", data(21, be32(126)));
    const std::string loneSurrogate = utf16Item("\xA9" "cmt", u"a\xD800" u"b");
    const std::string pictureGenre = atom("\xA9gen", data(13, "\xFF\xD8\xFF"));
    Layout layout;
    layout.items = title + shiftJis + overrun + wideTempo + loneSurrogate + pictureGenre;
    const std::string path = put("undecoded.m4a", mp4File(layout));

    ContentEntryTrackRef track = readFresh(path);
    EXPECT_EQ(track->getTitle(), u"T\u00eftle \u2603");
    track->insertCue(makeCue(u"Added", ContentEntryTrackCue::kTypeCue, 1500.0, 0.0, -1, 5), false);
    ASSERT_EQ(write(track), kTagResultOk);
    std::string after = scratch::readBytes(path);
    for (const std::string& kept : {title, shiftJis, overrun, wideTempo, loneSurrogate, pictureGenre})
        EXPECT_TRUE(has(after, kept));
    for (const char* type : {"\xA9nam", "\xA9" "ART", "\xA9" "alb", "tmpo", "\xA9" "cmt", "\xA9gen"})
        EXPECT_EQ(after.find(type), after.rfind(type)) << type;

    track = readFresh(path);
    fillTrack(*track);
    ASSERT_EQ(write(track), kTagResultOk);
    after = scratch::readBytes(path);
    EXPECT_FALSE(has(after, title));
    EXPECT_TRUE(has(after, textItem("\xA9nam", "T\xC3\xADtulo \xE2\x98\x83")));
    for (const std::string& kept : {shiftJis, overrun, wideTempo, loneSurrogate, pictureGenre})
        EXPECT_TRUE(has(after, kept));
    for (const char* type : {"\xA9" "ART", "\xA9" "alb", "tmpo", "\xA9" "cmt", "\xA9gen"})
        EXPECT_EQ(after.find(type), after.rfind(type)) << type;
    // The values live on in the container.
    ContentEntryTrackRef back = readFresh(path);
    EXPECT_EQ(back->getArtist(), u"Artist");
    EXPECT_EQ(back->getBpm(), 127.5f);
    expectWriteLeavesTheFile(back, path);
}

// Key-indexed lists (a 'meta' of handler 'mdta' with a 'keys' atom, as
// ffmpeg writes them with use_metadata_tags, in 'udta' or, as QuickTime
// does, in 'moov') give the title, artist and album that no iTunes-style
// item gives.
TEST_F(Mp4TagTest, KeyIndexedListsGiveTitleArtistAndAlbum) {
    const std::string ffmpegKeys = keyedMeta({{"title", "Key Title"},
                                              {"artist", "Key Artist"},
                                              {"album", "Key Album"},
                                              {"encoder", "Lavf59.27.100"}});
    struct Row {
        const char* what;
        Layout layout;
        const char16_t* title;
        const char16_t* artist;
        const char16_t* album;
    };
    std::vector<Row> rows(5);
    rows[0] = {"ffmpeg's keys in udta", {}, u"Key Title", u"Key Artist", u"Key Album"};
    rows[0].layout.udta = ffmpegKeys;
    rows[1] = {"QuickTime's keys in moov, no udta", {}, u"QT Title", u"QT Artist", u"Kept album"};
    rows[1].layout.withIlst = false;
    rows[1].layout.moovExtra =
        keyedMeta({{"com.apple.quicktime.artist", "QT Artist"}, {"com.apple.quicktime.title", "QT Title"}});
    rows[2] = {"an iTunes item wins, an empty one gives nothing", {}, u"Item Title", u"Key Artist", u"Key Album"};
    rows[2].layout.udta =
        metaOf("mdirappl", atom("ilst", textItem("\xA9nam", "Item Title") + textItem("\xA9" "ART", ""))) + ffmpegKeys;
    rows[3] = {"the later of two keys of a field", {}, u"Later", u"Kept artist", u"Kept album"};
    rows[3].layout.udta = keyedMeta({{"title", "Earlier"}, {"com.apple.quicktime.title", "Later"}});
    // A list of many keys and as many items is read in a time of its own
    // length, not of the keys times the items (hours for this one).
    std::vector<std::pair<std::string, std::string>> many(250000, {"title", ""});
    many.back().second = "Last of many";
    rows[4] = {"a quarter million keys and items", {}, u"Last of many", u"Kept artist", u"Kept album"};
    rows[4].layout.udta = keyedMeta(many);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = put("keys.m4a", mp4File(row.layout));
        ContentEntryTrackRef track = trackFor(path);
        track->setArtist(u"Kept artist");
        track->setAlbum(u"Kept album");
        ASSERT_EQ(read(track), kTagResultOk);
        EXPECT_EQ(track->getTitle(), row.title);
        EXPECT_EQ(track->getArtist(), row.artist);
        EXPECT_EQ(track->getAlbum(), row.album);
    }
}

// No item of this program goes into a key-indexed list: a write leaves it
// byte for byte and puts the items and the container into an iTunes-style
// list of their own, in front of it (a reader that takes the first 'meta'
// then finds them).
TEST_F(Mp4TagTest, AWriteLeavesKeyIndexedListsAsTheyAre) {
    const std::string keys = keyedMeta({{"title", "Key Title"}, {"artist", "Key Artist"}});
    const std::string location = atom("\xA9xyz", be16(18) + be16(0x15C7) + "+48.8577+002.2950/");
    struct Row {
        const char* what;
        Layout layout;
    };
    std::vector<Row> rows(3);
    rows[0].what = "in udta";
    rows[0].layout.udta = location + keys;
    rows[1].what = "in udta, moov last";
    rows[1].layout.udta = keys + location;
    rows[1].layout.moovFirst = false;
    rows[2].what = "in moov";
    rows[2].layout.withIlst = false;
    rows[2].layout.moovExtra = keys;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string before = mp4File(row.layout);
        const std::string path = put("keys.m4a", before);
        ContentEntryTrackRef track = readFresh(path);
        EXPECT_EQ(track->getTitle(), u"Key Title");
        fillTrack(*track);
        ASSERT_EQ(write(track), kTagResultOk);
        const std::string after = scratch::readBytes(path);
        EXPECT_EQ(mediaOf(after), mediaOf(before));
        EXPECT_TRUE(has(after, keys));
        EXPECT_TRUE(has(after, location) || !has(before, location));
        // Our list is an iTunes-style one, ahead of a keyed list in udta.
        const std::size_t ours = after.find("mdirappl");
        ASSERT_NE(ours, std::string::npos);
        if (!row.layout.udta.empty()) {
            EXPECT_LT(ours, after.find(keys));
        }
        EXPECT_GT(after.find("\xA9nam"), ours);
        EXPECT_GT(find(after, "HVSL"), ours);

        ContentEntryTrackRef back = readFresh(path);
        EXPECT_EQ(back->getTitle(), track->getTitle());
        EXPECT_EQ(back->getArtist(), u"Artist");
        EXPECT_TRUE(back->getCueList().equals(track->getCueList()));
        expectWriteLeavesTheFile(back, path);
    }
}

// The container atom: read into the track under the items; skipped by a
// short read; one that does not decode is no container, and leaves nothing
// of itself behind for a later one.
TEST_F(Mp4TagTest, TheContainerAtomIsReadUnderTheItems) {
    ContentEntryTrackRef source = makeTrack();
    source->setTitle(u"Container title");
    source->setComment(u"Container comment");
    source->setBpm(127.9f);
    const std::string good = container(source);
    std::string bad = good;
    bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x5A);

    struct Row {
        const char* what;
        std::string items;
        ETagReadScope scope;
        std::function<void(const ContentEntryTrack&)> expect;
    };
    const std::vector<Row> rows = {
        {"the item wins over the container", textItem("\xA9nam", "Item title") + containerItem(good),
         ETagReadScope::kAllFields,
         [&](const ContentEntryTrack& t) {
             EXPECT_EQ(t.getTitle(), u"Item title");
             EXPECT_EQ(t.getComment(), u"Container comment");
             EXPECT_EQ(t.getBpm(), 127.9f);
             EXPECT_EQ(t.getContainerSize(), static_cast<std::int32_t>(good.size()));
         }},
        {"a short read skips it", containerItem(good), ETagReadScope::kTitleAlbumArtist,
         [](const ContentEntryTrack& t) {
             EXPECT_EQ(t.getComment(), u"");
             EXPECT_EQ(t.getContainerSize(), 0);
         }},
        {"a bad one, then a good one", containerItem(bad) + containerItem(good), ETagReadScope::kAllFields,
         [](const ContentEntryTrack& t) { EXPECT_EQ(t.getComment(), u"Container comment"); }},
        {"a good one, then a bad one: none", containerItem(good) + containerItem(bad), ETagReadScope::kAllFields,
         [](const ContentEntryTrack& t) {
             EXPECT_EQ(t.getComment(), u"");
             EXPECT_EQ(t.getContainerSize(), 0);
         }},
        {"a data atom that claims 4 GB", atom("HVSL", atom("HVCB", be32(0xFFFFFFF0u) + "data" + good)),
         ETagReadScope::kAllFields, [](const ContentEntryTrack& t) { EXPECT_EQ(t.getComment(), u""); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Layout layout;
        layout.items = row.items;
        const std::string path = put("container.m4a", mp4File(layout));
        ContentEntryTrackRef track = trackFor(path);
        TagReadRequest request;
        request.scope = row.scope;
        request.analysis = EContainerAnalysis::kLeftOut;
        EXPECT_EQ(MP4QtTag().read(track, request), kTagResultOk);
        row.expect(*track);
    }
}

// Chunks a newer writer put into the container travel with the track and
// are written back by a rewrite.
TEST_F(Mp4TagTest, ForeignContainerChunksSurviveARewrite) {
    ContentEntryTrackRef source = makeTrack();
    source->setComment(u"From the container");
    const containerbytes::Bytes future = containerbytes::chunk("AAAA", {1, 2, 3, 4, 5});
    source->setUnknownChunks({{ChunkId::kData, {{KRN::fourCharCode("AAAA"), future}}}});
    Layout layout;
    layout.items = containerItem(container(source));
    const std::string path = put("foreign.m4a", mp4File(layout));
    ContentEntryTrackRef track = readFresh(path);
    ASSERT_EQ(track->unknownChunks(), source->unknownChunks());
    track->setTitle(u"Changed");
    ASSERT_EQ(write(track), kTagResultOk);
    ContentEntryTrackRef back = readFresh(path);
    EXPECT_EQ(back->getTitle(), u"Changed");
    EXPECT_EQ(back->getComment(), u"From the container");
    EXPECT_EQ(back->unknownChunks(), source->unknownChunks());
}

// Serato's markers come from the top-level marker atom only, from the head
// of its 'mark' atom however large that is (nothing past the object is
// read).
TEST_F(Mp4TagTest, SeratoMarkersComeFromTheTopLevelAtom) {
    const std::string markers = seratoMarkers(1500);
    struct Row {
        const char* what;
        Layout layout;
        int cues;
    };
    Layout top;
    top.topLevelExtra = markers;
    Layout inIlst;
    inIlst.items = markers;
    Layout large;
    large.topLevelExtra = seratoMarkers(1500, kMaxTagValueBytes);
    const Row rows[] = {
        {"at the top level", top, 1}, {"as an item", inIlst, 0}, {"in a 'mark' of 64 MiB and more", large, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = put("markers.m4a", mp4File(row.layout));
        ContentEntryTrackRef track = readFresh(path);
        ASSERT_EQ(track->getCueCount(), row.cues);
        if (row.cues > 0) {
            EXPECT_EQ(track->getCueAt(0)->getStart(), 1500.0);
            EXPECT_EQ(track->getCueAt(0)->getHotcue(), 0);
        }
    }
}

// Whatever the layout, the media bytes stay and every chunk offset points
// at the bytes it pointed at; what was written reads back, and a second
// write of what the file holds writes nothing.
TEST_F(Mp4TagTest, AWriteMovesEveryChunkOffsetWithItsMedia) {
    struct Row {
        const char* what;
        Layout layout;
    };
    std::vector<Row> rows(8);
    rows[0] = {"moov before mdat", {}};
    rows[1].what = "moov after mdat";
    rows[1].layout.moovFirst = false;
    rows[2].what = "co64, moov first";
    rows[2].layout.wideOffsets = true;
    rows[3].what = "two mdat atoms, moov first";
    rows[3].layout.mdats = 2;
    rows[4].what = "two mdat atoms, moov last, free atoms";
    rows[4].layout.mdats = 2;
    rows[4].layout.moovFirst = false;
    rows[4].layout.freeAtoms = true;
    rows[5].what = "a fragmented file whose media stays in place";
    rows[5].layout.moovFirst = false;
    rows[5].layout.fragment = true;
    rows[6].what = "no udta: the way to the tag is made";
    rows[6].layout.withIlst = false;
    rows[7].what = "bytes after the last atom, too few for one";
    rows[7].layout.topLevelExtra = "tail!";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string before = mp4File(row.layout);
        const std::string path = put("layout.m4a", before);
        ContentEntryTrackRef track = readFresh(path);
        fillTrack(*track);
        ASSERT_EQ(write(track), kTagResultOk);
        const std::string after = scratch::readBytes(path);

        EXPECT_EQ(mediaOf(after), mediaOf(before));
        const std::string& tail = row.layout.topLevelExtra;
        EXPECT_EQ(after.substr(after.size() - tail.size()), tail);
        const std::vector<std::uint64_t> was = chunkOffsets(before), now = chunkOffsets(after);
        ASSERT_EQ(now.size(), was.size());
        for (std::size_t i = 0; i < was.size(); ++i)
            EXPECT_EQ(after.substr(now[i], 50), before.substr(was[i], 50)) << "chunk " << i;
        EXPECT_FALSE(has(after, "free"));

        ContentEntryTrackRef back = readFresh(path);
        EXPECT_EQ(back->getTitle(), track->getTitle());
        EXPECT_EQ(back->getKey(), u"off");
        EXPECT_EQ(back->getBpm(), 127.5f);  // the container's, over the item's 128
        EXPECT_TRUE(back->getCueList().equals(track->getCueList()));
        expectWriteLeavesTheFile(back, path);
    }
}

// Items the write did not change stay as another program wrote them, where
// it put them; a changed field is written anew at the end, an emptied one
// goes.
TEST_F(Mp4TagTest, AWriteChangesOnlyWhatChanged) {
    const std::string day = textItem("\xA9" "day", "2009-05-01T00:00:00Z");
    const std::string gnre = atom("gnre", data(0, be16(19)));
    const std::string cover = atom("covr", data(13, "\xFF\xD8\xFF not really a picture"));
    const std::string disk = atom("disk", data(0, be16(0) + be16(1) + be16(2)));
    const std::string foreignPublisher = freeform("com.apple.iTunes", "Publisher", "Someone");
    const std::string artist = textItem("\xA9" "ART", "Artist");
    Layout layout;
    layout.items = day + textItem("\xA9nam", "Old title") + gnre + cover + disk + foreignPublisher + artist +
                   textItem("\xA9" "cmt", "Gone soon");
    const std::string path = put("changed.m4a", mp4File(layout));
    ContentEntryTrackRef track = readFresh(path);
    track->setTitle(u"New title");
    track->setComment(WString());
    track->setBpm(127.9f);
    track->setLabel(u"Label");
    ASSERT_EQ(write(track), kTagResultOk);
    const std::string after = scratch::readBytes(path);

    // Kept byte for byte, in their order.
    std::size_t at = 0;
    for (const std::string& kept : {day, gnre, cover, disk, foreignPublisher, artist}) {
        const std::size_t found = after.find(kept, at);
        ASSERT_NE(found, std::string::npos);
        at = found + kept.size();
    }
    // Written anew after them, the container last.
    const std::size_t title = after.find(textItem("\xA9nam", "New title"));
    EXPECT_GE(title, at);
    EXPECT_FALSE(has(after, "Old title"));
    EXPECT_FALSE(has(after, "Gone soon"));
    EXPECT_TRUE(has(after, tmpo(128)));  // 127.9 rounded to the nearest
    EXPECT_TRUE(has(after, freeform("com.apple.iTunes", "publisher", "Label")));
    EXPECT_GT(find(after, "HVSL"), title);

    ContentEntryTrackRef back = readFresh(path);
    EXPECT_EQ(back->getTitle(), u"New title");
    EXPECT_EQ(back->getGenre(), u"Techno");
    EXPECT_EQ(back->getComment(), u"");
    EXPECT_EQ(back->getLabel(), u"Label");
    EXPECT_EQ(back->getBpm(), 127.9f);
    EXPECT_EQ(back->getReleaseDatePacked(), packDate(2009, 5, 1));

    // A write of the container only leaves the items but the tempo.
    back->setTitle(u"Not written");
    back->setBpm(90.0f);
    ASSERT_EQ(write(back, kTagWriteContainer, ETagFieldWrite::kContainerOnly), kTagResultOk);
    const std::string containerOnly = scratch::readBytes(path);
    EXPECT_TRUE(has(containerOnly, textItem("\xA9nam", "New title")));
    EXPECT_TRUE(has(containerOnly, tmpo(90)));
}

// The container atom keeps its size from one write to the next: the room a
// smaller container leaves is zero-filled.
TEST_F(Mp4TagTest, TheContainerKeepsItsSize) {
    const std::string path = put("size.m4a", mp4File(Layout()));
    ContentEntryTrackRef track = readFresh(path);
    track->setComment(u"A long comment that the second write drops again");
    ASSERT_EQ(write(track), kTagResultOk);
    const std::size_t size = scratch::readBytes(path).size();
    ContentEntryTrackRef back = readFresh(path);
    back->setComment(u"Short");
    ASSERT_EQ(write(back), kTagResultOk);
    // The comment item shrinks; the container atom does not.
    const std::string after = scratch::readBytes(path);
    EXPECT_EQ(after.size(), size - (std::string("A long comment that the second write drops again").size() - 5));
    EXPECT_EQ(readFresh(path)->getContainerSize(), back->getContainerSize());
}

// Files a write cannot rewrite safely are left byte for byte, with nothing
// beside them, and the trace says why.
TEST_F(Mp4TagTest, UnsafeFilesAreNotWritten) {
    Layout plain;
    const std::string file = mp4File(plain);
    const std::size_t udta = find(file, "udta");
    const std::size_t stbl = find(file, "stbl");
    ASSERT_NE(udta, std::string::npos);
    ASSERT_NE(stbl, std::string::npos);

    // bytes with count bytes at `at` replaced by with, the sizes of the
    // parents (each the first atom of its type) made to match.
    const auto replaced = [](std::string bytes, std::size_t at, std::size_t count, const std::string& with,
                             std::initializer_list<const char*> parents) {
        bytes.replace(at, count, with);
        for (const char* parent : parents) {
            const std::size_t p = find(bytes, parent);
            bytes.replace(p, 4, be32(get32(bytes, p) + static_cast<std::uint32_t>(with.size() - count)));
        }
        return bytes;
    };
    // A 64-bit size in the udta: size 1, then the 64-bit size.
    const std::string wide = replaced(file, udta + 8, 0, be32(1) + "wide" + be64(16), {"moov", "udta"});
    // Chunk-offset tables that end inside their version and count.
    const auto shortTable = [&](const std::string& bytes, const char* type, const std::string& payload) {
        const std::size_t table = find(bytes, type);
        return replaced(bytes, table, get32(bytes, table), atom(type, payload),
                        {"moov", "trak", "mdia", "minf", "stbl"});
    };
    Layout wideOffsets;
    wideOffsets.wideOffsets = true;
    const std::string shortStco = shortTable(file, "stco", be32(0));
    const std::string emptyCo64 = shortTable(mp4File(wideOffsets), "co64", "");
    // The stbl claims more than its parent holds.
    std::string overrun = file;
    overrun.replace(stbl, 4, be32(get32(file, stbl) + 40));
    // A chunk offset into the 'ftyp'.
    Layout moovLast;
    moovLast.moovFirst = false;
    std::string astray = mp4File(moovLast);
    const std::size_t stco = find(astray, "stco");
    astray.replace(stco + 16, 4, be32(4));
    // Media behind a growing 'moov' in a fragmented file.
    Layout fragmented;
    fragmented.fragment = true;
    // More top-level atoms than a write lists.
    std::string manyAtoms = file;
    for (std::size_t i = 0; i < mp4::kMaxAtomsPerLevel; ++i) manyAtoms += atom("skip", "");
    // A 64-bit size at the top level.
    const std::string wideTop = file + be32(1) + "wide" + be64(16);
    // The top level runs past the end of the file.
    std::string cut = file.substr(0, file.size() - 10);
    // Media and no 'moov': no place for a tag.
    const std::string noMoov = file.substr(0, find(file, "moov")) + atom("mdat", mediaPayload(0));

    struct Row {
        const char* what;
        std::string bytes;
        const char* why;
    };
    const Row rows[] = {
        {"a 64-bit size", wide, "an atom with a 64-bit or a to-the-end size lies on the way to the tag"},
        {"a child overruns its parent", overrun, "an atom runs past its parent"},
        {"a chunk offset in no mdat", astray, "a chunk offset points into no 'mdat' atom"},
        {"an stco of its version alone", shortStco, "a chunk-offset table ends before its count of entries"},
        {"an empty co64", emptyCo64, "a chunk-offset table ends before its count of entries"},
        {"fragmented, media would move", mp4File(fragmented), "a fragmented file whose media would move"},
        {"a 64-bit size at the top level", wideTop, "an atom with a 64-bit or a to-the-end size lies at the top level"},
        {"cut short", cut, "an atom runs past the end of the file"},
        {"more atoms on a level than are listed", manyAtoms, mp4::kTooManyAtoms},
        {"no ftyp first", "\0\0\0\x10moov\0\0\0\x08" + file.substr(16), "not an MP4 file: it does not start with an 'ftyp' atom"},
        {"no moov", noMoov, "the file has no 'moov' atom, so its tag has no place"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string sub = folder_.native(std::to_string(&row - rows));
        std::filesystem::create_directories(sub);
        const std::string path = sub + "/refused.m4a";
        scratch::writeBytes(path, row.bytes);
        ContentEntryTrackRef track = trackFor(path);
        fillTrack(*track);
        expectWriteRefused(track, "MP4", row.why);
    }
}

// What a write rebuilds in memory is bounded for all of a file's 'moov'
// atoms together: two that each fit, but not both, are not written. (The
// file is compared as a whole, so a failure does not print 66 MB.)
TEST_F(Mp4TagTest, MoovAtomsBeyondWhatAWriteRebuildsTogetherAreNotWritten) {
    Layout bulky;
    bulky.moovFirst = false;
    bulky.moovExtra = atom("junk", std::string(33u << 20, '\0'));
    std::string bytes = mp4File(bulky);
    bytes += bytes.substr(find(bytes, "moov"));
    const std::string sub = folder_.native("moovs");
    std::filesystem::create_directories(sub);
    const std::string path = sub + "/two-moovs.m4a";
    scratch::writeBytes(path, bytes);
    ContentEntryTrackRef track = trackFor(path);
    fillTrack(*track);
    capture::SinkCapture trace;
    EXPECT_EQ(write(track), kTagResultFailed);
    EXPECT_TRUE(scratch::readBytes(path) == bytes);
    EXPECT_EQ(scratch::namesIn(sub), std::vector<std::string>{"two-moovs.m4a"});
    ASSERT_EQ(trace.texts.size(), 1u);
    EXPECT_NE(trace.texts[0].find(": the 'moov' atom is too large to rebuild"), std::string::npos) << trace.texts[0];
}

// The reader over bytes in memory, as the fuzz target drives it: hostile
// sizes give the reader's answer, and a refusal its reason, without a huge
// allocation.
TEST_F(Mp4TagTest, HostileSizesAreRefusedBeforeAnyAllocation) {
    const std::string ftyp = atom("ftyp", "M4A " + be32(0));
    const std::string notMp4 = "not an MP4 file: it does not start with an 'ftyp' atom";
    struct Row {
        const char* what;
        std::string bytes;
        bool read;
        std::string why;  // of a refusal
    };
    const Row rows[] = {
        {"a top-level atom of 4 GB", ftyp + be32(0xFFFFFFF0u) + "moov", false, "an atom runs past the end of the file"},
        {"a covr item of 4 GB overruns its ilst: the items end there", ftyp + atom("moov", atom("udta", atom("meta", be32(0) + atom("ilst", be32(0xFFFFFFF0u) + "covr")))),
         true, ""},
        {"a meta without its version", ftyp + atom("moov", atom("udta", atom("meta", "ab"))), true, ""},
        {"no ftyp", be32(8) + "moov", false, notMp4},
        {"nothing", "", false, notMp4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MemoryByteSource source(row.bytes.data(), row.bytes.size());
        ContentEntryTrackRef track = makeTrack();
        TagReadRequest request;
        request.coverArt = store_;
        std::string why;
        EXPECT_EQ(readMp4Tags(source, track, request, &why), row.read);
        EXPECT_EQ(why, row.why);
    }
}

// The items of the file as mutagen reads them (see mp4_items.py).
audio::FrameDump mutagenItems(const std::string& path) {
    return audio::dumpOf((std::filesystem::path(__FILE__).parent_path() / "mp4_items.py").string(), path);
}

// AAC files as an encoder writes them, 'moov' in front of the media and
// behind it: what the program writes, mutagen reads; the audio decodes to
// the same samples; the program reads back what it wrote.
TEST_F(Mp4TagTest, EncodedFilesKeepTheirAudioAndShowOurItemsToOtherReaders) {
    for (const bool faststart : {true, false}) {
        SCOPED_TRACE(faststart ? "moov first" : "moov last");
        const std::string path = folder_.native(faststart ? "fast.m4a" : "slow.m4a");
        const command::Result made = command::run(
            "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=0.5 -c:a aac -b:a 32k "
            "-metadata title=Original -metadata comment=Kept " +
            std::string(faststart ? "-movflags +faststart " : "") + command::quote(path) + " 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const std::string samples = audio::decodedSamples(path);
        const audio::FrameDump before = mutagenItems(path);

        ContentEntryTrackRef track = readFresh(path);
        EXPECT_EQ(track->getTitle(), u"Original");
        fillTrack(*track);
        ASSERT_EQ(write(track), kTagResultOk);

        EXPECT_EQ(audio::decodedSamples(path), samples);
        const audio::FrameDump items = mutagenItems(path);
        EXPECT_EQ(audio::only(items, "\xC2\xA9nam"), "T\u00edtulo \u2603");
        EXPECT_EQ(audio::only(items, "\xC2\xA9" "ART"), "Artist");
        EXPECT_EQ(audio::only(items, "\xC2\xA9" "day"), "2009-03-07");
        EXPECT_EQ(audio::only(items, "tmpo"), "128");
        EXPECT_EQ(audio::only(items, "trkn"), "3/12");
        EXPECT_EQ(audio::only(items, "----:com.apple.iTunes:initialkey"), "off");
        // The encoder's own item stays as it was.
        EXPECT_EQ(audio::only(items, "\xC2\xA9too"), audio::only(before, "\xC2\xA9too"));
        // Our container atom, kept whole by mutagen as an item it does not
        // parse: the container and its room, as the program wrote them.
        const std::string hvsl = audio::only(items, "RAW:HVSL");
        const std::string written = container(track);
        // mutagen keeps the item's payload: two headers (the container
        // atom's and its data's) come first.
        ASSERT_GT(hvsl.size(), 32u);
        EXPECT_EQ(hvsl.substr(32, 2 * written.size()), audio::hex(written));

        ContentEntryTrackRef back = readFresh(path);
        EXPECT_EQ(back->getTitle(), track->getTitle());
        EXPECT_EQ(back->getReleaseDatePacked(), packDate(2009, 3, 7));
        EXPECT_TRUE(back->getCueList().equals(track->getCueList()));
        EXPECT_EQ(back->getContainerSize(), static_cast<std::int32_t>(written.size() + 512));
    }
}

}  // namespace
}  // namespace HV::DB
