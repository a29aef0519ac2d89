// The collection file of a real run read back: the program's database run
// on the demo's sample library (tools/make-serato-library.py), then the file
// it wrote read into a new manager. Writing that model again gives the same
// bytes, so the model read holds everything the run's model put in the file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "collection-file/SvlDocument.h"
#include "common/Command.h"
#include "common/Scratch.h"
#include "SvlTestSupport.h"

#ifndef MIRAFOLD_PROGRAM
#error "MIRAFOLD_PROGRAM names the built program"
#endif

namespace {

class SvlImportReadBackTest : public svltest::ManagerTest {};

TEST_F(SvlImportReadBackTest, DatabaseRunOfTheSampleLibraryReadsBack) {
    const std::filesystem::path source = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    scratch::Folder home;
    std::filesystem::create_directories(home.fsPath("config"));
    std::filesystem::create_directories(home.fsPath("tmp"));
    const command::Result made = command::run("/usr/bin/python3 " + command::quote((source / "tools" /
                                              "make-serato-library.py").string()) + " " +
                                              command::quote(home.native("home")) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const command::Result run =
        command::run("HOME=" + command::quote(home.native("home")) + " XDG_CONFIG_HOME=" +
                     command::quote(home.native("config")) + " TMPDIR=" + command::quote(home.native("tmp")) + " " +
                     command::quote(MIRAFOLD_PROGRAM) + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string written = home.native("home/Music/ScratchLIVE/Mirafold.svl");

    const auto result = SvlSax::readCollectionFile(*manager, HV::KRN::FileName(HV::PAL::fromNative(written)));
    ASSERT_TRUE(result.ok) << result.error << " line " << result.line;
    EXPECT_GT(manager->collection().entries().size(), 3u);
    std::size_t lists = 0;
    for (const auto& node : manager->pathMap())
        if (node.second->list()) ++lists;
    EXPECT_GT(lists, 1u);

    manager->setCollectionFileWriter(SvlSax::collectionFileWriter());
    ASSERT_EQ(manager->writeFile(fileIn("again.svl")), 0);
    EXPECT_EQ(scratch::readBytes(folder.native("again.svl")), scratch::readBytes(written));
}

}  // namespace
