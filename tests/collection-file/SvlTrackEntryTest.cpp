/*
 * Checks the ENTRY element that SvlSax::ContentEntryTrackWriteWrapper writes for a track. The tree
 * is recorded in memory through svltest::record, and each test checks it against expected names,
 * attribute texts and order. Table-driven cases each start from a new track at "\music\a.mp3",
 * change one or a few fields, and check one attribute of ENTRY or of one of its children. Other
 * tests check the order of ENTRY's children and of INFO's attributes, the DIR and FILE texts of
 * LOCATION, and the exact bytes of a whole file written by writeSaxDocument.
 */
#include "collection-file/SvlTrackEntry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ModelTest.h"
#include "collection-file/SvlTestSupport.h"
#include "common/Scratch.h"

namespace {

using HV::DB::AudioId;
using HV::DB::ContentEntryTrack;
using HV::DB::ContentEntryTrackCue;
using HV::DB::ContentEntryTrackRef;
using HV::DB::makeTrack;
using HV::KRN::WString;
using svltest::Element;
using svltest::utf8;

// ModelTest provides the model set-up that makeTrack and the track setters need; each test builds
// its own tracks.
class SvlTrackEntryTest : public HV::DB::ModelTest {
protected:
    // The ENTRY element of the track.
    static Element entryOf(const ContentEntryTrackRef& track) {
        // The wrapper is given the track by reference, and record walks it at once, so the track
        // only has to live for this call.
        SvlSax::ContentEntryTrackWriteWrapper node(track);
        return svltest::record(node);
    }
};

// The Base64 of 255 zero bytes followed by one 0x01: all 256 bytes are
// written as soon as any is not zero.
std::string lastByteAudioIdText() {
    // 255 zero bytes fill 85 groups of three, and each group is four Base64 characters. The last
    // byte stands alone, so it takes two characters plus two padding signs.
    std::string text;
    for (int i = 0; i < 85; ++i) text += "AAAA";
    return text + "AQ==";
}

// One field value -> whether the attribute is there and its exact text.
TEST_F(SvlTrackEntryTest, FieldValuesGiveAttributesAndTexts) {
    // Used by two cases: a NaN BPM is not written, but a NaN peak is written as "nan".
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(ContentEntryTrack&)> set;
        const char16_t* element;    // child of ENTRY, or u"" for ENTRY itself
        const char16_t* attribute;
        // A null text means the attribute must be absent. If its element is missing altogether,
        // that also counts as absent.
        const char* text;           // nullptr: the attribute is not written
    };
    const std::string audioId = lastByteAudioIdText();
    // The dates are packed as year << 16 | month << 8 | day, so 2009 << 16 | 3 << 8 | 7 is written
    // "2009/3/7". The value 5 is year 0, month 0, day 5, and is written "---", as is month 13.
    // Only 0 drops the attribute. BPM_QUALITY is the quality times 100, capped at 1 first, so 0.5
    // gives "50" and 2.0 gives "100". FLAGS is read as signed, so 0x80000000 gives "-2147483648".
    // The float 0.1 is written to nine significant digits, "0.100000001".
    const Case cases[] = {
        // ENTRY's own attributes
        {"no title", [](ContentEntryTrack& t) { t.setTitle(u""); }, u"", u"TITLE", nullptr},
        {"title", [](ContentEntryTrack& t) { t.setTitle(u"T & <x>"); }, u"", u"TITLE", "T & <x>"},
        {"artist", [](ContentEntryTrack& t) { t.setArtist(u"A"); }, u"", u"ARTIST", "A"},
        {"modified date", [](ContentEntryTrack& t) { t.setModifiedDate(2009 << 16 | 3 << 8 | 7); }, u"",
         u"MODIFIED_DATE", "2009/3/7"},
        {"modified date that is no date", [](ContentEntryTrack& t) { t.setModifiedDate(5); }, u"",
         u"MODIFIED_DATE", "---"},
        {"modified date month 13", [](ContentEntryTrack& t) { t.setModifiedDate(2009 << 16 | 13 << 8 | 1); },
         u"", u"MODIFIED_DATE", "---"},
        {"modified date 0", [](ContentEntryTrack& t) { t.setModifiedDate(0); }, u"", u"MODIFIED_DATE", nullptr},
        {"modified time 0", [](ContentEntryTrack& t) { t.setModifiedTime(0); }, u"", u"MODIFIED_TIME", nullptr},
        {"modified time", [](ContentEntryTrack& t) { t.setModifiedTime(86399); }, u"", u"MODIFIED_TIME", "86399"},
        {"no audio id", [](ContentEntryTrack&) {}, u"", u"AUDIO_ID", nullptr},
        {"audio id, last byte only",
         [](ContentEntryTrack& t) {
             // A zero-initialised id with only its last byte set shows that one nonzero byte
             // anywhere makes the whole 256-byte id be written.
             AudioId id{};
             id[255] = 1;
             t.setAudioId(id);
         },
         u"", u"AUDIO_ID", audioId.c_str()},
        // LOCATION: the volume id is always written, also empty
        {"empty volume id", [](ContentEntryTrack&) {}, u"LOCATION", u"VOLUMEID", ""},
        {"empty volume", [](ContentEntryTrack&) {}, u"LOCATION", u"VOLUME", ""},
        // ALBUM
        {"track number", [](ContentEntryTrack& t) { t.setTrackNumber(2); }, u"ALBUM", u"TRACK", "2"},
        {"of tracks 0 with a track number", [](ContentEntryTrack& t) { t.setTrackNumber(2); }, u"ALBUM",
         u"OF_TRACKS", nullptr},
        {"of tracks", [](ContentEntryTrack& t) { t.setOfTracks(12); }, u"ALBUM", u"OF_TRACKS", "12"},
        {"album title", [](ContentEntryTrack& t) { t.setAlbum(u"LP"); }, u"ALBUM", u"TITLE", "LP"},
        {"negative track number", [](ContentEntryTrack& t) { t.setTrackNumber(-3); }, u"ALBUM", u"TRACK",
         nullptr},
        // INFO
        {"bit rate", [](ContentEntryTrack& t) { t.setBitrate(320000); }, u"INFO", u"BITRATE", "320000"},
        {"negative bit rate", [](ContentEntryTrack& t) { t.setBitrate(-1); }, u"INFO", u"BITRATE", "-1"},
        {"play time 0", [](ContentEntryTrack& t) { t.setPlaytime(0); }, u"INFO", u"PLAYTIME", "0"},
        {"play count 0", [](ContentEntryTrack& t) { t.setPlaytime(0); }, u"INFO", u"PLAYCOUNT", nullptr},
        {"play count", [](ContentEntryTrack& t) { t.setPlayCount(3); }, u"INFO", u"PLAYCOUNT", "3"},
        {"ranking 0", [](ContentEntryTrack& t) { t.setRanking(0); }, u"INFO", u"RANKING", "0"},
        {"file size 0", [](ContentEntryTrack& t) { t.setFileSize(0); }, u"INFO", u"FILESIZE", "0"},
        {"last-played time 0", [](ContentEntryTrack& t) { t.setLastPlayedTime(0); }, u"INFO", u"LASTPLAYEDTIME",
         "0"},
        {"colour 0", [](ContentEntryTrack& t) { t.setColor(0); }, u"INFO", u"COLOR", "0"},
        {"colour -2", [](ContentEntryTrack& t) { t.setColor(-2); }, u"INFO", u"COLOR", nullptr},
        {"flags with the top bit", [](ContentEntryTrack& t) { t.setFlags(0x80000000u); }, u"INFO", u"FLAGS",
         "-2147483648"},
        {"import date", [](ContentEntryTrack& t) { t.setImportDate(2010, 1, 2); }, u"INFO", u"IMPORT_DATE",
         "2010/1/2"},
        {"last played", [](ContentEntryTrack& t) { t.setLastPlayed(2024, 12, 31); }, u"INFO", u"LAST_PLAYED",
         "2024/12/31"},
        {"release date", [](ContentEntryTrack& t) { t.setReleaseDate(1999, 10, 1); }, u"INFO", u"RELEASE_DATE",
         "1999/10/1"},
        {"cover-art id", [](ContentEntryTrack& t) { t.setCoverArtId(u"ab\\cd"); }, u"INFO", u"COVERARTID",
         "ab/cd"},
        {"lyrics", [](ContentEntryTrack& t) { t.setLyrics(u"la la"); }, u"INFO", u"KEY_LYRICS", "la la"},
        {"musical key", [](ContentEntryTrack& t) { t.setKey(u"8A"); }, u"INFO", u"KEY", "8A"},
        {"composer is not written", [](ContentEntryTrack& t) { t.setComposer(u"C"); t.setPlaytime(1); }, u"INFO",
         u"COMPOSER", nullptr},
        // TEMPO
        {"bpm", [](ContentEntryTrack& t) { t.setBpm(128.0f); }, u"TEMPO", u"BPM", "128"},
        {"bpm with a fraction", [](ContentEntryTrack& t) { t.setBpm(0.1f); }, u"TEMPO", u"BPM", "0.100000001"},
        {"quality 0.5", [](ContentEntryTrack& t) { t.setBpmQuality(0.5f); }, u"TEMPO", u"BPM_QUALITY", "50"},
        {"quality above 1 is held as 1", [](ContentEntryTrack& t) { t.setBpmQuality(2.0f); }, u"TEMPO",
         u"BPM_QUALITY", "100"},
        {"quality without bpm", [](ContentEntryTrack& t) { t.setBpmQuality(0.5f); }, u"TEMPO", u"BPM", nullptr},
        {"coherence alone: no tempo",
         [](ContentEntryTrack& t) { t.setBpmTransientCoherence(0.9f); }, u"TEMPO", u"BPM_TRANSIENTCOHERENCE",
         nullptr},
        {"coherence with bpm",
         [](ContentEntryTrack& t) {
             // The coherence is written only together with a BPM above 0. Set alone, it gives no
             // TEMPO element at all, as the case before shows.
             t.setBpmTransientCoherence(0.75f);
             t.setBpm(120.0f);
         },
         u"TEMPO", u"BPM_TRANSIENTCOHERENCE", "0.75"},
        {"NaN bpm is not above 0", [nan](ContentEntryTrack& t) { t.setBpm(nan); }, u"TEMPO", u"BPM", nullptr},
        // LOUDNESS
        {"peak -0.0", [](ContentEntryTrack& t) { t.setPeakDb(-0.0f); }, u"LOUDNESS", u"PEAK_DB", nullptr},
        {"peak NaN", [nan](ContentEntryTrack& t) { t.setPeakDb(nan); }, u"LOUDNESS", u"PEAK_DB", "nan"},
        {"perceived", [](ContentEntryTrack& t) { t.setPerceivedDb(-8.25f); }, u"LOUDNESS", u"PERCEIVED_DB",
         "-8.25"},
        {"peak 0 beside perceived", [](ContentEntryTrack& t) { t.setPerceivedDb(-8.25f); }, u"LOUDNESS",
         u"PEAK_DB", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new track for each case, so no field set by one case can leak into the next.
        ContentEntryTrackRef track = makeTrack(u"\\music\\a.mp3");
        c.set(*track);
        const Element entry = entryOf(track);
        // An empty element string selects ENTRY itself; any other name selects the first child of
        // that name.
        const Element* element = WString(c.element).empty() ? &entry : entry.child(c.element);
        if (c.text == nullptr) {
            // A missing element is accepted for the absent cases. For example, "negative track
            // number" may leave out ALBUM entirely.
            if (element != nullptr) {
                EXPECT_FALSE(element->attribute(c.attribute).has_value());
            }
        } else {
            // ASSERT stops this case here, so a missing element is not dereferenced on the next
            // line.
            ASSERT_NE(element, nullptr) << "element missing";
            const auto value = element->attribute(c.attribute);
            ASSERT_TRUE(value.has_value()) << "attribute missing";
            EXPECT_EQ(utf8(*value), c.text);
        }
        // INFO is there exactly when it carries something.
        if (const Element* info = entry.child(u"INFO")) {
            EXPECT_FALSE(info->attributes.empty());
        }
    }
}

// Which children an entry has, and their order: the cues come last, in
// start order, whatever order they were inserted in.
TEST_F(SvlTrackEntryTest, ChildrenAndTheirOrder) {
    struct Case {
        const char* what;
        std::function<void(ContentEntryTrack&)> set;
        std::vector<WString> children;
    };
    // Builds a cue that has only a start in seconds and a name, enough to identify its place in
    // the written order.
    const auto cueAt = [](double start, const WString& name) {
        ContentEntryTrackCue cue;
        cue.setStart(start);
        cue.setName(name);
        return cue;
    };
    // Child order is fixed by the writer: LOCATION, ALBUM, INFO, TEMPO, LOUDNESS, then the cues.
    // Setting genre alone is enough to make INFO appear.
    const Case cases[] = {
        {"defaults: location only", [](ContentEntryTrack&) {}, {u"LOCATION"}},
        {"coherence alone", [](ContentEntryTrack& t) { t.setBpmTransientCoherence(0.5f); }, {u"LOCATION"}},
        {"every child",
         [&](ContentEntryTrack& t) {
             // The cues are inserted at 30, 10 and 20 seconds, so the expected names a, b, c can
             // only come from sorting by start.
             t.insertCue(cueAt(30.0, u"c"), false);
             t.insertCue(cueAt(10.0, u"a"), false);
             t.insertCue(cueAt(20.0, u"b"), false);
             t.setPeakDb(-1.0f);
             t.setBpm(100.0f);
             t.setGenre(u"G");
             t.setAlbum(u"LP");
         },
         {u"LOCATION", u"ALBUM", u"INFO", u"TEMPO", u"LOUDNESS", u"CUE_V2", u"CUE_V2", u"CUE_V2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContentEntryTrackRef track = makeTrack(u"\\music\\a.mp3");
        c.set(*track);
        const Element entry = entryOf(track);
        EXPECT_EQ(entry.childNames(), c.children);
        std::vector<WString> cueNames;
        for (const Element& child : entry.children)
            if (child.name == u"CUE_V2") cueNames.push_back(*child.attribute(u"NAME"));
        // Only the "every child" case has cues; the other cases skip the order check.
        if (!cueNames.empty()) {
            EXPECT_EQ(cueNames, (std::vector<WString>{u"a", u"b", u"c"}));
        }
    }

    // No location: no LOCATION.
    ContentEntryTrackRef unplaced = makeTrack();
    // A track made without a path has no location. Its ENTRY then has no children, not even
    // LOCATION.
    EXPECT_TRUE(entryOf(unplaced).children.empty());
}

// The attribute order of INFO and of ENTRY comes from the writer and not from the order the
// setters ran in. The setters here run roughly in reverse of the written order.
TEST_F(SvlTrackEntryTest, InfoAttributesComeInTheirOrder) {
    ContentEntryTrackRef t = makeTrack(u"\\music\\a.mp3");
    // Set in another order than written.
    t->setIsrc(u"I");
    t->setVinylTrack(u"V");
    t->setColor(1);
    t->setSubgenre(u"S");
    t->setBeatportId(u"B");
    t->setLastPlayedTime(1);
    t->setFileSize(1);
    t->setFlags(1);
    t->setReleaseDate(2000, 1, 1);
    t->setLastPlayed(2000, 1, 1);
    t->setImportDate(2000, 1, 1);
    t->setRanking(1);
    t->setPlaytime(1);
    t->setPlayCount(1);
    t->setKey(u"K");
    t->setCatalogNo(u"C");
    t->setMix(u"M");
    t->setCoverArtId(u"X");
    t->setProducer(u"P");
    t->setRemixer(u"R");
    t->setRating(u"*");
    t->setLyrics(u"L");
    t->setComment(u"C");
    t->setLabel(u"L");
    t->setGenre(u"G");
    t->setBitrate(1);
    const Element entry = entryOf(t);
    const Element* info = entry.child(u"INFO");
    ASSERT_NE(info, nullptr);
    // The order here is the written order, not the order of the setters above.
    EXPECT_EQ(info->attributeNames(),
              (std::vector<WString>{u"BITRATE", u"GENRE", u"LABEL", u"COMMENT", u"KEY_LYRICS", u"RATING",
                                    u"REMIXER", u"PRODUCER", u"COVERARTID", u"MIX", u"CATALOG_NO", u"KEY",
                                    u"PLAYCOUNT", u"PLAYTIME", u"RANKING", u"IMPORT_DATE", u"LAST_PLAYED",
                                    u"RELEASE_DATE", u"FLAGS", u"FILESIZE", u"LASTPLAYEDTIME", u"BEATPORT_ID",
                                    u"SUBGENRE", u"COLOR", u"VINYLTRACK", u"ISRC"}));

    // Packs 2000/1/1 in the year << 16 | month << 8 | day form, so MODIFIED_DATE is written.
    t->setModifiedDate(2000 << 16 | 1 << 8 | 1);
    t->setModifiedTime(1);
    // A nonzero first byte is enough for AUDIO_ID to be written.
    AudioId id{};
    id[0] = 9;
    t->setAudioId(id);
    t->setArtist(u"A");
    t->setTitle(u"T");
    // Checks ENTRY's own attributes, which are written before any children.
    EXPECT_EQ(entryOf(t).attributeNames(),
              (std::vector<WString>{u"MODIFIED_DATE", u"MODIFIED_TIME", u"AUDIO_ID", u"TITLE", u"ARTIST"}));
}

// Locations on Linux: no volume, each separator "/:", a '/' inside a name
// cannot occur and a backslash inside one is written as it is.
TEST_F(SvlTrackEntryTest, LocationTexts) {
    struct Case {
        const char16_t* path;
        const char* dir;
        const char* file;
    };
    // Backslash is the separator in the program's paths. Each directory is written with the
    // separator "/:", and the root gives a DIR of just "/:". A U+F05C inside a name comes out as a
    // plain backslash. The characters < & " are kept as they are in the recorded tree; escaping
    // them is a matter for the file writer.
    const Case cases[] = {
        {u"\\home\\me\\Music\\a.mp3", "/:home/:me/:Music/:", "a.mp3"},
        {u"\\a.mp3", "/:", "a.mp3"},
        {u"\\home\\AC\uF05CDC\\Back\uF05Cin black.mp3", "/:home/:AC\\DC/:", "Back\\in black.mp3"},
        {u"\\m\\x<&\"y\".mp3", "/:m/:", "x<&\"y\".mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        ContentEntryTrackRef track = makeTrack(c.path);
        const Element entry = entryOf(track);
        const Element* location = entry.child(u"LOCATION");
        ASSERT_NE(location, nullptr);
        // All four attributes appear in this fixed order, including the empty VOLUME and VOLUMEID.
        EXPECT_EQ(location->attributeNames(), (std::vector<WString>{u"DIR", u"FILE", u"VOLUME", u"VOLUMEID"}));
        EXPECT_EQ(utf8(*location->attribute(u"DIR")), c.dir);
        EXPECT_EQ(utf8(*location->attribute(u"FILE")), c.file);
        EXPECT_EQ(*location->attribute(u"VOLUME"), u"");
    }

    ContentEntryTrackRef withVolumeId = makeTrack();
    // A volume id given with setLocation is written unchanged as VOLUMEID.
    withVolumeId->setLocation(u"DISK-1", HV::KRN::FileName(WString(u"\\x\\y.mp3")));
    EXPECT_EQ(*entryOf(withVolumeId).child(u"LOCATION")->attribute(u"VOLUMEID"), u"DISK-1");
}

// The exact bytes of an entry with a location and nothing else.
TEST_F(SvlTrackEntryTest, LocationOnlyEntryBytes) {
    ContentEntryTrackRef track = makeTrack(u"\\home\\me\\Music\\a.mp3");
    track->setTitle(u"");   // the location gave it the file's name
    scratch::Folder folder;
    // updateFileType sets the type from the ".svl" extension before the file is written.
    HV::KRN::FileName file(folder.path("entry.svl"));
    HV::KRN::FileName::updateFileType(file);
    SvlSax::ContentEntryTrackWriteWrapper node(track);
    // This writes the node alone as the document root, so ENTRY is the top element of the file.
    ASSERT_TRUE(writeSaxDocument(file, node));
    // Empty elements are written with an explicit end tag rather than in self-closing form. The
    // newlines come only after the declaration, after </LOCATION> and after </ENTRY>.
    EXPECT_EQ(scratch::readBytes(folder.native("entry.svl")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
              "<ENTRY><LOCATION DIR=\"/:home/:me/:Music/:\" FILE=\"a.mp3\" VOLUME=\"\" VOLUMEID=\"\"></LOCATION>\n"
              "</ENTRY>\n");
}

}  // namespace
