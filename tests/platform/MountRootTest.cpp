#include "platform/MountRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/Scratch.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace HV::PAL {
namespace {

using scratch::writeBytes;

// The mountinfo form of a mount point: blanks, tabs, newlines and
// backslashes as octal escapes.
std::string escaped(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ') out += "\\040";
        else if (c == '\t') out += "\\011";
        else if (c == '\n') out += "\\012";
        else if (c == '\\') out += "\\134";
        else out += c;
    }
    return out;
}

// A mount table of our own: the longest mount point that holds the path's
// real location wins, escapes are decoded, and a mount point only holds
// whole components below it.
TEST(MountTable, LongestMountHoldingTheRealPath) {
    scratch::Folder dir;
    for (const char* folder : {"Ext Drive/inner vol/ScratchLIVE", "Ext Drive2", "back\\slash", "tab\there"})
        std::filesystem::create_directories(dir.native(folder));
    ASSERT_EQ(::symlink(dir.native("Ext Drive/inner vol").c_str(), dir.native("link").c_str()), 0);
    std::string table = "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
                        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
    int id = 40;
    for (const char* mount : {"Ext Drive", "Ext Drive/inner vol", "back\\slash", "tab\there"}) {
        table += std::to_string(id) + " 27 0:" + std::to_string(id) + " / " + escaped(dir.native(mount)) +
                 " rw,relatime shared:1 - tmpfs none rw\n";
        ++id;
    }
    table += "malformed line\n";
    writeBytes(dir.native("mountinfo"), table);
    const std::string mountTable = dir.native("mountinfo");

    struct Row {
        std::string path;    // native, below the scratch folder
        std::string mount;   // native, below the scratch folder; empty: the root file system
    };
    const Row rows[] = {
        {"Ext Drive/ScratchLIVE/database V2", "Ext Drive"},
        {"Ext Drive", "Ext Drive"},
        {"Ext Drive/inner vol/ScratchLIVE/database V2", "Ext Drive/inner vol"},
        {"link/ScratchLIVE/database V2", "Ext Drive/inner vol"},
        {"Ext Drive2/database V2", ""},
        {"back\\slash/x.crate", "back\\slash"},
        {"tab\there/x.crate", "tab\there"},
        {"elsewhere/x", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const std::u16string expected = row.mount.empty() ? u"\\" : dir.path(row.mount);
        EXPECT_EQ(mountPointOf(dir.path(row.path), mountTable.c_str()), expected);
    }
}

// Without a readable mount table the root is the highest folder still on the
// path's device.
TEST(MountTable, UnreadableTableWalksUpTheDevice) {
    const char* const noTable = "/nonexistent/mountinfo";
    struct stat rootStatus;
    ASSERT_EQ(::stat("/", &rootStatus), 0);
    int checked = 0;
    for (const char* mount : {"/proc", "/dev/shm", "/sys"}) {
        struct stat st, parent;
        const std::string up = std::filesystem::path(mount).parent_path().string();
        if (::stat(mount, &st) != 0 || ::stat(up.c_str(), &parent) != 0 || st.st_dev == parent.st_dev) continue;
        const std::u16string expected = fromNative(mount);
        EXPECT_EQ(mountPointOf(expected + u"\\no\\such\\file.mp3", noTable), expected) << mount;
        ++checked;
    }
    scratch::Folder dir;
    struct stat scratchStatus;
    ASSERT_EQ(::stat(dir.root().c_str(), &scratchStatus), 0);
    if (scratchStatus.st_dev == rootStatus.st_dev) {
        EXPECT_EQ(mountPointOf(dir.path("x.mp3"), noTable), u"\\");
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no separate mount and no scratch folder on the root file system";
}

TEST(VolumeRoot, LookupCanBeReplacedAndRestored) {
    const std::u16string path = u"\\proc\\self\\status";
    const std::u16string real = mountPointOf(path);
    EXPECT_EQ(volumeRootOf(path), real);
    {
        std::u16string asked;
        ScopedVolumeRootLookup outer([&](const std::u16string& p) {
            asked = p;
            return std::u16string(u"\\media\\u\\Outer Drive");
        });
        EXPECT_EQ(volumeRootOf(path), u"\\media\\u\\Outer Drive");
        EXPECT_EQ(asked, path);
        {
            ScopedVolumeRootLookup inner([](const std::u16string&) { return std::u16string(u"\\inner"); });
            EXPECT_EQ(volumeRootOf(path), u"\\inner");
        }
        EXPECT_EQ(volumeRootOf(path), u"\\media\\u\\Outer Drive");
        // Installing an empty look-up puts the real one back and hands over
        // the one that was installed.
        VolumeRootLookup previous = setVolumeRootLookup(VolumeRootLookup());
        ASSERT_TRUE(previous);
        EXPECT_EQ(volumeRootOf(path), real);
        EXPECT_FALSE(setVolumeRootLookup(std::move(previous)));
        EXPECT_EQ(volumeRootOf(path), u"\\media\\u\\Outer Drive");
    }
    EXPECT_EQ(volumeRootOf(path), real);
}

}  // namespace
}  // namespace HV::PAL
