/*
 * Tests the import of Serato sub-crates. Each test writes crate files into a scratch
 * "ScratchLIVE/Subcrates" folder, runs importSubcrates with a run built by the fixture, and checks
 * three results: the console text, the collection manager's tree flattened into a map, and how
 * many times the cancel callback was polled. The fixture registers the "crate" file type in a
 * group, which is handed to every run. It also makes every volume-root lookup answer "\vol", so
 * that tree rows can be compared as root-relative paths. A last table tests how names split on
 * "%%" into levels and parts.
 */
#include "importer/Subcrates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ModelTest.h"
#include "common/Libraries.h"
#include "common/Scratch.h"
#include "importer/SeratoReader.h"
#include "importer/SeratoRecords.h"
#include "krn/FileName.h"
#include "krn/FileTypeRegistry.h"
#include "platform/MountRoot.h"
#include "platform/Text.h"

namespace HV::Importer {
namespace {

namespace FTR = KRN::FileTypeRegistry;
using DB::ContentCollectionMgr;
using DB::ContentCollectionMgrRef;
using KRN::FileName;
using KRN::WString;

// One crate file to write: writeCrate stores a version record, then one 'ptrk' record per track,
// in order.
struct Crate {
    std::string name;                  // native file name in "Subcrates"
    std::vector<std::string> tracks;   // paths in the crate, relative to the volume root
};

// The tree as one map: a playlist's path gives its tracks (relative to the
// volume root, in order); a folder's path gives {"<folder>"}.
using Tree = std::map<std::string, std::vector<std::string>>;

class SubcratesTest : public DB::ModelTest {
protected:
    // The type must be registered inside registerBatch while fileTypes_ is running; a failed
    // ASSERT here ends SetUp before the manager or folder exist.
    void SetUp() override {
        ModelTest::SetUp();
        ASSERT_TRUE(fileTypes_.running());
        ASSERT_TRUE(fileTypes_.registerBatch([&] {
            crateGroup_ = FTR::addGroup(u"Serato Crates", u"Serato Crates");
            FTR::addTypeInGroup(u"Serato Crate File", u"Serato Crate File", u"crate", 0, crateGroup_);
        }));
        manager_ = ContentCollectionMgr::create();
        std::filesystem::create_directories(dir_.native("ScratchLIVE/Subcrates"));
    }
    // Clears and drops the manager before the base fixture tears down; the guard covers a SetUp
    // that stopped before create().
    void TearDown() override {
        if (manager_) {
            manager_->clearAll();
            manager_->reset(false);
            manager_.reset();
        }
        ModelTest::TearDown();
    }

    // An empty track list gives a file holding only the version record, which the "empty crate"
    // case expects to fail.
    void writeCrate(const Crate& crate) {
        std::string bytes = serato::crateVersion();
        for (const std::string& track : crate.tracks) bytes += serato::crateTrack(PAL::utf8ToUtf16(track));
        scratch::writeBytes(dir_.native("ScratchLIVE/Subcrates/" + crate.name), bytes);
    }

    // The Serato directory is passed with a trailing backslash. Both console streams go to one
    // stream, so the relative order of "done" and "failed" lines is checked as well.
    SubcrateImport import(std::ostream& console) {
        SubcrateImport run;
        run.serato.setDirectory(dir_.path("ScratchLIVE") + u"\\", true);
        run.manager = manager_;
        run.crateGroup = crateGroup_;
        // Counts every poll and asks for cancellation from the cancelAtPoll_-th poll on. Example:
        // with 2, poll 1 answers false and poll 2 answers true.
        run.pollCancel = [this] {
            ++polls_;
            return cancelAtPoll_ != 0 && polls_ >= cancelAtPoll_;
        };
        run.console.out = &console;
        run.console.err = &console;
        return run;
    }

    Tree tree() {
        Tree result;
        for (const auto& [path, node] : manager_->pathMap()) {
            std::vector<std::string>& row = result[PAL::utf16ToUtf8(path)];
            if (!node->isPlaylist()) {
                row.push_back("<folder>");
                continue;
            }
            // A playlist without a list gives an empty row rather than being skipped.
            for (int i = 0; node->list() && i < node->list()->size(); ++i) {
                const auto entry = node->list()->entryAt(i);
                // substr(5) drops the four-character root "\vol" that root_ reports plus one
                // separator, leaving the root-relative path.
                row.push_back(entry ? PAL::toNative(entry->getFileName().path()).substr(5) : "<none>");
            }
        }
        return result;
    }

    // Has a trailing separator, as in the start line and the error line the tests compare against.
    std::string subcratesPath() const { return dir_.native("ScratchLIVE/Subcrates/"); }

    libraries::FileTypeScope fileTypes_;
    scratch::Folder dir_;
    ContentCollectionMgrRef manager_;
    KRN::FileTypeGroup* crateGroup_ = nullptr;
    int polls_ = 0;
    int cancelAtPoll_ = 0;   // 0: never
    PAL::ScopedVolumeRootLookup root_{[](const std::u16string&) { return std::u16string(u"\\vol"); }};
};

struct SubcrateCase {
    const char* name;
    std::vector<Crate> crates;
    std::vector<std::string> otherFiles;   // in "Subcrates", not crates
    std::string lines;                     // after the start line
    Tree tree;
};

// "deep" followed by twenty "%%d" has twenty separators, so subcrateLevel gives 21, one past the
// twenty levels the walk visits.
const std::string kTwenty = [] {
    std::string name = "deep";
    for (int i = 0; i < 20; ++i) name += "%%d";
    return name + ".crate";
}();

// One table over the contents of "Subcrates": the console lines and the tree.
TEST_F(SubcratesTest, ImportsCratesLevelByLevel) {
    // The trees show three rules. A crate's playlist also gathers its descendants' tracks. Each
    // parent gets a folder "<name>_" holding its children. A backslash inside a part becomes "/".
    // Crates go level by level and in byte order within a level, so "A" comes before "a".
    const SubcrateCase cases[] = {
        {"crate, child and grandchild",
         {{"a.crate", {"a1.mp3"}}, {"a%%b.crate", {"b1.mp3", "b2.mp3"}}, {"a%%b%%c.crate", {"c1.mp3"}}},
         {"notes.txt"},
         "processing crate [a.crate] ...  done\n"
         "processing crate [a%%b.crate] ...  done\n"
         "processing crate [a%%b%%c.crate] ...  done\n",
         {{"a", {"a1.mp3", "b1.mp3", "b2.mp3", "c1.mp3"}},
          {"a_", {"<folder>"}},
          {"a_\\b", {"b1.mp3", "b2.mp3", "c1.mp3"}},
          {"a_\\b_", {"<folder>"}},
          {"a_\\b_\\c", {"c1.mp3"}}}},
        {"child without a crate of its own",
         {{"a%%b.crate", {"b1.mp3"}}},
         {},
         "processing crate [a%%b.crate] ...  done\n",
         {{"a", {"b1.mp3"}}, {"a_", {"<folder>"}}, {"a_\\b", {"b1.mp3"}}}},
        {"level above twenty is never imported",
         {{kTwenty, {"x.mp3"}}, {"top.crate", {"t.mp3"}}},
         {},
         "processing crate [top.crate] ...  done\n",
         {{"top", {"t.mp3"}}}},
        {"empty crate fails, the next is imported",
         {{"e.crate", {}}, {"f.crate", {"f1.mp3"}}},
         {},
         "processing crate [e.crate] ...  failed\n"
         "processing crate [f.crate] ...  done\n",
         {{"f", {"f1.mp3"}}}},
        {"a crate named like a temporary list is kept",
         {{"TEMP_LIST.crate", {"t1.mp3", "t2.mp3"}}, {"TEMP_LIST%%x.crate", {"x1.mp3"}}},
         {},
         "processing crate [TEMP_LIST.crate] ...  done\n"
         "processing crate [TEMP_LIST%%x.crate] ...  done\n",
         {{"TEMP_LIST", {"t1.mp3", "t2.mp3", "x1.mp3"}},
          {"TEMP_LIST_", {"<folder>"}},
          {"TEMP_LIST_\\x", {"x1.mp3"}}}},
        {"a backslash in a name part is no tree separator",
         {{"AC\\DC.crate", {"a.mp3"}}, {"AC\\DC%%live\\2.crate", {"b.mp3"}}},
         {},
         "processing crate [AC\\DC.crate] ...  done\n"
         "processing crate [AC\\DC%%live\\2.crate] ...  done\n",
         {{"AC/DC", {"a.mp3", "b.mp3"}}, {"AC/DC_", {"<folder>"}}, {"AC/DC_\\live/2", {"b.mp3"}}}},
        {"crates of one level come in sorted order",
         {{"b.crate", {"b.mp3"}}, {"A.crate", {"A.mp3"}}, {"a%%z.crate", {"z.mp3"}}, {"a.crate", {"a.mp3"}}},
         {},
         "processing crate [A.crate] ...  done\n"
         "processing crate [a.crate] ...  done\n"
         "processing crate [b.crate] ...  done\n"
         "processing crate [a%%z.crate] ...  done\n",
         {{"A", {"A.mp3"}}, {"a", {"a.mp3", "z.mp3"}}, {"a_", {"<folder>"}}, {"a_\\z", {"z.mp3"}}, {"b", {"b.mp3"}}}},
    };
    for (const SubcrateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, then adds a directory named "folder.crate": an
        // entry that is polled but never imported.
        std::filesystem::remove_all(subcratesPath());
        std::filesystem::create_directories(subcratesPath() + "folder.crate");
        for (const Crate& crate : c.crates) writeCrate(crate);
        for (const std::string& other : c.otherFiles) scratch::writeBytes(subcratesPath() + other, "");
        // The manager and the poll count are reset, so one case's tree or count cannot leak into
        // the next.
        manager_->reset(false);
        polls_ = 0;

        std::ostringstream console;
        EXPECT_EQ(importSubcrates(import(console)), kSubcratesImported);
        EXPECT_EQ(console.str(), "start processing sub-crates folder [" + subcratesPath() + "]\n" + c.lines);
        EXPECT_EQ(tree(), c.tree);
        // Every entry (the folder included) is polled once per level.
        const std::size_t entries = c.crates.size() + c.otherFiles.size() + 1;
        EXPECT_EQ(polls_, static_cast<int>(20 * entries));
    }
}

TEST_F(SubcratesTest, NoSubcratesFolder) {
    std::filesystem::remove_all(subcratesPath());
    std::ostringstream console;
    EXPECT_EQ(importSubcrates(import(console)), kSubcratesFolderMissing);
    EXPECT_EQ(console.str(), "error: can not find serato sub-crates directory: [" + subcratesPath() + "]\n");
    // With the folder missing, the walk never starts, so no poll happens.
    EXPECT_EQ(polls_, 0);

    // Without the Serato folder itself nothing was looked for.
    std::filesystem::remove_all(dir_.native("ScratchLIVE"));
    console.str("");
    EXPECT_EQ(importSubcrates(import(console)), kSubcratesFolderMissing);
    // With the Serato folder gone, even the sub-crates path is left empty in the message.
    EXPECT_EQ(console.str(), "error: can not find serato sub-crates directory: []\n");
}

// A cancellation ends the walk at once: the crate whose entry was being
// polled is not imported, and no later line follows.
TEST_F(SubcratesTest, CancellationDuringTheWalk) {
    writeCrate({"a.crate", {"a.mp3"}});
    writeCrate({"b.crate", {"b.mp3"}});
    writeCrate({"c.crate", {"c.mp3"}});
    // The first poll lets a.crate, first in sorted order, be imported; the second poll cancels
    // before b.crate. No "folder.crate" directory exists in this test.
    cancelAtPoll_ = 2;
    std::ostringstream console;
    EXPECT_EQ(importSubcrates(import(console)), kSubcratesCancelled);
    EXPECT_EQ(console.str(), "start processing sub-crates folder [" + subcratesPath() + "]\n" +
                                 "processing crate [a.crate] ...  done\n");
    EXPECT_EQ(polls_, 2);
    EXPECT_EQ(tree(), (Tree{{"a", {"a.mp3"}}}));
}

// The database run keeps the collection's own list open: a crate named after
// it fails instead of adding its tracks there a second time or hanging
// children below it. Its tracks still join the collection, once, as every
// crate's do.
TEST_F(SubcratesTest, CrateNamedLikeTheCollectionListFails) {
    manager_->setCollectionListOpen(true);
    writeCrate({"$COLLECTION.crate", {"x.mp3"}});
    writeCrate({"$COLLECTION%%sub.crate", {"y.mp3"}});
    writeCrate({"a%%$COLLECTION.crate", {"z.mp3"}});
    std::ostringstream console;
    EXPECT_EQ(importSubcrates(import(console)), kSubcratesImported);
    EXPECT_EQ(console.str(), "start processing sub-crates folder [" + subcratesPath() + "]\n" +
                                 "processing crate [$COLLECTION.crate] ...  failed\n"
                                 "processing crate [$COLLECTION%%sub.crate] ...  failed\n"
                                 "processing crate [a%%$COLLECTION.crate] ...  done\n");
    // At the second level the name does not clash, so a%%$COLLECTION is done. Its track z.mp3
    // appears under "a", under its own playlist, and once in the collection list.
    EXPECT_EQ(tree(), (Tree{{"$COLLECTION", {"x.mp3", "y.mp3", "z.mp3"}},
                            {"a", {"z.mp3"}},
                            {"a_", {"<folder>"}},
                            {"a_\\$COLLECTION", {"z.mp3"}}}));
}

TEST(SubcrateNames, LevelsAndParts) {
    struct Row {
        const char16_t* name;
        int level;
        std::vector<std::u16string> parts;
    };
    // Splitting takes "%%" from the left: "a%%%b" leaves "%b", and "a%%%%b" gives an empty middle
    // part. A lone "%" is no separator.
    const Row rows[] = {
        {u"a", 1, {u"a"}},
        {u"a%%b%%c", 3, {u"a", u"b", u"c"}},
        {u"a%%%b", 2, {u"a", u"%b"}},
        {u"a%%%%b", 3, {u"a", u"", u"b"}},
        {u"%%a", 2, {u"", u"a"}},
        {u"a%%", 2, {u"a"}},
        {u"50%", 1, {u"50%"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(PAL::utf16ToUtf8(row.name));
        EXPECT_EQ(subcrateLevel(row.name), row.level);
        std::vector<std::u16string> parts;
        WString rest = row.name;
        // The do-while splits at least once, so every name gives one part or more. A trailing "%%"
        // leaves rest empty, which ends the loop without an empty last part, though the level
        // still counts it.
        do {
            WString part;
            splitSubcrateName(rest, part);
            parts.push_back(part);
        } while (!rest.empty());
        EXPECT_EQ(parts, row.parts);
    }
    // The extension counts for the level.
    EXPECT_EQ(subcrateLevel(u"a.cr%%ate"), 2);
}

}  // namespace
}  // namespace HV::Importer
