/*
 * Tests for FileReplacement and the one-call replaceFileContents. FileReplacement writes new
 * contents to a temporary file beside the real target and gives that file the target's name only
 * on commit. The expected call order is begin or beginWithin, then any number of write and
 * copyFrom calls, then commit or abort. A replacement destroyed without commit leaves the target
 * as it was, and a failure at any step makes every later step fail too. Across all of these paths
 * the tests check that the target keeps its old or new bytes whole, along with its mode, owner,
 * user attributes, access ACL, links and other hard-linked names, and that no temporary file
 * remains. ReplacementHooksForTest is process-wide state: it can force either way of taking the
 * name and can run code at the synced and checked points of a commit, standing in for another
 * program.
 */
#include "platform/SafeReplace.h"

#include "common/AllocationWatch.h"
#include "common/Scratch.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <new>

using namespace HV::PAL;
using scratch::namesIn;
using scratch::readBytes;
using scratch::writeBytes;

namespace {

// One-call replacement of the whole target with the string's bytes.
bool replace(const std::u16string& target, const std::string& bytes) {
    return replaceFileContents(target, bytes.data(), bytes.size());
}

// Hooks set for one scope.
class Hooks {
public:
    // The hooks are global. The destructor installs empty hooks so later tests run without
    // injected code, and copying is deleted so exactly one guard resets them.
    explicit Hooks(ReplacementHooksForTest hooks) { setReplacementHooksForTest(std::move(hooks)); }
    ~Hooks() { setReplacementHooksForTest({}); }
    Hooks(const Hooks&) = delete;
    Hooks& operator=(const Hooks&) = delete;
};

// Appends through O_APPEND the way another program would. An ASSERT here only returns from the
// helper.
void append(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

}  // namespace

// The modes include others-readable and executable files, and the new content is shorter than the
// old. The old tail must not survive, the mode must stay, and no temporary file may remain.
TEST(FileReplacement, ReplacesKeepingPermissionBits) {
    scratch::Folder dir;
    for (mode_t mode : {0640, 0604, 0755, 0600}) {
        writeBytes(dir.native("song.mp3"), "old content that is longer", mode);
        ASSERT_TRUE(replace(dir.path("song.mp3"), "new")) << std::oct << mode;
        EXPECT_EQ(readBytes(dir.native("song.mp3")), "new");
        EXPECT_EQ(scratch::modeOf(dir.native("song.mp3")), mode);
        EXPECT_EQ(namesIn(dir.root()), std::vector<std::string>{"song.mp3"});
    }
}

TEST(FileReplacement, NewTargetGetsDefaultMode) {
    scratch::Folder dir;
    // Under umask 027 a new target is expected at 0640. The umask is restored before any assertion
    // runs, so a failing check cannot leave it changed.
    const mode_t old = ::umask(027);
    const bool ok = replace(dir.path("collection.xml"), "<x/>");
    ::umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(readBytes(dir.native("collection.xml")), "<x/>");
    EXPECT_EQ(scratch::modeOf(dir.native("collection.xml")), 0640u);
    // A missing parent folder and a target with a trailing separator are both refused, and neither
    // leaves anything behind.
    EXPECT_FALSE(replace(dir.path("missing/x"), "x"));
    EXPECT_FALSE(replace(dir.path("folder") + u"\\", "x"));
    EXPECT_EQ(namesIn(dir.root()), std::vector<std::string>{"collection.xml"});
}

TEST(FileReplacement, WritesLargeContentInPieces) {
    scratch::Folder dir;
    writeBytes(dir.native("big"), "x");
    std::string content;
    // 3 MiB of varying bytes, so a misplaced or dropped piece would show. The pieces are 100000
    // bytes each: 31 full pieces, then 45728.
    for (int i = 0; i < 3 * 1024 * 1024; ++i) content.push_back(static_cast<char>(i * 7 + i / 251));
    FileReplacement r;
    ASSERT_TRUE(r.begin(dir.path("big")));
    for (std::size_t at = 0; at < content.size(); at += 100000)
        ASSERT_TRUE(r.write(content.data() + at, std::min<std::size_t>(100000, content.size() - at)));
    // The new file is beside the target and not visible under its name yet.
    EXPECT_EQ(toNative(r.temporaryPath()).rfind(dir.root() + "/.big.mf", 0), 0u);
    // Until the commit, the target still holds its old byte.
    EXPECT_EQ(readBytes(dir.native("big")), "x");
    ASSERT_TRUE(r.commit());
    // A successful commit closes the replacement.
    EXPECT_FALSE(r.isOpen());
    EXPECT_EQ(readBytes(dir.native("big")), content);
}

TEST(FileReplacement, FailureMidwayLeavesTargetAndNoTemporaryFile) {
    scratch::Folder dir;
    const std::string original(10000, 'o');
    writeBytes(dir.native("song.flac"), original);
    const std::string big(200 * 1024, 'n');
    {
        // Inside this scope the scratch file size limit of 64 KiB makes the 200 KiB write fail.
        // The one-call replace fails the same way.
        scratch::FileSizeLimit limit(64 * 1024);
        FileReplacement r;
        ASSERT_TRUE(r.begin(dir.path("song.flac")));
        EXPECT_FALSE(r.write(big.data(), big.size()));
        EXPECT_FALSE(r.write("x", 1));   // stays failed
        // The earlier failed write makes the commit fail.
        EXPECT_FALSE(r.commit());
        EXPECT_FALSE(replace(dir.path("song.flac"), big));
    }
    // Once the limit is lifted, the original is still intact and the temporary file is gone.
    EXPECT_EQ(readBytes(dir.native("song.flac")), original);
    EXPECT_EQ(namesIn(dir.root()), std::vector<std::string>{"song.flac"});
}

TEST(FileReplacement, UncommittedOrAbortedLeavesTarget) {
    scratch::Folder dir;
    writeBytes(dir.native("t"), "keep");
    {
        FileReplacement r;
        ASSERT_TRUE(r.begin(dir.path("t")));
        ASSERT_TRUE(r.write("lost", 4));
        // While the replacement is open its temporary file is a second name in the folder. Leaving
        // the scope must remove it.
        EXPECT_EQ(namesIn(dir.root()).size(), 2u);
    }
    EXPECT_EQ(readBytes(dir.native("t")), "keep");
    EXPECT_EQ(namesIn(dir.root()), std::vector<std::string>{"t"});

    FileReplacement r;
    ASSERT_TRUE(r.begin(dir.path("t")));
    ASSERT_TRUE(r.write("lost", 4));
    // abort removes the temporary file and closes the replacement, after which both commit and
    // write refuse.
    r.abort();
    EXPECT_FALSE(r.isOpen());
    EXPECT_FALSE(r.commit());
    EXPECT_FALSE(r.write("x", 1));
    EXPECT_EQ(readBytes(dir.native("t")), "keep");
    EXPECT_EQ(namesIn(dir.root()), std::vector<std::string>{"t"});
}

TEST(FileReplacement, RenameFailureRemovesTemporaryFile) {
    scratch::Folder dir;
    writeBytes(dir.native("t"), "keep");
    FileReplacement r;
    ASSERT_TRUE(r.begin(dir.path("t")));
    ASSERT_TRUE(r.write("new", 3));
    // The target turns into a folder before the commit.
    ASSERT_EQ(::unlink(dir.native("t").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.native("t").c_str(), 0755), 0);
    writeBytes(dir.native("t/inside"), "i");
    EXPECT_FALSE(r.commit());
    EXPECT_EQ(readBytes(dir.native("t/inside")), "i");
    EXPECT_EQ(namesIn(dir.root()), std::vector<std::string>{"t"});
}

// Replacing through a relative link writes the real file in its own folder. The link keeps its
// text, the real file keeps its mode, and neither folder gains a name.
TEST(FileReplacement, LinkStaysALink) {
    scratch::Folder dir;
    ASSERT_EQ(::mkdir(dir.native("real").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.native("links").c_str(), 0755), 0);
    writeBytes(dir.native("real/song.mp3"), "old", 0640);
    ASSERT_EQ(::symlink("../real/song.mp3", dir.native("links/song.mp3").c_str()), 0);

    FileReplacement r;
    ASSERT_TRUE(r.begin(dir.path("links/song.mp3")));
    // The new file sits beside the real file, on its file system.
    EXPECT_EQ(toNative(r.temporaryPath()).rfind(dir.native("real/.song.mp3.mf"), 0), 0u);
    ASSERT_TRUE(r.write("new", 3));
    ASSERT_TRUE(r.commit());

    EXPECT_TRUE(std::filesystem::is_symlink(dir.native("links/song.mp3")));
    EXPECT_EQ(std::filesystem::read_symlink(dir.native("links/song.mp3")).string(), "../real/song.mp3");
    EXPECT_EQ(readBytes(dir.native("real/song.mp3")), "new");
    EXPECT_EQ(scratch::modeOf(dir.native("real/song.mp3")), 0640u);
    EXPECT_EQ(namesIn(dir.native("real")), std::vector<std::string>{"song.mp3"});
    EXPECT_EQ(namesIn(dir.native("links")), std::vector<std::string>{"song.mp3"});
}

TEST(FileReplacement, RefusedTargets) {
    scratch::Folder dir;
    writeBytes(dir.native("readonly.mp3"), "ro", 0444);
    ASSERT_EQ(::symlink("nowhere.mp3", dir.native("dangling.mp3").c_str()), 0);
    ASSERT_EQ(::symlink("loop2", dir.native("loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", dir.native("loop2").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.native("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.native("fifo").c_str(), 0600), 0);

    // Refused targets: a read-only file, a dangling link, a link loop, a folder, a fifo, a name
    // with an embedded NUL, and the empty path.
    const std::u16string refused[] = {
        dir.path("readonly.mp3"), dir.path("dangling.mp3"), dir.path("loop1"),
        dir.path("folder"),       dir.path("fifo"),
        dir.path("readonly.mp3") + std::u16string(1, u'\0') + u"x",
        u"",
    };
    for (const std::u16string& target : refused) {
        FileReplacement r;
        EXPECT_FALSE(r.begin(target)) << toNative(target);
        EXPECT_FALSE(r.isOpen());
        // The one-call form must refuse each of them as well.
        EXPECT_FALSE(replace(target, "new")) << toNative(target);
    }
    EXPECT_EQ(readBytes(dir.native("readonly.mp3")), "ro");
    // A dangling link must not lead to a file being made where it points.
    EXPECT_FALSE(std::filesystem::exists(dir.native("nowhere.mp3")));
    EXPECT_EQ(namesIn(dir.root()), (std::vector<std::string>{"dangling.mp3", "fifo", "folder", "loop1",
                                                             "loop2", "readonly.mp3"}));
}

// kCopyOfTarget starts the temporary file as a copy of the target. An edit made through the
// temporary path changes only the first six bytes, and the commit keeps the rest and the 0600
// mode.
TEST(FileReplacement, CopyContentStartsFromTheTarget) {
    scratch::Folder dir;
    writeBytes(dir.native("tagged.mp3"), "HEADER-audio-bytes", 0600);
    FileReplacement r;
    ASSERT_TRUE(r.begin(dir.path("tagged.mp3"), EReplacementStart::kCopyOfTarget));
    // A library edits the new file by its path.
    {
        const int fd = ::open(toNative(r.temporaryPath()).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "header", 6, 0), 6);
        ::close(fd);
    }
    EXPECT_EQ(readBytes(dir.native("tagged.mp3")), "HEADER-audio-bytes");
    ASSERT_TRUE(r.commit());
    EXPECT_EQ(readBytes(dir.native("tagged.mp3")), "header-audio-bytes");
    EXPECT_EQ(scratch::modeOf(dir.native("tagged.mp3")), 0600u);
}

// Runs of an open file go into the new file between written bytes; a run
// that reaches past the end of its file fails the replacement.
TEST(FileReplacement, RunsCopiedFromAnOpenFile) {
    scratch::Folder dir;
    std::string audio(300000, '\0');
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 7);
    writeBytes(dir.native("song.mp3"), "OLDTAG" + audio);
    RegularFile source;
    ASSERT_TRUE(source.open(dir.path("song.mp3"), RegularFile::Access::Read));
    FileReplacement r;
    ASSERT_TRUE(r.begin(dir.path("song.mp3")));
    ASSERT_TRUE(r.write("new tag", 7));
    // copyFrom takes an offset and a length. The two runs cover source bytes 6 to 100006 and
    // 100006 to 300006, skipping the 6-byte "OLDTAG" and ending exactly at the source's size. The
    // source here is the very file being replaced.
    ASSERT_TRUE(r.copyFrom(source, 6, 100000));
    ASSERT_TRUE(r.copyFrom(source, 100006, audio.size() - 100000));
    ASSERT_TRUE(r.commit());
    EXPECT_EQ(readBytes(dir.native("song.mp3")), "new tag" + audio);

    RegularFile shorter;
    writeBytes(dir.native("short.mp3"), "0123456789");
    ASSERT_TRUE(shorter.open(dir.path("short.mp3"), RegularFile::Access::Read));
    FileReplacement past;
    ASSERT_TRUE(past.begin(dir.path("short.mp3")));
    // The run from offset 4 with length 7 would end at byte 11 of a 10-byte file. The failure
    // sticks, so the commit refuses too.
    EXPECT_FALSE(past.copyFrom(shorter, 4, 7));
    EXPECT_FALSE(past.commit());
    EXPECT_EQ(readBytes(dir.native("short.mp3")), "0123456789");
    EXPECT_EQ(namesIn(dir.root()), (std::vector<std::string>{"short.mp3", "song.mp3"}));
}

// Another file renamed over the temporary name is not the file the replacement made. The commit
// refuses it, and the swapped-in file does not remain either.
TEST(FileReplacement, ReplacedTemporaryFileIsNotCommitted) {
    scratch::Folder dir;
    writeBytes(dir.native("t"), "keep");
    FileReplacement r;
    ASSERT_TRUE(r.begin(dir.path("t"), EReplacementStart::kCopyOfTarget));
    // Something swaps another file in under the new file's name.
    const std::string temp = toNative(r.temporaryPath());
    writeBytes(dir.native("swap"), "swapped");
    ASSERT_EQ(::rename(dir.native("swap").c_str(), temp.c_str()), 0);
    EXPECT_FALSE(r.commit());
    EXPECT_EQ(readBytes(dir.native("t")), "keep");
    EXPECT_EQ(namesIn(dir.root()), std::vector<std::string>{"t"});
}

// Another program that wrote, replaced, removed or re-permitted the target
// while the new file was being made keeps its work: the commit fails and
// leaves the target as that program left it.
TEST(FileReplacement, TargetChangedSinceBeginIsNotReplaced) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        const char* left;   // the target's bytes afterwards; null: gone
    };
    // Each change runs with both start modes. The same-size edit keeps the size unchanged, and the
    // chmod case changes only metadata, so the bytes stay OLD1.
    const Case cases[] = {
        {"edited in place", [](const std::string& t) { writeBytes(t, "THEIRS"); }, "THEIRS"},
        {"same size, new bytes", [](const std::string& t) { writeBytes(t, "OLD!"); }, "OLD!"},
        {"replaced by rename",
         [](const std::string& t) {
             writeBytes(t + ".other", "renamed in");
             ASSERT_EQ(::rename((t + ".other").c_str(), t.c_str()), 0);
         },
         "renamed in"},
        {"removed", [](const std::string& t) { ASSERT_EQ(::unlink(t.c_str()), 0); }, nullptr},
        {"permissions changed", [](const std::string& t) { ASSERT_EQ(::chmod(t.c_str(), 0640), 0); }, "OLD1"},
    };
    for (const Case& c : cases) {
        for (const EReplacementStart startAs : {EReplacementStart::kEmpty, EReplacementStart::kCopyOfTarget}) {
            SCOPED_TRACE(std::string(c.what) + (startAs == EReplacementStart::kCopyOfTarget ? ", begun as a copy" : ""));
            scratch::Folder dir;
            const std::string target = dir.native("track.mp3");
            writeBytes(target, "OLD1", 0644);
            FileReplacement r;
            ASSERT_TRUE(r.begin(dir.path("track.mp3"), startAs));
            ASSERT_TRUE(r.write("NEW", 3));
            // Times in whole seconds on some file systems: make the change
            // visible in the change time whatever the clock's grain.
            struct timespec pause = {0, 20 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
            c.change(target);
            EXPECT_FALSE(r.commit());
            if (c.left) {
                EXPECT_EQ(readBytes(target), c.left);
            } else {
                EXPECT_FALSE(std::filesystem::exists(target));
            }
            // One name remains when the target survives and none when it was removed: the
            // temporary file is always gone.
            EXPECT_EQ(namesIn(dir.root()).size(), c.left ? 1u : 0u);
        }
    }
}

// What other programs noted on the file (user attributes) and who else may
// use it (an access ACL) stay with it.
TEST(FileReplacement, UserAttributesAndAccessAclKept) {
    scratch::Folder dir;
    const std::string target = dir.native("track.mp3");
    writeBytes(target, "old", 0640);
    // The test is skipped where user attributes cannot be set at all. A missing ACL only drops the
    // ACL check.
    if (::setxattr(target.c_str(), "user.dj.note", "warm-up", 7, 0) != 0)
        GTEST_SKIP() << "user attributes not supported here: " << std::strerror(errno);
    // user::rw-, user 4321: r--, group::r--, mask::r--, other::---
    const std::uint8_t acl[] = {2, 0, 0, 0,  1, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,  2, 0, 4, 0, 0xE1, 0x10, 0, 0,
                                4, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,  0x10, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // The ACL value is given as raw xattr bytes and must come back byte for byte after the
    // replacement.
    const bool withAcl = ::setxattr(target.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
    if (!withAcl) std::cout << "access ACLs not supported here (" << std::strerror(errno) << "): not checked\n";

    ASSERT_TRUE(replace(dir.path("track.mp3"), "new"));
    EXPECT_EQ(readBytes(target), "new");
    char note[16] = {};
    ASSERT_EQ(::getxattr(target.c_str(), "user.dj.note", note, sizeof note), 7);
    EXPECT_EQ(std::string(note, 7), "warm-up");
    if (withAcl) {
        // The buffer is larger than the value, so a longer stored value would show in the returned
        // size.
        std::uint8_t kept[sizeof acl + 16] = {};
        ASSERT_EQ(::getxattr(target.c_str(), "system.posix_acl_access", kept, sizeof kept),
                  static_cast<ssize_t>(sizeof acl));
        EXPECT_EQ(std::memcmp(kept, acl, sizeof acl), 0);
    }
    EXPECT_EQ(scratch::modeOf(target), 0640u);
}

// A temporary name made by adding a prefix and a suffix to a 250-byte name would pass the usual
// 255-byte limit on a name component. The replacement must still succeed and leave only the
// target.
TEST(FileReplacement, LongNameStillGetsATemporaryFile) {
    scratch::Folder dir;
    const std::string name(250, 'n');
    writeBytes(dir.native(name), "old");
    ASSERT_TRUE(replace(fromNative(dir.native(name)), "new"));
    EXPECT_EQ(readBytes(dir.native(name)), "new");
    EXPECT_EQ(namesIn(dir.root()), std::vector<std::string>{name});
}

// Only root can hand the file to uid 4321 and gid 4322. Both ids and the mode must survive the
// replacement.
TEST(FileReplacement, OwnerKeptWhenRootReplacesAnotherUsersFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
    scratch::Folder dir;
    writeBytes(dir.native("theirs"), "old", 0644);
    ASSERT_EQ(::chown(dir.native("theirs").c_str(), 4321, 4322), 0);
    ASSERT_TRUE(replace(dir.path("theirs"), "new"));
    struct stat st;
    ASSERT_EQ(::stat(dir.native("theirs").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A store's file is replaced only where it lies inside the store, links
// resolved: a link to a file or a folder outside is refused and what it
// points at stays as it was; a link that stays inside is followed.
TEST(FileReplacement, WithinAFolderNoLinkLeadsOut) {
    scratch::Folder dir;
    ASSERT_EQ(::mkdir(dir.native("store").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.native("store/001").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.native("elsewhere").c_str(), 0700), 0);
    writeBytes(dir.native("outside"), "keep");
    writeBytes(dir.native("store/001/real"), "old");
    ASSERT_EQ(::symlink("../../outside", dir.native("store/001/to-outside").c_str()), 0);
    ASSERT_EQ(::symlink("real", dir.native("store/001/to-inside").c_str()), 0);
    ASSERT_EQ(::symlink("../../nowhere", dir.native("store/001/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("../elsewhere", dir.native("store/002").c_str()), 0);
    // The trailing separator names the store as a folder.
    const std::u16string store = dir.path("store") + u"\\";

    const struct {
        const char* target;
        bool accepted;
    } cases[] = {
        {"store/001/new", true},
        {"store/001/to-inside", true},
        {"store/001/to-outside", false},
        {"store/001/dangling", false},
        {"store/002/new", false},          // the folder is a link out
        {"store/001/../../outside", false},
        {"outside", false},
        {"store", false},                   // the store itself
    };
    // Every accepted target is written and committed. A refused one must not create or change
    // anything, as the checks after the loop confirm.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        FileReplacement r;
        ASSERT_EQ(r.beginWithin(dir.path(c.target), store), c.accepted);
        if (c.accepted) {
            ASSERT_TRUE(r.write("new", 3));
            EXPECT_TRUE(r.commit());
        }
    }
    EXPECT_EQ(readBytes(dir.native("outside")), "keep");
    EXPECT_EQ(readBytes(dir.native("store/001/real")), "new");
    EXPECT_EQ(readBytes(dir.native("store/001/new")), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.native("store/001/to-inside")));
    EXPECT_FALSE(std::filesystem::exists(dir.native("nowhere")));
    EXPECT_TRUE(scratch::namesIn(dir.native("elsewhere")).empty());
    // The store's folder ends up with exactly the names it had plus the newly made "new".
    EXPECT_EQ(namesIn(dir.native("store/001")),
              (std::vector<std::string>{"dangling", "new", "real", "to-inside", "to-outside"}));
    // A store that is not there refuses everything.
    FileReplacement r;
    // A store that does not exist refuses even a target that would otherwise be accepted.
    EXPECT_FALSE(r.beginWithin(dir.path("store/001/new"), dir.path("missing") + u"\\"));
}

// Another program appends to the file while its new file is synced to the
// disk, or after the last check of the file before the new one takes its
// name: the replacement is refused and the file keeps that program's bytes
// (where the file system exchanges two names atomically, the exchange is
// undone; elsewhere the file is checked as the last step before the rename).
// Its other name, a hard link, sees the same file.
TEST(FileReplacement, AnotherProgramsAppendJustBeforeTheRenameIsKept) {
    struct Case {
        const char* what;
        bool exchange;
        bool afterTheLastCheck;
    };
    const Case cases[] = {
        {"during the sync, names exchanged", true, false},
        {"during the sync, plain rename", false, false},
        {"after the last check, names exchanged", true, true},
    };
    const std::string original(100000, 'o');
    const std::string theirs(64 * 1024, 't');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch::Folder dir;
        const std::string target = dir.native("song.wav");
        writeBytes(target, original, 0640);
        // A hard link lets the test confirm that the kept file is the same file under both names.
        ASSERT_EQ(::link(target.c_str(), dir.native("other name.wav").c_str()), 0);
        int appended = 0;
        const auto otherProgram = [&](const std::string& named) {
            EXPECT_EQ(named, target);
            append(named, theirs);
            ++appended;
        };
        ReplacementHooksForTest hooks;
        hooks.renameFlagsSupported = c.exchange;
        (c.afterTheLastCheck ? hooks.checked : hooks.synced) = otherProgram;
        const Hooks scope(hooks);

        FileReplacement r;
        ASSERT_TRUE(r.begin(dir.path("song.wav"), EReplacementStart::kCopyOfTarget));
        ASSERT_TRUE(r.write("NEWTAG", 6));
        // The append makes the commit fail, and the hook must have run exactly once.
        EXPECT_FALSE(r.commit());
        EXPECT_EQ(appended, 1);
        // Compared whole, shown short: the size and the first bytes.
        for (const char* name : {"song.wav", "other name.wav"}) {
            const std::string kept = readBytes(dir.native(name));
            // The comparison is done on the whole content, but only the size and the first eight
            // bytes are printed, to keep failure output short.
            EXPECT_TRUE(kept == original + theirs)
                << name << ": " << kept.size() << " bytes, starting " << kept.substr(0, 8);
        }
        EXPECT_EQ(scratch::modeOf(target), 0640u);
        EXPECT_EQ(namesIn(dir.root()), (std::vector<std::string>{"other name.wav", "song.wav"}));
    }
}

// Undisturbed, both ways of taking the name replace the file under the name
// given: its other name keeps the old file, and the old file leaves no copy
// behind under the new file's name.
TEST(FileReplacement, TakingTheNameKeepsTheOtherNamesOfTheOldFile) {
    // Both ways of taking the name are run: with names exchanged and with a plain rename.
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "names exchanged" : "plain rename");
        ReplacementHooksForTest hooks;
        hooks.renameFlagsSupported = exchange;
        const Hooks scope(hooks);
        scratch::Folder dir;
        writeBytes(dir.native("song.mp3"), "old", 0604);
        ASSERT_EQ(::link(dir.native("song.mp3").c_str(), dir.native("other.mp3").c_str()), 0);
        ASSERT_TRUE(replace(dir.path("song.mp3"), "new"));
        EXPECT_EQ(readBytes(dir.native("song.mp3")), "new");
        EXPECT_EQ(scratch::modeOf(dir.native("song.mp3")), 0604u);
        // The hard link still holds the old file, so the name was replaced rather than the old
        // file's bytes.
        EXPECT_EQ(readBytes(dir.native("other.mp3")), "old");
        EXPECT_EQ(namesIn(dir.root()), (std::vector<std::string>{"other.mp3", "song.mp3"}));

        // A new target that another program made meanwhile keeps its file.
        FileReplacement r;
        ASSERT_TRUE(r.begin(dir.path("new.svl")));
        ASSERT_TRUE(r.write("mine", 4));
        // Another program creates the target between begin and commit. The commit must not
        // overwrite it, and must remove its own temporary file.
        writeBytes(dir.native("new.svl"), "theirs");
        EXPECT_FALSE(r.commit());
        EXPECT_EQ(readBytes(dir.native("new.svl")), "theirs");
        EXPECT_EQ(namesIn(dir.root()), (std::vector<std::string>{"new.svl", "other.mp3", "song.mp3"}));
    }
}

// Whichever allocation fails on the way (begin, write or commit throws),
// the target holds its old bytes or, after a commit, the new ones, and no
// new file is left beside it.
TEST(FileReplacement, AFailedAllocationLeavesNoNewFile) {
    scratch::Folder dir;
    const std::string target = dir.native("song.mp3");
    writeBytes(target, "old", 0644);
    // Copied attributes allocate too.
    const bool attributes = ::setxattr(target.c_str(), "user.dj.note", "warm-up", 7, 0) == 0;
    std::size_t failures = 0;
    // Each round lets one more allocation succeed before the injected failure. The loop ends with
    // the first round in which no failure was injected.
    for (std::size_t before = 0;; ++before) {
        SCOPED_TRACE(before);
        bool committed = false;
        bool failed = false;
        {
            // r is declared outside the try, so its destructor runs after a bad_alloc is caught.
            // The checks that follow then see the state left after clean-up.
            FileReplacement r;
            try {
                const allocationwatch::FailAfter fail(before);
                committed = r.begin(dir.path("song.mp3"), EReplacementStart::kCopyOfTarget) && r.write("new", 3) &&
                            r.commit();
                failed = fail.failed();
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
        ASSERT_EQ(namesIn(dir.root()), std::vector<std::string>{"song.mp3"});
        // Whichever step failed, the target holds either the whole new content or the whole old
        // content.
        ASSERT_EQ(readBytes(target), committed ? "new" : "old");
        if (!failed) {
            EXPECT_TRUE(committed);
            break;
        }
        ++failures;
        // If the round still committed, the old bytes and the attribute are restored so the next
        // round starts from the same target.
        if (committed) {
            writeBytes(target, "old", 0644);
            if (attributes) ::setxattr(target.c_str(), "user.dj.note", "warm-up", 7, 0);
        }
        ASSERT_LT(before, 10000u) << "the replacement never got through";
    }
    // At least one failure must have been injected, which shows the allocation watch reached the
    // replacement code.
    EXPECT_GT(failures, 0u);
}
