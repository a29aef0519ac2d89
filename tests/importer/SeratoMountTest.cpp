// A library on real mounts: tmpfs volumes mounted in a private mount
// namespace of a child process, so nothing is seen outside it and
// everything goes when the child ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ModelTest.h"
#include "common/Scratch.h"
#include "importer/SeratoReader.h"
#include "importer/SeratoRecords.h"
#include "krn/FileName.h"
#include "krn/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace HV::Importer {
namespace {

using DB::ContentCollectionMgr;
using DB::ContentCollectionMgrRef;
using KRN::FileName;

// The child's exit code when the namespace or a mount is refused.
constexpr int kCannotMount = 77;

class SeratoMountTest : public DB::ModelTest {};

// Messages of the child, one per line, sent to the parent through a pipe.
struct ChildReport {
    int fd;
    int failures = 0;
    void fail(const std::string& what) {
        const std::string line = what + "\n";
        (void)!::write(fd, line.data(), line.size());
        ++failures;
    }
};

void mountTmpfs(const std::string& where, ChildReport& report) {
    std::filesystem::create_directories(where);
    if (::mount("mirafold-test", where.c_str(), "tmpfs", 0, "size=1m") != 0) {
        report.fail("mount tmpfs on " + where + ": " + std::strerror(errno));
        ::_exit(kCannotMount);
    }
}

// Writes a Serato folder with a database naming the tracks, makes each track
// file, reads the database and checks that every entry is the file made.
void checkLibrary(const std::string& volume, const std::vector<std::string>& tracks, ChildReport& report) {
    std::filesystem::create_directories(volume + "/ScratchLIVE");
    std::string database = serato::databaseVersion();
    std::vector<std::string> expected;
    for (const std::string& track : tracks) {
        database += serato::databaseTrack(PAL::utf8ToUtf16(track));
        const std::string file = volume + "/" + (track[0] == '/' ? track.substr(1) : track);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        scratch::writeBytes(file, "audio");
        expected.push_back(file);
    }
    scratch::writeBytes(volume + "/ScratchLIVE/database V2", database);

    ContentCollectionMgrRef manager = ContentCollectionMgr::create();
    manager->setCollectionListOpen(true);
    FileName folder;
    folder.setDirectory(PAL::fromNative(volume + "/ScratchLIVE/"), true);
    const std::int32_t result = readSeratoDatabase(folder, manager);
    if (result != kSeratoTracksFound) report.fail(volume + ": result " + std::to_string(result));
    const DB::ContentListRef list = manager->collectionListRef();
    std::vector<std::string> found;
    for (int i = 0; i < list->size(); ++i) {
        const FileName path = list->entryAt(i)->getFileName();
        found.push_back(PAL::toNative(path.path()));
        if (!KRN::fileExists(path)) report.fail("no file at " + found.back());
    }
    if (found != expected) {
        std::string text;
        for (const std::string& f : found) text += " [" + f + "]";
        report.fail(volume + ": tracks" + text);
    }
    manager->clearAll();
    manager->reset(false);
}

void runInPrivateNamespace(const std::string& base, int reportFd) {
    ChildReport report{reportFd};
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        report.fail(std::string("private mount namespace: ") + std::strerror(errno));
        ::_exit(kCannotMount);
    }
    const std::string outer = base + "/Ext Drive";
    const std::string inner = outer + "/inner vol";
    mountTmpfs(outer, report);
    mountTmpfs(inner, report);

    checkLibrary(outer, {"Music/a.mp3", "/Music/Live Sets/b:c.mp3"}, report);
    checkLibrary(inner, {"Music/\xF0\x9F\x8E\xB5.mp3", "x\\y.mp3"}, report);
    // The same library seen through a link resolves to the volume the link
    // points at.
    std::filesystem::create_directory_symlink(inner, base + "/link");
    if (PAL::mountPointOf(PAL::fromNative(base + "/link/ScratchLIVE/database V2")) != PAL::fromNative(inner))
        report.fail("link not resolved to the inner volume");
    // Without the mount table the device walk finds the same roots.
    for (const std::string& volume : {outer, inner}) {
        if (PAL::mountPointOf(PAL::fromNative(volume + "/ScratchLIVE/database V2"), "/nonexistent") !=
            PAL::fromNative(volume)) {
            report.fail("device walk missed " + volume);
        }
    }
    ::_exit(report.failures == 0 ? 0 : 1);
}

TEST_F(SeratoMountTest, LibraryOnMountedVolumesResolvesToItsFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root; this test runs only as root";
    scratch::Folder dir;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        runInPrivateNamespace(dir.root(), fds[1]);
    }
    ::close(fds[1]);
    std::string messages;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) messages.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status) << "\n" << messages;
    if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "mounting is refused here: " << messages;
    EXPECT_EQ(WEXITSTATUS(status), 0) << messages;
}

}  // namespace
}  // namespace HV::Importer
