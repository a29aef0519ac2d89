// The base of the tests of a track's file and tag work: the path registry,
// the program's file types (tag formats are found by them), a
// scratch folder, and a host whose job queue the tracks can use.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Base/Database/ContentFileTypes.h"
#include "Base/Database/EntryJobQueue.h"
#include "Base/Database/ModelTest.h"
#include "Base/Database/TrackTagAccess.h"
#include "common/Libraries.h"
#include "common/Scratch.h"
#include "krn/FileSystem.h"
#include "platform/Text.h"

namespace HV::DB {

class TestHost : public EntryHost {
public:
    EntryJobQueue& entryJobQueue() override { return queue; }

    struct Job {
        std::uint32_t key;
        std::int32_t kind;
        std::int32_t priority;
        bool operator==(const Job& o) const { return key == o.key && kind == o.kind && priority == o.priority; }
    };
    // The queued jobs, highest priority first.
    std::vector<Job> jobs() {
        std::vector<Job> out;
        for (const auto& job : queue.jobsByPriority()) out.push_back({job.key, job.kind, job.priority});
        return out;
    }

    EntryJobQueue queue;
};

inline std::ostream& operator<<(std::ostream& out, const TestHost::Job& job) {
    return out << "{key " << job.key << ", kind " << job.kind << ", priority " << job.priority << "}";
}

// Tag formats as the model sees them when no file type has a tag class:
// a missing file fails, any other file is unsupported and left alone, and no
// cover art is stored.
class NoTagFormats : public TrackTagAccess {
public:
    ETagResult readTags(const ContentEntryTrackRef& track) override { return answer(track); }
    ETagResult writeTags(const ContentEntryTrackRef& track, ETagWriteMode) override { return answer(track); }
    bool hasCoverArt(const KRN::WString&) override { return false; }

private:
    static ETagResult answer(const ContentEntryTrackRef& track) {
        return track && KRN::fileExists(track->getFileName()) ? kTagResultUnsupported : kTagResultFailed;
    }
};

class TrackFileTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        ASSERT_TRUE(registry_.running());
        fileTypes_ = std::make_unique<ContentFileTypes>();
        ASSERT_TRUE(fileTypes_->registerAll());
        ContentEntryTrack::setTagAccess(&tagFormats_);
    }
    void TearDown() override {
        ContentEntryTrack::setTagAccess(nullptr);
        fileTypes_.reset();
        ModelTest::TearDown();
    }

    // The program's form of a path in the scratch folder.
    std::u16string path(const std::string& relative) const { return folder_.path(relative); }
    std::string native(const std::string& relative) const { return folder_.native(relative); }

    // A new track as the importer makes one (no host unless given), located
    // at the scratch path; alternative is the folder a moved file is looked
    // for in.
    ContentEntryTrackRef trackAt(const std::string& relative, EntryHost* host = nullptr,
                                 const std::u16string& alternative = std::u16string()) {
        return makeTrack(path(relative), nullptr, host, alternative);
    }

    // Creates the folders on the way and the file with size bytes.
    void makeFile(const std::string& relative, std::size_t size = 100) {
        std::filesystem::create_directories(folder_.fsPath(relative).parent_path());
        scratch::writeBytes(native(relative), std::string(size, 'x'));
    }

    // The file's last-write time, in seconds since 1970 (UTC).
    void setModified(const std::string& relative, time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, native(relative).c_str(), times, 0), 0);
    }

    scratch::Folder folder_;
    libraries::FileTypeScope registry_;
    // The program's file types; the side files and the tag formats find
    // their types here.
    std::unique_ptr<ContentFileTypes> fileTypes_;

private:
    NoTagFormats tagFormats_;
};

}  // namespace HV::DB
