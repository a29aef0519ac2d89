// A library on real mounts: tmpfs volumes mounted in a private mount
// namespace, so nothing is seen outside the test and everything goes when it
// ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ModelTest.h"
#include "common/Mounts.h"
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

class SeratoMountTest : public DB::ModelTest {};

// Writes a Serato folder with a database naming the tracks, makes each track
// file, reads the database and checks that every entry is the file made.
void checkLibrary(const std::string& volume, const std::vector<std::string>& tracks) {
    SCOPED_TRACE(volume);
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
    EXPECT_EQ(readSeratoDatabase(folder, manager), kSeratoTracksFound);
    const DB::ContentListRef list = manager->collectionListRef();
    std::vector<std::string> found;
    for (int i = 0; i < list->size(); ++i) {
        const FileName path = list->entryAt(i)->getFileName();
        found.push_back(PAL::toNative(path.path()));
        EXPECT_TRUE(KRN::fileExists(path)) << "no file at " << found.back();
    }
    EXPECT_EQ(found, expected);
    manager->clearAll();
    manager->reset(false);
}

TEST_F(SeratoMountTest, LibraryOnMountedVolumesResolvesToItsFiles) {
    scratch::Folder dir;
    const std::string outer = dir.native("Ext Drive");
    const std::string inner = outer + "/inner vol";
    mounts::inPrivateTmpfs({{outer, 1 << 20}, {inner, 1 << 20}}, [&] {
        checkLibrary(outer, {"Music/a.mp3", "/Music/Live Sets/b:c.mp3"});
        checkLibrary(inner, {"Music/\xF0\x9F\x8E\xB5.mp3", "x\\y.mp3"});
        // The same library seen through a link resolves to the volume the
        // link points at.
        std::filesystem::create_directory_symlink(inner, dir.native("link"));
        EXPECT_EQ(PAL::mountPointOf(PAL::fromNative(dir.native("link/ScratchLIVE/database V2"))),
                  PAL::fromNative(inner))
            << "link not resolved to the inner volume";
        // Without the mount table the device walk finds the same roots.
        for (const std::string& volume : {outer, inner}) {
            EXPECT_EQ(PAL::mountPointOf(PAL::fromNative(volume + "/ScratchLIVE/database V2"), "/nonexistent"),
                      PAL::fromNative(volume))
                << "device walk missed " << volume;
        }
    });
}

}  // namespace
}  // namespace HV::Importer
