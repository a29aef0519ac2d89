// The field map of the ID3v2 formats: its single rules as tables without
// files, and on real MP3 and AIFF files what each field writes, what the
// frames of other programs give and keep, and how the container frame meets
// the tag's values.
#include "tags/id3v2/Id3v2Fields.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tstringlist.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/PictureFixtures.h"
#include "common/Scratch.h"
#include "krn/FourCharCode.h"
#include "platform/Text.h"
#include "Base/Database/Id3v1Genres.h"
#include "tags/id3v2/TagLibId3v2FileTag.h"
#include "tags/TagFileTest.h"

namespace HV::DB {
namespace {

using KRN::WString;

// --- single rules, without files ------------------------------------------

TEST(Id3v2Rules, ReleaseDate) {
    // Each row gives the texts of the release-date frames in order, the year the tag reports,
    // whether a date is expected, and the expected year, month and day. A part that cannot be a
    // date drops everything after it: "2009-13-07" keeps 2009 but falls back to month 1 and day 1,
    // while "2009-03-32" keeps month 3 and falls back to day 1.
    struct Row {
        std::vector<std::string> frames;
        std::uint32_t tagYear;
        bool set;
        std::int32_t year, month, day;
    } rows[] = {
        {{"2009-03-07T10:00"}, 2009, true, 2009, 3, 7},
        {{"2009-03-07 10:00"}, 2009, true, 2009, 3, 7},
        {{"1998"}, 1998, true, 1998, 1, 1},
        {{"2009-03"}, 2009, true, 2009, 3, 1},
        {{"2009-13-07"}, 2009, true, 2009, 1, 1},
        {{"2009-03-32"}, 2009, true, 2009, 3, 1},
        {{"2009-03-07-05"}, 2009, true, 2009, 3, 7},
        // Outside 1001..2999 the frame gives nothing; year() still does.
        {{"0900-05-05"}, 900, true, 900, 1, 1},
        // The frame's year must agree with year().
        {{"2010-01-02"}, 2009, true, 2009, 1, 1},
        // A later frame fills what an earlier one lacked.
        {{"2009", "2009-03-07"}, 2009, true, 2009, 3, 7},
        {{"2009-03-07", "2011-04-08"}, 2009, true, 2009, 3, 7},
        {{}, 0, false, 0, 0, 0},
        {{"garbage"}, 0, false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        // A row without frames is traced as "(none)", since front() on an empty vector is
        // undefined.
        SCOPED_TRACE(row.frames.empty() ? std::string("(none)") : row.frames.front());
        TagLib::StringList texts;
        // The texts are built as UTF-8, so each row's bytes reach the reader as written.
        for (const std::string& f : row.frames) texts.append(TagLib::String(f, TagLib::String::UTF8));
        // The outputs start at -1, so a row with a date passes only if the call writes every one
        // of them.
        std::int32_t y = -1, m = -1, d = -1;
        // ASSERT rather than EXPECT: once the call disagrees on whether a date is set, the outputs
        // of this row mean nothing.
        ASSERT_EQ(readReleaseDate(texts, row.tagYear, y, m, d), row.set);
        // Rows that expect no date check nothing more; what the outputs hold then is no part of
        // the rule.
        if (!row.set) continue;
        EXPECT_EQ(y, row.year);
        EXPECT_EQ(m, row.month);
        EXPECT_EQ(d, row.day);
    }
}

TEST(Id3v2Rules, TrackNumbersGenresBpmAndCleanText) {
    // A missing half of "track/count" reads as 0: "/9" gives track 0 of 9, "7/" track 7 of 0, and
    // "" gives 0 and 0.
    struct TrackRow {
        const char* text;
        std::int32_t track, count;
    } tracks[] = {{"7", 7, 0}, {"7/", 7, 0}, {"/9", 0, 9}, {"3/12", 3, 12}, {"", 0, 0}};
    for (const TrackRow& row : tracks) {
        // Starting at -1 shows that even an empty text makes the call write both outputs.
        std::int32_t t = -1, c = -1;
        readTrackNumbers(TagLib::String(row.text), t, c);
        EXPECT_EQ(t, row.track) << row.text;
        EXPECT_EQ(c, row.count) << row.text;
    }

    // A bare number from 0 to 147 becomes its ID3v1 name, in the table's own spellings such as
    // "Psychadelic". The numbers 148 and 200, -1, a leading zero ("017") and a leading blank ("
    // 17") all stay as written. A tab becomes a space, and blanks alone become empty.
    struct GenreRow {
        std::u16string text, genre;
    } genres[] = {
        {u"17", u"Rock"},       {u"0", u"Blues"},       {u"200", u"200"},     {u"-1", u"-1"},
        {u"017", u"017"},       {u" 17", u" 17"},       {u"40", u"AlternRock"}, {u"67", u"Psychadelic"},
        {u"85", u"Bebob"},      {u"123", u"A capella"}, {u"144", u"Trash Metal"}, {u"147", u"Synthpop"},
        {u"148", u"148"},       {u"Deep\tHouse", u"Deep House"}, {u"   ", u""},
    };
    // The row's text is converted to UTF-8 only for the failure message.
    for (const GenreRow& row : genres) EXPECT_EQ(genreFromTagText(row.text), row.genre) << HV::PAL::utf16ToUtf8(row.text);
    // Outside the table the name is empty, both at -1 and at 148, the first number after
    // "Synthpop".
    EXPECT_EQ(id3v1GenreName(-1), u"");
    EXPECT_EQ(id3v1GenreName(148), u"");

    // Leading blanks are skipped and a fraction is dropped, so "128.5" gives 128. A sign of either
    // kind, letters and an empty text all fail. The value must fit 32 bits: 4294967295 reads,
    // 4294967296 fails.
    struct BpmRow {
        std::u16string text;
        bool ok;
        std::uint32_t bpm;
    } bpms[] = {{u"128", true, 128},  {u" 126", true, 126},  {u"128.5", true, 128}, {u"0", true, 0},
                {u"-1", false, 0},    {u"+5", false, 0},     {u"abc", false, 0},    {u"", false, 0},
                {u"4294967295", true, 4294967295u}, {u"4294967296", false, 0}};
    for (const BpmRow& row : bpms) {
        // The value starts at 77, so a row that reads proves the call wrote it; failing rows leave
        // it unchecked.
        std::uint32_t bpm = 77;
        EXPECT_EQ(readBpmText(row.text, bpm), row.ok) << HV::PAL::utf16ToUtf8(row.text);
        if (row.ok) {
            EXPECT_EQ(bpm, row.bpm) << HV::PAL::utf16ToUtf8(row.text);
        }
    }
}

// When a row leaves its frames alone: the tags give the track's values
// already, or what the row would write reads the same.
TEST(Id3v2Rules, AFieldTheTagsAlreadyGiveIsNotWritten) {
    using Frames = std::function<void(TagLib::ID3v2::Tag&)>;
    using Values = std::function<void(ContentEntryTrack&)>;
    // texts makes a step that adds one UTF-8 text frame with the given id and values. TagLib's
    // addFrame takes ownership of the frame, so it is made with new and never deleted here.
    const auto texts = [](const char* id, const TagLib::StringList& values) -> Frames {
        return [=](TagLib::ID3v2::Tag& tag) {
            auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
            frame->setText(values);
            tag.addFrame(frame);
        };
    };
    // The single-value form of texts, captured by reference because texts lives for the whole
    // test.
    const auto text = [&](const char* id, const TagLib::String& value) { return texts(id, TagLib::StringList(value)); };
    // rating makes a step that adds a POPM frame with the given email, rating byte and play
    // counter.
    const auto rating = [](const char* email, int value, unsigned counter) -> Frames {
        return [=](TagLib::ID3v2::Tag& tag) {
            auto* frame = new TagLib::ID3v2::PopularimeterFrame();
            frame->setEmail(email);
            frame->setRating(value);
            frame->setCounter(counter);
            tag.addFrame(frame);
        };
    };
    // For rows where the tags hold no frame of the kind.
    const Frames none = [](TagLib::ID3v2::Tag&) {};
    // frame picks the field under test by its frame id, frames fills the tags, values fills the
    // track, and unchanged is whether that field would be left unwritten.
    struct Row {
        const char* name;
        const char* frame;  // the row
        Frames frames;
        Values values;
        bool unchanged;
    } rows[] = {
        {"the same title", "TIT2", text("TIT2", "Title"), [](ContentEntryTrack& t) { t.setTitle(u"Title"); }, true},
        {"another title", "TIT2", text("TIT2", "Title"), [](ContentEntryTrack& t) { t.setTitle(u"Other"); }, false},
        {"no title, none in the tags", "TIT2", none, [](ContentEntryTrack&) {}, true},
        {"a title where the tags have none", "TIT2", none, [](ContentEntryTrack& t) { t.setTitle(u"New"); }, false},
        {"two values read as one", "TIT2", texts("TIT2", TagLib::StringList(TagLib::String("One")).append("Two")),
         [](ContentEntryTrack& t) { t.setTitle(u"One Two"); }, true},
        {"a text the reader cleaned", "TIT1", text("TIT1", TagLib::String("Noe\xcc\x88l", TagLib::String::UTF8)),
         [](ContentEntryTrack& t) { t.setGrouping(u"Noel"); }, true},
        {"track 03/12", "TRCK", text("TRCK", "03/12"), [](ContentEntryTrack& t) { t.setTrackNumber(3); t.setOfTracks(12); }, true},
        {"track A1, no number", "TRCK", text("TRCK", "A1"), [](ContentEntryTrack&) {}, true},
        {"track 4 of 12", "TRCK", text("TRCK", "03/12"), [](ContentEntryTrack& t) { t.setTrackNumber(4); t.setOfTracks(12); }, false},
        {"a year alone", "TDRC", text("TDRC", "2020"), [](ContentEntryTrack& t) { t.setReleaseDate(2020, 1, 1); }, true},
        {"a date with its time", "TDRC", text("TDRC", "2019-07-01T10:00"), [](ContentEntryTrack& t) { t.setReleaseDate(2019, 7, 1); }, true},
        {"another day", "TDRC", text("TDRC", "2019-07-01"), [](ContentEntryTrack& t) { t.setReleaseDate(2019, 7, 2); }, false},
        {"BPM 128 BPM", "TBPM", text("TBPM", "128 BPM"), [](ContentEntryTrack& t) { t.setBpm(128.0f); }, true},
        {"BPM 127.5 written as 128", "TBPM", text("TBPM", "128"), [](ContentEntryTrack& t) { t.setBpm(127.5f); }, true},
        {"BPM 125", "TBPM", text("TBPM", "128"), [](ContentEntryTrack& t) { t.setBpm(125.0f); }, false},
        {"key off", "TKEY", text("TKEY", "o"), [](ContentEntryTrack& t) { t.setKey(u"off"); }, true},
        {"no ranking, no rating frame", "POPM", none, [](ContentEntryTrack&) {}, true},
        {"another player's rating and count", "POPM", rating("someone@example.org", 196, 12),
         [](ContentEntryTrack& t) { t.setRanking(196); t.setPlayCount(12); }, true},
        {"a new ranking", "POPM", rating("someone@example.org", 196, 12),
         [](ContentEntryTrack& t) { t.setRanking(255); t.setPlayCount(12); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Id3v2Field* field = nullptr;
        // The field is found by its frame id; if several fields shared one id, the last would be
        // taken.
        for (const Id3v2Field& f : id3v2Fields()) {
            if (std::string(f.frame) == row.frame) field = &f;
        }
        ASSERT_NE(field, nullptr);
        TagLib::ID3v2::Tag tag;
        row.frames(tag);
        // The one tag fills both places of Id3v2Tags.
        Id3v2Tags tags{tag, tag};
        ContentEntryTrackRef track = makeTrack();
        row.values(*track);
        // The field is compared with what reading the tags gives, not with the raw frames. So
        // "One" and "Two" read as "One Two", a TRCK of "A1" reads as no number, and "128" matches
        // a BPM of 127.5, which would be written as 128; each of these counts as unchanged.
        const ContentEntryTrackRef fromTags = id3v2FieldsOf(tags);
        ASSERT_TRUE(fromTags);
        EXPECT_EQ(id3v2FieldUnchanged(*field, *fromTags, *track), row.unchanged);
    }
}

// --- files ----------------------------------------------------------------

class Id3v2FieldsTest : public TagFileTest {
protected:
    // Edits the file's ID3v2 tag with TagLib alone, as another program would.
    static void editWithTagLib(const std::string& native, const std::function<void(TagLib::ID3v2::Tag&)>& edit) {
        // The file type is chosen by its name alone: a name of more than four characters ending in
        // ".mp3" opens as MPEG, any other as AIFF.
        if (native.size() > 4 && native.compare(native.size() - 4, 4, ".mp3") == 0) {
            // The false skips reading the audio properties, which an edit of the tag does not
            // need.
            TagLib::MPEG::File file(native.c_str(), false);
            ASSERT_TRUE(file.isValid());
            // ID3v2Tag(true) makes a tag when the file has none, so the edit also works on an
            // untagged fixture.
            edit(*file.ID3v2Tag(true));
            // Only the ID3v2 tag is written, and StripNone leaves any other tags of the file in
            // place.
            ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone));
        } else {
            TagLib::RIFF::AIFF::File file(native.c_str(), false);
            ASSERT_TRUE(file.isValid());
            // For AIFF, tag() is the file's ID3v2 tag.
            edit(*file.tag());
            ASSERT_TRUE(file.save());
        }
    }

    // Adds a container frame holding the bytes, as a newer writer would.
    static void addContainerFrame(const std::string& native, const containerbytes::Bytes& container) {
        // The container bytes go whole into one PRIV frame owned by kContainerFrameOwner;
        // ByteVector takes the bytes as char with an unsigned size.
        editWithTagLib(native, [&](TagLib::ID3v2::Tag& tag) {
            auto* priv = new TagLib::ID3v2::PrivateFrame();
            priv->setOwner(kContainerFrameOwner);
            priv->setData(TagLib::ByteVector(reinterpret_cast<const char*>(container.data()),
                                             static_cast<unsigned>(container.size())));
            tag.addFrame(priv);
        });
    }
};

// Each row copies a fixture, reads it, changes one value, writes it, and checks one key of
// mutagen's frame dump. container chooses kTagWriteContainer over kTagWriteFields, and
// containerOnly writes the container alone.
TEST_F(Id3v2FieldsTest, WhatEachFieldWrites) {
    struct Row {
        const char* name;
        const char* fixture;
        std::function<void(ContentEntryTrack&)> set;
        bool container;
        bool containerOnly;
        std::string key;
        std::string value;  // "<none>" for no frame
    };
    // ours is the dump key of this program's rating frame, "POPM:" and its email. Its value reads
    // as rating/count: a ranking of 300 is clamped to 255, and tone.mp3 has no play count, which
    // gives "255/0".
    const std::string ours = std::string("POPM:") + kRatingFrameEmail;
    const std::vector<Row> rows = {
        {"track of tracks", "tone.mp3", [](ContentEntryTrack& t) { t.setTrackNumber(3); t.setOfTracks(12); }, true, false, "TRCK", "3/12"},
        {"track alone", "tone.mp3", [](ContentEntryTrack& t) { t.setTrackNumber(3); }, true, false, "TRCK", "3"},
        {"track 0 removes the frame", "tagged-v24.mp3", [](ContentEntryTrack& t) { t.setTrackNumber(0); }, true, false, "TRCK", "<none>"},
        {"BPM rounded half up", "tone.mp3", [](ContentEntryTrack& t) { t.setBpm(127.5f); }, true, false, "TBPM", "128"},
        {"BPM 0 keeps the frame", "tagged-v24.mp3", [](ContentEntryTrack& t) { t.setBpm(0.0f); }, true, false, "TBPM", "126"},
        {"release date", "tone.aiff", [](ContentEntryTrack& t) { t.setReleaseDate(2009, 3, 7); }, true, false, "TDRC", "2009-03-07"},
        {"no release date removes the frame", "tagged-v24.mp3", [](ContentEntryTrack& t) { t.setReleaseDate(0, 0, 0); }, true, false, "TDRC", "<none>"},
        {"key off", "tone.mp3", [](ContentEntryTrack& t) { t.setKey(u"off"); }, true, false, "TKEY", "o"},
        {"key", "tone.mp3", [](ContentEntryTrack& t) { t.setKey(u"8A"); }, true, false, "TKEY", "8A"},
        {"ranking -1: no rating frame", "tone.mp3", [](ContentEntryTrack& t) { t.setRanking(-1); }, true, false, ours, "<none>"},
        {"ranking clamped to a byte", "tone.mp3", [](ContentEntryTrack& t) { t.setRanking(300); }, true, false, ours, "255/0"},
        {"comment", "tone.aiff", [](ContentEntryTrack& t) { t.setComment(u"x"); }, true, false, "COMM::eng", "x"},
        {"empty title: no frame", "tagged-v24.mp3", [](ContentEntryTrack& t) { t.setTitle(u""); }, true, false, "TIT2", "<none>"},
        {"producer as one text", "tone.mp3", [](ContentEntryTrack& t) { t.setProducer(u"P"); }, true, false, "TIPL", "P:"},
        {"without container: no container frame", "tone.mp3", [](ContentEntryTrack& t) { t.setTitle(u"t"); }, false, false, "PRIV:SOLVANE4", "<none>"},
        {"container only: texts untouched", "tagged-v24.mp3", [](ContentEntryTrack& t) { t.setTitle(u"Other"); }, true, true, "TIT2", "Caf\u00e9 Latin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The copy's name depends only on the fixture, so rows on the same fixture copy to the
        // same name.
        const std::string path = audio::copyFixture(folder_, row.fixture, std::string("row-") + row.fixture);
        // A track read from the file, so fields the row leaves alone keep
        // what the file holds.
        ContentEntryTrackRef track = readFresh(path);
        // The row's value goes on top of the track read from the file, so every other field writes
        // what the file held. That is why a BPM of 0 leaves the 126 that tagged-v24.mp3 already
        // had.
        row.set(*track);
        // The write must succeed before its frames mean anything.
        ASSERT_EQ(write(track, row.container ? kTagWriteContainer : kTagWriteFields,
                        row.containerOnly ? ETagFieldWrite::kContainerOnly : ETagFieldWrite::kAll),
                  kTagResultOk);
        EXPECT_EQ(audio::only(audio::mutagenFrames(path), row.key), row.value);
    }
}

// The dump without this program's container frame.
audio::FrameDump withoutContainer(audio::FrameDump dump) {
    // The container frame is dropped, so two dumps compare on every other frame.
    dump.erase("PRIV:SOLVANE4");
    return dump;
}

// A write of the values the file gave changes nothing another reader sees
// but the container; a changed value replaces only the frames it is read
// from, and other programs' frames of the same kind stay.
TEST_F(Id3v2FieldsTest, OtherProgramsFramesAfterAWrite) {
    for (const TagFileFormat& format : kTagFileFormats) {
        SCOPED_TRACE(format.name);
        const std::string path = audio::copyFixture(folder_, format.tagged);
        // The audio bytes and the decoded samples are taken before the write, to show that the
        // write only touches the tag.
        const std::string audioBefore = audioOf(format, path);
        const std::string samplesBefore = audio::decodedSamples(path);
        const audio::FrameDump before = audio::mutagenFrames(path);
        ASSERT_EQ(before.count("COMM:iTunNORM:eng"), 1u);
        ASSERT_EQ(audio::only(before, "POPM:someone@example.org"), "196/12");

        // A write of exactly what was read: apart from the container frame, which must now exist,
        // the dump must stay the same.
        ASSERT_EQ(write(readFresh(path)), kTagResultOk);
        const audio::FrameDump after = audio::mutagenFrames(path);
        EXPECT_EQ(withoutContainer(after), withoutContainer(before));
        EXPECT_NE(audio::only(after, "PRIV:SOLVANE4"), "<none>");
        EXPECT_EQ(audioOf(format, path), audioBefore);
        EXPECT_EQ(audio::decodedSamples(path), samplesBefore);

        // A new comment and ranking must each replace only the frame they are read from.
        ContentEntryTrackRef changed = readFresh(path);
        changed->setComment(u"Mine");
        changed->setRanking(255);
        ASSERT_EQ(write(changed), kTagResultOk);
        const audio::FrameDump edited = audio::mutagenFrames(path);
        EXPECT_EQ(audio::only(edited, "COMM::eng"), "Mine");
        // The described iTunNORM comment is not the one the comment field is read from, so it
        // keeps its text.
        EXPECT_EQ(audio::only(edited, "COMM:iTunNORM:eng"), audio::only(before, "COMM:iTunNORM:eng"));
        // This program's rating frame comes first, so it is the one read; it
        // keeps the play count the file gave.
        EXPECT_EQ(audio::only(edited, std::string("POPM:") + kRatingFrameEmail), "255/12");
        // The other player's POPM frame stays beside this program's frame, with its own rating and
        // count.
        EXPECT_EQ(audio::only(edited, "POPM:someone@example.org"), "196/12");
        // Reading back gives the values written, which shows the reader takes this program's POPM
        // frame and the plain comment.
        ContentEntryTrackRef again = readFresh(path);
        EXPECT_EQ(again->getRanking(), 255);
        EXPECT_EQ(again->getPlayCount(), 12);
        EXPECT_EQ(again->getComment(), u"Mine");
        // The title frame was not changed by the write, so it must stay as it was.
        EXPECT_EQ(audio::only(edited, "TIT2"), audio::only(before, "TIT2"));

        // Written without a container, the container frame goes and the
        // other private frame stays.
        ASSERT_EQ(write(readFresh(path), kTagWriteFields), kTagResultOk);
        // Writing fields alone removes the container frame. The other program's private frame,
        // with the data 010203 in hex, stays.
        const audio::FrameDump without = audio::mutagenFrames(path);
        EXPECT_EQ(without.count("PRIV:SOLVANE4"), 0u);
        EXPECT_EQ(audio::only(without, "PRIV:com.example.other"), "010203");
    }
}

// The described comment is added before the plain one, and the plain one is still read. The rating
// and count come from a POPM frame of any email, a TBPM of "-1" fails as a BPM and reads as 0, and
// the tab in the genre becomes a space.
TEST_F(Id3v2FieldsTest, FramesOfOtherProgramsRead) {
    const std::string path = audio::copyFixture(folder_, "tone.mp3");
    editWithTagLib(path, [](TagLib::ID3v2::Tag& tag) {
        auto* described = new TagLib::ID3v2::CommentsFrame();
        described->setDescription("iTunNORM");
        described->setText("first, described");
        tag.addFrame(described);
        auto* plain = new TagLib::ID3v2::CommentsFrame();
        plain->setText("second, plain");
        tag.addFrame(plain);
        auto* rating = new TagLib::ID3v2::PopularimeterFrame();
        rating->setEmail("any@example.net");
        rating->setRating(51);
        rating->setCounter(4);
        tag.addFrame(rating);
        auto* bpm = new TagLib::ID3v2::TextIdentificationFrame("TBPM");
        bpm->setText("-1");
        tag.addFrame(bpm);
        auto* genre = new TagLib::ID3v2::TextIdentificationFrame("TCON");
        genre->setText("Deep\tHouse");
        tag.addFrame(genre);
    });
    ContentEntryTrackRef t = readFresh(path);
    EXPECT_EQ(t->getComment(), u"second, plain");
    EXPECT_EQ(t->getRanking(), 51);
    EXPECT_EQ(t->getPlayCount(), 4);
    EXPECT_EQ(t->getBpm(), 0.0f);  // "-1" is no BPM
    EXPECT_EQ(t->getGenre(), u"Deep House");
}

TEST_F(Id3v2FieldsTest, BlankTitleAndTheContainer) {
    // A title of blanks counts as none: without a container the track keeps
    // its title, with one the container's title (or none) wins.
    struct Row {
        // With containerTitle null, no container is written first; an empty title writes a
        // container whose title is empty.
        const char* name;
        const char16_t* containerTitle;  // null: no container in the file
        std::u16string expected;
    } rows[] = {
        {"no container", nullptr, u"Earlier"},
        {"container with a title", u"From the container", u"From the container"},
        {"container without a title", u"", u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts from a new copy under the same name.
        const std::string path = audio::copyFixture(folder_, "tone.mp3", "blank.mp3");
        if (row.containerTitle) {
            // Writing the track puts a container with this title into the file before TagLib
            // blanks TIT2.
            ContentEntryTrackRef source = trackFor(path);
            source->setTitle(row.containerTitle);
            ASSERT_EQ(write(source), kTagResultOk);
        }
        // After the container is written, TIT2 becomes three blanks, so the text frame and the
        // container disagree.
        editWithTagLib(path, [](TagLib::ID3v2::Tag& tag) { tag.setTitle("   "); });
        ContentEntryTrackRef t = trackFor(path);
        // The title "Earlier" is set before reading, to show whether a read keeps the track's
        // title when the tag gives none.
        t->setTitle(u"Earlier");
        ASSERT_EQ(read(t), kTagResultOk);
        EXPECT_EQ(t->getTitle(), row.expected);
    }
}

TEST_F(Id3v2FieldsTest, ForeignContainerChunksTravelWithTheTrack) {
    const std::string path = audio::copyFixture(folder_, "tone.mp3");
    // "ZZZZ" is a chunk the reader does not know; it must be kept and written back byte for byte.
    const bytes::Bytes foreign = containerbytes::chunk("ZZZZ", {1, 2, 3, 4, 5});
    const bytes::Bytes container = containerbytes::container({containerbytes::chunk("TMIX", containerbytes::text(u"Hello")), foreign});
    addContainerFrame(path, container);
    // The mix comes from the TMIX chunk, and the container size is its byte count. The unknown
    // chunk is kept under ChunkId::kData, keyed by its four-character code.
    ContentEntryTrackRef t = readFresh(path);
    EXPECT_EQ(t->getMix(), u"Hello");
    EXPECT_EQ(t->getContainerSize(), static_cast<std::int32_t>(container.size()));
    ASSERT_EQ(t->unknownChunks().count(ChunkId::kData), 1u);
    EXPECT_EQ(t->unknownChunks().at(ChunkId::kData).count(KRN::fourCharCode("ZZZZ")), 1u);

    ASSERT_EQ(write(t), kTagResultOk);
    const std::string priv = audio::only(audio::mutagenFrames(path), "PRIV:SOLVANE4");
    // The written container frame holds the foreign chunk's bytes, which are found in mutagen's
    // hex dump of the frame.
    EXPECT_NE(priv.find(audio::hex(std::string(foreign.begin(), foreign.end()))), std::string::npos);
    ContentEntryTrackRef again = readFresh(path);
    EXPECT_EQ(again->unknownChunks(), t->unknownChunks());
}

// A container that does not read counts as absent, its picture included:
// the file's own picture is taken.
TEST_F(Id3v2FieldsTest, ContainerThatFailsGivesNoPicture) {
    const std::string path = audio::copyFixture(folder_, "tagged-v24.mp3");
    // The id of the fixture's own picture, for comparison with the container's picture.
    const WString filePicture = readFresh(path)->getCoverArtId();
    ASSERT_FALSE(filePicture.empty());

    // A container with another picture, then a leaf whose text runs past it.
    ContentEntryTrackRef source = containerbytes::containerTrack();
    // A picture that differs from the file's, stored so that the container can name it.
    const bytes::Bytes png = VUI::Fixtures::patternPng(64, 48, 9);
    WString otherPicture;
    ASSERT_TRUE(store_->storePicture(otherPicture, png.data(), png.size()));
    ASSERT_NE(otherPicture, filePicture);
    source->setCoverArtId(otherPicture);
    source->setTitle(u"From the container");
    bytes::Bytes container = containerbytes::writeContainer(source);
    const auto title = containerbytes::findChunk(containerbytes::walk(container), KRN::fourCharCode("TIT2"));
    ASSERT_TRUE(title.has_value());
    // The word at title->offset + 12 becomes 0xFFFF, which makes the title leaf's text run past
    // the container, as the comment above says. The checksum is then set again, so the long text
    // is the only thing wrong.
    bytes::putWord(container, title->offset + 12, 0xFFFFu);
    containerbytes::fixChecksum(container);
    addContainerFrame(path, container);

    const ContentEntryTrackRef t = readFresh(path);
    // A container size of 0 shows that the container was not taken. The title and the picture then
    // come from the file's own frames.
    EXPECT_EQ(t->getContainerSize(), 0);
    EXPECT_EQ(t->getTitle(), u"Caf\u00e9 Latin");
    EXPECT_EQ(t->getCoverArtId(), filePicture);
}

TEST_F(Id3v2FieldsTest, CoverArtIdTheStoreLostIsForgotten) {
    const std::string path = audio::copyFixture(folder_, "tone.mp3");
    ContentEntryTrackRef t = trackFor(path);
    // An id that the picture store has no picture for; reading must clear it.
    t->setCoverArtId(u"012\\AAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    ASSERT_EQ(read(t), kTagResultOk);
    EXPECT_EQ(t->getCoverArtId(), u"");
}

// A file with only an ID3v1 tag gives its comment and track number through
// the combined tag; the back cover does not win over the front cover.
TEST_F(Id3v2FieldsTest, CombinedTagAndFrontCover) {
    // An ID3v1.1 tag of 128 bytes built by hand: "TAG", three fields of 30 bytes, a year of 4
    // bytes, a comment of 28, a zero byte, track 7 and genre byte 8 (3 + 90 + 4 + 28 + 3 = 128).
    const std::string v1 = audio::copyFixture(folder_, "tone.mp3", "v1.mp3");
    std::string field30(30, '\0');
    std::string tag = "TAG";
    for (const char* value : {"V1 Title", "V1 Artist", "V1 Album"}) {
        std::string f = field30;
        // The value goes over the front of a field of zeros; the rest of the field stays zero.
        f.replace(0, std::strlen(value), value);
        tag += f;
    }
    tag += "1999";
    std::string comment(28, '\0');
    comment.replace(0, 10, "V1 comment");
    // The zero byte just before the track number is what marks the tag as ID3v1.1, with a track
    // number.
    tag += comment + std::string(1, '\0') + std::string(1, 7) + std::string(1, 8);
    // ID3v1 sits in the last 128 bytes of the file, so the tag is appended.
    scratch::writeBytes(v1, scratch::readBytes(v1) + tag);
    ContentEntryTrackRef t = readFresh(v1);
    EXPECT_EQ(t->getTitle(), u"V1 Title");
    EXPECT_EQ(t->getComment(), u"V1 comment");
    EXPECT_EQ(t->getTrackNumber(), 7);
    // A year alone reads as January 1.
    EXPECT_EQ(t->getReleaseDatePacked(), packDate(1999, 1, 1));

    const std::string covers = audio::copyFixture(folder_, "tone.mp3", "covers.mp3");
    const bytes::Bytes back = VUI::Fixtures::patternPng(64, 48, 1), front = VUI::Fixtures::patternPng(64, 48, 2);
    // The back cover is added before the front cover, so the front does not win just by coming
    // first.
    editWithTagLib(covers, [&](TagLib::ID3v2::Tag& id3) {
        for (const auto& [type, png] : {std::make_pair(TagLib::ID3v2::AttachedPictureFrame::BackCover, back),
                                        std::make_pair(TagLib::ID3v2::AttachedPictureFrame::FrontCover, front)}) {
            auto* picture = new TagLib::ID3v2::AttachedPictureFrame();
            picture->setMimeType("image/png");
            picture->setType(type);
            picture->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(png.data()),
                                                   static_cast<unsigned>(png.size())));
            id3.addFrame(picture);
        }
    });
    // Storing the front cover's bytes gives the id the read must report.
    WString frontId;
    ASSERT_TRUE(store_->storePicture(frontId, front.data(), front.size()));
    EXPECT_EQ(readFresh(covers)->getCoverArtId(), frontId);
}

// A version 2.3 tag stays version 2.3; a file without a tag gets 2.4.
TEST_F(Id3v2FieldsTest, ATagKeepsItsVersion) {
    // The version comes from the dump's "version" key; a write must keep 2.3 and 2.4, and a file
    // without a tag gets 2.4.
    struct Row {
        const char* fixture;
        const char* version;
    } rows[] = {{"tagged-v23.mp3", "2.3"}, {"tagged-v24.mp3", "2.4"}, {"tone.mp3", "2.4"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        const std::string path = audio::copyFixture(folder_, row.fixture, std::string("version-") + row.fixture);
        ContentEntryTrackRef track = readFresh(path);
        track->setTitle(u"Changed");
        ASSERT_EQ(write(track), kTagResultOk);
        const audio::FrameDump frames = audio::mutagenFrames(path);
        EXPECT_EQ(audio::only(frames, "version"), row.version);
        EXPECT_EQ(audio::only(frames, "TIT2"), "Changed");
    }
}

}  // namespace
}  // namespace HV::DB
