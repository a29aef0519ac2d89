/*
 * Exercises the platform file layer against real files in a scratch folder. Paths are UTF-16 with
 * backslash separators, built by Folder::path and turned into native paths inside the functions
 * under test. The test itself prepares and checks files through native POSIX calls and the scratch
 * helpers. Cases cover status and kinds, creation and removal, refusal of paths with an embedded
 * NUL, and directory listing order and name mapping. They also cover copying and moving, including
 * the same-file and cross-file-system cases, and the stream and RegularFile openers, which accept
 * regular files only.
 */
#include "platform/Files.h"

#include "common/Fifo.h"
#include "common/Scratch.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using namespace HV::PAL;
using scratch::readBytes;
using scratch::writeBytes;

namespace {

// Appends a NUL and one more character, so a function that cut at the NUL would act on the shorter
// path.
std::u16string withNul(const std::u16string& path) {
    std::u16string p = path;
    p.push_back(u'\0');
    p += u"x";
    return p;
}

}  // namespace

TEST(Files, GetStatusKinds) {
    scratch::Folder dir;
    // 1536 bytes gives a non-zero size that the status must report exactly.
    writeBytes(dir.native("file"), std::string(1536, 'x'));
    // Mode 0444 has no write bit for anyone.
    writeBytes(dir.native("readonly"), "r", 0444);
    ASSERT_EQ(::mkdir(dir.native("folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("file", dir.native("link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.native("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.native("fifo").c_str(), 0600), 0);

    FileStatus s;
    ASSERT_TRUE(getStatus(dir.path("file"), s));
    EXPECT_EQ(s.type, FileStatus::Type::File);
    EXPECT_FALSE(s.isSymlink);
    EXPECT_EQ(s.size, 1536u);
    EXPECT_TRUE(s.writable);
    const std::int64_t now = std::time(nullptr);
    // Times are compared with a ten-minute tolerance because the file was just written;
    // nanoseconds must lie between 0 and 999999999.
    EXPECT_LE(std::llabs(s.modifiedSec - now), 600);
    EXPECT_LE(std::llabs(s.createdSec - now), 600);
    EXPECT_GE(s.modifiedNsec, 0);
    EXPECT_LT(s.modifiedNsec, 1000000000);

    // getStatus follows the link: type and size are the target's, while isSymlink records the link
    // itself.
    ASSERT_TRUE(getStatus(dir.path("link"), s));
    EXPECT_EQ(s.type, FileStatus::Type::File);
    EXPECT_TRUE(s.isSymlink);
    EXPECT_EQ(s.size, 1536u);

    ASSERT_TRUE(getStatus(dir.path("folder"), s));
    EXPECT_EQ(s.type, FileStatus::Type::Directory);
    // A trailing backslash is accepted on a folder but refused on a file, as checked below.
    ASSERT_TRUE(getStatus(dir.path("folder") + u"\\", s));
    EXPECT_EQ(s.type, FileStatus::Type::Directory);

    ASSERT_TRUE(getStatus(dir.path("fifo"), s));
    EXPECT_EQ(s.type, FileStatus::Type::Other);

    // Without a write bit a file is read-only, for root as well.
    ASSERT_TRUE(getStatus(dir.path("readonly"), s));
    EXPECT_FALSE(s.writable);

    // A dangling link fails because its target cannot be reached, unlike a live link.
    EXPECT_FALSE(getStatus(dir.path("dangling"), s));
    EXPECT_FALSE(getStatus(dir.path("missing"), s));
    EXPECT_FALSE(getStatus(dir.path("file") + u"\\", s));
    // An empty path fails, while a lone backslash names the root folder.
    EXPECT_FALSE(getStatus(u"", s));
    EXPECT_TRUE(getStatus(u"\\", s));
    EXPECT_EQ(s.type, FileStatus::Type::Directory);
}

TEST(Files, CreateMakeAndRemove) {
    scratch::Folder dir;
    // A file is created only when it is new; an existing file is reported as Exists and its
    // content left alone.
    EXPECT_EQ(createNewFile(dir.path("new")), CreateResult::Created);
    EXPECT_EQ(readBytes(dir.native("new")), "");
    writeBytes(dir.native("new"), "keep");
    EXPECT_EQ(createNewFile(dir.path("new")), CreateResult::Exists);
    EXPECT_EQ(readBytes(dir.native("new")), "keep");
    // A missing parent folder gives Failed, not Exists.
    EXPECT_EQ(createNewFile(dir.path("missing/new")), CreateResult::Failed);

    EXPECT_TRUE(makeDirectory(dir.path("sub")));
    EXPECT_FALSE(makeDirectory(dir.path("sub")));   // exists already
    // Only the last path component is created; the missing parent a is not made.
    EXPECT_FALSE(makeDirectory(dir.path("a/b")));   // one level only
    EXPECT_FALSE(std::filesystem::exists(dir.native("a")));

    writeBytes(dir.native("sub/f"), "f");
    // A folder with content is not removed recursively, and its file survives.
    EXPECT_FALSE(removeDirectory(dir.path("sub")));   // not empty
    EXPECT_TRUE(std::filesystem::exists(dir.native("sub/f")));
    EXPECT_TRUE(removeFile(dir.path("sub/f")));
    EXPECT_TRUE(removeDirectory(dir.path("sub")));
    EXPECT_FALSE(std::filesystem::exists(dir.native("sub")));

    // Removing a link removes the link only.
    ASSERT_EQ(::symlink("new", dir.native("link").c_str()), 0);
    EXPECT_TRUE(removeFile(dir.path("link")));
    EXPECT_EQ(readBytes(dir.native("new")), "keep");
    // The link is already gone, so a second remove fails.
    EXPECT_FALSE(removeFile(dir.path("link")));
}

TEST(Files, PathWithNulIsRefusedNotCut) {
    // The OS would see only the part before the NUL, an existing file here.
    scratch::Folder dir;
    writeBytes(dir.native("a"), "data");
    ASSERT_EQ(::mkdir(dir.native("d").c_str(), 0755), 0);
    const std::u16string file = withNul(dir.path("a"));
    const std::u16string folder = withNul(dir.path("d"));

    FileStatus s;
    EXPECT_FALSE(getStatus(file, s));
    // Each call must fail without touching the path before the NUL; the checks after the calls
    // show the folder holds only a and an empty d.
    EXPECT_EQ(createNewFile(withNul(dir.path("b"))), CreateResult::Failed);
    EXPECT_FALSE(std::filesystem::exists(dir.native("b")));
    EXPECT_FALSE(removeFile(file));
    EXPECT_FALSE(removeDirectory(folder));
    EXPECT_FALSE(makeDirectory(withNul(dir.path("e"))));
    EXPECT_FALSE(moveFile(file, dir.path("moved")));
    EXPECT_FALSE(copyFile(file, dir.path("copied"), true));
    EXPECT_FALSE(copyFile(dir.path("a"), withNul(dir.path("d/c")), false));
    std::vector<DirectoryEntry> entries;
    EXPECT_FALSE(listDirectory(folder, entries));
    EXPECT_EQ(openFile(file, "rb"), nullptr);

    EXPECT_EQ(readBytes(dir.native("a")), "data");
    EXPECT_TRUE(std::filesystem::is_directory(dir.native("d")));
    EXPECT_EQ(scratch::namesIn(dir.root()), (std::vector<std::string>{"a", "d"}));
    EXPECT_TRUE(scratch::namesIn(dir.native("d")).empty());
}

TEST(Files, ListDirectoryOrderAndKinds) {
    scratch::Folder dir;
    // The names cover case pairs, a UTF-8 name, a byte that is not valid UTF-8, and a backslash,
    // which is the separator in the UTF-16 form.
    for (const char* name : {"a.txt", "A.txt", "B.txt", "b.txt", "caf\xC3\xA9.txt", "\xFF.bin",
                             "back\\slash"}) {
        writeBytes(dir.native(name), name);
    }
    ASSERT_EQ(::mkdir(dir.native("sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.native("Zeta").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("sub", dir.native("linkdir").c_str()), 0);
    ASSERT_EQ(::symlink("a.txt", dir.native("linkfile").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.native("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.native("pipe").c_str(), 0600), 0);

    using K = DirectoryEntry::Kind;
    // The invalid byte 0xFF comes back as the single unit 0xDCFF, which the read below turns back
    // into the same native name.
    const std::u16string rawFF = std::u16string(1, char16_t(0xDCFF)) + u".bin";
    // The expected order compares names ignoring case, with the upper-case form first on a tie
    // (A.txt before a.txt, sub before Zeta), and the backslash appears as U+F05C. A dangling link
    // and a FIFO are Other, a link to a folder is DirectoryLink, and a link to a file is File.
    const std::vector<std::pair<std::u16string, K>> expected = {
        {u"A.txt", K::File},     {u"a.txt", K::File},        {u"B.txt", K::File},
        {u"b.txt", K::File},     {u"back\uF05Cslash", K::File},
        {u"caf\u00E9.txt", K::File},
        {u"dangling", K::Other}, {u"linkdir", K::DirectoryLink},
        {u"linkfile", K::File},  {u"pipe", K::Other},        {u"sub", K::Directory},
        {u"Zeta", K::Directory}, {rawFF, K::File},
    };
    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(listDirectory(dir.path(), entries));
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].name, expected[i].first) << i << ": " << toNative(entries[i].name);
        EXPECT_EQ(entries[i].kind, expected[i].second) << toNative(entries[i].name);
    }

    // Every listed name leads back to its file.
    for (const DirectoryEntry& e : entries) {
        FileStatus s;
        // Only the dangling link cannot be resolved; every other name, mapped or not, must lead to
        // a status.
        if (e.kind == K::Other && e.name == u"dangling") continue;
        EXPECT_TRUE(getStatus(dir.path() + u"\\" + e.name, s)) << toNative(e.name);
    }
    // The mapped names convert back to the original native bytes, so reads through them reach the
    // right files.
    EXPECT_EQ(readBytes(toNative(dir.path() + u"\\" + rawFF)), "\xFF.bin");
    EXPECT_EQ(readBytes(toNative(dir.path() + u"\\back\uF05Cslash")), "back\\slash");

    EXPECT_FALSE(listDirectory(dir.path("missing"), entries));
    // A failed listing leaves the output vector empty rather than keeping the earlier entries.
    EXPECT_TRUE(entries.empty());
    // A regular file is not a folder and cannot be listed.
    EXPECT_FALSE(listDirectory(dir.path("a.txt"), entries));
}

TEST(Files, CopyFile) {
    scratch::Folder dir;
    // 200003 bytes with mode 0640; both the bytes and the permission bits must reach the copy.
    writeBytes(dir.native("src"), std::string(200000, 's') + "end", 0640);
    writeBytes(dir.native("other"), "other", 0600);

    EXPECT_TRUE(copyFile(dir.path("src"), dir.path("copy"), true));
    EXPECT_EQ(readBytes(dir.native("copy")), readBytes(dir.native("src")));
    EXPECT_EQ(scratch::modeOf(dir.native("copy")), 0640u);

    // failIfExists leaves an existing target alone.
    EXPECT_FALSE(copyFile(dir.path("src"), dir.path("other"), true));
    EXPECT_EQ(readBytes(dir.native("other")), "other");

    // Replacing takes the bytes and the permission bits of the source.
    EXPECT_TRUE(copyFile(dir.path("src"), dir.path("other"), false));
    EXPECT_EQ(readBytes(dir.native("other")), readBytes(dir.native("src")));
    EXPECT_EQ(scratch::modeOf(dir.native("other")), 0640u);

    EXPECT_FALSE(copyFile(dir.path("missing"), dir.path("x"), false));
    EXPECT_FALSE(std::filesystem::exists(dir.native("x")));
    ASSERT_EQ(::mkdir(dir.native("folder").c_str(), 0755), 0);
    // A folder as source fails and creates no target.
    EXPECT_FALSE(copyFile(dir.path("folder"), dir.path("x"), false));
    EXPECT_FALSE(std::filesystem::exists(dir.native("x")));
    // The listing shows that the failed copies left no stray target or temporary file.
    EXPECT_EQ(scratch::namesIn(dir.root()),
              (std::vector<std::string>{"copy", "folder", "other", "src"}));
}

TEST(Files, CopyOntoItselfNeverDestroysTheSource) {
    scratch::Folder dir;
    const std::string content = "precious audio";
    writeBytes(dir.native("song"), content);
    ASSERT_EQ(::symlink("song", dir.native("alias").c_str()), 0);
    ASSERT_EQ(::link(dir.native("song").c_str(), dir.native("hard").c_str()), 0);
    // The target is the source by name, through a symbolic link and through a hard link; every
    // combination must fail and leave the content intact.
    for (const char* target : {"song", "alias", "hard"}) {
        for (bool failIfExists : {false, true}) {
            EXPECT_FALSE(copyFile(dir.path("song"), dir.path(target), failIfExists)) << target;
            EXPECT_EQ(readBytes(dir.native("song")), content) << target;
        }
    }
    EXPECT_EQ(scratch::namesIn(dir.root()), (std::vector<std::string>{"alias", "hard", "song"}));
}

TEST(Files, CopyFailingMidwayLeavesTheTargetWhole) {
    scratch::Folder dir;
    writeBytes(dir.native("big"), std::string(256 * 1024, 'n'));
    writeBytes(dir.native("target"), "old target");
    {
        // Limits file size to 64 KiB for this scope, so writing the 256 KiB copy fails partway
        // through.
        scratch::FileSizeLimit limit(64 * 1024);
        EXPECT_FALSE(copyFile(dir.path("big"), dir.path("target"), false));
        // The same failure applies when the target does not exist yet.
        EXPECT_FALSE(copyFile(dir.path("big"), dir.path("fresh"), true));
    }
    EXPECT_EQ(readBytes(dir.native("target")), "old target");
    // Neither a partial new file nor a temporary one is left behind.
    EXPECT_EQ(scratch::namesIn(dir.root()), (std::vector<std::string>{"big", "target"}));
}

TEST(Files, MoveFile) {
    scratch::Folder dir;
    writeBytes(dir.native("a"), "A");
    writeBytes(dir.native("b"), "B");
    EXPECT_FALSE(moveFile(dir.path("a"), dir.path("b")));   // never replaces
    EXPECT_EQ(readBytes(dir.native("a")), "A");
    EXPECT_EQ(readBytes(dir.native("b")), "B");

    EXPECT_TRUE(moveFile(dir.path("a"), dir.path("c")));
    EXPECT_FALSE(std::filesystem::exists(dir.native("a")));
    EXPECT_EQ(readBytes(dir.native("c")), "A");
    // The source is gone after the move, so moving it again fails.
    EXPECT_FALSE(moveFile(dir.path("a"), dir.path("d")));

    ASSERT_EQ(::mkdir(dir.native("f").c_str(), 0755), 0);
    writeBytes(dir.native("f/in"), "in");
    // A folder moves within one file system, its content included.
    EXPECT_TRUE(moveFile(dir.path("f"), dir.path("g")));
    EXPECT_EQ(readBytes(dir.native("g/in")), "in");
}

TEST(Files, MoveAcrossFileSystems) {
    scratch::Folder dir;
    const std::string otherBase = "/dev/shm";
    // Skips unless /dev/shm is writable and on a different device from the scratch folder, because
    // a same-device move would not cross file systems.
    struct stat a, b;
    if (::stat(otherBase.c_str(), &b) != 0 || ::access(otherBase.c_str(), W_OK) != 0 ||
        ::stat(dir.root().c_str(), &a) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second writable file system at " << otherBase;
    }
    const scratch::Folder otherDir(otherBase);
    const std::string& other = otherDir.root();
    const std::u16string otherPath = otherDir.path();

    writeBytes(dir.native("song"), std::string(100000, 'm'), 0604);
    // Access time 1000000000 s and modification time 1200000000 s plus 500 ns; the move must keep
    // the modification seconds.
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.native("song").c_str(), times, 0), 0);
    writeBytes(other + "/taken", "taken");
    ASSERT_EQ(::symlink("song", dir.native("link").c_str()), 0);

    // An existing target on the other side is never replaced, and the source stays.
    EXPECT_FALSE(moveFile(dir.path("song"), otherPath + u"\\taken"));
    EXPECT_EQ(readBytes(other + "/taken"), "taken");
    EXPECT_TRUE(std::filesystem::exists(dir.native("song")));

    EXPECT_TRUE(moveFile(dir.path("song"), otherPath + u"\\song"));
    EXPECT_FALSE(std::filesystem::exists(dir.native("song")));
    EXPECT_EQ(readBytes(other + "/song"), std::string(100000, 'm'));
    EXPECT_EQ(scratch::modeOf(other + "/song"), 0604u);
    struct stat moved;
    ASSERT_EQ(::stat((other + "/song").c_str(), &moved), 0);
    EXPECT_EQ(moved.st_mtim.tv_sec, 1200000000);

    // A link moves as a link.
    EXPECT_TRUE(moveFile(dir.path("link"), otherPath + u"\\link"));
    char buf[16] = {};
    // readlink returns 4, the length of song: the link still names its relative target.
    EXPECT_EQ(::readlink((other + "/link").c_str(), buf, sizeof buf - 1), 4);
    EXPECT_STREQ(buf, "song");

    // A folder is not copied across.
    ASSERT_EQ(::mkdir(dir.native("folder").c_str(), 0755), 0);
    // A folder is not moved across file systems, and nothing is created on the other side.
    EXPECT_FALSE(moveFile(dir.path("folder"), otherPath + u"\\folder"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.native("folder")));
    EXPECT_FALSE(std::filesystem::exists(other + "/folder"));
}

TEST(Files, OpenFileIsCloseOnExecAndSized) {
    scratch::Folder dir;
    writeBytes(dir.native("f"), "12345");
    std::FILE* f = openFile(dir.path("f"), "rb");
    ASSERT_NE(f, nullptr);
    // FD_CLOEXEC keeps the descriptor from passing to programs started with exec.
    EXPECT_TRUE(::fcntl(::fileno(f), F_GETFD) & FD_CLOEXEC);
    std::uint64_t size = 0;
    EXPECT_TRUE(fileSize(f, size));
    EXPECT_EQ(size, 5u);
    std::fclose(f);

    std::FILE* w = openFile(dir.path("w"), "wb");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(::fcntl(::fileno(w), F_GETFD) & FD_CLOEXEC);
    std::fclose(w);
    // A missing file yields null, and fileSize refuses a null stream.
    EXPECT_EQ(openFile(dir.path("missing"), "rb"), nullptr);
    EXPECT_FALSE(fileSize(nullptr, size));
}

// Folders, FIFOs and devices are refused at open in every mode, and no open
// waits for a FIFO's other end; "wb" leaves a device or FIFO untouched.
TEST(Files, OnlyRegularFilesOpenAndNoOpenOrReadAheadWaits) {
    scratch::Folder dir;
    ASSERT_EQ(::mkdir(dir.native("folder").c_str(), 0755), 0);
    // The FIFO has no writer, so a blocking open for reading would wait.
    scratch::makeFifo(dir.native("fifo"));
    ASSERT_EQ(::symlink("fifo", dir.native("fifo-link").c_str()), 0);
    std::vector<std::string> refused = {dir.native("folder"), dir.native("fifo"), dir.native("fifo-link")};
    for (const char* device : {"/dev/null", "/dev/zero"}) {
        // Devices are added only where the test may open them for reading and writing, so a
        // refusal reflects the kind, not permissions.
        if (::access(device, R_OK | W_OK) == 0) refused.push_back(device);
    }
    const struct {
        RegularFile::Access access;
        const char* mode;
    } modes[] = {{RegularFile::Access::Read, "rb"},
                 {RegularFile::Access::Write, "wb"},
                 {RegularFile::Access::ReadWrite, "r+b"}};

    for (const std::string& path : refused) {
        for (const auto& m : modes) {
            SCOPED_TRACE(path + " " + m.mode);
            // A fresh FifoRelease for every attempt; as the check below states, released() turning
            // true means an open waited for the FIFO's other end.
            scratch::FifoRelease release(dir.native("fifo"));
            RegularFile file;
            EXPECT_FALSE(file.open(fromNative(path), m.access));
            EXPECT_FALSE(file.isOpen());
            // The stream opener must refuse the same paths as RegularFile, in the matching fopen
            // mode.
            std::FILE* f = openFile(fromNative(path), m.mode);
            EXPECT_EQ(f, nullptr);
            if (f) std::fclose(f);
            EXPECT_FALSE(release.released()) << "an open waited for the FIFO's other end";
        }
        // Reading ahead leaves anything but a regular file alone, at once.
        scratch::FifoRelease release(dir.native("fifo"));
        // 1 << 20 asks to read ahead 1 MiB; for these paths the call must return without waiting.
        prefetchFile(fromNative(path), 1 << 20);
        EXPECT_FALSE(release.released()) << "reading ahead waited for the FIFO's other end";
    }
    // The FIFO and folder still exist with their kinds, so the wb attempts did not replace them.
    EXPECT_TRUE(std::filesystem::is_fifo(dir.native("fifo")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.native("folder")));

    // A link to a regular file is a regular file.
    writeBytes(dir.native("file"), "abc");
    ASSERT_EQ(::symlink("file", dir.native("file-link").c_str()), 0);
    RegularFile file;
    EXPECT_TRUE(file.open(dir.path("file-link"), RegularFile::Access::Read));
    prefetchFile(dir.path("file-link"), 1 << 20);
    // A missing file is ignored, and reading ahead leaves the content unchanged.
    prefetchFile(dir.path("missing"), 1 << 20);
    EXPECT_EQ(readBytes(dir.native("file")), "abc");
    // The descriptor behind a stream blocks again like any other.
    std::FILE* f = openFile(dir.path("file-link"), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(::fcntl(::fileno(f), F_GETFL) & O_NONBLOCK);
    std::fclose(f);
    // The append mode a is refused.
    EXPECT_EQ(openFile(dir.path("file"), "a"), nullptr);
}

TEST(Files, RegularFileReadsAndWritesAtPositions) {
    scratch::Folder dir;
    writeBytes(dir.native("f"), "0123456789");
    RegularFile file;
    ASSERT_TRUE(file.open(dir.path("f"), RegularFile::Access::ReadWrite));
    char out[16] = {};
    EXPECT_EQ(file.readAt(3, out, 4), 4);
    EXPECT_EQ(std::string(out, 4), "3456");
    // Up to the end of the file, then nothing.
    EXPECT_EQ(file.readAt(7, out, 16), 3);
    EXPECT_EQ(std::string(out, 3), "789");
    EXPECT_EQ(file.readAt(10, out, 1), 0);
    // Offset 2^64-1 lies past any end and returns 0, not an error.
    EXPECT_EQ(file.readAt(std::numeric_limits<std::uint64_t>::max(), out, 1), 0);

    // Writing 4 bytes at offset 8 overwrites positions 8 and 9 and extends the 10-byte file to 12,
    // which the size and the final content X1234567abcd confirm.
    EXPECT_TRUE(file.writeAt(8, "abcd", 4));
    EXPECT_TRUE(file.writeAt(0, "X", 1));
    // Offset 2^64-2 plus 2 bytes would end past 2^64-1, and the write is refused.
    EXPECT_FALSE(file.writeAt(std::numeric_limits<std::uint64_t>::max() - 1, "ab", 2));
    std::uint64_t size = 0;
    EXPECT_TRUE(file.size(size));
    EXPECT_EQ(size, 12u);
    EXPECT_TRUE(file.close());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readBytes(dir.native("f")), "X1234567abcd");

    // Write access empties the file; read access cannot write.
    ASSERT_TRUE(file.open(dir.path("f"), RegularFile::Access::Write));
    EXPECT_TRUE(file.size(size));
    EXPECT_EQ(size, 0u);
    // A file opened for writing only returns -1 from a read, an error rather than 0.
    EXPECT_EQ(file.readAt(0, out, 1), -1);
    // open succeeds on an object that is already open, and the new access applies: writing now
    // fails.
    ASSERT_TRUE(file.open(dir.path("f"), RegularFile::Access::Read));
    EXPECT_FALSE(file.writeAt(0, "x", 1));
    EXPECT_FALSE(file.open(dir.path("missing"), RegularFile::Access::Read));
    // Neither read nor read-write access creates a missing file; write access does, as the last
    // open shows.
    EXPECT_FALSE(file.open(dir.path("missing"), RegularFile::Access::ReadWrite));
    EXPECT_FALSE(std::filesystem::exists(dir.native("missing")));
    ASSERT_TRUE(file.open(dir.path("new"), RegularFile::Access::Write));
    EXPECT_TRUE(std::filesystem::exists(dir.native("new")));
}
