/*
 * Exercises the text helpers for tracks: location texts encoded and decoded across format
 * versions, and a path split into volume, folder and file texts and joined back. It also covers
 * duration and date formatting, the text for each property id of a track, the info-field check,
 * and the analysis text built from side files. The plain tests drive free functions from tables of
 * cases. The fixtures derive from ModelTest and make tracks with makeTrack. The analysis fixture
 * registers a side-file type and creates stripe and transient folders in a scratch folder before
 * any track looks for side files, then undoes both in TearDown.
 */
#include "Base/Database/TrackTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Base/Database/AnalysisSideFiles.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "common/Libraries.h"
#include "common/Scratch.h"
#include "krn/FileName.h"
#include "vui/PropertyValue.h"
#include "Base/Database/ModelTest.h"

namespace HV::DB {
namespace {

using KRN::FileName;
using VUI::PropertyValue;
using KRN::RefCount;
using KRN::WString;

// Casts each UTF-16 unit to a char, so only ASCII text reads correctly; it is used only to label
// failure messages and to compare against snprintf output.
std::string narrow(const WString& text) { return std::string(text.begin(), text.end()); }

TEST(TrackTextsLocation, ConvertLocationText) {
    // Each row gives the direction, the format version, the input and the expected output. In
    // versions 13 and 14 a separator becomes '/:' and a literal '/' is doubled. In version 9 a
    // separator becomes a single '/'. The version 0 row turns '\\' into '/' with no doubling.
    struct Case {
        bool encode;
        std::int32_t version;
        const char16_t* in;
        const char16_t* out;
    };
    const Case cases[] = {
        {true, 14, u"a/:b", u"a//:b"},
        {false, 14, u"a//:b", u"a/\\b"},  // not the inverse for a text that held "/:"
        {true, 14, u"\\Music\\AC/DC\\", u"/:Music/:AC//DC/:"},
        {false, 14, u"/:Music/:AC//DC/:", u"\\Music\\AC/DC\\"},
        {true, 13, u"\\a/b", u"/:a//b"},
        {false, 13, u"/:a//b", u"\\a/b"},
        {true, 14, u"", u""},
        {true, 14, u"//", u"////"},
        {false, 14, u"////", u"//"},
        {true, 9, u"\\a/b", u"/a//b"},
        {false, 9, u"/a//b", u"\\a/b"},
        {false, 9, u"a/", u"a\\"},  // a lone trailing '/'
        {true, 0, u"x\\y", u"x/y"},
        {true, 14, u"\\a\uF05Cb/c", u"/:a\\b//c"},
        {false, 14, u"/:a\\b//c", u"\\a\uF05Cb/c"},
    };
    for (const Case& c : cases) {
        // The direction, version and input are streamed so that a failing row can be told apart
        // from the others in the table.
        EXPECT_EQ(convertLocationText(c.encode, c.version, c.in), WString(c.out))
            << (c.encode ? "encode " : "decode ") << c.version << " " << narrow(c.in);
    }
}

TEST(TrackTextsLocation, DrivePathsAndLinuxPaths) {
    struct Case {
        const char16_t* path;
        const char16_t* volume;
        const char16_t* dir;
        const char16_t* file;
    };
    // The volume text is the drive, such as 'C:', or is empty for a rooted path without one. The
    // folder text is in the current location-text format and ends with '/:', even for a file at
    // the root. The file text holds only the name.
    const Case cases[] = {
        {u"C:\\Music\\Artist\\Song.mp3", u"C:", u"/:Music/:Artist/:", u"Song.mp3"},
        {u"\\home\\me\\a.mp3", u"", u"/:home/:me/:", u"a.mp3"},
        // A backslash inside a Linux name (held as U+F05C) is written as '\'.
        {u"\\home\\me\\AC\uF05CDC.mp3", u"", u"/:home/:me/:", u"AC\\DC.mp3"},
        {u"\\home\\a\uF05Cb\\c.mp3", u"", u"/:home/:a\\b/:", u"c.mp3"},
        {u"\\a.mp3", u"", u"/:", u"a.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        const FileName path{WString(c.path)};
        const LocationTexts texts = encodeLocationParts(path);
        EXPECT_EQ(texts.volume, c.volume);
        EXPECT_EQ(texts.dir, c.dir);
        EXPECT_EQ(texts.file, c.file);
        FileName back;
        // Decoding the three parts with kLocationTextVersion must rebuild the exact original path,
        // so every row is also a round-trip check.
        EXPECT_TRUE(locationFromSvlParts(texts.volume, texts.dir, texts.file, back, kLocationTextVersion));
        EXPECT_EQ(back.path(), path.path());
    }
    FileName out;
    EXPECT_TRUE(locationFromSvlParts(u"", u"", u"a.mp3", out, 14));
    EXPECT_EQ(out.path(), u"\\a.mp3") << "an empty folder is the root";
    EXPECT_TRUE(locationFromSvlParts(u"", u"", u"a.mp3", out, 9));
    EXPECT_EQ(out.path(), u"\\a.mp3") << "an empty folder is the root in older versions too";
}

TEST(TrackTextsFormat, Durations) {
    struct Case {
        float seconds;
        bool forceHours;
        const char16_t* text;
    };
    // Seconds are cut toward zero before formatting: 59.9 gives 00:59, and -0.5 becomes 0 and
    // gives 00:00. An hour field appears from 3600 s or when forced, and it is not limited to two
    // digits. A negative value gives '---' unless hours are forced; then each field carries its
    // own sign, so -65 gives 00:-1:-5. For 1e30 the held value is 2147483647 s, which is 596523 h,
    // 14 min and 7 s.
    const Case cases[] = {
        {65.0f, false, u"01:05"},
        {0.0f, false, u"00:00"},
        {59.9f, false, u"00:59"},
        {3599.0f, false, u"59:59"},
        {3600.0f, false, u"01:00:00"},
        {3723.0f, false, u"01:02:03"},
        {360000.0f, false, u"100:00:00"},
        {65.0f, true, u"00:01:05"},
        {-65.0f, true, u"00:-1:-5"},
        {-1.0f, false, u"---"},
        {-0.5f, false, u"00:00"},  // cut toward zero
        {std::numeric_limits<float>::quiet_NaN(), false, u"---"},
        {1e30f, false, u"596523:14:07"},  // held at the 32-bit limit
    };
    for (const Case& c : cases) {
        WString text;
        // formatDuration reports success for every row, including NaN and negative values that
        // produce '---'.
        EXPECT_TRUE(formatDuration(c.seconds, c.forceHours, text));
        EXPECT_EQ(text, c.text) << c.seconds << (c.forceHours ? " forced" : "");
    }
}

TEST(TrackTextsFormat, Dates) {
    struct Case {
        std::int32_t day, month, year;
        const char16_t* text;
        bool ok;
    };
    // The text is year/month/day without zero padding. Day 0 and month 0 are accepted. Month 13,
    // day 32 and year 0 fail, returning false and writing '---'.
    const Case cases[] = {
        {3, 5, 2010, u"2010/5/3", true},   {0, 0, 2010, u"2010/0/0", true}, {31, 12, 3000, u"3000/12/31", true},
        {1, 13, 2010, u"---", false},      {32, 1, 2010, u"---", false},    {1, 1, 0, u"---", false},
        {-1, 1, 2010, u"---", false},  // compared unsigned
    };
    for (const Case& c : cases) {
        WString text;
        EXPECT_EQ(formatDate(c.day, c.month, c.year, text), c.ok) << c.year << "/" << c.month << "/" << c.day;
        EXPECT_EQ(text, c.text);
    }
    WString text;
    // A packed value of 0 fails like an invalid date, while packDate(1999, 12, 31) formats back to
    // the same date.
    EXPECT_FALSE(formatPackedDate(0, text));
    EXPECT_EQ(text, u"---");
    EXPECT_TRUE(formatPackedDate(packDate(1999, 12, 31), text));
    EXPECT_EQ(text, u"1999/12/31");
}

class TrackTextsTest : public ModelTest {};

TEST_F(TrackTextsTest, PropertyTexts) {
    using T = ContentEntryTrack;
    struct Case {
        std::int32_t property;
        std::function<void(T&)> setup;
        const char16_t* text;
    };
    const auto none = [](T&) {};
    // Each row builds a fresh track, applies its setup and reads one property id; every result is
    // tagged as text. Id 6 pads each number to width 3 and adds ' of N' only when a track number
    // is set, so an of-tracks value alone gives an empty text. BPM shows three decimals. Bitrate
    // shows whole kbps cut toward zero (999 gives 0, -1999 gives -1). A ranking of 50 shows no
    // stars, 51 shows one, and 255 or the int32 maximum shows five. Ids 0, 1, 28 and -5 give
    // 'unknown property'.
    const std::vector<Case> cases = {
        {2, [](T& t) { t.setTitle(u"Title"); }, u"Title"},
        {3, [](T& t) { t.setArtist(u"Artist"); }, u"Artist"},
        {4, none, u"---"},  // a new track's PLAYTIME is -1
        {4, [](T& t) { t.setPlaytime(65); }, u"01:05"},
        {4, [](T& t) { t.setPlaytime(3723); }, u"01:02:03"},
        {5, [](T& t) { t.setBpm(128.0f); }, u"128.000"},
        {5, [](T& t) { t.setBpm(99.4567f); }, u"99.457"},
        {6, [](T& t) { t.setTrackNumber(5); t.setOfTracks(12); }, u"  5 of  12"},
        {6, [](T& t) { t.setTrackNumber(5); }, u"  5"},
        {6, [](T& t) { t.setTrackNumber(1234); t.setOfTracks(1); }, u"1234 of   1"},
        {6, [](T& t) { t.setOfTracks(12); }, u""},
        {7, [](T& t) { t.setAlbum(u"al"); }, u"al"},
        {8, [](T& t) { t.setLabel(u"la"); }, u"la"},
        {9, [](T& t) { t.setGenre(u"ge"); }, u"ge"},
        {10, [](T& t) { t.setKey(u"8A"); }, u"8A"},
        {11, [](T& t) { t.setComment(u"co"); }, u"co"},
        {12, [](T& t) { t.setLyrics(u"ly"); }, u"ly"},
        {13, [](T& t) { t.setRating(u"ra"); }, u"ra"},
        {14, [](T& t) { t.setLocation(u"", FileName(u"\\home\\me\\a.mp3")); }, u"\\home\\me\\a.mp3"},
        {15, none, u"No"},
        {16, [](T& t) { t.setRemixer(u"re"); }, u"re"},
        {17, [](T& t) { t.setProducer(u"pr"); }, u"pr"},
        {18, [](T& t) { t.setMix(u"mi"); }, u"mi"},
        {19, [](T& t) { t.setCatalogNo(u"ca"); }, u"ca"},
        {20, [](T& t) { t.setReleaseDate(2010, 5, 3); }, u"2010/5/3"},
        {20, none, u"---"},
        {21, [](T& t) { t.setBitrate(999); }, u"0 kbps"},
        {21, [](T& t) { t.setBitrate(320000); }, u"320 kbps"},
        {21, [](T& t) { t.setBitrate(-1999); }, u"-1 kbps"},
        {22, [](T& t) { t.setRanking(50); }, u""},
        {22, [](T& t) { t.setRanking(51); }, u"*"},
        {22, [](T& t) { t.setRanking(255); }, u"*****"},
        {22, [](T& t) { t.setRanking(-1); }, u"---"},
        {22, [](T& t) { t.setRanking(std::numeric_limits<std::int32_t>::max()); }, u"*****"},
        {24, [](T& t) { t.setTitle(u"x"); }, u""},
        {25, none, u""},
        {26, [](T& t) { t.setLastPlayed(2001, 2, 3); }, u"2001/2/3"},
        {27, [](T& t) { t.setImportDate(2002, 3, 4); }, u"2002/3/4"},
        {0, none, u"unknown property"},
        {1, none, u"unknown property"},
        {28, none, u"unknown property"},
        {-5, none, u"unknown property"},
    };
    for (const Case& c : cases) {
        const ContentEntryTrackRef track = makeTrack();
        c.setup(*track);
        const PropertyValue value = track->getPropertyText(c.property);
        EXPECT_EQ(value.getTag(), PropertyValue::kTagText) << c.property;
        EXPECT_EQ(value.getText(), c.text) << c.property << " " << narrow(c.text);
    }

    // Id 23 is the one property here whose value comes back as an integer, the play count, rather
    // than as text.
    const ContentEntryTrackRef track = makeTrack();
    track->setPlayCount(17);
    const PropertyValue count = track->getPropertyText(23);
    EXPECT_EQ(count.getTag(), PropertyValue::kTagInteger);
    EXPECT_EQ(count.getInteger(), 17);
}

TEST_F(TrackTextsTest, HasInfoFieldsMirrorsTheInfoAttributes) {
    using T = ContentEntryTrack;
    struct Case {
        const char* what;
        std::function<void(T&)> change;
        bool info;
    };
    // Any of the listed setters makes hasInfoFields true, even with values such as playtime 0,
    // ranking 0, file size 0, color 0 or bitrate -1. A new track, title, artist, album, track
    // numbers, BPM, peak level, grouping and composer never do. Play count 0 together with ranking
    // -1 also leaves it false.
    const std::vector<Case> cases = {
        {"bitrate -1", [](T& t) { t.setBitrate(-1); }, true},
        {"genre", [](T& t) { t.setGenre(u"g"); }, true},
        {"label", [](T& t) { t.setLabel(u"g"); }, true},
        {"comment", [](T& t) { t.setComment(u"g"); }, true},
        {"lyrics", [](T& t) { t.setLyrics(u"g"); }, true},
        {"rating", [](T& t) { t.setRating(u"g"); }, true},
        {"remixer", [](T& t) { t.setRemixer(u"g"); }, true},
        {"producer", [](T& t) { t.setProducer(u"g"); }, true},
        {"cover", [](T& t) { t.setCoverArtId(u"g"); }, true},
        {"mix", [](T& t) { t.setMix(u"g"); }, true},
        {"catalog", [](T& t) { t.setCatalogNo(u"g"); }, true},
        {"key", [](T& t) { t.setKey(u"g"); }, true},
        {"playcount 1", [](T& t) { t.setPlayCount(1); }, true},
        {"playtime 0", [](T& t) { t.setPlaytime(0); }, true},
        {"ranking 0", [](T& t) { t.setRanking(0); }, true},
        {"import date", [](T& t) { t.setImportDate(2001, 1, 1); }, true},
        {"last played", [](T& t) { t.setLastPlayed(2001, 1, 1); }, true},
        {"release date", [](T& t) { t.setReleaseDate(2001, 1, 1); }, true},
        {"flags", [](T& t) { t.setFlags(kFlagTagReadRequested); }, true},
        {"file size 0", [](T& t) { t.setFileSize(0); }, true},
        {"last played time 0", [](T& t) { t.setLastPlayedTime(0); }, true},
        {"beatport", [](T& t) { t.setBeatportId(u"g"); }, true},
        {"subgenre", [](T& t) { t.setSubgenre(u"g"); }, true},
        {"color 0", [](T& t) { t.setColor(0); }, true},
        {"vinyl", [](T& t) { t.setVinylTrack(u"g"); }, true},
        {"isrc", [](T& t) { t.setIsrc(u"g"); }, true},
        {"defaults", [](T&) {}, false},
        {"title, artist, album", [](T& t) { t.setTitle(u"a"); t.setArtist(u"a"); t.setAlbum(u"a"); }, false},
        {"track numbers", [](T& t) { t.setTrackNumber(1); t.setOfTracks(2); }, false},
        {"tempo and loudness", [](T& t) { t.setBpm(120.0f); t.setPeakDb(-1.0f); }, false},
        {"playcount 0, ranking -1", [](T& t) { t.setPlayCount(0); t.setRanking(-1); }, false},
        {"grouping and composer", [](T& t) { t.setGrouping(u"a"); t.setComposer(u"a"); }, false},
    };
    for (const Case& c : cases) {
        const ContentEntryTrackRef track = makeTrack();
        c.change(*track);
        EXPECT_EQ(hasInfoFields(*track), c.info) << c.what;
    }
}

// The analysis text with real side files in a scratch working folder.
class TrackAnalysisTextTest : public TrackTextsTest {
protected:
    // The file-type registry must be running before the side-file type is registered. The store is
    // then set to that type and given stripes and transients folders inside the scratch folder, so
    // the tests write and find real files.
    void SetUp() override {
        TrackTextsTest::SetUp();
        ASSERT_TRUE(fileTypes_.running());
        type_ = fileTypes_.registerType(u"Side File", u"Side Files", u"sidetexts");
        ASSERT_NE(type_, nullptr);
        AnalysisFileStore::setSideFileType(type_);
        ASSERT_TRUE(AnalysisFileStore::createStripesFolder(FileName(folder_.path(""))));
        ASSERT_TRUE(AnalysisFileStore::createTransientsFolder(FileName(folder_.path(""))));
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, clearing the folders before resetting the side-file type.
        AnalysisFileStore::clearFolders();
        AnalysisFileStore::setSideFileType(nullptr);
        TrackTextsTest::TearDown();
    }

    // Byte i is set to i * 7 + seed, wrapping at 256. The seeds used here give distinct ids that
    // are not all zero, so each track looks for side files of its own.
    static AudioId makeId(std::uint8_t seed) {
        AudioId id{};
        for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 7 + seed);
        return id;
    }

    libraries::FileTypeScope fileTypes_;
    scratch::Folder folder_;
    KRN::FileType* type_ = nullptr;
};

TEST_F(TrackAnalysisTextTest, ZeroIdIsNoAndLooksForNothing) {
    const ContentEntryTrackRef track = makeTrack();
    // With the default all-zero id the text stays 'No' even once a gain is set, and no status bit
    // changes until a stripes check is asked for.
    EXPECT_EQ(track->getAnalysisText(), u"No");
    track->setPerceivedDb(-3.5f);
    EXPECT_EQ(track->getAnalysisText(), u"No");
    EXPECT_EQ(track->getStatus(), 0u) << "no side-file look-up without an audio id";
    EXPECT_FALSE(track->checkStripesFile(false));
    EXPECT_EQ(track->getStatus(), kStatusStripesLooked);
}

TEST_F(TrackAnalysisTextTest, SideFilesAndGain) {
    const AudioId both = makeId(1);
    ASSERT_TRUE(AnalysisFileStore::writeStripes(StripeData{1, 2, 3}, both));
    TransientsData transients;
    transients.arrays[0] = {42};
    ASSERT_TRUE(AnalysisFileStore::writeTransients(transients, both));

    const ContentEntryTrackRef track = makeTrack();
    track->setPerceivedDb(-3.5f);
    // Clearing the changed marks after setting the gain shows that the later status change comes
    // from updateAnalysisText. Parts are listed as stripes, then transients, then gain.
    track->clearChanged();
    track->setAudioId(both);
    track->updateAnalysisText();
    EXPECT_EQ(track->getAnalysisText(), u"Stripe, Transients, Gain (-3.5 dB)");
    EXPECT_EQ(track->getStatus(),
              kStatusHasStripes | kStatusHasTransients | kStatusStripesLooked | kStatusTransientsLooked);
    EXPECT_TRUE(track->isChanged(kFieldStatus));

    const ContentEntryTrackRef bare = makeTrack();
    bare->setAudioId(makeId(2));
    bare->updateAnalysisText();
    // With no side files only the gain part shows, signed and with one decimal. Setting a new gain
    // changes the text without another update, and 12.25 prints as +12.2.
    EXPECT_EQ(bare->getAnalysisText(), u"Gain (+0.0 dB)");
    bare->setPerceivedDb(12.25f);
    EXPECT_EQ(bare->getAnalysisText(), u"Gain (+12.2 dB)");
}

// The BPM and the gain of the analysis text read as printf writes them in
// the classic locale, for ordinary values, ties, signed zeros, the extremes
// and what is not a number.
TEST_F(TrackAnalysisTextTest, NumbersReadAsPrintfWritesThem) {
    // Covers ties such as 0.25, 12.25 and 127.9995, signed zeros, tiny, denormal and huge
    // magnitudes, infinities, and NaNs of both signs.
    const float values[] = {0.0f, -0.0f, 0.05f, -0.05f, -0.04f, 0.25f, -0.25f, 12.25f, -3.5f, 99.4567f, 127.9995f,
                            1e-30f, -1e-30f, 1e7f, 123456.789f, -9.95f, 9.95f,
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN()};
    for (const float value : values) {
        const ContentEntryTrackRef track = makeTrack();
        track->setBpm(value);
        track->setPerceivedDb(value);
        track->setAudioId(makeId(7));
        track->updateAnalysisText();
        // What the track holds (a -0 over the default 0 is no change).
        char bpm[80];
        char gain[80];
        // The expected texts are built from what the getters return rather than from the input.
        // Any change the setters make to a value is accepted, as long as the output matches the
        // '%1.3f' BPM and '%+4.1f' gain formats.
        std::snprintf(bpm, sizeof bpm, "%1.3f", static_cast<double>(track->getBpm()));
        std::snprintf(gain, sizeof gain, "Gain (%+4.1f dB)", static_cast<double>(track->getPerceivedDb()));
        EXPECT_EQ(narrow(track->getPropertyText(5).getText()), bpm) << value;
        EXPECT_EQ(narrow(track->getAnalysisText()), gain) << value;
    }
}

TEST_F(TrackAnalysisTextTest, ChecksLookOnceUnlessForced) {
    const AudioId id = makeId(3);
    const ContentEntryTrackRef track = makeTrack();
    track->setAudioId(id);
    EXPECT_FALSE(track->checkStripesFile(false));
    EXPECT_FALSE(track->checkTransientsFile(false));

    // The file is written only after the first look, so the non-forced check keeps the old result
    // and the text shows no 'Stripe' until a forced check looks again.
    ASSERT_TRUE(AnalysisFileStore::writeStripes(StripeData{9}, id));
    EXPECT_FALSE(track->checkStripesFile(false)) << "the first look is reused";
    EXPECT_EQ(track->getAnalysisText(), u"Gain (+0.0 dB)");
    EXPECT_TRUE(track->checkStripesFile(true));
    EXPECT_EQ(track->getAnalysisText(), u"Stripe, Gain (+0.0 dB)");

    // A forced check with the id gone clears the bit again.
    track->setAudioId(AudioId{});
    EXPECT_FALSE(track->checkStripesFile(true));
    EXPECT_EQ(track->getStatus() & kStatusHasStripes, 0u);
    EXPECT_EQ(track->getAnalysisText(), u"No");
}

}  // namespace
}  // namespace HV::DB
