// A track's file checks, time stamps, relocation and tag jobs, with files of
// a type that has no tag class (the tag codecs are tested with the tag
// classes) and with missing files.
#include "Base/Database/ContentEntryTrack.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Base/Database/CdTrackTable.h"
#include "Base/Database/TrackFileTest.h"
#include "common/Libraries.h"
#include "krn/FileName.h"
#include "krn/Sync.h"
#include "krn/VolumeInfo.h"

namespace HV::DB {
namespace {

using KRN::FileName;
using KRN::WString;

constexpr std::uint32_t kFoundAndChecked = kStatusFileFound | kStatusFileChecked;

time_t utc(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return ::timegm(&t);
}

// The volume list started afresh from the given drives; stopped when the
// scope ends and put back as it was found (the system's list, started or not).
class TestVolumes {
public:
    explicit TestVolumes(std::vector<KRN::VolumeInfo::DriveString> drives)
        : wasStarted_(KRN::isVolumeInfoStarted()) {
        KRN::stopVolumeInfo();
        KRN::VolumeInfo::setDriveSourceForTest([drives] { return drives; });
        started_ = KRN::startVolumeInfo();
    }
    ~TestVolumes() {
        KRN::stopVolumeInfo();
        KRN::VolumeInfo::setDriveSourceForTest(nullptr);
        if (wasStarted_) KRN::startVolumeInfo();
    }
    TestVolumes(const TestVolumes&) = delete;
    TestVolumes& operator=(const TestVolumes&) = delete;
    bool started() const { return started_; }

private:
    bool wasStarted_;
    bool started_ = false;
};

// Runs the scope in another working folder.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder) {
        char buffer[PATH_MAX];
        if (::getcwd(buffer, sizeof buffer) != nullptr) old_ = buffer;
        EXPECT_EQ(::chdir(folder.c_str()), 0);
    }
    ~WorkingFolder() { EXPECT_EQ(::chdir(old_.c_str()), 0); }

private:
    std::string old_;
};

class TrackFileChecksTest : public TrackFileTest {};

TEST_F(TrackFileChecksTest, ANewTrackIsCheckedSizedAndReadAndTakesItsNameAsTitle) {
    makeFile("Music/a.txt", 3000);
    ContentEntryTrackRef t = trackAt("Music/a.txt");
    ASSERT_TRUE(t);
    t->setTitle(u"");
    ASSERT_EQ(t->getStatus(), 0u);
    ASSERT_EQ(t->getFileSize(), -1);

    // Plain text has no tag class: the read fails with "unsupported", yet
    // the file was found, its size learnt and the empty title filled.
    EXPECT_EQ(t->readTags(), kTagResultUnsupported);
    EXPECT_EQ(t->getStatus() & kFoundAndChecked, kFoundAndChecked);
    EXPECT_EQ(t->getFileSize(), 3) << "(3000 + 512) / 1024 KiB";
    EXPECT_EQ(t->getTitle(), u"a");
    // Only a successful read stamps the file's times and syncs the tags.
    EXPECT_EQ(t->getModifiedDate(), 0);
    EXPECT_FALSE(t->tagsInSync());

    // A '\\' inside a Linux name is a '\\' of the title.
    makeFile("Music/AC\\DC.txt", 3000);
    ContentEntryTrackRef slashed = trackAt("Music/AC\\DC.txt");
    ASSERT_TRUE(slashed);
    slashed->setTitle(u"");
    EXPECT_EQ(slashed->readTags(), kTagResultUnsupported);
    EXPECT_EQ(slashed->getTitle(), u"AC\\DC");
}

TEST_F(TrackFileChecksTest, ReadResultsAndTheirWarnings) {
    const WString readWarning = u"WARNING: ID3-Tags could not be read for ";
    struct Case {
        const char* what;
        std::string file;
        std::function<void(ContentEntryTrack&)> before;  // after the track was made
        std::int32_t result;
        bool warned;
    };
    const Case cases[] = {
        {"never on disk", "gone/a.mp3", nullptr, kTagResultFailed, false},
        {"deleted after it was found and sized: the dispatcher misses it", "b.mp3",
         [&](ContentEntryTrack& t) {
             ASSERT_TRUE(t.checkFileExists(false));
             t.storeFileSize();
             ASSERT_EQ(t.getFileSize(), 1);
             std::filesystem::remove(native("b.mp3"));
         },
         kTagResultFailed, true},
        {"deleted after it was found, size unknown: the size step fails", "c.mp3",
         [&](ContentEntryTrack& t) {
             ASSERT_TRUE(t.checkFileExists(false));
             std::filesystem::remove(native("c.mp3"));
         },
         kTagResultFailed, false},
        {"a type without a tag class", "d.txt", nullptr, kTagResultUnsupported, false},
        {"an audio type without a tag class", "e.cda", nullptr, kTagResultUnsupported, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file != "gone/a.mp3") makeFile(c.file, 600);
        ContentEntryTrackRef t = trackAt(c.file);
        if (c.before) c.before(*t);
        const libraries::LogScope log(FileName(folder_.path("test.log")));
        ASSERT_TRUE(log.open());
        EXPECT_EQ(t->readTags(), c.result);
        const std::vector<WString> expected =
            c.warned ? std::vector<WString>{readWarning + path(c.file) + u"."} : std::vector<WString>{};
        EXPECT_EQ(log.texts(), expected);
        EXPECT_FALSE(t->tagsInSync());
    }
}

TEST_F(TrackFileChecksTest, FileTimesAreStoredInUtcWhateverTheTimeZone) {
    // At UTC+14 this moment is already the next day.
    scratch::EnvOverride zone("TZ", "Pacific/Kiritimati");
    ::tzset();
    makeFile("a.txt");
    setModified("a.txt", utc(2021, 3, 4, 23, 6, 7));
    ContentEntryTrackRef t = trackAt("a.txt");
    t->clearChanged();
    t->storeFileTimes();
    EXPECT_EQ(t->getModifiedDate(), packDate(2021, 3, 4));
    EXPECT_EQ(t->getModifiedTime(), 23 * 3600 + 6 * 60 + 7);
    EXPECT_TRUE(t->isChanged(kFieldModifiedDate));
    EXPECT_TRUE(t->isChanged(kFieldModifiedTime));

    // A file that cannot be asked leaves the stamps alone.
    std::filesystem::remove(native("a.txt"));
    t->storeFileTimes();
    EXPECT_EQ(t->getModifiedDate(), packDate(2021, 3, 4));
    ::unsetenv("TZ");
    ::tzset();
}

// The track stamped the file at noon; then the file's time and the track's
// cover art change. A changed file is never written.
TEST_F(TrackFileChecksTest, WriteTagsRefusesAFileChangedSinceItsStamp) {
    const time_t stamped = utc(2022, 6, 1, 12, 0, 0);
    const time_t day = 24 * 3600;
    const WString unknownCover = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    struct Case {
        const char* what;
        time_t modified;
        WString coverArtId;
        std::int32_t result;
    };
    const Case cases[] = {
        {"the time it was stamped at", stamped, u"", kTagResultUnsupported},
        {"a second earlier", stamped - 1, u"", kTagResultUnsupported},
        {"a second later", stamped + 1, u"", kTagResultFileChanged},
        {"a day older, no cover art", stamped - day, u"", kTagResultUnsupported},
        {"a day older, cover art the store lacks", stamped - day, unknownCover, kTagResultFileChanged},
        {"the next day, earlier in the day", stamped + day - 3600, u"", kTagResultFileChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeFile("a.txt");
        setModified("a.txt", stamped);
        ContentEntryTrackRef t = trackAt("a.txt");
        t->storeFileTimes();
        t->setCoverArtId(c.coverArtId);
        t->setFlags(kFlagTagWriteRequested);
        setModified("a.txt", c.modified);
        EXPECT_EQ(t->isFileUnchanged(), c.result != kTagResultFileChanged);
        EXPECT_EQ(t->writeTags(), c.result);
        // Neither result is a write: the request and the stamps stay.
        EXPECT_EQ(t->getFlags(), kFlagTagWriteRequested);
        EXPECT_EQ(t->getModifiedDate(), packDate(2022, 6, 1));
        EXPECT_EQ(t->getModifiedTime(), 12 * 3600);
    }

    // A file that is gone counts as changed.
    ContentEntryTrackRef gone = trackAt("gone.txt");
    EXPECT_EQ(gone->writeTags(), kTagResultFileChanged);
}

// A write whose new file may still be under way when writeTags answers Ok
// is settled by its outcome only: a failed one leaves the track as a failed
// write does (the request kept, the times it had, not in sync) with the
// warning; a done one as writeTags settles, with the new file's times.
TEST_F(TrackFileChecksTest, AWriteSettledByTheCallerIsSettledByItsOutcome) {
    struct Writing : NoTagFormats {
        ETagResult writeTags(const ContentEntryTrackRef&, ETagWriteMode) override { return kTagResultOk; }
    } writing;
    ContentEntryTrack::setTagAccess(&writing);
    const time_t stamped = utc(2022, 6, 1, 12, 0, 0);
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "written" : "failed");
        makeFile("a.txt");
        setModified("a.txt", stamped);
        ContentEntryTrackRef t = trackAt("a.txt");
        t->storeFileTimes();
        t->setFlags(kFlagTagWriteRequested);
        ASSERT_FALSE(t->tagsInSync());
        const libraries::LogScope log(FileName(folder_.path("test.log")));
        ASSERT_TRUE(log.open());
        EXPECT_EQ(t->writeTags(ETagWriteSettle::ByCaller), kTagResultOk);
        EXPECT_EQ(t->getFlags(), kFlagTagWriteRequested);
        EXPECT_FALSE(t->tagsInSync());
        // The file's time moves meanwhile (the new file, or another
        // program's write that made the new one fail).
        setModified("a.txt", stamped + 60);
        t->settleTagWrite(written);
        EXPECT_EQ(t->getFlags(), written ? 0u : kFlagTagWriteRequested);
        EXPECT_EQ(t->tagsInSync(), written);
        EXPECT_EQ(t->getModifiedDate(), packDate(2022, 6, 1));
        EXPECT_EQ(t->getModifiedTime(), 12 * 3600 + (written ? 60 : 0));
        const std::vector<WString> expected =
            written ? std::vector<WString>{}
                    : std::vector<WString>{u"WARNING: ID3-Tags could not be written for " + path("a.txt") + u"."};
        EXPECT_EQ(log.texts(), expected);
    }
}

// A write that grows the file leaves the track with the file's new size
// beside its new times, whether writeTags settles it or its caller does
// once the new file is in place; a failed write keeps the size it had.
TEST_F(TrackFileChecksTest, AWriteStoresTheFilesNewSize) {
    struct Growing : NoTagFormats {
        ETagResult writeTags(const ContentEntryTrackRef& track, ETagWriteMode) override {
            scratch::writeBytes(PAL::toNative(track->getFileName().path()), std::string(300 * 1024, 'n'));
            return kTagResultOk;
        }
    } growing;
    ContentEntryTrack::setTagAccess(&growing);
    struct Case {
        const char* what;
        ETagWriteSettle settle;
        bool written;
        std::int32_t kib;
    };
    const Case cases[] = {
        {"settled by writeTags", ETagWriteSettle::Now, true, 300},
        {"settled by the caller", ETagWriteSettle::ByCaller, true, 300},
        {"failed, settled by the caller", ETagWriteSettle::ByCaller, false, 197},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeFile("a.txt", 197 * 1024 + 100);
        ContentEntryTrackRef t = trackAt("a.txt");
        t->storeFileSize();
        t->storeFileTimes();
        ASSERT_EQ(t->getFileSize(), 197);
        ASSERT_EQ(t->writeTags(c.settle), kTagResultOk);
        if (c.settle == ETagWriteSettle::ByCaller) t->settleTagWrite(c.written);
        EXPECT_EQ(t->getFileSize(), c.kib);
        EXPECT_EQ(t->tagsInSync(), c.written);
    }
}

TEST_F(TrackFileChecksTest, TheTagLockSerialisesReadsButAnAudioCdWriteNeverWaits) {
    makeFile("a.txt");
    ContentEntryTrackRef t = trackAt("a.txt");
    ContentEntryTrackRef cd = trackAt("b.cda");
    cd->setAudioCdTrack(true);

    std::atomic<bool> holding{false}, release{false}, done{false};
    std::thread holder([&] {
        KRN::CriticalSectionLock hold(ContentEntryTrack::tagLock());
        holding = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    EXPECT_EQ(cd->writeTags(), kTagResultAudioCd);
    std::int32_t result = -1;
    std::thread reader([&] {
        result = t->readTags();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << "the read went on while another thread held the tag lock";
    release = true;
    holder.join();
    reader.join();
    EXPECT_EQ(result, kTagResultUnsupported);
}

// A file gone from its folder is looked for in the alternative folder, below
// the track's folders with the leading ones dropped one by one.
TEST_F(TrackFileChecksTest, RelocationTriesTheAlternativeFolderInOrder) {
    // The scratch root's last folder name, the deepest candidate below the
    // alternative (after the one with the whole directory).
    const std::string rootName = folder_.fsPath().filename().string();
    struct Case {
        const char* what;
        std::vector<std::string> files;  // below the case's folder
        bool withAlternative;
        std::string expected;            // where the track ends up; empty: not found
    };
    const Case cases[] = {
        {"the whole folder path below the alternative", {"new/Music/Sub/a.txt"}, true, "new/Music/Sub/a.txt"},
        {"one leading folder dropped", {"new/Sub/a.txt"}, true, "new/Sub/a.txt"},
        {"every folder dropped", {"new/a.txt"}, true, "new/a.txt"},
        {"the longer candidate is tried first", {"new/Sub/a.txt", "new/Music/Sub/a.txt"}, true,
         "new/Music/Sub/a.txt"},
        {"the scratch root's own name is a folder on the way", {"new/Sub/a.txt", "new/" + rootName + "/CASE/Music/Sub/a.txt"},
         true, "new/" + rootName + "/CASE/Music/Sub/a.txt"},
        {"a folder that is not on the track's path", {"new/Other/a.txt"}, true, ""},
        {"no alternative folder", {"new/Sub/a.txt"}, false, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = "case" + std::to_string(n++) + "/";
        for (std::string file : c.files) {
            const std::size_t marker = file.find("CASE");
            if (marker != std::string::npos) file.replace(marker, 4, base.substr(0, base.size() - 1));
            makeFile(base + file, 2100);
        }
        ContentEntryTrackRef t =
            trackAt(base + "Music/Sub/a.txt", nullptr, c.withAlternative ? path(base + "new/") : std::u16string());
        const bool found = t->checkFileExists(false);
        EXPECT_EQ(found, !c.expected.empty());
        EXPECT_EQ(t->getStatus() & kFoundAndChecked, found ? kFoundAndChecked : kStatusFileChecked);
        std::string expected = c.expected;
        const std::size_t marker = expected.find("CASE");
        if (marker != std::string::npos) expected.replace(marker, 4, base.substr(0, base.size() - 1));
        EXPECT_EQ(t->getPathText(), path(base + (found ? expected : "Music/Sub/a.txt")));
        if (found) {
            EXPECT_EQ(t->getFileSize(), 2) << "the moved file's size";
        }
    }
}

// Nothing the working folder holds is ever taken for a vanished file: not
// by its bare name, not below a relative alternative folder, not on a drive
// volume (a relative path on Linux).
TEST_F(TrackFileChecksTest, RelocationNeverYieldsARelativePath) {
    makeFile("cwd/a.txt");
    makeFile("cwd/new/Sub/a.txt");
    makeFile("cwd/new/a.txt");
    // "C:" + the track's folder, as the volume search would build it.
    makeFile("cwd/C:" + native("gone/Sub/a.txt"));

    const TestVolumes volumes({{u"C:\\", KRN::kVolumeKindFixed}});
    ASSERT_TRUE(volumes.started());
    ASSERT_EQ(KRN::VolumeInfo::getNumVolumes(), 1u);

    {
        WorkingFolder cwd(native("cwd"));
        for (const std::u16string& alternative : {std::u16string(), std::u16string(u"new\\")}) {
            ContentEntryTrackRef t = trackAt("gone/Sub/a.txt", nullptr, alternative);
            EXPECT_FALSE(t->checkFileExists(false));
            EXPECT_EQ(t->getStatus() & kFoundAndChecked, kStatusFileChecked);
            EXPECT_EQ(t->getPathText(), path("gone/Sub/a.txt"));
            EXPECT_EQ(t->readTags(), kTagResultFailed) << "a missing file reads as missing";
        }
    }
}

// The size step of a read that finds the file moved relocates it and reads
// the moved file's tags while the read holds the tag lock: the lock lets its
// holder in again.
TEST_F(TrackFileChecksTest, AMoveFoundDuringARead) {
    makeFile("Music/Sub/a.txt");
    ContentEntryTrackRef t = trackAt("Music/Sub/a.txt", nullptr, path("new/"));
    ASSERT_TRUE(t->checkFileExists(false));
    t->invalidateFileCheck();
    t->setFileSize(-1);
    std::filesystem::create_directories(folder_.fsPath("new/Sub"));
    std::filesystem::rename(native("Music/Sub/a.txt"), native("new/Sub/a.txt"));

    EXPECT_EQ(t->readTags(), kTagResultUnsupported);
    EXPECT_EQ(t->getPathText(), path("new/Sub/a.txt"));
    EXPECT_EQ(t->getStatus() & kFoundAndChecked, kFoundAndChecked);
    EXPECT_EQ(t->getFileSize(), 0) << "100 bytes";
}

TEST_F(TrackFileChecksTest, HostJobsAndTheirAbsence) {
    using Job = TestHost::Job;
    struct Case {
        const char* what;
        std::function<bool(ContentEntryTrack&)> action;
        std::int32_t kind;
        std::int32_t priority;
        std::uint32_t flags;  // FLAGS afterwards
    };
    const Case cases[] = {
        {"file check", [](ContentEntryTrack& t) { return t.checkFileExists(true); }, kJobFileCheck, 250, 0},
        {"urgent tag-read job", [](ContentEntryTrack& t) { return t.runTagReadJob(true, true, -1); },
         kJobTagReadStepAlt, 50, 0},
        {"tag-read job with a priority", [](ContentEntryTrack& t) { return t.runTagReadJob(true, false, 70); },
         kJobTagReadStep, 70, 0},
        {"tag-read request",
         [](ContentEntryTrack& t) {
             t.requestTagRead();
             return true;
         },
         kJobTagRead, 100, kFlagTagReadRequested},
        {"tag-write request",
         [](ContentEntryTrack& t) {
             t.requestTagWrite();
             return true;
         },
         kJobTagWrite, 255, kFlagTagWriteRequested},
    };
    makeFile("a.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        ContentEntryTrackRef hosted = trackAt("a.txt", &host);
        EXPECT_TRUE(c.action(*hosted));
        EXPECT_EQ(host.jobs(), std::vector<Job>({{hosted->getLocationIndex(), c.kind, c.priority}}));
        EXPECT_EQ(hosted->getFlags(), c.flags);
        EXPECT_EQ(hosted->getStatus(), 0u) << "queuing checks nothing";

        // Without a host only the flag changes.
        ContentEntryTrackRef alone = trackAt("a.txt");
        EXPECT_TRUE(c.action(*alone));
        EXPECT_EQ(alone->getFlags(), c.flags);
        EXPECT_EQ(alone->getStatus(), 0u);
    }

    // A track without location has no file to check.
    TestHost host;
    ContentEntryTrackRef nowhere = makeTrack(u"", nullptr, &host);
    EXPECT_FALSE(nowhere->checkFileExists(true));
    EXPECT_TRUE(host.jobs().empty());
}

// The direct tag-read job: an unchanged file only counts as in sync; a
// changed one drops the queued read request and is read.
TEST_F(TrackFileChecksTest, TheDirectTagReadJob) {
    makeFile("a.txt");
    for (const bool unchanged : {true, false}) {
        SCOPED_TRACE(unchanged ? "unchanged" : "changed");
        TestHost host;
        ContentEntryTrackRef t = trackAt("a.txt", &host);
        if (unchanged) t->storeFileTimes();
        t->requestTagRead();
        ASSERT_EQ(host.jobs().size(), 1u);
        EXPECT_TRUE(t->runTagReadJob(false, false, -1));
        EXPECT_EQ(t->getStatus() & kFoundAndChecked, kFoundAndChecked);
        if (unchanged) {
            EXPECT_TRUE(t->tagsInSync());
            EXPECT_EQ(host.jobs().size(), 1u);
            EXPECT_EQ(t->getFlags(), kFlagTagReadRequested);
        } else {
            EXPECT_TRUE(host.jobs().empty()) << "the queued read is cancelled";
            EXPECT_EQ(t->getFlags(), 0u);
            EXPECT_GE(t->getFileSize(), 0) << "the read ran";
        }
    }
}

class AudioCdTrackTest : public TrackFileChecksTest {
protected:
    void SetUp() override {
        TrackFileChecksTest::SetUp();
        auto toc = std::make_unique<CdTrackTable::Toc>();
        toc->trackCount = 12;
        toc->lengths[4] = CdTrackTable::packLength((3 * 60 + 20) * 75 + 37);
        toc->lengths[5] = CdTrackTable::packLength(60 * 75);
        toc->cdText = std::make_unique<std::array<std::string, 16 * 99>>();
        auto& text = *toc->cdText;
        text[0 * 99] = "Album";
        text[1 * 99] = "Disc Artist";
        text[0 * 99 + 5] = "Fifth";
        text[3 * 99 + 5] = "Remixer";
        text[0 * 99 + 6] = "Sixth";
        text[1 * 99 + 6] = "Sixth's Artist";
        CdTrackTable::setDriveLetter(0, 'D');
        CdTrackTable::setToc(0, std::move(toc));
    }
    void TearDown() override {
        CdTrackTable::reset();
        TrackFileChecksTest::TearDown();
    }

    // A CD track as found and sized, so that a read reaches the table.
    ContentEntryTrackRef cdTrack(const std::u16string& path) {
        ContentEntryTrackRef t = makeTrack(path);
        t->setAudioCdTrack(true);
        t->setFileFound(true);
        t->setFileSize(0);
        t->setFlags(kFlagTagReadRequested);
        return t;
    }
};

TEST_F(AudioCdTrackTest, FieldsComeFromTheDiscsTable) {
    ContentEntryTrackRef fifth = cdTrack(u"D:\\Track05.cda");
    EXPECT_EQ(fifth->readTags(), kTagResultOk);
    EXPECT_EQ(fifth->getTrackNumber(), 5);
    EXPECT_EQ(fifth->getOfTracks(), 12);
    EXPECT_EQ(fifth->getPlaytime(), 200) << "3:20.37 is 200.49 s";
    EXPECT_EQ(fifth->getAlbum(), u"Album");
    EXPECT_EQ(fifth->getTitle(), u"Fifth");
    EXPECT_EQ(fifth->getArtist(), u"Disc Artist") << "a track without performer takes the disc's";
    EXPECT_EQ(fifth->getRemixer(), u"Remixer");
    EXPECT_EQ(fifth->getFlags(), 0u);
    EXPECT_TRUE(fifth->tagsInSync());

    ContentEntryTrackRef sixth = cdTrack(u"d:\\Track 6.cda");
    EXPECT_EQ(sixth->readTags(), kTagResultOk);
    EXPECT_EQ(sixth->getTrackNumber(), 6) << "blanks before the number are skipped";
    EXPECT_EQ(sixth->getPlaytime(), 60);
    EXPECT_EQ(sixth->getArtist(), u"Sixth's Artist");

    ContentEntryTrackRef shortName = cdTrack(u"D:\\Trk5.cda");
    EXPECT_EQ(shortName->readTags(), kTagResultFailed);
    EXPECT_EQ(shortName->getFlags(), kFlagTagReadRequested);

    // Never written, never found as a file.
    EXPECT_EQ(fifth->writeTags(), kTagResultAudioCd);
    fifth->invalidateFileCheck();
    EXPECT_FALSE(fifth->checkFileExists(false));
    EXPECT_NE(fifth->getStatus() & kStatusFileChecked, 0u);
}

}  // namespace
}  // namespace HV::DB
