// The tag dispatcher and a track's readTags and writeTags over real MP3 and
// AIFF files: the class a file type gets, the answers for missing files and
// types without a class, and what a read and a write leave in the track
// (flags, stamps, size) and in the file (checked by mutagen and ffmpeg).
#include "Base/Database/AudioFileTags/AudioFileTag.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentFileTypes.h"
#include "common/Libraries.h"
#include "common/Scratch.h"
#include "krn/FileName.h"
#include "krn/FileSystem.h"
#include "krn/Logger.h"
#include "krn/Sync.h"
#include "platform/Text.h"
#include "solm/ContainerTest.h"

namespace HV::DB {
namespace {

using KRN::FileName;
using KRN::WString;

// The tests use folder_, fileTypes_, store_ and makeTrack from ContainerTest; on top of it each
// test runs with the track's class-wide tag write mode and tag access switched here.
class TagDispatcherTest : public ContainerTest {
protected:
    void SetUp() override {
        ContainerTest::SetUp();
        // Base set-up runs first; the static settings are then put back in reverse order in
        // TearDown, before the base class is torn down.
        ContentEntryTrack::setTagWriteMode(kTagWriteContainer);
        ContentEntryTrack::setTagAccess(&tagAccess_);
    }
    void TearDown() override {
        // Cleared before tagAccess_ is destroyed with the fixture, so no track is left holding its
        // address.
        ContentEntryTrack::setTagAccess(nullptr);
        ContentEntryTrack::setTagWriteMode(kTagWriteFields);
        ContainerTest::TearDown();
    }

    // Access and modification time both become seconds with zero nanoseconds; an ASSERT failure
    // here ends only this helper, not the calling test.
    static void setModified(const std::string& native, time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
    }

    // The file's last-write time as the track packs it (UTC).
    static void fileStamp(const std::string& native, std::int32_t& date, std::int32_t& seconds) {
        struct stat st {};
        ASSERT_EQ(::stat(native.c_str(), &st), 0);
        // gmtime_r gives UTC with years counted from 1900 and months from 0, hence the +1900 and
        // +1; 13:05:09 packs as 13*3600 + 5*60 + 9 = 47109 seconds.
        struct tm t {};
        ::gmtime_r(&st.st_mtim.tv_sec, &t);
        date = packDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
        seconds = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    }

    // Handed to the track by address in SetUp, so it must outlive every track call of the test.
    AudioFileTagAccess tagAccess_;
};

// Extensions match regardless of case (x.MP3 and x.mp3 both give Id3), and a name with no
// extension, like a null type, has no class.
TEST_F(TagDispatcherTest, EachAudioTypeHasItsClass) {
    struct Case {
        const char16_t* name;
        ETagClass tagClass;
    };
    const Case cases[] = {
        {u"x.mp3", ETagClass::Id3},    {u"x.MP3", ETagClass::Id3},   {u"x.M4A", ETagClass::Mp4Qt},
        {u"x.mp4", ETagClass::Mp4Qt},  {u"x.m4a", ETagClass::Mp4Qt}, {u"x.AIF", ETagClass::Aiff},
        {u"x.aiff", ETagClass::Aiff},  {u"x.wav", ETagClass::Wav},   {u"x.flac", ETagClass::Flac},
        {u"x.wma", ETagClass::Wma},    {u"x.ogg", ETagClass::Vorbis}, {u"x.cda", ETagClass::None},
        {u"x.txt", ETagClass::None},   {u"x.svl", ETagClass::None},  {u"x", ETagClass::None},
    };
    for (const Case& c : cases) {
        FileName file(WString(u"\\music\\") + c.name);
        FileName::updateFileType(file);
        EXPECT_EQ(tagClassForType(file.fileType()), c.tagClass) << PAL::utf16ToUtf8(c.name);
    }
    EXPECT_EQ(tagClassForType(nullptr), ETagClass::None);

    // Without the program's table no type has a class.
    FileName mp3(u"\\music\\x.mp3");
    FileName::updateFileType(mp3);
    KRN::FileType* const type = mp3.fileType();
    // Drops the program's type table while type still names the MP3 type taken before; the class
    // then comes out None, so the answer depends on the table, not on the type alone.
    fileTypes_.reset();
    EXPECT_EQ(tagClassForType(type), ETagClass::None);
}

// The dispatcher's own answers: a missing file fails both ways, a type
// without a tag class is left alone. Called as the track calls it, under the
// tag lock.
TEST_F(TagDispatcherTest, MissingFilesAndTypesWithoutAClass) {
    struct Case {
        const char* name;
        bool onDisk;
        std::int32_t result;
    };
    // A missing file fails whatever its type; an existing file gets Unsupported both for types
    // without a class and for wav, m4a, ogg, flac and wma, which do have one.
    const Case cases[] = {
        {"gone.mp3", false, kTagResultFailed}, {"gone.aiff", false, kTagResultFailed},
        {"gone.txt", false, kTagResultFailed}, {"a.txt", true, kTagResultUnsupported},
        {"a.cda", true, kTagResultUnsupported}, {"a.wav", true, kTagResultUnsupported},
        {"a.m4a", true, kTagResultUnsupported}, {"a.ogg", true, kTagResultUnsupported},
        {"a.flac", true, kTagResultUnsupported}, {"a.wma", true, kTagResultUnsupported},
    };
    // Held for the whole loop, as the track holds it around these calls; the dispatcher functions
    // are called directly rather than through readTags and writeTags.
    KRN::CriticalSectionLock lock(ContentEntryTrack::tagLock());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_.native(c.name);
        // Known content, checked after both calls, proves that neither the read nor the write
        // changes a file it declines.
        if (c.onDisk) scratch::writeBytes(path, "not touched", 0644);
        ContentEntryTrackRef track = makeTrack(PAL::fromNative(path));
        track->setFileSize(1);
        EXPECT_EQ(readAudioFileTags(track, 0), c.result);
        EXPECT_EQ(writeAudioFileTags(track, true, false), c.result);
        EXPECT_EQ(std::filesystem::exists(path), c.onDisk) << "nothing is created";
        if (c.onDisk) {
            EXPECT_EQ(scratch::readBytes(path), "not touched");
        }
    }
    // A null track reference fails like a missing file.
    EXPECT_EQ(readAudioFileTags(ContentEntryTrackRef(), 0), kTagResultFailed);
}

// Read, change, write and read again through the track, as the import does,
// for both classes.
TEST_F(TagDispatcherTest, ReadAndWriteThroughTheTrack) {
    for (const char* fixture : {"tagged-v24.mp3", "tagged.aiff"}) {
        SCOPED_TRACE(fixture);
        const std::string path = audio::copyFixture(folder_, fixture);
        // Taken before the write and compared after it, to show the write changed only the tags.
        const std::string samplesBefore = audio::decodedSamples(path);
        // Three days (259200 s) back, so the time the write leaves on the file differs from the
        // one the read records.
        const time_t older = ::time(nullptr) - 3 * 24 * 3600;
        setModified(path, older);
        std::int32_t date = 0, seconds = 0;
        fileStamp(path, date, seconds);

        ContentEntryTrackRef track = makeTrack(PAL::fromNative(path));
        track->setFlags(kFlagTagReadRequested);
        ASSERT_EQ(track->readTags(), kTagResultOk);
        EXPECT_EQ(track->getTitle(), u"Caf\u00e9 Latin");
        EXPECT_EQ(track->getArtist(), u"\u00c4rtist \u2603");
        EXPECT_EQ(track->getTrackNumber(), 3);
        EXPECT_FALSE(track->getCoverArtId().empty()) << "the picture went to the store";
        EXPECT_EQ(track->getStatus() & (kStatusFileFound | kStatusFileChecked), kStatusFileFound | kStatusFileChecked);
        // The read clears the request flag it was given.
        EXPECT_EQ(track->getFlags(), 0u);
        EXPECT_TRUE(track->tagsInSync());
        EXPECT_EQ(track->getModifiedDate(), date);
        EXPECT_EQ(track->getModifiedTime(), seconds);
        const std::int32_t sizeRead = track->getFileSize();
        // The size is kept in KiB rounded to nearest: 1535 bytes give (1535 + 512) / 1024 = 1,
        // 1536 give 2.
        EXPECT_EQ(sizeRead, static_cast<std::int32_t>((std::filesystem::file_size(path) + 512) / 1024));

        track->setTitle(u"New title \u00df");
        track->setFlags(kFlagTagWriteRequested);
        // Changing a field and requesting a write puts the track out of sync until writeTags
        // succeeds.
        EXPECT_FALSE(track->tagsInSync());
        ASSERT_EQ(track->writeTags(), kTagResultOk);
        EXPECT_TRUE(track->tagsInSync());
        EXPECT_EQ(track->getFlags(), 0u);
        // Reads the file's time again, now the one the write left.
        fileStamp(path, date, seconds);
        EXPECT_EQ(track->getModifiedDate(), date) << "the stamps move to the written file's time";
        EXPECT_EQ(track->getModifiedTime(), seconds);
        EXPECT_EQ(track->getFileSize(), sizeRead) << "the size stays as the read saw it";

        const audio::FrameDump frames = audio::mutagenFrames(path);
        EXPECT_EQ(audio::only(frames, "TIT2"), "New title \u00df");
        EXPECT_NE(audio::only(frames, "PRIV:SOLVANE4"), "<none>") << "the container is written";
        EXPECT_EQ(audio::decodedSamples(path), samplesBefore);

        // The write is what the next read finds; the stamps let the next
        // write through.
        ContentEntryTrackRef again = makeTrack(PAL::fromNative(path));
        // A fresh track reads the written file, and since its stamps now match the file, its own
        // write is accepted.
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
        // Separate copies, so the first iteration's write cannot affect the second.
        const std::string path = audio::copyFixture(folder_, "tagged-v24.mp3", coverStored ? "a.mp3" : "b.mp3");
        ContentEntryTrackRef track = makeTrack(PAL::fromNative(path));
        ASSERT_EQ(track->readTags(), kTagResultOk);
        // The read stored the cover, which both cases need before the id is changed.
        ASSERT_TRUE(store_->hasCoverArt(track->getCoverArtId()));
        if (!coverStored) track->setCoverArtId(u"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ");
        // Two days back, older than the stamp the read recorded from the fresh copy.
        setModified(path, ::time(nullptr) - 2 * 24 * 3600);
        EXPECT_EQ(track->writeTags(), coverStored ? kTagResultOk : kTagResultFileChanged);
    }
}

TEST_F(TagDispatcherTest, AReadOnlyFileIsNeitherWrittenNorStamped) {
    for (const char* fixture : {"tagged-v24.mp3", "tagged.aiff"}) {
        SCOPED_TRACE(fixture);
        const std::string path = audio::copyFixture(folder_, fixture);
        ContentEntryTrackRef track = makeTrack(PAL::fromNative(path));
        ASSERT_EQ(track->readTags(), kTagResultOk);
        ::chmod(path.c_str(), 0444);
        const std::string before = scratch::readBytes(path);
        const std::int32_t date = track->getModifiedDate(), time = track->getModifiedTime();
        track->setTitle(u"Never written");
        track->setFlags(kFlagTagWriteRequested);

        std::vector<KRN::LogRecord> log;
        {
            const libraries::LogScope logScope(FileName(folder_.path("test.log")));
            ASSERT_TRUE(logScope.open());
            EXPECT_EQ(track->writeTags(), kTagResultFailed);
            // The history is copied while the log scope is still open.
            log = KRN::Logger::history();
        }
        ASSERT_EQ(log.size(), 1u);
        // The same warning text is expected for the AIFF fixture as for the MP3 one.
        EXPECT_EQ(log[0].text, u"WARNING: ID3-Tags could not be written for " + PAL::fromNative(path) + u".");

        EXPECT_EQ(scratch::readBytes(path), before);
        // A failed write leaves the request flag, stamps and out-of-sync state as they were, so
        // the write is still pending.
        EXPECT_EQ(track->getFlags(), kFlagTagWriteRequested);
        EXPECT_FALSE(track->tagsInSync());
        EXPECT_EQ(track->getModifiedDate(), date);
        EXPECT_EQ(track->getModifiedTime(), time);
        ::chmod(path.c_str(), 0644);
    }
}

}  // namespace
}  // namespace HV::DB
