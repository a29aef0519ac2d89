// The ID3v2 codec on real MP3 and AIFF files: what it writes is read back by
// the program and by mutagen, the audio is decoded by ffmpeg before and
// after, files tagged by mutagen are read, and failed writes leave the file
// as it was. The reader's single rules are tables without files.
#include <taglib/aifffile.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tstringlist.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "Base/Database/AudioFileTags/Id3Codec.h"
#include "Base/Database/AudioFileTags/Id3v1Genres.h"
#include "Base/Database/AudioFileTags/TagText.h"
#include "common/PictureFixtures.h"
#include "common/Scratch.h"
#include "platform/Text.h"
#include "solm/ContainerTest.h"

namespace HV::DB {
namespace {

using KRN::WString;

// --- single rules, without files ------------------------------------------

TEST(Id3Rules, ReleaseDate) {
    // Each row holds the frame texts in order, the tag's own year, whether a date is expected, and
    // the expected year, month and day. A month or day that is missing or out of range comes out
    // as 1: "2009-13-07" gives 2009-01-01, and "2009-03-32" gives 2009-03-01.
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
    // When a row expects no date, its outputs are never compared, so the reader may leave them as
    // they were.
    for (const Row& row : rows) {
        // front() on an empty vector is undefined, so the row with no frames is traced as
        // "(none)".
        SCOPED_TRACE(row.frames.empty() ? std::string("(none)") : row.frames.front());
        TagLib::StringList texts;
        // The texts go into one TagLib StringList, read as UTF-8, which is the shape of a frame
        // that holds several values.
        for (const std::string& f : row.frames) texts.append(TagLib::String(f, TagLib::String::UTF8));
        // These start at -1, so an output the reader forgets to write fails the comparisons below.
        std::int32_t y = -1, m = -1, d = -1;
        // An ASSERT here ends the whole test at the first row whose set flag differs, so later
        // rows go unchecked.
        ASSERT_EQ(readReleaseDate(texts, row.tagYear, y, m, d), row.set);
        if (!row.set) continue;
        EXPECT_EQ(y, row.year);
        EXPECT_EQ(m, row.month);
        EXPECT_EQ(d, row.day);
    }
}

// Each table pins one pure helper. No file, tag or store is involved, so a failure here points at
// the rule itself.
TEST(Id3Rules, TrackNumbersGenresBpmAndCleanText) {
    // A missing side of the slash reads as 0: "7/" gives track 7 with no count, "/9" gives count 9
    // with no track, and empty text gives 0 for both.
    struct TrackRow {
        const char* text;
        std::int32_t track, count;
    } tracks[] = {{"7", 7, 0}, {"7/", 7, 0}, {"/9", 0, 9}, {"3/12", 3, 12}, {"", 0, 0}};
    for (const TrackRow& row : tracks) {
        // Every row expects 0 or more, so the -1 start proves that both outputs are written, even
        // for empty text.
        std::int32_t t = -1, c = -1;
        readTrackNumbers(TagLib::String(row.text), t, c);
        EXPECT_EQ(t, row.track) << row.text;
        EXPECT_EQ(c, row.count) << row.text;
    }

    // Only a plain decimal number that the ID3v1 table knows becomes a name. "017", " 17", "-1",
    // "200" and "148" stay as typed, a tab becomes a space, and text of blanks only becomes empty.
    struct GenreRow {
        std::u16string text, genre;
    } genres[] = {
        {u"17", u"Rock"},       {u"0", u"Blues"},       {u"200", u"200"},     {u"-1", u"-1"},
        {u"017", u"017"},       {u" 17", u" 17"},       {u"40", u"AlternRock"}, {u"67", u"Psychadelic"},
        {u"85", u"Bebob"},      {u"123", u"A capella"}, {u"144", u"Trash Metal"}, {u"147", u"Synthpop"},
        {u"148", u"148"},       {u"Deep\tHouse", u"Deep House"}, {u"   ", u""},
    };
    // genreFromTagText maps "147" to a name but keeps "148" as text. The lookup stops at the same
    // bound that id3v1GenreName shows below.
    for (const GenreRow& row : genres) EXPECT_EQ(genreFromTagText(row.text), row.genre) << HV::PAL::utf16ToUtf8(row.text);
    // Out of range on either side, id3v1GenreName gives empty text rather than failing. The text
    // forms above fall back to the number itself.
    EXPECT_EQ(id3v1GenreName(-1), u"");
    EXPECT_EQ(id3v1GenreName(148), u"");

    // Only unsigned decimal text is accepted, with leading blanks allowed and a fractional part
    // cut off ("128.5" gives 128). Signs, letters and empty text are refused. 4294967295 is the
    // largest value that fits, and one more is refused as an overflow.
    struct BpmRow {
        std::u16string text;
        bool ok;
        std::uint32_t bpm;
    } bpms[] = {{u"128", true, 128},  {u" 126", true, 126},  {u"128.5", true, 128}, {u"0", true, 0},
                {u"-1", false, 0},    {u"+5", false, 0},     {u"abc", false, 0},    {u"", false, 0},
                {u"4294967295", true, 4294967295u}, {u"4294967296", false, 0}};
    for (const BpmRow& row : bpms) {
        // The value 77 only shows up if a refused text were compared. A refused row skips the
        // value check, so the reader's output on failure is left open.
        std::uint32_t bpm = 77;
        EXPECT_EQ(readBpmText(row.text, bpm), row.ok) << HV::PAL::utf16ToUtf8(row.text);
        if (row.ok) {
            EXPECT_EQ(bpm, row.bpm) << HV::PAL::utf16ToUtf8(row.text);
        }
    }

    // Tabs and newlines become spaces, all-blank text becomes empty, and a base letter followed by
    // a combining diaeresis becomes the precomposed letter. A repeated mark collapses into one,
    // while a leading mark, or a mark that has no precomposed form with its letter ("x"), is
    // dropped. Blanks around other text are kept.
    struct CleanRow {
        std::u16string text, clean;
    } cleans[] = {
        {u"a\tb", u"a b"},        {u"   ", u""},           {u"\t\n", u""},
        {u"u\u0308ber", u"\u00fcber"}, {u"x\u0308", u"x"}, {u"A\u0308O\u0308U\u0308a\u0308o\u0308", u"\u00c4\u00d6\u00dc\u00e4\u00f6"},
        {u"u\u0308\u0308", u"\u00fc"}, {u"\u0308u", u"u"},  {u" kept ", u" kept "},
    };
    for (const CleanRow& row : cleans) EXPECT_EQ(cleanTagText(row.text), row.clean) << HV::PAL::utf16ToUtf8(row.text);
}

// --- files ----------------------------------------------------------------

struct Kind {
    // Used only in SCOPED_TRACE, so a failure names the container kind.
    const char* name;
    // The kind code handed to readId3File and writeId3File; it also picks the TagLib class in
    // editWithTagLib.
    std::int32_t kind;
    const char* tone;    // the untagged fixture
    const char* tagged;  // the fixture mutagen tagged
};
// The MP3 kind's tagged fixture carries an ID3v2.4 tag. A second, v2.3 MP3 fixture is read only in
// FilesTaggedByMutagenRead.
const Kind kMp3{"MP3", kId3FileMpeg, "tone.mp3", "tagged-v24.mp3"};
const Kind kAiff{"AIFF", kId3FileAiff, "tone.aiff", "tagged.aiff"};

// Helpers shared by the file tests. folder_ and store_ come from ContainerTest and give each test
// its scratch folder and picture store.
class Id3CodecTest : public ContainerTest {
protected:
    // A track for the file as the reading path prepares it: location set,
    // then FILESIZE in KiB, which bounds the container reader.
    ContentEntryTrackRef trackFor(const std::string& native) {
        // The track comes from containerTrack() and gets the same location and size setup that the
        // reading path gives it.
        ContentEntryTrackRef track = containerbytes::containerTrack();
        track->setLocation(WString(), KRN::FileName(HV::PAL::fromNative(native)));
        // The size is rounded to the nearest KiB: 1535 bytes gives (1535+512)/1024 = 1, and 1536
        // bytes gives 2. This value bounds how far the container reader may go.
        track->setFileSize(static_cast<std::int32_t>((std::filesystem::file_size(native) + 512) / 1024));
        return track;
    }

    // A failed read is only an EXPECT, so the track still comes back and the caller's own checks
    // report what went wrong.
    ContentEntryTrackRef readFresh(const Kind& kind, const std::string& native) {
        ContentEntryTrackRef track = trackFor(native);
        EXPECT_TRUE(readId3File(kind.kind, track, false)) << native;
        return track;
    }

    // Most tests write the container. The fourth codec argument is always false in this file;
    // WhatEachFieldWrites calls writeId3File directly to vary the last flag.
    static bool write(const Kind& kind, const ContentEntryTrackRef& track, bool container = true,
                      bool containerOnly = false) {
        return writeId3File(kind.kind, track, container, false, containerOnly);
    }

    // Edits the file's ID3v2 tag with TagLib alone, as another program would.
    static void editWithTagLib(const Kind& kind, const std::string& native,
                               const std::function<void(TagLib::ID3v2::Tag&)>& edit) {
        // The false argument skips reading audio properties. ID3v2Tag(true) creates a tag when the
        // file has none. Saving only ID3v2 with StripNone leaves any other tag types in the file
        // untouched.
        if (kind.kind == kId3FileMpeg) {
            TagLib::MPEG::File file(native.c_str(), false);
            ASSERT_TRUE(file.isValid());
            edit(*file.ID3v2Tag(true));
            ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone));
        } else {
            // For AIFF, tag() is the file's ID3v2 tag, so the same edit function serves both
            // kinds.
            TagLib::RIFF::AIFF::File file(native.c_str(), false);
            ASSERT_TRUE(file.isValid());
            edit(*file.tag());
            ASSERT_TRUE(file.save());
        }
    }

    // Adds a container frame holding the bytes, as a newer writer would.
    static void addContainerFrame(const Kind& kind, const std::string& native, const bytes::Bytes& container) {
        editWithTagLib(kind, native, [&](TagLib::ID3v2::Tag& tag) {
            // addFrame hands ownership of the frame to the tag, which deletes it, so it is
            // allocated with new and never freed here.
            auto* priv = new TagLib::ID3v2::PrivateFrame();
            priv->setOwner(kContainerFrameOwner);
            // ByteVector takes an unsigned length, so the container size is narrowed. The
            // containers used here are small.
            priv->setData(TagLib::ByteVector(reinterpret_cast<const char*>(container.data()),
                                             static_cast<unsigned>(container.size())));
            tag.addFrame(priv);
        });
    }

    // Bytes of the audio (everything but the ID3v2 tag) in a form both kinds
    // compare by.
    static std::string audioOf(const Kind& kind, const std::string& native) {
        const std::string bytes = scratch::readBytes(native);
        if (kind.kind == kId3FileMpeg) return audio::afterId3v2(bytes);
        std::string joined;
        // Each chunk pair from aiffAudioChunks is joined in order, so a chunk that is altered,
        // dropped or reordered gives a different string.
        for (const auto& chunk : audio::aiffAudioChunks(bytes)) joined += chunk.first + chunk.second;
        return joined;
    }

    // Every field that the codec handles gets a value, and some are chosen to expose rounding. BPM
    // 127.5 is written to the frame as 128 and key "off" as "o". The title has characters outside
    // Latin-1 to test the text encoding.
    static void fillTrack(ContentEntryTrack& t) {
        t.setTitle(u"T\u00edtulo \u2603");
        t.setArtist(u"Artist");
        t.setAlbum(u"Album");
        t.setGenre(u"Deep House");
        t.setLabel(u"Label");
        t.setComment(u"A comment");
        t.setLyrics(u"Some lyrics");
        t.setRemixer(u"Remixer");
        t.setProducer(u"Producer");
        t.setComposer(u"Composer");
        t.setGrouping(u"Grouping");
        t.setKey(u"off");
        t.setBpm(127.5f);
        t.setTrackNumber(3);
        t.setOfTracks(12);
        t.setReleaseDate(2009, 3, 7);
        t.setRanking(204);
        t.setMix(u"Extended Mix");
        t.setCatalogNo(u"CAT-001");
        t.setIsrc(u"XX0000000001");
        t.setColor(3);
        ContentEntryTrackCue cue;
        cue.setName(u"Intro");
        cue.setStart(1234.5);
        cue.setHotcue(2);
        t.insertCue(cue, false);
        // A second cue of loop type, with a length, on hotcue 3. The round trip checks the loop
        // fields as well as the plain cue on hotcue 2.
        ContentEntryTrackCue loop;
        loop.setName(u"Drop loop");
        loop.setType(ContentEntryTrackCue::kTypeLoop);
        loop.setStart(5000);
        loop.setLength(2000);
        loop.setHotcue(3);
        t.insertCue(loop, false);
    }
};

TEST_F(Id3CodecTest, RoundTripKeepsFieldsCuesContainerAndAudio) {
    for (const Kind& kind : {kMp3, kAiff}) {
        SCOPED_TRACE(kind.name);
        // Each kind works on its own copy in folder_, so the fixture stays as shipped.
        const std::string path = audio::copyFixture(folder_, kind.tone);
        const std::string audioBefore = audioOf(kind, path);
        // Both the raw audio bytes and the samples ffmpeg decodes are taken before any write, and
        // both are compared twice later.
        const std::string samplesBefore = audio::decodedSamples(path);

        ContentEntryTrackRef written = trackFor(path);
        fillTrack(*written);
        // The container bytes are made from the very track that is written, so the frame contents
        // can be compared byte for byte.
        const bytes::Bytes container = containerbytes::writeContainer(written);
        ASSERT_TRUE(write(kind, written));

        // What another reader sees.
        const audio::FrameDump frames = audio::mutagenFrames(path);
        EXPECT_EQ(audio::only(frames, "version"), "2.4");
        EXPECT_EQ(audio::only(frames, "TIT2"), "T\u00edtulo \u2603");
        EXPECT_EQ(audio::only(frames, "TPE1"), "Artist");
        EXPECT_EQ(audio::only(frames, "TALB"), "Album");
        EXPECT_EQ(audio::only(frames, "TCON"), "Deep House");
        EXPECT_EQ(audio::only(frames, "TBPM"), "128");
        EXPECT_EQ(audio::only(frames, "TKEY"), "o");
        EXPECT_EQ(audio::only(frames, "TRCK"), "3/12");
        EXPECT_EQ(audio::only(frames, "TDRC"), "2009-03-07");
        EXPECT_EQ(audio::only(frames, "COMM::eng"), "A comment");
        // The rating frame under this program's email holds rating 204 and counter 0, printed as
        // "204/0".
        EXPECT_EQ(audio::only(frames, std::string("POPM:") + kRatingFrameEmail), "204/0");
        // The container as the container writer makes it, then its first
        // 512 zero bytes of room.
        const std::string expectedPriv =
            audio::hex(std::string(container.begin(), container.end()) + std::string(512, '\0'));
        // The frame is the container followed by 512 zero bytes of room. That is why
        // getContainerSize below expects container.size() + 512.
        EXPECT_EQ(audio::only(frames, "PRIV:SOLVANE4"), expectedPriv);

        EXPECT_EQ(audioOf(kind, path), audioBefore);
        EXPECT_EQ(audio::decodedSamples(path), samplesBefore);

        // What this program reads back.
        ContentEntryTrackRef first = readFresh(kind, path);
        EXPECT_EQ(first->getTitle(), written->getTitle());
        EXPECT_EQ(first->getArtist(), written->getArtist());
        EXPECT_EQ(first->getAlbum(), written->getAlbum());
        EXPECT_EQ(first->getGenre(), written->getGenre());
        EXPECT_EQ(first->getLabel(), written->getLabel());
        EXPECT_EQ(first->getComment(), written->getComment());
        EXPECT_EQ(first->getLyrics(), written->getLyrics());
        EXPECT_EQ(first->getRemixer(), written->getRemixer());
        EXPECT_EQ(first->getProducer(), written->getProducer());
        EXPECT_EQ(first->getComposer(), written->getComposer());
        EXPECT_EQ(first->getGrouping(), written->getGrouping());
        EXPECT_EQ(first->getKey(), u"off");
        // The container keeps 127.5 exactly. The frame's 128 alone could not give the fraction
        // back, so this value proves the container was read.
        EXPECT_EQ(first->getBpm(), 127.5f);  // the container's; the frame's 128 rounds the same
        EXPECT_EQ(first->getTrackNumber(), 3);
        EXPECT_EQ(first->getOfTracks(), 12);
        EXPECT_EQ(first->getReleaseDatePacked(), packDate(2009, 3, 7));
        EXPECT_EQ(first->getRanking(), 204);
        EXPECT_EQ(first->getMix(), u"Extended Mix");
        EXPECT_EQ(first->getCatalogNo(), u"CAT-001");
        EXPECT_EQ(first->getIsrc(), u"XX0000000001");
        EXPECT_EQ(first->getColor(), 3);
        EXPECT_TRUE(first->getCueList().equals(written->getCueList()));
        EXPECT_EQ(first->getContainerSize(), static_cast<std::int32_t>(container.size() + 512));
        // Playtime is only checked as not negative, since the exact value depends on how the
        // decoder measures the tone.
        EXPECT_GE(first->getPlaytime(), 0);

        // read -> write -> read gives the same track and a container frame
        // of the same size.
        ASSERT_TRUE(write(kind, first));
        EXPECT_EQ(audioOf(kind, path), audioBefore);
        ContentEntryTrackRef second = readFresh(kind, path);
        EXPECT_TRUE(second->equals(ContentEntryRef(first.get())));
        EXPECT_EQ(second->getContainerSize(), first->getContainerSize());
        // The same hex length means the second write reused the same room rather than growing or
        // shrinking the padding.
        EXPECT_EQ(audio::only(audio::mutagenFrames(path), "PRIV:SOLVANE4").size(), expectedPriv.size());
    }
}

// Each row starts from a track read from a fixture, changes one field, writes it, and checks one
// frame through mutagen.
TEST_F(Id3CodecTest, WhatEachFieldWrites) {
    struct Row {
        const char* name;
        const Kind* kind;
        const char* fixture;
        std::function<void(ContentEntryTrack&)> set;
        bool container;
        bool containerOnly;
        std::string key;
        std::string value;  // "<none>" for no frame
    };
    // The rating frame is keyed by owner email. Frames from other owners are under other keys, so
    // rows look only at this program's one.
    const std::string ours = std::string("POPM:") + kRatingFrameEmail;
    const std::vector<Row> rows = {
        {"track of tracks", &kMp3, "tone.mp3", [](ContentEntryTrack& t) { t.setTrackNumber(3); t.setOfTracks(12); }, true, false, "TRCK", "3/12"},
        {"track alone", &kMp3, "tone.mp3", [](ContentEntryTrack& t) { t.setTrackNumber(3); }, true, false, "TRCK", "3"},
        {"track 0 removes the frame", &kMp3, "tagged-v24.mp3", [](ContentEntryTrack& t) { t.setTrackNumber(0); }, true, false, "TRCK", "<none>"},
        {"BPM rounded half up", &kMp3, "tone.mp3", [](ContentEntryTrack& t) { t.setBpm(127.5f); }, true, false, "TBPM", "128"},
        {"BPM 0 keeps the frame", &kMp3, "tagged-v24.mp3", [](ContentEntryTrack& t) { t.setBpm(0.0f); }, true, false, "TBPM", "126"},
        {"release date", &kAiff, "tone.aiff", [](ContentEntryTrack& t) { t.setReleaseDate(2009, 3, 7); }, true, false, "TDRC", "2009-03-07"},
        {"no release date removes the frame", &kMp3, "tagged-v24.mp3", [](ContentEntryTrack& t) { t.setReleaseDate(0, 0, 0); }, true, false, "TDRC", "<none>"},
        {"key off", &kMp3, "tone.mp3", [](ContentEntryTrack& t) { t.setKey(u"off"); }, true, false, "TKEY", "o"},
        {"key", &kMp3, "tone.mp3", [](ContentEntryTrack& t) { t.setKey(u"8A"); }, true, false, "TKEY", "8A"},
        {"ranking -1: no rating frame", &kMp3, "tone.mp3", [](ContentEntryTrack& t) { t.setRanking(-1); }, true, false, ours, "<none>"},
        {"ranking clamped to a byte", &kMp3, "tone.mp3", [](ContentEntryTrack& t) { t.setRanking(300); }, true, false, ours, "255/0"},
        {"comment", &kAiff, "tone.aiff", [](ContentEntryTrack& t) { t.setComment(u"x"); }, true, false, "COMM::eng", "x"},
        {"empty title: no frame", &kMp3, "tagged-v24.mp3", [](ContentEntryTrack& t) { t.setTitle(u""); }, true, false, "TIT2", "<none>"},
        {"producer as one text", &kMp3, "tone.mp3", [](ContentEntryTrack& t) { t.setProducer(u"P"); }, true, false, "TIPL", "P:"},
        {"without container: no container frame", &kMp3, "tone.mp3", [](ContentEntryTrack& t) { t.setTitle(u"t"); }, false, false, "PRIV:SOLVANE4", "<none>"},
        {"container only: texts untouched", &kMp3, "tagged-v24.mp3", [](ContentEntryTrack& t) { t.setTitle(u"Other"); }, true, true, "TIT2", "Caf\u00e9 Latin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture is copied again for each row, so one row's write never affects the next
        // row's file.
        const std::string path = audio::copyFixture(folder_, row.fixture, std::string("row-") + row.fixture);
        // A track read from the file, so fields the row leaves alone keep
        // what the file holds.
        ContentEntryTrackRef track = readFresh(*row.kind, path);
        row.set(*track);
        // The row's flags go straight to the codec. A false container flag drops the container
        // frame, and containerOnly leaves the text frames as the file had them.
        ASSERT_TRUE(writeId3File(row.kind->kind, track, row.container, false, row.containerOnly));
        EXPECT_EQ(audio::only(audio::mutagenFrames(path), row.key), row.value);
    }
}

// A v2.3 MP3, a v2.4 MP3 and an AIFF tagged by mutagen must all read to the same values.
TEST_F(Id3CodecTest, FilesTaggedByMutagenRead) {
    struct Row {
        const Kind* kind;
        const char* fixture;
    } rows[] = {{&kMp3, "tagged-v23.mp3"}, {&kMp3, "tagged-v24.mp3"}, {&kAiff, "tagged.aiff"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        const std::string path = audio::copyFixture(folder_, row.fixture);
        ContentEntryTrackRef t = readFresh(*row.kind, path);
        EXPECT_EQ(t->getTitle(), u"Caf\u00e9 Latin");
        EXPECT_EQ(t->getArtist(), u"\u00c4rtist \u2603");
        EXPECT_EQ(t->getAlbum(), u"Album \u00f8");
        EXPECT_EQ(t->getGrouping(), u"Grouping");
        EXPECT_EQ(t->getLabel(), u"Label");
        EXPECT_EQ(t->getComposer(), u"Composer \u00e9");
        EXPECT_EQ(t->getRemixer(), u"Remixer");
        EXPECT_EQ(t->getTrackNumber(), 3);
        EXPECT_EQ(t->getOfTracks(), 12);
        EXPECT_EQ(t->getGenre(), u"Techno");
        EXPECT_EQ(t->getBpm(), 126.0f);
        // A BPM taken from a frame reads with quality 1.0.
        EXPECT_EQ(t->getBpmQuality(), 1.0f);
        EXPECT_EQ(t->getKey(), u"Am");
        EXPECT_EQ(t->getReleaseDatePacked(), packDate(2009, 3, 7));
        // The comment without a description, not the iTunNORM one.
        EXPECT_EQ(t->getComment(), u"Comment \u00fc");
        EXPECT_EQ(t->getLyrics(), u"La la \u00e4");
        EXPECT_EQ(t->getRanking(), 196);
        EXPECT_EQ(t->getPlayCount(), 12);
        EXPECT_GE(t->getPlaytime(), 0);
        ASSERT_FALSE(t->getCoverArtId().empty());
        EXPECT_TRUE(store_->hasCoverArt(t->getCoverArtId()));
        // These files carry no container frame, so every value above came from the standard
        // frames.
        EXPECT_EQ(t->getContainerSize(), 0);
        // Serato's markers: cue 1 at 1000 and loop 2 from 2000 to 6000, on
        // an empty list, so written over it: the cue on hotcue 0, the loop
        // on the first free one.
        ASSERT_EQ(t->getCueCount(), 2);
        EXPECT_EQ(t->getCueAt(0)->getName(), u"Serato Cue 1");
        EXPECT_EQ(t->getCueAt(0)->getStart(), 1000.0);
        EXPECT_EQ(t->getCueAt(0)->getHotcue(), 0);
        EXPECT_EQ(t->getCueAt(1)->getName(), u"Serato Loop 2");
        EXPECT_EQ(t->getCueAt(1)->getStart(), 2000.0);
        // The loop runs from 2000 to 6000, so its length is 6000 - 2000 = 4000.
        EXPECT_EQ(t->getCueAt(1)->getLength(), 4000.0);
        EXPECT_EQ(t->getCueAt(1)->getHotcue(), 1);
    }
}

// Frames that this program does not own must survive its write. Frames it does own must end up as
// exactly one of each.
TEST_F(Id3CodecTest, OtherProgramsFramesAfterAWrite) {
    for (const Kind& kind : {kMp3, kAiff}) {
        SCOPED_TRACE(kind.name);
        const std::string path = audio::copyFixture(folder_, kind.tagged);
        const std::string audioBefore = audioOf(kind, path);
        const std::string samplesBefore = audio::decodedSamples(path);
        const audio::FrameDump before = audio::mutagenFrames(path);

        // The write starts from a fresh read of the tagged file and includes the container.
        ASSERT_TRUE(write(kind, readFresh(kind, path)));
        const audio::FrameDump after = audio::mutagenFrames(path);
        // Pictures, Serato's object and other owners' private frames stay.
        EXPECT_EQ(audio::only(after, "APIC:"), audio::only(before, "APIC:"));
        // The picture is still the cover.png bytes, with MIME type image/png and picture type 3.
        EXPECT_EQ(audio::only(after, "APIC:"),
                  "image/png/3/" + audio::hex(scratch::readBytes(audio::fixture("cover.png"))));
        EXPECT_EQ(audio::only(after, "GEOB:Serato Markers_"), audio::only(before, "GEOB:Serato Markers_"));
        EXPECT_EQ(audio::only(after, "PRIV:com.example.other"), "010203");
        // One comment frame, one rating frame: this program's.
        EXPECT_EQ(after.count("COMM:iTunNORM:eng"), 0u);
        EXPECT_EQ(audio::only(after, "COMM::eng"), "Comment \u00fc");
        EXPECT_EQ(after.count("POPM:someone@example.org"), 0u);
        EXPECT_EQ(audio::only(after, std::string("POPM:") + kRatingFrameEmail), "196/0");
        EXPECT_EQ(audio::only(after, "TIT2"), "Caf\u00e9 Latin");
        EXPECT_EQ(audio::only(after, "TPE1"), "\u00c4rtist \u2603");
        // This write adds a container frame to a file that had none before.
        EXPECT_NE(audio::only(after, "PRIV:SOLVANE4"), "<none>");

        EXPECT_EQ(audioOf(kind, path), audioBefore);
        EXPECT_EQ(audio::decodedSamples(path), samplesBefore);

        // Written without a container, the container frame goes and the
        // other private frame stays.
        ASSERT_TRUE(write(kind, readFresh(kind, path), false));
        const audio::FrameDump without = audio::mutagenFrames(path);
        EXPECT_EQ(without.count("PRIV:SOLVANE4"), 0u);
        EXPECT_EQ(audio::only(without, "PRIV:com.example.other"), "010203");
    }
}

// Frames are written by TagLib as another program would, in an order that puts the described
// comment before the plain one.
TEST_F(Id3CodecTest, FramesOfOtherProgramsRead) {
    const std::string path = audio::copyFixture(folder_, "tone.mp3");
    editWithTagLib(kMp3, path, [](TagLib::ID3v2::Tag& tag) {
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
        // The TBPM text "-1" is refused by readBpmText, so the track keeps BPM 0.
        auto* bpm = new TagLib::ID3v2::TextIdentificationFrame("TBPM");
        bpm->setText("-1");
        tag.addFrame(bpm);
        auto* genre = new TagLib::ID3v2::TextIdentificationFrame("TCON");
        genre->setText("Deep\tHouse");
        tag.addFrame(genre);
    });
    ContentEntryTrackRef t = readFresh(kMp3, path);
    // The plain comment wins even though it comes second. A comment with a description is skipped.
    EXPECT_EQ(t->getComment(), u"second, plain");
    // With no rating frame of its own in the file, the reader takes the foreign one: rating 51 and
    // play count 4.
    EXPECT_EQ(t->getRanking(), 51);
    EXPECT_EQ(t->getPlayCount(), 4);
    EXPECT_EQ(t->getBpm(), 0.0f);  // "-1" is no BPM
    EXPECT_EQ(t->getGenre(), u"Deep House");
}

TEST_F(Id3CodecTest, BlankTitleAndTheContainer) {
    // A title of blanks counts as none: without a container the track keeps
    // its title, with one the container's title (or none) wins.
    struct Row {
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
        // Every row starts from a fresh copy under the same name, so a container left by one row
        // is not read in the next.
        const std::string path = audio::copyFixture(folder_, "tone.mp3", "blank.mp3");
        // The container rows first write a whole tag with a container. The row with an empty title
        // writes a container that has no title.
        if (row.containerTitle) {
            ContentEntryTrackRef source = trackFor(path);
            source->setTitle(row.containerTitle);
            ASSERT_TRUE(write(kMp3, source));
        }
        // After that, only TIT2 is set to three blanks. Any container frame stays in the file.
        editWithTagLib(kMp3, path, [](TagLib::ID3v2::Tag& tag) { tag.setTitle("   "); });
        ContentEntryTrackRef t = trackFor(path);
        // The track starts out with "Earlier", so the result shows whether the read kept the
        // title, replaced it, or cleared it.
        t->setTitle(u"Earlier");
        ASSERT_TRUE(readId3File(kId3FileMpeg, t, false));
        EXPECT_EQ(t->getTitle(), row.expected);
    }
}

// Chunks the reader does not know are kept on the track and written back unchanged.
TEST_F(Id3CodecTest, ForeignContainerChunksTravelWithTheTrack) {
    const std::string path = audio::copyFixture(folder_, "tone.mp3");
    // A chunk id the reader has no rule for, next to a TMIX chunk that it does read.
    const bytes::Bytes foreign = containerbytes::chunk("ZZZZ", {1, 2, 3, 4, 5});
    const bytes::Bytes container = containerbytes::container({containerbytes::chunk("TMIX", containerbytes::text(u"Hello")), foreign});
    addContainerFrame(kMp3, path, container);
    ContentEntryTrackRef t = readFresh(kMp3, path);
    EXPECT_EQ(t->getMix(), u"Hello");
    // The frame was added by TagLib with no padding, so the size is exactly the container's size.
    EXPECT_EQ(t->getContainerSize(), static_cast<std::int32_t>(container.size()));
    // Unknown chunks are grouped by parent chunk id, here kData, and then keyed by their own id.
    ASSERT_EQ(t->unknownChunks().count(ChunkId::kData), 1u);
    EXPECT_EQ(t->unknownChunks().at(ChunkId::kData).count(makeChunkId("ZZZZ")), 1u);

    ASSERT_TRUE(write(kMp3, t));
    const std::string priv = audio::only(audio::mutagenFrames(path), "PRIV:SOLVANE4");
    // The foreign chunk's bytes are found inside the newly written frame, so the write carried
    // them over.
    EXPECT_NE(priv.find(audio::hex(std::string(foreign.begin(), foreign.end()))), std::string::npos);
    ContentEntryTrackRef again = readFresh(kMp3, path);
    EXPECT_EQ(again->unknownChunks(), t->unknownChunks());
}

// A container that does not read counts as absent, its picture included:
// the file's own picture is taken.
TEST_F(Id3CodecTest, ContainerThatFailsGivesNoPicture) {
    const std::string path = audio::copyFixture(folder_, "tagged-v24.mp3");
    const WString filePicture = readFresh(kMp3, path)->getCoverArtId();
    ASSERT_FALSE(filePicture.empty());

    // A container with another picture, then a leaf whose text runs past it.
    ContentEntryTrackRef source = containerbytes::containerTrack();
    // A picture different from the file's is stored, so a result that used the container's picture
    // would be seen.
    const bytes::Bytes png = VUI::Fixtures::patternPng(64, 48, 9);
    WString otherPicture;
    ASSERT_TRUE(store_->storePicture(otherPicture, png.data(), png.size()));
    ASSERT_NE(otherPicture, filePicture);
    source->setCoverArtId(otherPicture);
    source->setTitle(u"From the container");
    bytes::Bytes container = containerbytes::writeContainer(source);
    const auto title = containerbytes::findChunk(containerbytes::walk(container), makeChunkId("TIT2"));
    ASSERT_TRUE(title.has_value());
    // Only the length word of the title leaf is broken. The checksum is recomputed afterwards, so
    // the overrun is the only reason the container fails.
    bytes::putWord(container, title->offset + 12, 0xFFFFu);
    containerbytes::fixChecksum(container);
    addContainerFrame(kMp3, path, container);

    const ContentEntryTrackRef t = readFresh(kMp3, path);
    // A container that fails counts as size 0. Title and picture both fall back to the ID3 frames.
    EXPECT_EQ(t->getContainerSize(), 0);
    EXPECT_EQ(t->getTitle(), u"Caf\u00e9 Latin");
    EXPECT_EQ(t->getCoverArtId(), filePicture);
}

TEST_F(Id3CodecTest, CoverArtIdTheStoreLostIsForgotten) {
    const std::string path = audio::copyFixture(folder_, "tone.mp3");
    ContentEntryTrackRef t = trackFor(path);
    // The id points to nothing in the store, so the read clears it instead of keeping a link to a
    // missing picture.
    t->setCoverArtId(u"012\\AAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    ASSERT_TRUE(readId3File(kId3FileMpeg, t, false));
    EXPECT_EQ(t->getCoverArtId(), u"");
}

TEST_F(Id3CodecTest, ReadRefusesWhatItCannotOpen) {
    const std::string missing = folder_.native("missing.mp3");
    ContentEntryTrackRef t = containerbytes::containerTrack();
    t->setLocation(WString(), KRN::FileName(HV::PAL::fromNative(missing)));
    t->setTitle(u"Kept");
    // Both read and write fail on a missing file, and the track keeps its title.
    EXPECT_FALSE(readId3File(kId3FileMpeg, t, false));
    EXPECT_FALSE(writeId3File(kId3FileMpeg, t, true, false, false));
    EXPECT_EQ(t->getTitle(), u"Kept");
    EXPECT_FALSE(readId3File(kId3FileMpeg, containerbytes::containerTrack(), false));  // no location
    // A kind value the codec does not handle is refused even for a good MP3.
    EXPECT_FALSE(readId3File(1, trackFor(audio::copyFixture(folder_, "tone.mp3")), false));  // no such kind
    // TagLib takes a text file for an AIFF file without a tag; a write into
    // it would not keep the file's bytes as they are, so it is refused.
    scratch::writeBytes(folder_.native("text.aiff"), std::string(4000, 'x'));
    ContentEntryTrackRef text = trackFor(folder_.native("text.aiff"));
    // The write is refused, and the bytes are checked unchanged right after.
    EXPECT_FALSE(writeId3File(kId3FileAiff, text, true, false, false));
    EXPECT_EQ(scratch::readBytes(folder_.native("text.aiff")), std::string(4000, 'x'));
}

// --- failed writes ----------------------------------------------------------

// A small tmpfs mounted for the scope (root only); empty path when it
// cannot be mounted.
class SmallTmpfs {
public:
    // The mount needs root. When it fails, path_ is cleared, and callers take the empty path as
    // the signal to skip.
    SmallTmpfs(const std::string& mountPoint, std::size_t bytes) : path_(mountPoint) {
        std::filesystem::create_directories(path_);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) path_.clear();
    }
    // Only a successful mount is unmounted. Unmounting also throws away the filler and the test
    // file written inside.
    ~SmallTmpfs() {
        if (!path_.empty()) ::umount(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Fills the file system holding folder, then frees exactly `leave` bytes.
void fillLeaving(const std::string& folder, std::size_t leave) {
    const std::string filler = folder + "/filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }
    const auto size = std::filesystem::file_size(filler);
    // If the filler is smaller than leave, it is cut to 0. Example: a filler of 200704 bytes with
    // leave 8192 is cut to 192512.
    std::filesystem::resize_file(filler, size > leave ? size - leave : 0);
}

// Bytes in front of the tag (left by some other writer) stay in front of it,
// and the new tag takes the old one's place.
TEST_F(Id3CodecTest, TagBehindLeadingBytesIsRewrittenInPlace) {
    const std::string path = audio::copyFixture(folder_, "tagged-v24.mp3");
    // These eight bytes sit in front of the tag, so the tag does not start at offset 0.
    const std::string lead = "JUNKJUNK";
    const std::string original = scratch::readBytes(path);
    scratch::writeBytes(path, lead + original);
    ContentEntryTrackRef t = readFresh(kMp3, path);
    ASSERT_EQ(t->getTitle(), u"Caf\u00e9 Latin");
    t->setTitle(u"Moved on");
    ASSERT_TRUE(write(kMp3, t));
    const std::string after = scratch::readBytes(path);
    // The leading bytes are still first, and what follows the new tag is the same as what followed
    // the original one.
    ASSERT_EQ(after.compare(0, lead.size(), lead), 0);
    EXPECT_EQ(audio::afterId3v2(after.substr(lead.size())), audio::afterId3v2(original));
    EXPECT_EQ(readFresh(kMp3, path)->getTitle(), u"Moved on");
}

// Each failing write must return false, leave the file's bytes unchanged, and leave no extra file
// in its folder.
TEST_F(Id3CodecTest, FailedWritesLeaveTheFileAsItWas) {
    struct Row {
        const char* name;
        const Kind* kind;
        // Prepares the situation; returns the folder that must hold nothing
        // but the file afterwards, or "" to skip the row.
        std::function<std::string(const std::string& file)> prepare;
    };
    // The limit is declared outside the rows so the lambdas can set it by reference, and the loop
    // can lift it as soon as the write returns.
    std::unique_ptr<scratch::FileSizeLimit> limit;
    const std::vector<Row> rows = {
        {"read-only MP3", &kMp3, [](const std::string& f) { ::chmod(f.c_str(), 0444); return std::filesystem::path(f).parent_path().string(); }},
        {"read-only AIFF", &kAiff, [](const std::string& f) { ::chmod(f.c_str(), 0444); return std::filesystem::path(f).parent_path().string(); }},
        // A copy fits below the limit, the grown tag does not: the save's
        // writes fail halfway.
        {"file size limit", &kMp3, [&](const std::string& f) {
             // For a 10000-byte file the limit is 10200 bytes: a same-size copy fits, but the
             // larger tag from fillTrack does not.
             limit = std::make_unique<scratch::FileSizeLimit>(std::filesystem::file_size(f) + 200);
             return std::filesystem::path(f).parent_path().string();
         }},
        {"file size limit, AIFF", &kAiff, [&](const std::string& f) {
             limit = std::make_unique<scratch::FileSizeLimit>(std::filesystem::file_size(f) + 200);
             return std::filesystem::path(f).parent_path().string();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's index in rows names its own subfolder (case-0, case-1 and so on), so leftovers
        // from one row never count against another.
        const std::string sub = folder_.native(std::string("case-") + std::to_string(&row - rows.data()));
        std::filesystem::create_directories(sub);
        const std::string path = sub + "/" + row.kind->tagged;
        scratch::writeBytes(path, scratch::readBytes(audio::fixture(row.kind->tagged)));
        // The read and the filling happen before prepare, so neither runs under the read-only mode
        // or the size limit.
        ContentEntryTrackRef track = readFresh(*row.kind, path);
        fillTrack(*track);
        const std::string before = scratch::readBytes(path);
        const std::string clean = row.prepare(path);
        const bool written = write(*row.kind, track);
        // The limit is lifted before the checks, so reading the file back is not limited.
        limit.reset();
        EXPECT_FALSE(written);
        EXPECT_EQ(scratch::readBytes(path), before);
        // Only the file itself may remain, with no partial copy beside it.
        EXPECT_EQ(scratch::namesIn(clean), std::vector<std::string>{row.kind->tagged});
    }

    // A full disk, on a file system of its own (needs root to mount).
    for (const Kind& kind : {kMp3, kAiff}) {
        SCOPED_TRACE(std::string("full tmpfs, ") + kind.name);
        // Each kind gets its own 256 KiB tmpfs, mounted under folder_.
        SmallTmpfs fs(folder_.native(std::string("tmpfs-") + kind.name), 256 * 1024);
        if (fs.path().empty()) {
            std::cout << "[ SKIPPED  ] the full-disk case needs root to mount a tmpfs\n";
            continue;
        }
        const std::string path = fs.path() + "/" + kind.tagged;
        scratch::writeBytes(path, scratch::readBytes(audio::fixture(kind.tagged)));
        ContentEntryTrackRef track = readFresh(kind, path);
        fillTrack(*track);
        const std::string before = scratch::readBytes(path);
        // Room for the copy, rounded up to whole pages, and not one page more.
        fillLeaving(fs.path(), (before.size() + 4095) / 4096 * 4096);
        EXPECT_FALSE(write(kind, track));
        EXPECT_EQ(scratch::readBytes(path), before);
        // After the failed write, only the filler and the file remain; no temporary copy was left
        // on the full disk.
        EXPECT_EQ(scratch::namesIn(fs.path()), (std::vector<std::string>{"filler", kind.tagged}));
    }
}

}  // namespace
}  // namespace HV::DB
