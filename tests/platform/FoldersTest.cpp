/*
 * Tests for the platform folder calls. privateTempFolder makes one private folder below TMPDIR, or
 * below /tmp as a fallback. deleteTree removes trees, but only inside that folder. homeFolder and
 * musicFolder resolve user folders from the environment and config files, and mountPointOf finds
 * the mount that holds a path. Paths go into and come out of these calls as u16strings with
 * backslash separators, converted with toNative and fromNative. Each deleteTree test first makes
 * the private folder through the fixture, because without that folder deleteTree refuses every
 * path.
 */
#include "platform/Folders.h"

#include "common/Scratch.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace HV::PAL;
using scratch::readBytes;
using scratch::writeBytes;

namespace {

// Each test starts without a private folder and removes its own.
class PrivateFolder : public ::testing::Test {
protected:
    // Removing the folder before each test as well as after it means no test starts with a folder
    // that an earlier test left behind.
    void SetUp() override { removePrivateTempFolder(); }
    void TearDown() override { removePrivateTempFolder(); }

    // Returns the private folder in native form. A failure is recorded with EXPECT rather than
    // ASSERT, so the test carries on with an empty string.
    std::string makePrivate() {
        std::u16string folder;
        EXPECT_TRUE(privateTempFolder(folder));
        return toNative(folder);
    }
};

// Makes a chain of depth nested folders named "d" below root, holding one
// descriptor at a time (the path is far longer than PATH_MAX).
void makeDeepChain(const std::string& root, int depth) {
    // Each level is reached through openat relative to the previous descriptor, so no call ever
    // receives the whole path. Closing the parent right after opening the child keeps at most two
    // descriptors open.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        // The loop index is streamed into the message so a failure reports the depth at which
        // mkdirat stopped.
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        // The check comes after close so the parent descriptor is released even when the open
        // failed. ASSERT only returns from this void helper, which is why the caller wraps it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_GE(next, 0);
        fd = next;
    }
    // A regular file at the very bottom makes deleteTree remove a file as well as folders at the
    // deepest level.
    const int file = ::openat(fd, "leaf", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(fd);
}

}  // namespace

// Eight threads ask for the folder at once. Every call must succeed and report the same path, so
// the folder is made once and shared.
TEST_F(PrivateFolder, MadeOnceInTmpdirWithMode0700) {
    scratch::Folder base;
    // The trailing slash on TMPDIR checks that the result has neither a doubled nor a trailing
    // separator.
    scratch::EnvOverride tmpdir("TMPDIR", (base.root() + "/").c_str());

    std::vector<std::u16string> seen(8);
    std::vector<int> ok(8, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { ok[i] = privateTempFolder(seen[i]); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(ok[i]);
        EXPECT_EQ(seen[i], seen[0]);
    }
    const std::string folder = toNative(seen[0]);
    // rfind with position 0 is a prefix test: the folder must sit directly in the scratch base
    // under the fixed name prefix.
    EXPECT_EQ(folder.rfind(base.root() + "/mirafold-", 0), 0u) << folder;
    EXPECT_NE(folder.back(), '/');
    struct stat st;
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // All of 07777 is compared, so besides mode 0700 none of the setuid, setgid or sticky bits may
    // be set.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A file inside the folder shows that removal takes the contents too. The base must then be
    // completely empty.
    writeBytes(folder + "/work", "w");
    removePrivateTempFolder();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(scratch::namesIn(base.root()).empty());
}

// A relative TMPDIR, a TMPDIR naming a missing folder, and an empty TMPDIR all fall back to /tmp.
// /tmp is canonicalised because the folder is expected under its resolved location.
TEST_F(PrivateFolder, TmpdirThatNamesNoFolderFallsBackToTmp) {
    scratch::Folder base;
    const std::string tmp = std::filesystem::canonical("/tmp").string();
    for (const std::string& value : {std::string("relative/dir"), base.native("missing"), std::string()}) {
        scratch::EnvOverride tmpdir("TMPDIR", value.c_str());
        const std::string folder = makePrivate();
        EXPECT_EQ(folder.rfind(tmp + "/mirafold-", 0), 0u) << value << " -> " << folder;
        // Removed inside the loop so each TMPDIR value gets a fresh folder instead of the one made
        // in the previous round.
        removePrivateTempFolder();
    }
}

// A TMPDIR that names a regular file is refused outright rather than falling back. The output
// stays empty and the file keeps its byte.
TEST_F(PrivateFolder, TmpdirNamingAFileIsRefused) {
    scratch::Folder base;
    writeBytes(base.native("file"), "x");
    scratch::EnvOverride tmpdir("TMPDIR", base.native("file").c_str());
    std::u16string folder;
    EXPECT_FALSE(privateTempFolder(folder));
    EXPECT_TRUE(folder.empty());
    EXPECT_EQ(readBytes(base.native("file")), "x");
}

// The tree holds an unreadable file, a folder with mode 0, and links to a folder and to a file
// outside. The whole tree must still go, while everything the links point at stays.
TEST_F(PrivateFolder, DeleteTreeNeverFollowsLinksOut) {
    scratch::Folder outside;
    writeBytes(outside.native("victim.mp3"), "victim");
    ASSERT_EQ(::mkdir(outside.native("dir").c_str(), 0755), 0);
    writeBytes(outside.native("dir/inner.mp3"), "inner");

    const std::string root = makePrivate();
    ASSERT_EQ(::mkdir((root + "/Temp").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/Temp/sub").c_str(), 0755), 0);
    writeBytes(root + "/Temp/sub/tmp.png", "png");
    writeBytes(root + "/Temp/locked", "x", 0000);
    ASSERT_EQ(::mkdir((root + "/Temp/sub/closed").c_str(), 0755), 0);
    writeBytes(root + "/Temp/sub/closed/f", "f");
    // The mode is dropped only after the folder is filled, since a mode-0 folder takes no new
    // entries. deleteTree must still get through it.
    ASSERT_EQ(::chmod((root + "/Temp/sub/closed").c_str(), 0), 0);
    ASSERT_EQ(::symlink(outside.native("dir").c_str(), (root + "/Temp/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(outside.native("victim.mp3").c_str(), (root + "/Temp/sub/filelink").c_str()), 0);

    EXPECT_TRUE(deleteTree(fromNative(root + "/Temp")));
    EXPECT_FALSE(std::filesystem::exists(root + "/Temp"));
    EXPECT_EQ(readBytes(outside.native("victim.mp3")), "victim");
    EXPECT_EQ(readBytes(outside.native("dir/inner.mp3")), "inner");

    // A link named as the tree itself is removed as a link.
    ASSERT_EQ(::symlink(outside.native("dir").c_str(), (root + "/Temp_").c_str()), 0);
    // Even with a trailing separator, a link that is itself the tree's root is removed as a link
    // and not followed into its target.
    EXPECT_TRUE(deleteTree(fromNative(root + "/Temp_") + u"\\"));
    EXPECT_FALSE(std::filesystem::exists(root + "/Temp_"));
    // exists follows links, so is_symlink checks that the link itself is gone and not just left
    // dangling.
    EXPECT_FALSE(std::filesystem::is_symlink(root + "/Temp_"));
    EXPECT_EQ(readBytes(outside.native("dir/inner.mp3")), "inner");

    // Something already gone counts as removed.
    EXPECT_TRUE(deleteTree(fromNative(root + "/never-made")));
}

// Refused paths include: an outside folder; the private folder itself, with and without a
// separator; a path through a link inside it; paths whose ".." steps end at the folder's parent or
// beside it; the root; the empty path; and an embedded NUL.
TEST_F(PrivateFolder, DeleteTreeRefusesEverythingOutside) {
    scratch::Folder outside;
    writeBytes(outside.native("keep"), "keep");
    ASSERT_EQ(::mkdir(outside.native("dir").c_str(), 0755), 0);
    writeBytes(outside.native("dir/f"), "f");

    // Without a private folder nothing may be deleted.
    EXPECT_FALSE(deleteTree(outside.path("dir")));
    // Nothing outside was touched by the refused call made before any private folder existed.
    EXPECT_TRUE(std::filesystem::exists(outside.native("dir/f")));

    const std::string root = makePrivate();
    // This link inside the private folder points at the outside scratch root, so following it
    // would reach outside/dir.
    ASSERT_EQ(::symlink(outside.root().c_str(), (root + "/escape").c_str()), 0);
    const std::u16string privatePath = fromNative(root);
    const std::u16string refused[] = {
        outside.path("dir"),
        privatePath,                                          // the private folder itself
        privatePath + u"\\",
        privatePath + u"\\escape\\dir",                      // through a link inside
        privatePath + u"\\..\\" + fromNative(root.substr(root.rfind('/') + 1)) + u"\\..",
        privatePath + u"\\sub\\..\\..\\x",
        u"\\",
        u"",
        privatePath + u"\\a" + std::u16string(1, u'\0') + u"b",
    };
    for (const std::u16string& path : refused) {
        EXPECT_FALSE(deleteTree(path)) << toNative(path);
    }
    EXPECT_TRUE(std::filesystem::exists(outside.native("dir/f")));
    EXPECT_TRUE(std::filesystem::exists(outside.native("keep")));
    // The private folder itself survives every refused call.
    EXPECT_TRUE(std::filesystem::is_directory(root));
}

// 3000 levels of "d/" give a path of about 6000 bytes, longer than PATH_MAX on Linux. Removal
// therefore cannot rely on whole paths.
TEST_F(PrivateFolder, DeleteTreeHandlesDepthBeyondPathMax) {
    const std::string root = makePrivate();
    ASSERT_EQ(::mkdir((root + "/deep").c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(makeDeepChain(root + "/deep", 3000));
    EXPECT_TRUE(deleteTree(fromNative(root + "/deep")));
    EXPECT_FALSE(std::filesystem::exists(root + "/deep"));
    // An empty private folder afterwards shows that the deep chain went completely, down to the
    // leaf file.
    EXPECT_TRUE(scratch::namesIn(root).empty());
}

// A HOME of "/home/dj/" comes back with backslashes and without its trailing separator. A null or
// empty HOME falls back to the password entry of the effective user.
TEST(HomeFolder, EnvironmentThenPasswordDatabase) {
    std::u16string home;
    {
        scratch::EnvOverride env("HOME", "/home/dj/");
        ASSERT_TRUE(homeFolder(home));
        EXPECT_EQ(home, u"\\home\\dj");
    }
    struct passwd* pw = ::getpwuid(::geteuid());
    if (!pw || !pw->pw_dir || !*pw->pw_dir) GTEST_SKIP() << "no password entry";
    std::string expected = pw->pw_dir;
    while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        scratch::EnvOverride env("HOME", value);
        ASSERT_TRUE(homeFolder(home));
        EXPECT_EQ(toNative(home), expected);
    }
}

// Each case writes user-dirs.dirs, or leaves it absent, and checks the music folder. Invalid,
// relative, unterminated and wrongly keyed entries fall back to HOME/Music, a trailing slash is
// dropped, and a non-UTF-8 byte passes through unchanged.
TEST(MusicFolder, UserDirsFile) {
    scratch::Folder dir;
    const std::string home = dir.native("home");
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.native("config").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((home + "/.config").c_str(), 0755), 0);
    scratch::EnvOverride envHome("HOME", home.c_str());

    struct Case {
        const char* what;
        const char* content;   // nullptr: no file
        std::string expected;
    };
    const Case cases[] = {
        {"no file", nullptr, home + "/Music"},
        {"home relative", "XDG_MUSIC_DIR=\"$HOME/Mu sic\"\n", home + "/Mu sic"},
        {"comments and other keys",
         "# XDG_MUSIC_DIR=\"$HOME/Wrong\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "  XDG_MUSIC_DIR=\"$HOME/Tunes/\"   # mine\n",
         home + "/Tunes"},
        {"absolute", "XDG_MUSIC_DIR=\"/srv/music\"\n", "/srv/music"},
        {"braced", "XDG_MUSIC_DIR=\"${HOME}/Braced\"\n", home + "/Braced"},
        {"escaped quote", "XDG_MUSIC_DIR=\"$HOME/a\\\"b\"\n", home + "/a\"b"},
        {"unquoted", "XDG_MUSIC_DIR=$HOME/Plain\n", home + "/Plain"},
        {"last one wins", "XDG_MUSIC_DIR=\"$HOME/One\"\nXDG_MUSIC_DIR=\"$HOME/Two\"\n",
         home + "/Two"},
        {"relative is ignored", "XDG_MUSIC_DIR=\"Music2\"\n", home + "/Music"},
        {"other variable is not expanded", "XDG_MUSIC_DIR=\"$HOMEX/m\"\n", home + "/Music"},
        {"unterminated quote", "XDG_MUSIC_DIR=\"$HOME/open\n", home + "/Music"},
        {"similar key", "XDG_MUSIC_DIRS=\"$HOME/no\"\n", home + "/Music"},
        {"home itself", "XDG_MUSIC_DIR=\"$HOME/\"\n", home},
        {"non-UTF-8 byte", "XDG_MUSIC_DIR=\"$HOME/M\xFFsik\"\n", home + "/M\xFFsik"},
    };
    // The table runs twice: once with the file under XDG_CONFIG_HOME, and once with the file under
    // HOME/.config.
    for (const char* config : {"XDG_CONFIG_HOME", "HOME"}) {
        const bool viaXdg = std::string(config) == "XDG_CONFIG_HOME";
        const std::string folder = viaXdg ? dir.native("config") : home + "/.config";
        // In the HOME pass, XDG_CONFIG_HOME is overridden with null so the lookup has to find the
        // file through HOME.
        scratch::EnvOverride envXdg("XDG_CONFIG_HOME", viaXdg ? folder.c_str() : nullptr);
        for (const Case& c : cases) {
            // Removing the file first makes the "no file" case run without one and stops a case
            // from seeing the previous case's content.
            std::filesystem::remove(folder + "/user-dirs.dirs");
            if (c.content) writeBytes(folder + "/user-dirs.dirs", c.content);
            std::u16string music;
            ASSERT_TRUE(musicFolder(music));
            EXPECT_EQ(toNative(music), c.expected) << config << ": " << c.what;
        }
    }
}

// A relative XDG_CONFIG_HOME is passed over, and the file under HOME/.config decides.
TEST(MusicFolder, RelativeXdgConfigHomeIsIgnored) {
    scratch::Folder dir;
    const std::string home = dir.native("home");
    std::filesystem::create_directories(home + "/.config");
    writeBytes(home + "/.config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/FromHome\"\n");
    scratch::EnvOverride envHome("HOME", home.c_str());
    scratch::EnvOverride envXdg("XDG_CONFIG_HOME", "relative");
    std::u16string music;
    ASSERT_TRUE(musicFolder(music));
    EXPECT_EQ(toNative(music), home + "/FromHome");
}

// Both the root and the empty path map to the root.
TEST(MountPoint, LongestMountHoldingThePath) {
    EXPECT_EQ(mountPointOf(u"\\"), u"\\");
    EXPECT_EQ(mountPointOf(u""), u"\\");

    struct stat rootStatus;
    ASSERT_EQ(::stat("/", &rootStatus), 0);
    for (const char* mount : {"/proc", "/dev/shm", "/sys"}) {
        struct stat st;
        // A candidate is checked only if it exists on a different device from /. Where it is not a
        // separate mount, no claim is made.
        if (::stat(mount, &st) != 0 || st.st_dev == rootStatus.st_dev) continue;
        const std::u16string expected = fromNative(mount);
        EXPECT_EQ(mountPointOf(expected), expected) << mount;
        EXPECT_EQ(mountPointOf(expected + u"\\"), expected) << mount;
        // A path not made yet belongs to its nearest existing folder.
        EXPECT_EQ(mountPointOf(expected + u"\\no\\such\\file.mp3"), expected) << mount;
    }

    // A link is resolved before the lookup.
    scratch::Folder dir;
    struct stat st;
    // /proc/self is a link into /proc, so a path through this link must resolve to /proc even
    // though the link lies in the scratch folder.
    if (::stat("/proc", &st) == 0 && st.st_dev != rootStatus.st_dev) {
        ASSERT_EQ(::symlink("/proc/self", dir.native("link").c_str()), 0);
        EXPECT_EQ(mountPointOf(dir.path("link") + u"\\status"), u"\\proc");
    }
    struct stat scratchStatus;
    ASSERT_EQ(::stat(dir.root().c_str(), &scratchStatus), 0);
    // The root is expected only when the scratch folder lies on the root file system.
    if (scratchStatus.st_dev == rootStatus.st_dev) {
        EXPECT_EQ(mountPointOf(dir.path("x.mp3")), u"\\");
    }
}
