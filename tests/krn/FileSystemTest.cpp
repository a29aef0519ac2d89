/*
 * Exercises the file-system functions against a real scratch folder on disk. Paths are passed as
 * backslash-separated FileName values, and the results are checked with std::filesystem and POSIX
 * calls. A name that ends in '\' is a folder name; a name without one is a file name. Each test
 * owns a FileTypeScope and a scratch::Folder through the fixture, and SetUp refuses to run unless
 * the registry is up. The tests cover existence checks, directory creation and removal, creating,
 * copying, moving and deleting files, FileInfo sizes, times and attributes, the temp and music
 * folders, and tree deletion.
 */
#include "krn/FileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/Libraries.h"
#include "common/Scratch.h"
#include "krn/FileTypeRegistry.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

using namespace HV::KRN;
namespace fs = std::filesystem;

// Fills the file with exactly `bytes` copies of `fill`, so a later read such as "sssss" or "ddd"
// shows which file a copy or move came from.
void writeFile(const fs::path& path, std::size_t bytes, char fill = 'x') {
    scratch::writeBytes(path, std::string(bytes, fill));
}

class FileSystemTest : public ::testing::Test {
protected:
    // createFileIfMissing and FileName::updateFileType depend on registered types, so a registry
    // that failed to start stops the test before any file work.
    void SetUp() override { ASSERT_TRUE(fileTypes.running()); }
    // Built before SetUp runs, so running() reports on the start made by this scope.
    libraries::FileTypeScope fileTypes;
    scratch::Folder scratch;
};

TEST_F(FileSystemTest, ExistenceTable) {
    writeFile(scratch.fsPath("file.txt"), 3);
    fs::create_directory(scratch.fsPath("sub"));
    writeFile(scratch.fsPath("a*b.txt"), 1);
    // These links are relative and resolve from the scratch folder. "dangling" names a missing
    // target, so fileExists is false for it, while its containing folder still exists.
    ASSERT_EQ(::symlink("nowhere", scratch.fsPath("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("sub", scratch.fsPath("linkdir").c_str()), 0);
    ASSERT_EQ(::symlink("file.txt", scratch.fsPath("linkfile").c_str()), 0);

    struct Case {
        WString path;
        bool fileExists;
        bool directoryExists;   // tests volume + directory of the name
    };
    // Paths here use '\' as the separator; HV::PAL::toNative converts them only when a native path
    // is needed.
    const WString base = scratch.path() + u"\\";
    const Case cases[] = {
        {base + u"file.txt", true, true},
        {base + u"file.txt\\", false, false},      // a file is no folder
        {base + u"sub", true, true},               // a folder named without '\' is found
        {base + u"sub\\", false, true},            // never found with a trailing '\'
        {base + u"missing", false, true},          // its folder exists
        {base + u"missing\\", false, false},
        {base + u"missing\\x.txt", false, false},
        {u"\\", false, true},                      // the root
        {base + u"dangling", false, true},
        {base + u"linkfile", true, true},
        {base + u"linkdir\\", false, true},
        {base + u"a*b.txt", true, true},
        {base + u"*.txt", false, true},            // no wildcards
        {base + u"a?b.txt", false, true},
        {u"", false, false},
    };
    for (const Case& c : cases) {
        const FileName name(c.path);
        // Streaming the native path onto each expectation labels the failing row of the table.
        EXPECT_EQ(fileExists(name), c.fileExists) << HV::PAL::toNative(c.path);
        EXPECT_EQ(directoryExists(name), c.directoryExists) << HV::PAL::toNative(c.path);
    }
}

// createDirectory makes only the last level of a folder name and reports an existing folder as
// success; removeDirectory removes only empty folders.
TEST_F(FileSystemTest, CreateAndRemoveDirectory) {
    const FileName one(scratch.path("one") + u"\\");
    EXPECT_TRUE(createDirectory(one));
    EXPECT_TRUE(fs::is_directory(scratch.fsPath("one")));
    EXPECT_TRUE(createDirectory(one)) << "an existing folder counts as success";

    // Only one level: parents are not made, and nothing is left behind.
    const FileName twoLevels(scratch.path("a/b") + u"\\");
    // "a" does not exist, so "b" cannot be made inside it, and the call does not create "a" on the
    // way.
    EXPECT_FALSE(createDirectory(twoLevels));
    EXPECT_FALSE(fs::exists(scratch.fsPath("a")));

    // A file in the way is no folder.
    writeFile(scratch.fsPath("plain"), 1);
    EXPECT_FALSE(createDirectory(FileName(scratch.path("plain") + u"\\")));

    // Removal: empty folders only.
    writeFile(scratch.fsPath("one/f"), 1);
    EXPECT_FALSE(removeDirectory(one));
    EXPECT_TRUE(fs::exists(scratch.fsPath("one/f")));
    fs::remove(scratch.fsPath("one/f"));
    EXPECT_TRUE(removeDirectory(one));
    EXPECT_FALSE(fs::exists(scratch.fsPath("one")));
    // An empty FileName is refused by both calls.
    EXPECT_FALSE(removeDirectory(FileName()));
    EXPECT_FALSE(createDirectory(FileName()));
}

TEST_F(FileSystemTest, CreateFileIfMissing) {
    // Needs a file name with a registered type.
    FileName wav(scratch.path("a.wav"));
    // updateFileType succeeds because "wav" maps to a built-in type; createFileIfMissing needs
    // that type to be set.
    ASSERT_TRUE(FileName::updateFileType(wav));
    EXPECT_TRUE(createFileIfMissing(wav));
    ASSERT_TRUE(fs::exists(scratch.fsPath("a.wav")));
    // A newly created file is empty.
    EXPECT_EQ(fs::file_size(scratch.fsPath("a.wav")), 0u);

    // An existing file counts as success and is left as it is.
    writeFile(scratch.fsPath("a.wav"), 10);
    EXPECT_TRUE(createFileIfMissing(wav));
    EXPECT_EQ(fs::file_size(scratch.fsPath("a.wav")), 10u);

    FileName untyped(scratch.path("b.unknownext"));
    // No type is registered for this extension, so the name stays untyped and creation is refused.
    EXPECT_FALSE(FileName::updateFileType(untyped));
    EXPECT_FALSE(createFileIfMissing(untyped));
    EXPECT_FALSE(fs::exists(scratch.fsPath("b.unknownext")));

    // A name ending in '\' is a folder name, which this call refuses.
    EXPECT_FALSE(createFileIfMissing(FileName(scratch.path("c") + u"\\")));
    EXPECT_FALSE(fs::exists(scratch.fsPath("c")));

    // Inside a missing folder: fails, creates nothing.
    FileName deep(scratch.path("missing/d.wav"));
    ASSERT_TRUE(FileName::updateFileType(deep));
    EXPECT_FALSE(createFileIfMissing(deep));
    EXPECT_FALSE(fs::exists(scratch.fsPath("missing")));
}

TEST_F(FileSystemTest, MoveCopyDelete) {
    writeFile(scratch.fsPath("src"), 5, 's');
    writeFile(scratch.fsPath("dst"), 3, 'd');
    const FileName src(scratch.path("src"));
    const FileName dst(scratch.path("dst"));
    const FileName fresh(scratch.path("fresh"));

    // With the third argument true, an existing target is not overwritten. dst keeps "ddd" until
    // the false call replaces it.
    EXPECT_FALSE(copyFile(src, dst, true));
    EXPECT_EQ(scratch::readBytes(scratch.native("dst")), "ddd");
    EXPECT_TRUE(copyFile(src, dst, false));
    EXPECT_EQ(scratch::readBytes(scratch.native("dst")), "sssss");
    EXPECT_TRUE(copyFile(src, fresh, true));
    EXPECT_EQ(scratch::readBytes(scratch.native("fresh")), "sssss");

    // A move never replaces an existing target.
    writeFile(scratch.fsPath("dst"), 3, 'd');
    EXPECT_FALSE(moveFile(src, dst));
    EXPECT_EQ(scratch::readBytes(scratch.native("src")), "sssss");
    EXPECT_EQ(scratch::readBytes(scratch.native("dst")), "ddd");
    const FileName moved(scratch.path("moved"));
    EXPECT_TRUE(moveFile(src, moved));
    EXPECT_FALSE(fs::exists(scratch.fsPath("src")));
    EXPECT_EQ(scratch::readBytes(scratch.native("moved")), "sssss");
    // src was moved away, so copying from it fails.
    EXPECT_FALSE(copyFile(src, fresh, false)) << "the source is gone";

    EXPECT_TRUE(deleteFile(moved));
    EXPECT_FALSE(fs::exists(scratch.fsPath("moved")));
    // A second delete of the same file fails, and deleteFile leaves folders alone.
    EXPECT_FALSE(deleteFile(moved));
    fs::create_directory(scratch.fsPath("folder"));
    EXPECT_FALSE(deleteFile(FileName(scratch.path("folder"))));
    EXPECT_TRUE(fs::is_directory(scratch.fsPath("folder")));
}

TEST_F(FileSystemTest, FileInfoSizes) {
    struct Case { std::size_t bytes; std::uint32_t kib; };
    // Sizes round to the nearest KiB, with halves rounding up. For example, 511 + 512 = 1023 gives
    // 0, 1535 + 512 = 2047 gives 1, and 1536 + 512 = 2048 gives 2.
    const Case cases[] = {{0, 0}, {511, 0}, {512, 1}, {1535, 1}, {1536, 2}, {1024 * 1024, 1024}};
    for (const Case& c : cases) {
        // The same file is rewritten for each row, so no earlier size carries over.
        writeFile(scratch.fsPath("f"), c.bytes);
        FileInfo info;
        ASSERT_TRUE(getFileInfo(FileName(scratch.path("f")), info));
        EXPECT_EQ(info.sizeKiB, c.kib) << c.bytes;
    }
}

TEST_F(FileSystemTest, FileInfoSizeIsComputedIn64Bits) {
    // Sparse files around 4 GiB: cutting the byte count to 32 bits before
    // rounding would give 0 and 2 KiB.
    struct Case { std::uint64_t bytes; std::uint32_t kib; };
    // Rounding in 64 bits gives (4294967295 + 512) / 1024 = 4194304 and (4294967296 + 1536 + 512)
    // / 1024 = 4194306.
    const Case cases[] = {{(std::uint64_t(1) << 32) - 1, 4194304u}, {(std::uint64_t(1) << 32) + 1536, 4194306u}};
    const fs::path path = scratch.fsPath("sparse");
    writeFile(path, 0);
    for (const Case& c : cases) {
        // truncate grows the empty file without writing data. A file system that refuses this
        // skips the test instead of failing it.
        if (::truncate(path.c_str(), static_cast<off_t>(c.bytes)) != 0) GTEST_SKIP() << "no sparse files here";
        FileInfo info;
        ASSERT_TRUE(getFileInfo(FileName(scratch.path("sparse")), info));
        EXPECT_EQ(info.sizeKiB, c.kib) << c.bytes;
    }
}

TEST_F(FileSystemTest, FileInfoTimesAreUtc) {
    // A local-time conversion would show under this zone (UTC-5, no DST).
    const char* oldTz = std::getenv("TZ");
    // getenv's pointer may be invalidated by the setenv below, so the old value is copied first.
    const std::string savedTz = oldTz ? oldTz : "";
    ::setenv("TZ", "EST5", 1);
    ::tzset();

    writeFile(scratch.fsPath("t"), 1);
    struct timespec times[2];
    times[0].tv_sec = 1600000000;   // accessed: 2020-09-13 12:26:40 UTC
    times[0].tv_nsec = 500000000;
    times[1].tv_sec = 1700000000;   // modified: 2023-11-14 22:13:20 UTC
    times[1].tv_nsec = 123456789;
    // utimensat takes the access time in index 0 and the modification time in index 1, both with
    // nanoseconds.
    ASSERT_EQ(::utimensat(AT_FDCWD, scratch.fsPath("t").c_str(), times, 0), 0);

    FileInfo info;
    // The result is stored and TZ is restored before any assertion, so a failed ASSERT cannot
    // leave the process in the changed zone.
    const bool ok = getFileInfo(FileName(scratch.path("t")), info);

    if (oldTz) ::setenv("TZ", savedTz.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();

    ASSERT_TRUE(ok);
    using namespace boost::posix_time;
    using boost::gregorian::date;
    // 123456789 ns is expected as 123456 µs, so the sub-microsecond part is cut off, not rounded.
    EXPECT_EQ(info.modified, ptime(date(2023, 11, 14), hours(22) + minutes(13) + seconds(20) + microseconds(123456)));
    EXPECT_EQ(info.accessed, ptime(date(2020, 9, 13), hours(12) + minutes(26) + seconds(40) + milliseconds(500)));
    // Birth time when the file system has one (a few seconds ago), else the
    // modification time; never before 1970 or in the future.
    EXPECT_FALSE(info.created.is_special());
    // One minute of slack allows for clock steps between creating the file and reading the clock
    // here.
    EXPECT_LE(info.created, second_clock::universal_time() + minutes(1));
}

// A leading dot in the name gives kAttributeHidden, and missing write permission gives
// kAttributeReadOnly; a plain writable file gets no attributes.
TEST_F(FileSystemTest, FileInfoAttributesAndFolders) {
    writeFile(scratch.fsPath(".hidden"), 1);
    writeFile(scratch.fsPath("plain"), 1);
    fs::create_directory(scratch.fsPath(".dir"));

    FileInfo info;
    ASSERT_TRUE(getFileInfo(FileName(scratch.path(".hidden")), info));
    EXPECT_EQ(info.attributes, kAttributeHidden);
    ASSERT_TRUE(getFileInfo(FileName(scratch.path("plain")), info));
    EXPECT_EQ(info.attributes, 0u);
    // A directory name: the trailing '\' is dropped, the folder is described.
    ASSERT_TRUE(getFileInfo(FileName(scratch.path(".dir") + u"\\"), info));
    EXPECT_EQ(info.attributes, kAttributeHidden);
    // The root name "\" is described successfully; a missing or empty name is not.
    EXPECT_TRUE(getFileInfo(FileName(u"\\"), info));
    EXPECT_FALSE(getFileInfo(FileName(scratch.path("missing")), info));
    EXPECT_FALSE(getFileInfo(FileName(), info));

    if (::geteuid() != 0) {
        // Only the owner's read bit is kept, so the file is read-only and not hidden, and the
        // attributes must equal kAttributeReadOnly alone.
        fs::permissions(scratch.fsPath("plain"), fs::perms::owner_read);
        ASSERT_TRUE(getFileInfo(FileName(scratch.path("plain")), info));
        EXPECT_EQ(info.attributes, kAttributeReadOnly);
    }
}

// getTempFolder overwrites whatever the name held. It returns a folder name ending in '\' for an
// existing folder with mode 0700, and a second call returns the same name.
TEST_F(FileSystemTest, TempFolderIsPrivate) {
    FileName temp(u"\\stale\\x.mp3");
    ASSERT_TRUE(getTempFolder(temp));
    EXPECT_EQ(temp.kind(), kFileKindDirectory);
    EXPECT_EQ(temp.path().back(), u'\\');
    EXPECT_TRUE(directoryExists(temp));
    struct stat st {};
    ASSERT_EQ(::stat(HV::PAL::toNative(temp.path()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    FileName again;
    ASSERT_TRUE(getTempFolder(again));
    EXPECT_EQ(again, temp);
}

TEST_F(FileSystemTest, MusicFolderFromUserDirs) {
    fs::create_directories(scratch.fsPath("home/cfg"));
    // The entry uses $HOME, which must be expanded with the overridden HOME below.
    scratch::writeBytes(scratch.native("home/cfg/user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");

    FileName music(u"\\unchanged\\");
    FileName other(u"\\unchanged\\");
    bool ok = false;
    bool otherOk = false;
    {
        // The overrides last only for this block, and both results are stored inside it, so the
        // environment is restored before any assertion.
        const scratch::EnvOverride home("HOME", scratch.native("home").c_str());
        const scratch::EnvOverride config("XDG_CONFIG_HOME", scratch.native("home/cfg").c_str());
        ok = getMusicFolder(music);
        // The call fails for this special-folder id under the scratch environment, and the name
        // keeps its earlier value.
        otherOk = getSpecialFolder(5, other);
    }

    ASSERT_TRUE(ok);
    EXPECT_EQ(music.path(), scratch.path("home/Tunes") + u"\\");
    EXPECT_EQ(music.kind(), kFileKindDirectory);
    EXPECT_FALSE(otherOk);
    EXPECT_EQ(other.path(), u"\\unchanged\\") << "left unchanged on failure";
}

// deleteFolderTree accepts only a folder name inside the private temp folder. It removes links
// inside the tree as links and never deletes through them.
TEST_F(FileSystemTest, DeleteFolderTreeStaysInsideAndNeverFollowsLinks) {
    FileName temp;
    ASSERT_TRUE(getTempFolder(temp));
    const fs::path privateRoot = HV::PAL::toNative(temp.path());
    const fs::path tree = privateRoot / "fs-test-tree";
    fs::create_directories(tree / "a/b");
    writeFile(tree / "a/b/f", 2);
    // Links inside the tree point at the scratch folder outside it.
    writeFile(scratch.fsPath("victim"), 4);
    fs::create_directory(scratch.fsPath("victimdir"));
    writeFile(scratch.fsPath("victimdir/v"), 4);
    ASSERT_EQ(::symlink(scratch.fsPath("victimdir").c_str(), (tree / "a/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink(scratch.fsPath("victim").c_str(), (tree / "linkfile").c_str()), 0);

    const WString treeWide = HV::PAL::fromNative(tree.string());
    EXPECT_FALSE(deleteFolderTree(FileName(treeWide))) << "kind 1 is refused";
    EXPECT_TRUE(fs::exists(tree));

    EXPECT_TRUE(deleteFolderTree(FileName(treeWide + u"\\")));
    EXPECT_FALSE(fs::exists(tree));
    // The link targets outside the tree keep their content after the tree is gone.
    EXPECT_EQ(scratch::readBytes(scratch.native("victim")), "xxxx");
    EXPECT_EQ(scratch::readBytes(scratch.native("victimdir/v")), "xxxx");

    // Outside the private folder nothing is touched.
    fs::create_directory(scratch.fsPath("outside"));
    writeFile(scratch.fsPath("outside/keep"), 1);
    // A folder outside the private temp folder is refused, and its content stays.
    EXPECT_FALSE(deleteFolderTree(FileName(scratch.path("outside") + u"\\")));
    EXPECT_TRUE(fs::exists(scratch.fsPath("outside/keep")));
}

}  // namespace
