// The tag dispatcher and a track's readTags and writeTags over real files
// of every format: the format a file type gets, the answers for missing
// files and types without a format, the run's cue mode, and what a read and
// a write leave in the track (flags, stamps, size) and in the file (checked
// by mutagen and ffmpeg).
#include "tags/formats/TagDispatcher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentFileTypes.h"
#include "common/Capture.h"
#include "common/Libraries.h"
#include "common/Scratch.h"
#include "krn/FileName.h"
#include "krn/FileSystem.h"
#include "krn/Logger.h"
#include "krn/Sync.h"
#include "platform/Text.h"
#include "tags/TagFileTest.h"
#include "tags/TagTrace.h"

namespace HV::DB {
namespace {

using KRN::FileName;
using KRN::WString;

// Fixture for the dispatcher tests: each test runs with container write mode on and with an
// AudioFileTagAccess over the store installed as the track's tag access, and both settings are put
// back afterwards.
class TagDispatcherTest : public TagFileTest {
protected:
    void SetUp() override {
        TagFileTest::SetUp();
        // The write test below expects the PRIV:SOLVANE4 frame in written files, and this mode is
        // the one set while it runs.
        ContentEntryTrack::setTagWriteMode(kTagWriteContainer);
        tagAccess_ = std::make_unique<AudioFileTagAccess>(store_);
        // The track keeps only the raw pointer, so tagAccess_ must outlive every track call made
        // in the test.
        ContentEntryTrack::setTagAccess(tagAccess_.get());
    }
    void TearDown() override {
        // The pointer is cleared before the fixture and its tagAccess_ are destroyed, so no later
        // track call can reach a freed access.
        ContentEntryTrack::setTagAccess(nullptr);
        ContentEntryTrack::setTagWriteMode(kTagWriteFields);
        TagFileTest::TearDown();
    }

    // The file's last-write time as the track packs it (UTC).
    static void fileStamp(const std::string& native, std::int32_t& date, std::int32_t& seconds) {
        struct stat st {};
        // ASSERT_EQ in a void helper returns only from fileStamp, so the caller's later stamp
        // comparisons still run and fail on the zeroes.
        ASSERT_EQ(::stat(native.c_str(), &st), 0);
        struct tm t {};
        ::gmtime_r(&st.st_mtim.tv_sec, &t);
        date = packDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
        // Seconds since midnight, for example 13:45:07 gives 13*3600 + 45*60 + 7 = 49507.
        seconds = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    }

    std::unique_ptr<AudioFileTagAccess> tagAccess_;
};

TEST_F(TagDispatcherTest, EachTypeHasItsFormat) {
    struct Case {
        const char16_t* name;
        const char* format;  // null: no format
    };
    // Extensions match without regard to case, aif and aiff both give AIFF, m4a and mp4 both give
    // MP4, and cda, txt, svl or no extension give no format.
    const Case cases[] = {
        {u"x.mp3", "MP3"},  {u"x.MP3", "MP3"},  {u"x.AIF", "AIFF"}, {u"x.aiff", "AIFF"}, {u"x.m4a", "MP4"}, {u"x.mp4", "MP4"},
        {u"x.wav", "WAV"}, {u"x.flac", "FLAC"}, {u"x.wma", "WMA"}, {u"x.ogg", "Ogg"}, {u"x.OGG", "Ogg"}, {u"x.cda", nullptr},
        {u"x.txt", nullptr}, {u"x.svl", nullptr}, {u"x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PAL::utf16ToUtf8(c.name));
        FileName file(WString(u"\\music\\") + c.name);
        // Sets the file's type from its name; fileType() returns that type.
        FileName::updateFileType(file);
        const TagFormat* format = tagFormatForType(file.fileType());
        if (c.format == nullptr) {
            EXPECT_EQ(format, nullptr);
        } else {
            // ASSERT rather than EXPECT, so format->name is never read through a null pointer.
            ASSERT_NE(format, nullptr);
            EXPECT_STREQ(format->name, c.format);
        }
    }
    EXPECT_EQ(tagFormatForType(nullptr), nullptr);

    // Without the program's table no type has a format.
    FileName mp3(u"\\music\\x.mp3");
    FileName::updateFileType(mp3);
    // The type pointer is taken before the table is dropped, so the same type is looked up with
    // and without it.
    KRN::FileType* const type = mp3.fileType();
    fileTypes_.reset();
    EXPECT_EQ(tagFormatForType(type), nullptr);
}

// The dispatcher's own answers: a missing file fails both ways, a type
// without a format is left alone; each says why. Called as the track calls
// it, under the tag lock.
TEST_F(TagDispatcherTest, MissingFilesAndTypesWithoutAFormat) {
    struct Case {
        const char* name;
        bool onDisk;
        ETagResult result;
        const char* traced;  // the format and the reason
    };
    const Case cases[] = {
        {"gone.mp3", false, kTagResultFailed, "MP3 %s %p: the file does not exist"},
        {"gone.aiff", false, kTagResultFailed, "AIFF %s %p: the file does not exist"},
        {"gone.m4a", false, kTagResultFailed, "MP4 %s %p: the file does not exist"},
        {"a.m4a", true, kTagResultFailed, "MP4 %s %p: not an MP4 file: it does not start with an 'ftyp' atom"},
        {"gone.txt", false, kTagResultFailed, "Tags %s %p: the file does not exist"},
        {"a.txt", true, kTagResultUnsupported, "Tags %s %p: no tag format for its type"},
        {"a.cda", true, kTagResultUnsupported, "Tags %s %p: no tag format for its type"},
        {"gone.wav", false, kTagResultFailed, "WAV %s %p: the file does not exist"},
        {"a.wav", true, kTagResultFailed, "WAV %s %p: not a WAV file: no RIFF form of type WAVE"},
        {"gone.ogg", false, kTagResultFailed, "Ogg %s %p: the file does not exist"},
        {"a.ogg", true, kTagResultFailed, "Ogg %s %p: not an Ogg file: it does not start with an Ogg page"},
        {"gone.flac", false, kTagResultFailed, "FLAC %s %p: the file does not exist"},
        {"a.flac", true, kTagResultFailed, "FLAC %s %p: not a FLAC file: no 'fLaC' stream whose metadata blocks read"},
        {"gone.wma", false, kTagResultFailed, "WMA %s %p: the file does not exist"},
        {"a.wma", true, kTagResultFailed, "WMA %s %p: not a WMA file: no ASF header that reads"},
    };
    // Builds an expected trace line from a pattern. For example, "MP3 %s %p: the file does not
    // exist" with "read" and "/t/gone.mp3" gives "MP3 read /t/gone.mp3: the file does not exist",
    // after the channel name without its first character and ": ".
    const auto line = [](std::string pattern, const char* action, const std::string& path) {
        pattern.replace(pattern.find("%s"), 2, action);
        pattern.replace(pattern.find("%p"), 2, path);
        return std::string(kTagTraceChannel + 1) + ": " + pattern + "\n";
    };
    // Held for the whole loop, as the track holds it around its own calls to the dispatcher.
    KRN::CriticalSectionLock lock(ContentEntryTrack::tagLock());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_.native(c.name);
        // Plain text in the file: the known formats fail when they parse it, while txt and cda are
        // turned away as unsupported.
        if (c.onDisk) scratch::writeBytes(path, "not touched", 0644);
        ContentEntryTrackRef track = makeTrack(PAL::fromNative(path));
        track->setFileSize(1);
        // Capture is scoped to one case, so texts holds only this case's read line and then its
        // write line.
        capture::SinkCapture trace;
        EXPECT_EQ(readAudioFileTags(track, TagReadRequest()), c.result);
        EXPECT_EQ(writeAudioFileTags(track, TagWriteRequest()), c.result);
        EXPECT_EQ(trace.texts, (std::vector<std::string>{line(c.traced, "read", path), line(c.traced, "write", path)}));
        // A failed or unsupported write must neither create a missing file nor change an existing
        // one.
        EXPECT_EQ(std::filesystem::exists(path), c.onDisk) << "nothing is created";
        if (c.onDisk) {
            EXPECT_EQ(scratch::readBytes(path), "not touched");
        }
    }
    // A null track reference is answered with a failure.
    EXPECT_EQ(readAudioFileTags(ContentEntryTrackRef(), TagReadRequest()), kTagResultFailed);
}

// The run's cue mode is the access's: Serato's markers of the file replace
// the track's cues or join them.
TEST_F(TagDispatcherTest, TheRunsCueModeReachesTheMerge) {
    const std::string path = audio::copyFixture(folder_, "tagged-v24.mp3");
    // Each mode gets a fresh track from trackFor, so cues from the previous pass do not carry
    // over.
    for (const ECueImportMode mode : {kCueModeOverwrite, kCueModeMerge}) {
        SCOPED_TRACE(mode == kCueModeOverwrite ? "overwrite" : "merge");
        tagAccess_->setCueImportMode(mode);
        ContentEntryTrackRef track = trackFor(path);
        // One cue of the track's own. Overwrite leaves the file's 2 Serato markers, giving 2 cues;
        // merge adds them to it, giving 1 + 2 = 3.
        track->insertCue(makeCue(u"Mine", ContentEntryTrackCue::kTypeCue, 90000, 0, -1, 4), false);
        ASSERT_EQ(tagAccess_->readTags(track), kTagResultOk);
        // The file holds Serato's cue 1 and loop 2.
        EXPECT_EQ(track->getCueCount(), mode == kCueModeOverwrite ? 2 : 3);
    }
}

// Read, change, write and read again through the track, as the import does,
// for every format.
TEST_F(TagDispatcherTest, ReadAndWriteThroughTheTrack) {
    for (const TagFileFormat& format : kTagFileFormats) {
        SCOPED_TRACE(format.name);
        const std::string path = audio::copyFixture(folder_, format.tagged);
        // Decoded samples are taken before any write, so the audio can be compared after the tag
        // write.
        const std::string samplesBefore = audio::decodedSamples(path);
        // The file is backdated three days, so the write's new mtime differs from the stamp the
        // read stores, and the comparisons after the write show the stamps moving.
        const time_t older = ::time(nullptr) - 3 * 24 * 3600;
        setModified(format.tagged, older);
        std::int32_t date = 0, seconds = 0;
        fileStamp(path, date, seconds);

        ContentEntryTrackRef track = makeTrack(PAL::fromNative(path));
        // A successful read clears this request, and the check further down expects flags of 0.
        track->setFlags(kFlagTagReadRequested);
        ASSERT_EQ(track->readTags(), kTagResultOk);
        EXPECT_EQ(track->getTitle(), u"Caf\u00e9 Latin");
        EXPECT_EQ(track->getArtist(), u"\u00c4rtist \u2603");
        EXPECT_EQ(track->getTrackNumber(), 3);
        EXPECT_FALSE(track->getCoverArtId().empty()) << "the picture went to the store";
        EXPECT_EQ(track->getStatus() & (kStatusFileFound | kStatusFileChecked), kStatusFileFound | kStatusFileChecked);
        EXPECT_EQ(track->getFlags(), 0u);
        EXPECT_TRUE(track->tagsInSync());
        EXPECT_EQ(track->getModifiedDate(), date);
        EXPECT_EQ(track->getModifiedTime(), seconds);
        // The size is kept in KiB rounded to the nearest: 1,535 bytes gives (1535 + 512) / 1024 =
        // 1, and 1,536 bytes gives 2.
        EXPECT_EQ(track->getFileSize(), static_cast<std::int32_t>((std::filesystem::file_size(path) + 512) / 1024));

        track->setTitle(u"New title \u00df");
        track->setFlags(kFlagTagWriteRequested);
        // A field changed after the read takes the track out of sync until the write.
        EXPECT_FALSE(track->tagsInSync());
        ASSERT_EQ(track->writeTags(), kTagResultOk);
        EXPECT_TRUE(track->tagsInSync());
        EXPECT_EQ(track->getFlags(), 0u);
        // The stamps are re-read because the write gave the file a new mtime.
        fileStamp(path, date, seconds);
        EXPECT_EQ(track->getModifiedDate(), date) << "the stamps move to the written file's time";
        EXPECT_EQ(track->getModifiedTime(), seconds);
        EXPECT_EQ(track->getFileSize(), static_cast<std::int32_t>((std::filesystem::file_size(path) + 512) / 1024))
            << "the size moves to the written file's, as the stamps do";

        const audio::FrameDump frames = audio::mutagenFrames(path);
        EXPECT_EQ(audio::only(frames, "TIT2"), "New title \u00df");
        EXPECT_NE(audio::only(frames, "PRIV:SOLVANE4"), "<none>") << "the container is written";
        EXPECT_EQ(audio::decodedSamples(path), samplesBefore);

        // The write is what the next read finds; the stamps let the next
        // write through.
        ContentEntryTrackRef again = makeTrack(PAL::fromNative(path));
        ASSERT_EQ(again->readTags(), kTagResultOk);
        EXPECT_EQ(again->getTitle(), u"New title \u00df");
        EXPECT_EQ(again->writeTags(), kTagResultOk);
    }
}

// A file older than the track's stamp counts as unchanged only while the
// track's cover art is in the store.
TEST_F(TagDispatcherTest, AnOlderFileIsWrittenWhileItsCoverArtIsStored) {
    for (const bool coverStored : {true, false}) {
        SCOPED_TRACE(coverStored ? "cover stored" : "cover lost");
        // Separate file names give each pass its own copy of the fixture.
        const std::string name = coverStored ? "a.mp3" : "b.mp3";
        const std::string path = audio::copyFixture(folder_, "tagged-v24.mp3", name);
        ContentEntryTrackRef track = makeTrack(PAL::fromNative(path));
        ASSERT_EQ(track->readTags(), kTagResultOk);
        ASSERT_TRUE(store_->hasCoverArt(track->getCoverArtId()));
        // An id the store does not hold stands for cover art that has been lost.
        if (!coverStored) track->setCoverArtId(u"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ");
        // Backdated two days, so the file is older than the stamp the read stored. That counts as
        // unchanged only while the cover is found; otherwise the write answers
        // kTagResultFileChanged.
        setModified(name, ::time(nullptr) - 2 * 24 * 3600);
        EXPECT_EQ(track->writeTags(), coverStored ? kTagResultOk : kTagResultFileChanged);
    }
}

TEST_F(TagDispatcherTest, AReadOnlyFileIsNeitherWrittenNorStamped) {
    for (const TagFileFormat& format : kTagFileFormats) {
        SCOPED_TRACE(format.name);
        const std::string path = audio::copyFixture(folder_, format.tagged);
        ContentEntryTrackRef track = makeTrack(PAL::fromNative(path));
        ASSERT_EQ(track->readTags(), kTagResultOk);
        ::chmod(path.c_str(), 0444);
        const std::string before = scratch::readBytes(path);
        const std::int32_t date = track->getModifiedDate(), time = track->getModifiedTime();
        track->setTitle(u"Never written");
        track->setFlags(kFlagTagWriteRequested);

        std::vector<KRN::LogRecord> log;
        {
            // The log history is copied inside the scope, while the log it opened is still in use.
            const libraries::LogScope logScope(FileName(folder_.path("test.log")));
            ASSERT_TRUE(logScope.open());
            EXPECT_EQ(track->writeTags(), kTagResultFailed);
            log = KRN::Logger::history();
        }
        // A failed write leaves exactly one warning in the log.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].text, u"WARNING: ID3-Tags could not be written for " + PAL::fromNative(path) + u".");

        EXPECT_EQ(scratch::readBytes(path), before);
        // The write request stays set and the stamps stay as they were, so the track still counts
        // as out of sync for a later write.
        EXPECT_EQ(track->getFlags(), kFlagTagWriteRequested);
        EXPECT_FALSE(track->tagsInSync());
        EXPECT_EQ(track->getModifiedDate(), date);
        EXPECT_EQ(track->getModifiedTime(), time);
        ::chmod(path.c_str(), 0644);
    }
}

}  // namespace
}  // namespace HV::DB
