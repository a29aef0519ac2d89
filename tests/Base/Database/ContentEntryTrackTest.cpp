/*
 * Unit tests for a track entry in the content database. They cover which field bit each setter
 * marks and when tagsInSync is cleared, how dates pack, and how copies, clones and equals treat
 * each field. They also cover how values read from tags merge into a stored track. Most tests
 * build fresh tracks with the fixture's makeTrack, put them into a known state and call
 * clearChanged, so changedBits shows only the step under test. Table-driven tests pass a field
 * number or label to SCOPED_TRACE, so a failing row names itself. The free helpers packDate,
 * narrowTextsEqual and containerPadding are checked directly at their boundary values.
 */
#include "Base/Database/ContentEntryTrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "krn/FileName.h"
#include "Base/Database/ModelTest.h"

namespace HV::DB {
namespace {

using KRN::FileName;
using KRN::RefCount;
using KRN::WString;

// Quiet NaN used to check that float setters and equals treat NaN as unequal to itself: setting it
// twice still marks the field, and two separate NaN BPMs never compare equal.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Mask with only bit n set, the expected changedBits after touching field n; for example bit(5) is
// 32. The shift is defined only for n from 0 to 63, and every caller passes a field number from 0
// to 47.
std::uint64_t bit(int n) { return std::uint64_t{1} << n; }

// The tag mask as the track's documentation lists it: 4-22, 24-28, 30-33,
// 35, 38, 47.
bool inTagMask(int n) {
    // Expected membership of field n in the set whose change clears tagsInSync. Fields 23, 29, 34,
    // 36, 37 and 39 to 46 fall outside it, so 24 gives true and 29 gives false.
    return (n >= 4 && n <= 22) || (n >= 24 && n <= 28) || (n >= 30 && n <= 33) || n == 35 || n == 38 ||
           n == 47;
}

// Id whose bytes are all value-initialised except the one at index, so distinct ids come from a
// single byte; the tests use indices 3, 7, 200 and 255.
AudioId idWithByte(std::size_t index, std::uint8_t value) {
    AudioId id{};
    id[index] = value;
    return id;
}

// Cue with only its start set, so cues differ from each other by start alone and insertCue's
// ordering can be read from the starts.
ContentEntryTrackCue cueAt(double start) {
    ContentEntryTrackCue cue;
    cue.setStart(start);
    return cue;
}

// Fixture over ModelTest, from which the tests call makeTrack; it adds only a conversion to the
// general entry handle.
class ContentEntryTrackTest : public ModelTest {
protected:
    // Wraps the same track as a ContentEntryRef, because copyTo and equals take the base handle
    // rather than a track handle.
    static ContentEntryRef asEntry(const ContentEntryTrackRef& track) { return ContentEntryRef(track); }
};

// Every numbered field: its setter marks exactly its own bit, clears
// tagsInSync exactly for the tag mask, and marks nothing when the value is
// set again.
TEST_F(ContentEntryTrackTest, EverySetterMarksOnlyARealChange) {
    using T = ContentEntryTrack;
    // One row per field number: the number checked against changedBits and the tag mask, and a
    // setter call that moves that field off its default.
    struct Case {
        int field;
        std::function<void(T&)> change;
    };
    // Each value differs from a fresh track's default, so the first call is a real change. For
    // example, field 28 defaults to -1 and is set to 200, and field 47 inserts one cue into the
    // empty list.
    const std::vector<Case> cases = {
        {1, [](T& t) { t.setModifiedDate(packDate(2021, 3, 4)); }},
        {2, [](T& t) { t.setModifiedTime(3600); }},
        {3, [](T& t) { t.setFileFound(true); }},
        {4, [](T& t) { t.setAudioId(idWithByte(255, 1)); }},
        {5, [](T& t) { t.setLocation(u"", FileName(u"\\home\\me\\a.mp3")); }},
        {6, [](T& t) { t.setTitle(u"Other title"); }},
        {7, [](T& t) { t.setArtist(u"a"); }},
        {8, [](T& t) { t.setAlbum(u"a"); }},
        {9, [](T& t) { t.setGenre(u"a"); }},
        {10, [](T& t) { t.setLabel(u"a"); }},
        {11, [](T& t) { t.setComment(u"a"); }},
        {12, [](T& t) { t.setLyrics(u"a"); }},
        {13, [](T& t) { t.setRating(u"a"); }},
        {14, [](T& t) { t.setRemixer(u"a"); }},
        {15, [](T& t) { t.setProducer(u"a"); }},
        {16, [](T& t) { t.setMix(u"a"); }},
        {17, [](T& t) { t.setCatalogNo(u"a"); }},
        {18, [](T& t) { t.setComposer(u"a"); }},
        {19, [](T& t) { t.setGrouping(u"a"); }},
        {20, [](T& t) { t.setCoverArtId(u"a"); }},
        {21, [](T& t) { t.setKey(u"8A"); }},
        {22, [](T& t) { t.setBitrate(320000); }},
        {23, [](T& t) { t.setBpmTransientCoherence(0.5f); }},
        {24, [](T& t) { t.setBpm(128.0f); }},
        {25, [](T& t) { t.setBpmQuality(0.5f); }},
        {26, [](T& t) { t.setPeakDb(-1.0f); }},
        {27, [](T& t) { t.setPerceivedDb(-3.5f); }},
        {28, [](T& t) { t.setPlaytime(200); }},
        {29, [](T& t) { t.setPlayCount(3); }},
        {30, [](T& t) { t.setRanking(102); }},
        {31, [](T& t) { t.setOfTracks(12); }},
        {32, [](T& t) { t.setTrackNumber(5); }},
        {33, [](T& t) { t.setImportDate(2020, 5, 1); }},
        {34, [](T& t) { t.setLastPlayed(2020, 5, 2); }},
        {35, [](T& t) { t.setReleaseDate(2020, 5, 3); }},
        {36, [](T& t) { t.setSpare36(1); }},
        {37, [](T& t) { t.setFlags(kFlagBpmLocked); }},
        {38, [](T& t) { t.setSpare38(1); }},
        {39, [](T& t) { t.setFileSize(4000); }},
        {40, [](T& t) { t.setLastPlayedTime(10); }},
        {41, [](T& t) { t.setBeatportId(u"a"); }},
        {42, [](T& t) { t.setSubgenre(u"a"); }},
        {43, [](T& t) { t.setColor(2); }},
        {44, [](T& t) { t.setVinylTrack(u"a"); }},
        {45, [](T& t) { t.setIsrc(u"a"); }},
        {46, [](T& t) { t.setContainerSize(300); }},
        {47, [](T& t) { t.insertCue(cueAt(1.0), false); }},
    };
    // Guards that the table holds 47 rows, one for each of fields 1 through 47 as listed, so
    // dropping or adding a row fails here.
    ASSERT_EQ(cases.size(), 47u);

    for (const Case& c : cases) {
        SCOPED_TRACE("field " + std::to_string(c.field));
        // A fresh track per row keeps one row's marks and values from leaking into the next.
        const ContentEntryTrackRef track = makeTrack();
        // A title already there, so that a new location does not also name it.
        track->setTitle(u"Title");
        // clearChanged followed by setTagsInSync(true) gives a zero mask and a set flag, so the
        // checks below see only what c.change did.
        track->clearChanged();
        track->setTagsInSync(true);

        c.change(*track);
        // Exactly one bit, so no setter may mark a neighbouring field as a side effect.
        EXPECT_EQ(track->changedBits(), bit(c.field));
        EXPECT_TRUE(track->isChanged(c.field));
        // Fields in the tag mask drop tagsInSync to false and the rest leave it true. For example,
        // field 24 (bpm) clears it and field 29 (play count) keeps it.
        EXPECT_EQ(track->tagsInSync(), !inTagMask(c.field));

        // A cue insertion always adds a cue, so a second call is a second change and the no-op
        // check does not apply.
        if (c.field == 47) continue;  // every cue-list change marks
        track->clearChanged();
        track->setTagsInSync(true);
        // The same setter with the same value must now be a no-op: no bit is set and tagsInSync
        // stays true.
        c.change(*track);
        EXPECT_EQ(track->changedBits(), 0u) << "the same value again";
        EXPECT_TRUE(track->tagsInSync());
    }
}

TEST_F(ContentEntryTrackTest, MarkChangedIgnoresNumbersOutsideTheFields) {
    const ContentEntryTrackRef track = makeTrack();
    track->setTagsInSync(true);
    // Numbers below 0 or above 47 lie outside the fields; 63 and 64 also probe the last shift a
    // 64-bit mask allows and the first past it. markChanged must drop each of them without marking
    // anything or touching tagsInSync.
    for (int n : {-1, 48, 63, 64, 1000}) {
        track->markChanged(n);
        EXPECT_FALSE(track->isChanged(n));
    }
    EXPECT_EQ(track->changedBits(), 0u);
    EXPECT_TRUE(track->tagsInSync());
    // Field 0 is a valid number below every setter's range; the copy tests use its bit to mean
    // copy every field.
    track->markChanged(0);
    EXPECT_TRUE(track->isChanged(0));
    EXPECT_TRUE(track->tagsInSync()) << "field 0 is not in the tag mask";
}

// packDate and setReleaseDate must agree: a triple in range packs, any other packs to 0.
TEST_F(ContentEntryTrackTest, DatesPackOnlyInRange) {
    struct Case {
        int year, month, day;
        std::int32_t packed;
    };
    // Accepted triples pack as year<<16 | month<<8 | day, so 2010/5/3 is 131727360 + 1280 + 3 =
    // 131728643. The rows probe year 1 to 3000, month 1 to 12 and day 1 to 31 as the bounds, and
    // each value outside them packs to 0.
    const Case cases[] = {
        {2010, 5, 3, 2010 << 16 | 5 << 8 | 3},
        {3000, 12, 31, 3000 << 16 | 12 << 8 | 31},
        {1, 1, 1, 1 << 16 | 1 << 8 | 1},
        {2010, 13, 1, 0},
        {3001, 1, 1, 0},
        {0, 1, 1, 0},
        {2010, 0, 1, 0},
        {2010, 1, 0, 0},
        {2010, 1, 32, 0},
        {-5, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "/" + std::to_string(c.month) + "/" + std::to_string(c.day));
        EXPECT_EQ(packDate(c.year, c.month, c.day), c.packed);
        const ContentEntryTrackRef track = makeTrack();
        // The setter stores the packed form, including 0 for a rejected triple.
        track->setReleaseDate(c.year, c.month, c.day);
        EXPECT_EQ(track->getReleaseDatePacked(), c.packed);
        // A fresh track already holds 0, so storing 0 again marks nothing, while any valid date is
        // a change from 0.
        EXPECT_EQ(track->isChanged(kFieldReleaseDate), c.packed != 0) << "0 over 0 is no change";
        // The outputs start at -1 so a getter that wrote nothing cannot pass as a match; they are
        // compared only for accepted rows.
        int y = -1, m = -1, d = -1;
        track->getReleaseDate(y, m, d);
        if (c.packed != 0) {
            EXPECT_EQ(y, c.year);
            EXPECT_EQ(m, c.month);
            EXPECT_EQ(d, c.day);
        }
    }

    // An invalid triple over a date clears it, and that is a change.
    const ContentEntryTrackRef track = makeTrack();
    // Here the stored date is non-zero, so an invalid triple that packs to 0 replaces it and marks
    // the field.
    track->setReleaseDate(2010, 5, 3);
    track->clearChanged();
    track->setReleaseDate(2010, 13, 1);
    EXPECT_EQ(track->getReleaseDatePacked(), 0);
    EXPECT_TRUE(track->isChanged(kFieldReleaseDate));
}

TEST_F(ContentEntryTrackTest, FloatSetters) {
    const ContentEntryTrackRef track = makeTrack();
    // Quality is capped from above: 1.7 reads back as 1.0, while -2.0 passes through as it is.
    track->setBpmQuality(1.7f);
    EXPECT_EQ(track->getBpmQuality(), 1.0f);
    track->setBpmQuality(-2.0f);
    EXPECT_EQ(track->getBpmQuality(), -2.0f) << "no lower bound";

    // A NaN never equals, so setting it again still marks.
    track->setBpm(kNaN);
    track->clearChanged();
    track->setBpm(kNaN);
    EXPECT_TRUE(track->isChanged(kFieldBpm));
    EXPECT_TRUE(std::isnan(track->getBpm()));
    // -0.0 == 0.0: no change.
    track->setPeakDb(0.0f);
    track->clearChanged();
    track->setPeakDb(-0.0f);
    EXPECT_FALSE(track->isChanged(kFieldPeakDb));
}

TEST_F(ContentEntryTrackTest, NewTrackDefaultsAndClear) {
    // Number fields by number: -1 for 28, 30, 38, 39, 40, 43; 0 otherwise.
    const std::vector<int> numberFields = {1, 2, 3, 22, 28, 29, 30, 31, 32, 33, 34, 35,
                                           36, 37, 38, 39, 40, 43, 46};
    // Checks a track against the defaults. Integer fields are read through getIntField: field 3
    // (status) must equal the given value, the six listed fields -1 and the rest 0. The five
    // floats must be 0, with no cues, location index 0, an empty change mask, tagsInSync false and
    // the given analysis text.
    auto expectDefaults = [&](const ContentEntryTrack& t, std::uint32_t status, const WString& analysis) {
        for (int n : numberFields) {
            std::int32_t value = 99;
            // value starts at 99, so a getter that reports success without writing fails the
            // compare.
            ASSERT_TRUE(t.getIntField(n, value)) << n;
            const bool minusOne = n == 28 || n == 30 || n == 38 || n == 39 || n == 40 || n == 43;
            EXPECT_EQ(value, n == 3 ? static_cast<std::int32_t>(status) : minusOne ? -1 : 0) << n;
        }
        EXPECT_EQ(t.getBpmTransientCoherence(), 0.0f);
        EXPECT_EQ(t.getBpm(), 0.0f);
        EXPECT_EQ(t.getBpmQuality(), 0.0f);
        EXPECT_EQ(t.getPeakDb(), 0.0f);
        EXPECT_EQ(t.getPerceivedDb(), 0.0f);
        EXPECT_EQ(t.getCueCount(), 0);
        EXPECT_EQ(t.getLocationIndex(), 0u);
        EXPECT_EQ(t.changedBits(), 0u);
        EXPECT_FALSE(t.tagsInSync());
        EXPECT_EQ(t.getAnalysisText(), analysis);
    };

    const ContentEntryTrackRef track = makeTrack();
    // A fresh track has status 0 and the analysis text No.
    expectDefaults(*track, 0, u"No");
    EXPECT_TRUE(track->getTitle().empty());
    EXPECT_FALSE(track->hasAudioId());

    // Fill everything, then clear: numbers, floats, cues and the location go;
    // texts, the audio id and VOLUMEID stay.
    track->setLocation(u"VOL-1", FileName(u"\\music\\a.mp3"));
    track->setTitle(u"T");
    track->setIsrc(u"I");
    track->setKey(u"8A");
    track->setAudioId(idWithByte(3, 9));
    for (int n : numberFields) {
        // Fields 33 to 35 are the packed dates, which setIntField refuses (see
        // GenericStoreByNumber), so they go through their own setters below.
        if (n >= 33 && n <= 35) continue;  // dates have their setters
        ASSERT_TRUE(track->setIntField(n, 7)) << n;
    }
    track->setImportDate(2020, 1, 1);
    track->setLastPlayed(2020, 1, 2);
    track->setReleaseDate(2020, 1, 3);
    track->setBpm(120.0f);
    track->setBpmTransientCoherence(1.0f);
    track->setBpmQuality(0.5f);
    track->setPeakDb(-1.0f);
    track->setPerceivedDb(-2.0f);
    track->insertCue(cueAt(2.0), true);
    track->setTagsInSync(true);

    // After clear the status is not 0 but the two looked bits, and tagsInSync is back to false
    // although it was set just before.
    track->clear();
    // With an audio id the rebuilt analysis text looks for the side files
    // (none: no side-file root is set) and records that it looked.
    expectDefaults(*track, kStatusStripesLooked | kStatusTransientsLooked, u"Gain (+0.0 dB)");
    EXPECT_EQ(track->getTitle(), u"T");
    EXPECT_EQ(track->getIsrc(), u"I");
    EXPECT_EQ(track->getKey(), u"8A");
    EXPECT_EQ(track->getAudioId(), idWithByte(3, 9));
    EXPECT_EQ(track->getVolumeId(), u"VOL-1");
}

TEST_F(ContentEntryTrackTest, GenericStoreByNumber) {
    const ContentEntryTrackRef track = makeTrack();
    // Int and UInt fields take a value by number and mark it.
    for (int n : {1, 2, 3, 22, 28, 29, 30, 31, 32, 36, 37, 38, 39, 40, 43, 46}) {
        track->clearChanged();
        EXPECT_TRUE(track->setIntField(n, -7)) << n;
        EXPECT_EQ(track->changedBits(), bit(n)) << n;
        std::int32_t value = 0;
        EXPECT_TRUE(track->getIntField(n, value));
        EXPECT_EQ(value, -7) << n;
    }
    // Anything else is refused and nothing is stored or marked.
    track->clearChanged();
    // Refused numbers are out of range (-1, 48), field 0, the text and id fields (4, 5, 6, 21,
    // 41), the floats (24, 25), the packed dates (33 to 35) and the cue list (47).
    for (int n : {-1, 0, 4, 5, 6, 21, 24, 25, 33, 34, 35, 41, 47, 48}) {
        EXPECT_FALSE(track->setIntField(n, 5)) << n;
    }
    EXPECT_EQ(track->changedBits(), 0u);
    std::int32_t value = 0;
    EXPECT_FALSE(track->getIntField(kFieldTitle, value));
    // Dates are refused for writing but readable: getIntField returns the packed value for field
    // 33.
    track->setImportDate(2001, 2, 3);
    EXPECT_TRUE(track->getIntField(kFieldImportDate, value));
    EXPECT_EQ(value, packDate(2001, 2, 3));
}

// The status word, field 3, holds the found and checked bits, which have their own setters and
// readers.
TEST_F(ContentEntryTrackTest, StatusBits) {
    const ContentEntryTrackRef track = makeTrack();
    // setFileFound reports success and marks field 3.
    EXPECT_TRUE(track->setFileFound(true));
    EXPECT_TRUE(track->isFileFound());
    EXPECT_TRUE(track->isChanged(kFieldStatus));
    // setStatusBits adds a bit without clearing the found bit set above, as the check after
    // invalidateFileCheck shows.
    track->setStatusBits(kStatusFileChecked);
    EXPECT_TRUE(track->isFileChecked());

    track->clearChanged();
    // invalidateFileCheck clears only the checked bit and marks status because that bit was set.
    EXPECT_TRUE(track->invalidateFileCheck());
    EXPECT_FALSE(track->isFileChecked());
    EXPECT_TRUE(track->isFileFound());
    EXPECT_TRUE(track->isChanged(kFieldStatus));
    track->clearChanged();
    // A second call still returns true but has nothing to clear, so status is not marked; the
    // return value does not tell the two cases apart.
    EXPECT_TRUE(track->invalidateFileCheck());
    EXPECT_FALSE(track->isChanged(kFieldStatus)) << "bit 4 was already clear";
    track->setFileFound(false);
    EXPECT_FALSE(track->isFileFound());
    // With both bits cleared the word is 0, so no other status bit was set along the way.
    EXPECT_EQ(track->getStatus(), 0u);
}

// setLocation keys the track by path and resets the file size; it fills the title only when the
// title is empty.
TEST_F(ContentEntryTrackTest, SetLocation) {
    const ContentEntryTrackRef track = makeTrack();
    // A known file size lets the test see that a new location resets it to -1.
    track->setFileSize(4000);
    track->clearChanged();

    // Empty title plus a new path: the path gets a non-zero location index, and location, title
    // and file size are all marked.
    EXPECT_TRUE(track->setLocation(u"", FileName(u"\\home\\me\\Song One.mp3")));
    const std::uint32_t first = track->getLocationIndex();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(track->getPathText(), u"\\home\\me\\Song One.mp3");
    EXPECT_EQ(track->getTitle(), u"Song One") << "an empty title takes the file name";
    // A '\\' inside a Linux name (held as U+F05C) is a '\\' of the title.
    const ContentEntryTrackRef slashed = makeTrack();
    EXPECT_TRUE(slashed->setLocation(u"", FileName(u"\\home\\me\\AC\uF05CDC.mp3")));
    EXPECT_EQ(slashed->getTitle(), u"AC\\DC");
    EXPECT_EQ(track->getFileSize(), -1);
    // Exactly these three bits, with the empty volume id stored as empty.
    EXPECT_EQ(track->changedBits(), bit(kFieldLocation) | bit(kFieldTitle) | bit(kFieldFileSize));
    EXPECT_TRUE(track->getVolumeId().empty());

    // The same path: nothing happens.
    track->setFileSize(10);
    track->clearChanged();
    // setLocation returns true even when it does nothing; the unchanged file size of 10 shows no
    // reset happened.
    EXPECT_TRUE(track->setLocation(u"", FileName(u"\\home\\me\\Song One.mp3")));
    EXPECT_EQ(track->changedBits(), 0u);
    EXPECT_EQ(track->getFileSize(), 10);

    // An empty FileName: nothing happens.
    EXPECT_TRUE(track->setLocation(u"VOL", FileName()));
    EXPECT_EQ(track->changedBits(), 0u);
    EXPECT_TRUE(track->getVolumeId().empty());

    // A new path with a volume id: re-keyed, the title is kept.
    EXPECT_TRUE(track->setLocation(u"VOL", FileName(u"C:\\Music\\b.mp3")));
    EXPECT_NE(track->getLocationIndex(), first);
    EXPECT_EQ(track->getPathText(), u"C:\\Music\\b.mp3");
    EXPECT_EQ(track->getVolumeId(), u"VOL");
    EXPECT_EQ(track->getTitle(), u"Song One");
    EXPECT_EQ(track->changedBits(), bit(kFieldLocation) | bit(kFieldFileSize));
}

TEST_F(ContentEntryTrackTest, CopyOnlyChangedCopiesOnlyMarkedFields) {
    const ContentEntryTrackRef source = makeTrack();
    source->setTitle(u"Source title");
    source->setBpm(128.0f);
    source->setLocation(u"", FileName(u"\\m\\src.mp3"));
    // commitLocationIndex gives a committed index worth comparing after the copy.
    source->commitLocationIndex();
    source->clearChanged();
    // After clearChanged only the cover art id is marked, so a changed-only copy should carry that
    // field alone.
    source->setCoverArtId(u"cover");
    source->setTagsInSync(true);

    const ContentEntryTrackRef target = makeTrack();
    target->setTitle(u"Target title");
    target->clearChanged();
    // With true only marked fields are copied; title and bpm, set before clearChanged, stay as the
    // target had them.
    ASSERT_TRUE(source->copyTo(asEntry(target), true));
    EXPECT_EQ(target->getCoverArtId(), u"cover");
    EXPECT_EQ(target->getTitle(), u"Target title");
    EXPECT_EQ(target->getBpm(), 0.0f);
    EXPECT_EQ(target->changedBits(), bit(kFieldCoverArtId));
    EXPECT_TRUE(target->tagsInSync()) << "tagsInSync travels";
    EXPECT_EQ(target->getLocationIndex(), source->getLocationIndex()) << "indices always travel";
    EXPECT_EQ(target->getCommittedLocationIndex(), source->getCommittedLocationIndex());

    // Bit 0 marked: every field is copied.
    source->markChanged(0);
    ASSERT_TRUE(source->copyTo(asEntry(target), true));
    EXPECT_EQ(target->getTitle(), u"Source title");
    EXPECT_EQ(target->getBpm(), 128.0f);
    EXPECT_TRUE(target->equals(asEntry(source)));
}

TEST_F(ContentEntryTrackTest, FullCopyMarksWhatDiffersAndAlwaysTheCues) {
    const ContentEntryTrackRef source = makeTrack();
    source->setTitle(u"Same");
    source->setArtist(u"New artist");
    source->setReleaseDate(1999, 12, 31);
    source->insertCue(cueAt(4.0), true);
    source->setLocation(u"VOL", FileName(u"\\m\\x.mp3"));

    const ContentEntryTrackRef target = makeTrack();
    target->setTitle(u"Same");
    target->setLocation(u"VOL", FileName(u"\\m\\x.mp3"));
    target->insertCue(cueAt(4.0), true);
    target->clearChanged();

    // A full copy writes every field and marks on the target those whose value changed. Artist and
    // release date differ, while title and location match; the cue list is marked although both
    // lists hold one cue at 4.0.
    ASSERT_TRUE(source->copyTo(asEntry(target), false));
    EXPECT_EQ(target->changedBits(), bit(kFieldArtist) | bit(kFieldReleaseDate) | bit(kFieldCues))
        << "equal cue lists are marked all the same";
    EXPECT_TRUE(target->equals(asEntry(source)));
    EXPECT_TRUE(source->equals(asEntry(target)));

    // Into an empty track: location, title and the alternative file name come along.
    const ContentEntryTrackRef fresh =
        ContentEntryTrack::fromEntry(createContentEntry(kContentEntryTrack, FileName(u"\\alt\\x.mp3"), nullptr, nullptr));
    // The source here was made with an alternative file name and the target had none; the copy
    // carries the name across.
    ASSERT_TRUE(fresh->copyTo(asEntry(target), false));
    EXPECT_EQ(target->getAlternativeFileName().path(), u"\\alt\\x.mp3");

    // copyTo returns false for a null handle and for an entry that is not a track.
    EXPECT_FALSE(source->copyTo(ContentEntryRef(), false));
    const ContentEntryRef dir = createContentEntry(kContentEntryDir, FileName(), nullptr, nullptr);
    EXPECT_FALSE(source->copyTo(dir, false));
    // Even the refused copy to a directory entry passes on the location index.
    EXPECT_EQ(dir->getLocationIndex(), source->getLocationIndex());
}

// The fields kept out of line copy as values: a copy keeps what it was given
// when the original changes afterwards, and both read as empty or zero until
// set.
TEST_F(ContentEntryTrackTest, OutOfLineFieldsCopyAsValues) {
    // A fresh track reads empty or absent for each out-of-line field.
    const ContentEntryTrackRef fresh = makeTrack();
    EXPECT_TRUE(fresh->getLyrics().empty());
    EXPECT_TRUE(fresh->getIsrc().empty());
    EXPECT_TRUE(fresh->getVolumeId().empty());
    EXPECT_FALSE(fresh->hasAudioId());
    EXPECT_TRUE(fresh->getAlternativeFileName().isEmpty());

    // The FileName given to the entry factory becomes the alternative file name, checked on the
    // clone below.
    const ContentEntryTrackRef source = ContentEntryTrack::fromEntry(
        createContentEntry(kContentEntryTrack, FileName(u"\\alt\\x.mp3"), nullptr, nullptr));
    source->setLocation(u"VOL", FileName(u"\\m\\x.mp3"));
    source->setLyrics(u"la la");
    source->setSubgenre(u"deep");
    source->setAudioId(idWithByte(7, 9));
    // clone yields a general entry; fromEntry turns it back into a track handle, which the ASSERT
    // requires to be non-null.
    const ContentEntryTrackRef copy = ContentEntryTrack::fromEntry(source->clone());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->equals(asEntry(source)));

    // Changing the source afterwards must leave each of the clone's values as it was.
    source->setLyrics(u"");
    source->setSubgenre(u"other");
    source->setAudioId(AudioId{});
    EXPECT_EQ(copy->getLyrics(), u"la la");
    EXPECT_EQ(copy->getSubgenre(), u"deep");
    EXPECT_EQ(copy->getAudioId(), idWithByte(7, 9));
    EXPECT_EQ(copy->getVolumeId(), u"VOL");
    EXPECT_EQ(copy->getAlternativeFileName().path(), u"\\alt\\x.mp3");
    // The source now differs in lyrics and audio id, both compared by equals; subgenre is not
    // compared (see EqualsComparesTheListedFields).
    EXPECT_FALSE(copy->equals(asEntry(source)));

    // Set back to what the copy holds, a copy into the other marks of these
    // fields only the one that differs.
    source->setLyrics(u"la la");
    source->setAudioId(idWithByte(7, 9));
    copy->clearChanged();
    ASSERT_TRUE(source->copyTo(asEntry(copy), false));
    const std::uint64_t outOfLine = bit(kFieldLyrics) | bit(kFieldSubgenre) | bit(kFieldAudioId) | bit(kFieldLocation);
    EXPECT_EQ(copy->changedBits() & outOfLine, bit(kFieldSubgenre));
    EXPECT_EQ(copy->getSubgenre(), u"other");
    // Equal again once lyrics and audio id were restored; the copy also carried subgenre over,
    // though equals ignores it.
    EXPECT_TRUE(copy->equals(asEntry(source)));
}

TEST_F(ContentEntryTrackTest, ForeignChunksStayOutOfCopiesButCanBeTakenOver) {
    const ContentEntryTrackRef track = makeTrack();
    UnknownChunks chunks;
    // A two-level map keyed by two numbers, holding one byte payload; the values only need to be
    // non-empty and comparable.
    chunks[0x534F4C4D][0x41424344] = {1, 2, 3};
    track->setUnknownChunks(chunks);

    // Neither clone nor copyTo carries unknown chunks, whatever fields they copy.
    const ContentEntryTrackRef copy = ContentEntryTrack::fromEntry(track->clone());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->unknownChunks().empty());
    const ContentEntryTrackRef target = makeTrack();
    track->copyTo(asEntry(target), false);
    EXPECT_TRUE(target->unknownChunks().empty());

    // takeUnknownChunksFrom moves the map: the target receives it and the source is left empty.
    target->takeUnknownChunksFrom(*track);
    EXPECT_EQ(target->unknownChunks(), chunks);
    EXPECT_TRUE(track->unknownChunks().empty());
    // Taking from itself leaves the map in place rather than emptying it.
    target->takeUnknownChunksFrom(*target);
    EXPECT_EQ(target->unknownChunks(), chunks);
}

// equals compares a listed subset: each listed field alone makes two tracks
// differ, each unlisted one does not.
TEST_F(ContentEntryTrackTest, EqualsComparesTheListedFields) {
    using T = ContentEntryTrack;
    struct Case {
        const char* what;
        std::function<void(T&)> change;
        bool differs;
    };
    // Rows marked true name fields that equals compares, rows marked false name fields it ignores;
    // each row changes one field on a clone of a common base.
    const std::vector<Case> cases = {
        {"path", [](T& t) { t.setLocation(u"", FileName(u"\\other.mp3")); }, true},
        {"title", [](T& t) { t.setTitle(u"x"); }, true},
        {"artist", [](T& t) { t.setArtist(u"x"); }, true},
        {"album", [](T& t) { t.setAlbum(u"x"); }, true},
        {"label", [](T& t) { t.setLabel(u"x"); }, true},
        {"genre", [](T& t) { t.setGenre(u"x"); }, true},
        {"comment", [](T& t) { t.setComment(u"x"); }, true},
        {"lyrics", [](T& t) { t.setLyrics(u"x"); }, true},
        {"rating", [](T& t) { t.setRating(u"x"); }, true},
        {"remixer", [](T& t) { t.setRemixer(u"x"); }, true},
        {"producer", [](T& t) { t.setProducer(u"x"); }, true},
        {"cover", [](T& t) { t.setCoverArtId(u"x"); }, true},
        {"mix", [](T& t) { t.setMix(u"x"); }, true},
        {"catalog", [](T& t) { t.setCatalogNo(u"x"); }, true},
        {"composer", [](T& t) { t.setComposer(u"x"); }, true},
        {"grouping", [](T& t) { t.setGrouping(u"x"); }, true},
        {"key", [](T& t) { t.setKey(u"x"); }, true},
        {"last played", [](T& t) { t.setLastPlayed(2001, 1, 1); }, true},
        {"spare 38", [](T& t) { t.setSpare38(3); }, true},
        {"import", [](T& t) { t.setImportDate(2001, 1, 1); }, true},
        {"release", [](T& t) { t.setReleaseDate(2001, 1, 1); }, true},
        {"bitrate", [](T& t) { t.setBitrate(1); }, true},
        {"bpm", [](T& t) { t.setBpm(1.0f); }, true},
        {"bpm quality", [](T& t) { t.setBpmQuality(0.5f); }, true},
        {"playtime", [](T& t) { t.setPlaytime(1); }, true},
        {"track", [](T& t) { t.setTrackNumber(1); }, true},
        {"of tracks", [](T& t) { t.setOfTracks(1); }, true},
        {"perceived", [](T& t) { t.setPerceivedDb(1.0f); }, true},
        {"peak", [](T& t) { t.setPeakDb(1.0f); }, true},
        {"playcount", [](T& t) { t.setPlayCount(1); }, true},
        {"ranking", [](T& t) { t.setRanking(1); }, true},
        {"audio id", [](T& t) { t.setAudioId(idWithByte(200, 1)); }, true},
        {"cue", [](T& t) { t.insertCue(cueAt(9.0), false); }, true},
        {"modified date", [](T& t) { t.setModifiedDate(5); }, false},
        {"modified time", [](T& t) { t.setModifiedTime(5); }, false},
        {"status", [](T& t) { t.setStatus(kStatusFileFound); }, false},
        {"coherence", [](T& t) { t.setBpmTransientCoherence(1.0f); }, false},
        {"spare 36", [](T& t) { t.setSpare36(1); }, false},
        {"flags", [](T& t) { t.setFlags(1); }, false},
        {"file size", [](T& t) { t.setFileSize(1); }, false},
        {"last played time", [](T& t) { t.setLastPlayedTime(1); }, false},
        {"beatport", [](T& t) { t.setBeatportId(u"x"); }, false},
        {"subgenre", [](T& t) { t.setSubgenre(u"x"); }, false},
        {"color", [](T& t) { t.setColor(1); }, false},
        {"vinyl", [](T& t) { t.setVinylTrack(u"x"); }, false},
        {"isrc", [](T& t) { t.setIsrc(u"x"); }, false},
        {"container size", [](T& t) { t.setContainerSize(1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ContentEntryTrackRef a = makeTrack();
        // The base has a path and one cue, so the path and cue rows change existing values instead
        // of filling empty ones.
        a->setLocation(u"", FileName(u"\\base.mp3"));
        a->insertCue(cueAt(1.0), false);
        const ContentEntryTrackRef b = ContentEntryTrack::fromEntry(a->clone());
        ASSERT_TRUE(b);
        ASSERT_TRUE(a->equals(asEntry(b)));
        c.change(*b);
        // Both directions are checked, so equals must be symmetric for every row.
        EXPECT_EQ(a->equals(asEntry(b)), !c.differs);
        EXPECT_EQ(b->equals(asEntry(a)), !c.differs);
    }

    // A NaN BPM never equals, not even in a copy of the same track.
    const ContentEntryTrackRef nan = makeTrack();
    nan->setBpm(kNaN);
    const ContentEntryTrackRef nanCopy = ContentEntryTrack::fromEntry(nan->clone());
    // NaN compares unequal to itself, so a clone of a NaN-bpm track is not equal to it; only
    // comparing the object with itself gives true.
    EXPECT_FALSE(nan->equals(asEntry(nanCopy)));
    EXPECT_TRUE(nan->equals(asEntry(nan))) << "the same object";
}

// narrowTextsEqual compares the low eight bits of each UTF-16 unit and requires equal lengths, so
// texts cut to Latin-1 match their originals while texts of different length never match.
TEST(NarrowTextsEqual, ComparesLowBytesOverTheWholeLength) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool equal;
    };
    // U+0141 has low byte 0x41, the same as A, so the third row is equal. U+4E00 has low byte 0,
    // and the fourth row shows such a unit does not stop the compare before the units that differ.
    const Case cases[] = {
        {u"abc", u"abc", true},
        {u"", u"", true},
        {u"\u0141odz", u"\u0041odz", true},   // same low bytes: a Latin-1 cut tag text
        {u"\u4E00abc", u"\u4E00xyz", false},  // a unit with a zero low byte no longer ends the compare
        {u"A\u4E00b", u"A\u4E00c", false},
        {u"abc", u"abcd", false},
        {u"abc", u"ab", false},
    };
    for (const Case& c : cases) {
        const WString a(c.a), b(c.b);
        // The message copies each unit into a narrow string, enough to name the failing row.
        EXPECT_EQ(narrowTextsEqual(a, b), c.equal) << std::string(a.begin(), a.end());
    }
    // Units whose low byte is zero count like any other.
    EXPECT_TRUE(narrowTextsEqual(WString(u"\u0100x", 2), WString(u"\0x", 2)));
    EXPECT_FALSE(narrowTextsEqual(WString(u"a\u0100b", 3), WString(u"a\u0100", 2)));
}

// containerPadding weighs the track's stored container size against a new size.
TEST_F(ContentEntryTrackTest, ContainerPadding) {
    struct Case {
        std::int32_t stored, newSize, padding;
    };
    // Rows are stored size, new size, expected padding. A stored -1, or a stored 0 with a positive
    // new size, gives 512, and a stored size above the new one gives the difference, 300 - 200 =
    // 100. Equal sizes, 0 and 0 included, give -1, and a larger new size gives 512. The last row
    // expects the int32 maximum where max - (-1) does not fit.
    const Case cases[] = {
        {-1, 0, 512},   {-1, 1000, 512}, {0, 0, -1},     {0, 10, 512},
        {300, 200, 100}, {200, 200, -1}, {200, 300, 512},
        {std::numeric_limits<std::int32_t>::max(), -1, std::numeric_limits<std::int32_t>::max()},
    };
    const ContentEntryTrackRef track = makeTrack();
    // Checked before the loop, since the loop overwrites the stored size on every row.
    EXPECT_EQ(containerPadding(*track, 100), 512) << "a new track has stored size 0";
    for (const Case& c : cases) {
        track->setContainerSize(c.stored);
        EXPECT_EQ(containerPadding(*track, c.newSize), c.padding) << c.stored << " " << c.newSize;
    }
}

// mergeTagFields over a table: each row prepares the snapshot, the container
// copy and the tag values, and checks the merged track.
TEST_F(ContentEntryTrackTest, MergeTagFields) {
    using T = ContentEntryTrack;
    using Setup = std::function<void(T&)>;
    // Each row fills three fresh tracks, the stored snapshot, the copy read from the container and
    // the values read from tags; it then says whether the container copy was found and what the
    // merged track must hold.
    struct Case {
        const char* what;
        Setup snapshot, container, tags;
        bool containerFound;
        std::function<void(const T&)> check;
    };
    // A setup that leaves its track at the defaults.
    const Setup none = [](T&) {};
    // Rules the rows trace: the base is the container copy when found, else the snapshot, and a
    // non-empty tag text replaces it unless narrowTextsEqual calls them equal. Cover art from a
    // found container wins over the tags. The ids, color, flags and vinyl track keep the base. A
    // BPM replaces only when its rounded integer differs and no locked base BPM holds, and it then
    // sets quality to 1.0. A zero gain keeps the base, and a NaN gain replaces it.
    const std::vector<Case> cases = {
        {"base is the container copy when found", [](T& t) { t.setLabel(u"snap"); },
         [](T& t) { t.setLabel(u"cont"); t.setMix(u"only in container"); }, none, true,
         [](const T& t) { EXPECT_EQ(t.getLabel(), u"cont"); EXPECT_EQ(t.getMix(), u"only in container"); }},
        {"base is the snapshot otherwise", [](T& t) { t.setLabel(u"snap"); }, [](T& t) { t.setLabel(u"cont"); },
         none, false, [](const T& t) { EXPECT_EQ(t.getLabel(), u"snap"); }},
        {"tag text wins over the container", none, [](T& t) { t.setTitle(u"Old"); }, [](T& t) { t.setTitle(u"New"); },
         true, [](const T& t) { EXPECT_EQ(t.getTitle(), u"New"); }},
        {"an empty tag text keeps the base", none, [](T& t) { t.setArtist(u"Kept"); }, none, true,
         [](const T& t) { EXPECT_EQ(t.getArtist(), u"Kept"); }},
        {"same low bytes keep the base text", none, [](T& t) { t.setTitle(u"\u0141odz"); },
         [](T& t) { t.setTitle(u"\u0041odz"); }, true, [](const T& t) { EXPECT_EQ(t.getTitle(), u"\u0141odz"); }},
        {"a CJK edit behind a zero low byte is taken", none, [](T& t) { t.setGenre(u"\u4E00abc"); },
         [](T& t) { t.setGenre(u"\u4E00xyz"); }, true, [](const T& t) { EXPECT_EQ(t.getGenre(), u"\u4E00xyz"); }},
        {"every text field follows rule T", none, none,
         [](T& t) {
             // Thirteen texts set in tags over an empty base; each must reach the merged track.
             t.setGrouping(u"g"); t.setAlbum(u"al"); t.setProducer(u"p"); t.setKey(u"k"); t.setRating(u"r");
             t.setComment(u"c"); t.setSubgenre(u"s"); t.setLyrics(u"l"); t.setRemixer(u"re"); t.setMix(u"m");
             t.setCatalogNo(u"cn"); t.setComposer(u"co"); t.setLabel(u"la");
         },
         true,
         [](const T& t) {
             EXPECT_EQ(t.getGrouping(), u"g"); EXPECT_EQ(t.getAlbum(), u"al"); EXPECT_EQ(t.getProducer(), u"p");
             EXPECT_EQ(t.getKey(), u"k"); EXPECT_EQ(t.getRating(), u"r"); EXPECT_EQ(t.getComment(), u"c");
             EXPECT_EQ(t.getSubgenre(), u"s"); EXPECT_EQ(t.getLyrics(), u"l"); EXPECT_EQ(t.getRemixer(), u"re");
             EXPECT_EQ(t.getMix(), u"m"); EXPECT_EQ(t.getCatalogNo(), u"cn"); EXPECT_EQ(t.getComposer(), u"co");
             EXPECT_EQ(t.getLabel(), u"la");
         }},
        {"fields without a merge rule keep the base", none,
         [](T& t) { t.setBeatportId(u"bp"); t.setIsrc(u"base"); t.setColor(4); t.setFlags(2); },
         [](T& t) { t.setBeatportId(u"other"); t.setIsrc(u"tags"); t.setColor(9); t.setFlags(8); t.setVinylTrack(u"v"); },
         true,
         [](const T& t) {
             // None of these tag values reach the merged track, not even the vinyl track over an
             // empty base.
             EXPECT_EQ(t.getBeatportId(), u"bp"); EXPECT_EQ(t.getIsrc(), u"base"); EXPECT_EQ(t.getColor(), 4);
             EXPECT_EQ(t.getFlags(), 2u); EXPECT_TRUE(t.getVinylTrack().empty());
         }},
        {"cover art from the container is kept", none, [](T& t) { t.setCoverArtId(u"container"); },
         [](T& t) { t.setCoverArtId(u"tags"); }, true, [](const T& t) { EXPECT_EQ(t.getCoverArtId(), u"container"); }},
        {"cover art fills an empty container value", none, none, [](T& t) { t.setCoverArtId(u"tags"); }, true,
         [](const T& t) { EXPECT_EQ(t.getCoverArtId(), u"tags"); }},
        {"cover art without a container follows rule T", [](T& t) { t.setCoverArtId(u"snap"); }, none,
         [](T& t) { t.setCoverArtId(u"tags"); }, false, [](const T& t) { EXPECT_EQ(t.getCoverArtId(), u"tags"); }},
        {"BPMs rounding to the same integer keep the base", none,
         [](T& t) { t.setBpm(128.4f); t.setBpmQuality(0.3f); }, [](T& t) { t.setBpm(127.6f); }, true,
         [](const T& t) { EXPECT_EQ(t.getBpm(), 128.4f); EXPECT_EQ(t.getBpmQuality(), 0.3f); }},
        {"halves round to even", none, [](T& t) { t.setBpm(128.5f); t.setBpmQuality(0.3f); },
         [](T& t) { t.setBpm(127.5f); }, true, [](const T& t) { EXPECT_EQ(t.getBpm(), 128.5f); }},
        {"a different BPM replaces and sets full quality", none,
         [](T& t) { t.setBpm(120.0f); t.setBpmQuality(0.3f); }, [](T& t) { t.setBpm(126.0f); }, true,
         [](const T& t) { EXPECT_EQ(t.getBpm(), 126.0f); EXPECT_EQ(t.getBpmQuality(), 1.0f); }},
        {"a locked BPM is kept", none,
         [](T& t) { t.setBpm(120.0f); t.setFlags(kFlagBpmLocked); }, [](T& t) { t.setBpm(126.0f); }, true,
         [](const T& t) { EXPECT_EQ(t.getBpm(), 120.0f); }},
        {"a locked flag without a BPM does not hold", none, [](T& t) { t.setFlags(kFlagBpmLocked); },
         [](T& t) { t.setBpm(126.0f); }, true,
         [](const T& t) { EXPECT_EQ(t.getBpm(), 126.0f); EXPECT_EQ(t.getBpmQuality(), 1.0f); }},
        {"numbers: > 0, >= 0 and != 0 rules", none,
         [](T& t) {
             // Base numbers for the three rules: track number, of-tracks and play count take a tag
             // value only above 0, ranking and playtime take one at 0 or above, and bitrate takes
             // any non-zero one.
             t.setTrackNumber(3); t.setOfTracks(9); t.setRanking(100); t.setPlayCount(4); t.setBitrate(128000);
             t.setPlaytime(300);
         },
         [](T& t) {
             t.setTrackNumber(0); t.setOfTracks(-2); t.setRanking(0); t.setPlayCount(0); t.setBitrate(-1);
             t.setPlaytime(0);
         },
         true,
         [](const T& t) {
             // Traced: 0 and -2 fail > 0, so 3, 9 and 4 stay; 0 passes >= 0, so ranking and
             // playtime become 0; -1 passes != 0, so bitrate becomes -1.
             EXPECT_EQ(t.getTrackNumber(), 3); EXPECT_EQ(t.getOfTracks(), 9); EXPECT_EQ(t.getRanking(), 0);
             EXPECT_EQ(t.getPlayCount(), 4); EXPECT_EQ(t.getBitrate(), -1); EXPECT_EQ(t.getPlaytime(), 0);
         }},
        {"numbers from the tags when set", none, none,
         [](T& t) { t.setTrackNumber(5); t.setOfTracks(12); t.setPlayCount(7); },
         true,
         [](const T& t) {
             // Over an empty base the tag values 5, 12 and 7 pass > 0 and replace the defaults,
             // while the tags' default -1 for ranking and playtime fails >= 0.
             EXPECT_EQ(t.getTrackNumber(), 5); EXPECT_EQ(t.getOfTracks(), 12); EXPECT_EQ(t.getPlayCount(), 7);
             EXPECT_EQ(t.getRanking(), -1) << "the tags' -1 ranking is no value";
             EXPECT_EQ(t.getPlaytime(), -1);
         }},
        {"release date: any difference replaces", none, [](T& t) { t.setReleaseDate(2010, 5, 3); },
         [](T& t) { t.setReleaseDate(2010, 5, 4); }, true,
         [](const T& t) { EXPECT_EQ(t.getReleaseDatePacked(), packDate(2010, 5, 4)); }},
        {"last played: kept unless year, month and day all differ", none,
         [](T& t) { t.setLastPlayed(2010, 5, 3); t.setImportDate(2010, 5, 3); },
         [](T& t) { t.setLastPlayed(2010, 6, 4); t.setImportDate(2011, 6, 4); }, true,
         [](const T& t) {
             // Only the year matches between 2010/5/3 and 2010/6/4, so last played keeps the base;
             // import date, where year, month and day all differ, takes the tag value.
             EXPECT_EQ(t.getLastPlayedPacked(), packDate(2010, 5, 3));
             EXPECT_EQ(t.getImportDatePacked(), packDate(2011, 6, 4));
         }},
        {"dates fill an empty base", none, none,
         [](T& t) { t.setLastPlayed(2012, 1, 1); t.setReleaseDate(1990, 1, 1); }, true,
         [](const T& t) {
             // Over a zero base both dates take the tag values.
             EXPECT_EQ(t.getLastPlayedPacked(), packDate(2012, 1, 1));
             EXPECT_EQ(t.getReleaseDatePacked(), packDate(1990, 1, 1));
         }},
        {"gains: non-zero and NaN replace", none, [](T& t) { t.setPeakDb(-1.0f); t.setPerceivedDb(-2.0f); },
         [](T& t) { t.setPerceivedDb(kNaN); }, true,
         [](const T& t) { EXPECT_EQ(t.getPeakDb(), -1.0f); EXPECT_TRUE(std::isnan(t.getPerceivedDb())); }},
    };

    // The merged result must be distinct from all three inputs, so mergeTagFields builds a new
    // track instead of editing one it was given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ContentEntryTrackRef snapshot = makeTrack();
        const ContentEntryTrackRef container = makeTrack();
        const ContentEntryTrackRef tags = makeTrack();
        c.snapshot(*snapshot);
        c.container(*container);
        c.tags(*tags);
        const ContentEntryTrackRef merged =
            ContentEntryTrack::mergeTagFields(snapshot, container, tags, c.containerFound);
        ASSERT_TRUE(merged);
        EXPECT_NE(merged.get(), snapshot.get());
        EXPECT_NE(merged.get(), container.get());
        EXPECT_NE(merged.get(), tags.get());
        c.check(*merged);
    }

    const ContentEntryTrackRef t = makeTrack();
    // Each of the three null handles makes mergeTagFields return a null handle.
    EXPECT_FALSE(ContentEntryTrack::mergeTagFields(ContentEntryTrackRef(), t, t, false));
    EXPECT_FALSE(ContentEntryTrack::mergeTagFields(t, ContentEntryTrackRef(), t, true));
    EXPECT_FALSE(ContentEntryTrack::mergeTagFields(t, t, ContentEntryTrackRef(), true));
}

TEST_F(ContentEntryTrackTest, CueListChangesMarkTheField) {
    const ContentEntryTrackRef track = makeTrack();
    // insertCue returns the index it placed the cue at. 5.0 goes into the empty list at 0, then
    // 1.0 sorts in front of it at 0, which moves 5.0 to index 1.
    EXPECT_EQ(track->insertCue(cueAt(5.0), false), 0);
    EXPECT_EQ(track->insertCue(cueAt(1.0), true), 0);
    EXPECT_EQ(track->getCueCount(), 2);
    ASSERT_NE(track->getCueAt(1), nullptr);
    EXPECT_EQ(track->getCueAt(1)->getStart(), 5.0);

    track->clearChanged();
    track->setTagsInSync(true);
    // Out-of-range indices, -1 and the count 2, are refused by remove and replace, and getCueAt
    // gives null for them; nothing is marked and tagsInSync stays set.
    EXPECT_FALSE(track->removeCueAt(-1));
    EXPECT_FALSE(track->removeCueAt(2));
    EXPECT_FALSE(track->replaceCueAt(2, cueAt(3.0)));
    EXPECT_EQ(track->getCueAt(2), nullptr);
    EXPECT_EQ(track->changedBits(), 0u);
    EXPECT_TRUE(track->tagsInSync());

    // A successful replace marks the cue field and, since field 47 is in the tag mask, clears
    // tagsInSync.
    EXPECT_TRUE(track->replaceCueAt(0, cueAt(7.0)));
    EXPECT_EQ(track->changedBits(), bit(kFieldCues));
    EXPECT_FALSE(track->tagsInSync());
    track->clearChanged();
    EXPECT_TRUE(track->removeCueAt(0));
    EXPECT_EQ(track->getCueCount(), 1);
    EXPECT_EQ(track->changedBits(), bit(kFieldCues));
    track->clearChanged();
    // assignHotcues also counts as a cue-list change and marks field 47 with a single cue left.
    track->assignHotcues();
    EXPECT_EQ(track->changedBits(), bit(kFieldCues));
}

}  // namespace
}  // namespace HV::DB
