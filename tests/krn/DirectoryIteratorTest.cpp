/*
 * Tests DirectoryIterator: the order of its results, recursion, filtering by a type or a group,
 * handling of links and special files, the depth cap, unreadable and missing folders, and
 * native-name conversion. walk drains an iterator into Entry records with paths relative to the
 * start folder. It also checks that each result lies under that folder and that the iterator stays
 * at its end. The fixture holds a FileTypeScope, so the built-in types exist, and a scratch folder
 * for each test. makeTree builds the fixed tree that most tests walk.
 */
#include "krn/DirectoryIterator.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Libraries.h"
#include "common/Scratch.h"
#include "krn/FileSystem.h"
#include "krn/FileTypeRegistry.h"
#include "platform/Text.h"

namespace {

using namespace HV::KRN;
namespace fs = std::filesystem;
namespace FTR = HV::KRN::FileTypeRegistry;

// Writes one byte in binary mode, so the file exists and is not empty.
void touch(const fs::path& path) { std::ofstream(path, std::ios::binary) << "x"; }

struct Entry {
    std::string path;   // relative to the start folder, UTF-8, '\' separators
    // The depth that next reports through its out-parameter: 0 for entries directly in the start
    // folder.
    int depth;
    EFileKind kind;
    // The type pointer held by the returned FileName; null when the name has none.
    FileType* type;
};

// Runs a walk to its end (with a safety cap) and lists what it returned.
std::vector<Entry> walk(DirectoryIterator& it, const WString& base) {
    std::vector<Entry> entries;
    FileName out;
    int depth = -1;
    // The 10000 cap stops a walk that never ends; next returns false once the walk is over.
    while (entries.size() < 10000 && it.next(out, &depth)) {
        // A zero result means the returned path starts with base.
        EXPECT_EQ(out.path().compare(0, base.size(), base), 0) << HV::PAL::toNative(out.path());
        // Strips the base and converts to UTF-8, giving readable relative paths such as
        // "c\\d\\y.wav".
        entries.push_back({HV::PAL::utf16ToUtf8(out.path().substr(base.size())), depth, out.kind(), out.fileType()});
    }
    // The walk stays at its end.
    EXPECT_FALSE(it.next(out, &depth));
    // At its end, the out name is left empty.
    EXPECT_TRUE(out.isEmpty());
    return entries;
}

std::vector<std::string> paths(const std::vector<Entry>& entries) {
    std::vector<std::string> result;
    for (const Entry& e : entries) result.push_back(e.path);
    return result;
}

class DirectoryIteratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fileTypes.running());
        // The base ends in '\', so stripping it leaves relative paths with no leading separator.
        base = scratch.path() + u"\\";
    }
    // .dot, a.wav, B.mp3, c\ {d\ {y.wav}, x.aif}, d.txt, e\ {}
    void makeTree() {
        touch(scratch.fsPath(".dot"));
        touch(scratch.fsPath("a.wav"));
        touch(scratch.fsPath("B.mp3"));
        fs::create_directories(scratch.fsPath("c/d"));
        touch(scratch.fsPath("c/x.aif"));
        touch(scratch.fsPath("c/d/y.wav"));
        touch(scratch.fsPath("d.txt"));
        fs::create_directory(scratch.fsPath("e"));
    }
    // The start of a walk: the folder as a directory name.
    FileName folder(const std::string& relative = "") const {
        // The trailing '\' makes the FileName a directory name rather than a file name.
        return FileName((relative.empty() ? scratch.path() : scratch.path(relative)) + u"\\");
    }
    FileType* wav() const { return FTR::builtinType(kFileTypeWav); }
    FileType* aiff() const { return FTR::builtinType(kFileTypeAiff); }

    // Declared before scratch, so the registry is set up first and torn down last.
    libraries::FileTypeScope fileTypes;
    scratch::Folder scratch;
    WString base;
};

TEST_F(DirectoryIteratorTest, RecursiveAllFilterIsSortedFolderFirst) {
    makeTree();
    DirectoryIterator it(FTR::builtinType(kFileTypeAllFiles), folder(), DirectoryIterator::kRecurse);
    const std::vector<Entry> entries = walk(it, base);
    // Case is ignored when sorting: "a.wav" comes before "B.mp3". Folders sit among the files in
    // name order, and each folder is followed at once by its contents.
    const std::vector<std::string> expected = {".dot", "a.wav", "B.mp3", "c\\", "c\\d\\", "c\\d\\y.wav", "c\\x.aif",
                                               "d.txt", "e\\"};
    ASSERT_EQ(paths(entries), expected);

    // Depth counts folders below the start: "c\\d\\" is 1 and "c\\d\\y.wav" is 2.
    const int depths[] = {0, 0, 0, 0, 1, 2, 1, 0, 0};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].depth, depths[i]) << entries[i].path;
        const bool folder = entries[i].path.back() == '\\';
        EXPECT_EQ(entries[i].kind, folder ? kFileKindDirectory : kFileKindFile) << entries[i].path;
    }
    // Types come from the extension; an unregistered one has none.
    EXPECT_EQ(entries[1].type, wav());
    EXPECT_EQ(entries[2].type, nullptr);
    // Folders get the built-in directory type.
    EXPECT_EQ(entries[3].type, FTR::builtinType(kFileTypeDirectory));
    EXPECT_EQ(entries[6].type, aiff());
}

TEST_F(DirectoryIteratorTest, WithoutRecursionStaysInTheStartFolder) {
    makeTree();
    // Flags of 0 mean no recursion.
    DirectoryIterator all(FTR::builtinType(kFileTypeAllFiles), folder(), 0);
    EXPECT_EQ(paths(walk(all, base)), (std::vector<std::string>{".dot", "a.wav", "B.mp3", "c\\", "d.txt", "e\\"}));

    // The directory type as a filter returns only folders; with kRecurse it also returns the
    // nested "c\\d\\".
    DirectoryIterator folders(FTR::builtinType(kFileTypeDirectory), folder(), 0);
    EXPECT_EQ(paths(walk(folders, base)), (std::vector<std::string>{"c\\", "e\\"}));

    DirectoryIterator foldersDeep(FTR::builtinType(kFileTypeDirectory), folder(), DirectoryIterator::kRecurse);
    EXPECT_EQ(paths(walk(foldersDeep, base)), (std::vector<std::string>{"c\\", "c\\d\\", "e\\"}));
}

TEST_F(DirectoryIteratorTest, TypeAndGroupFilters) {
    makeTree();
    DirectoryIterator wavs(wav(), folder(), DirectoryIterator::kRecurse);
    EXPECT_EQ(paths(walk(wavs, base)), (std::vector<std::string>{"a.wav", "c\\d\\y.wav"}));

    // A missing type matches nothing but an all-filter.
    DirectoryIterator none(static_cast<FileType*>(nullptr), folder(), DirectoryIterator::kRecurse);
    EXPECT_TRUE(walk(none, base).empty());

    FileTypeGroup* group = nullptr;
    // The group is built inside registerBatch; a true result means the batch was accepted.
    ASSERT_TRUE(fileTypes.registerBatch([&] {
        group = FTR::addGroup(u"Test Sound", u"Test Sounds");
        FTR::addTypeToGroup(wav(), group);
        FTR::addTypeToGroup(aiff(), group);
    }));
    ASSERT_NE(group, nullptr);

    DirectoryIterator grouped(group, folder(), DirectoryIterator::kRecurse);
    // The group matches either member type; folders are not returned because they match neither.
    EXPECT_EQ(paths(walk(grouped, base)), (std::vector<std::string>{"a.wav", "c\\d\\y.wav", "c\\x.aif"}));
    // The all-files group behaves like the all-files type and returns folders too.
    DirectoryIterator allGroup(FTR::allFilesGroup(), folder(), 0);
    EXPECT_EQ(paths(walk(allGroup, base)),
              (std::vector<std::string>{".dot", "a.wav", "B.mp3", "c\\", "d.txt", "e\\"}));
}

TEST_F(DirectoryIteratorTest, LinksToFoldersAreReturnedButNeverEntered) {
    scratch::Folder outside;
    touch(outside.fsPath("secret.wav"));
    fs::create_directory(scratch.fsPath("loop"));
    touch(scratch.fsPath("loop/f.wav"));
    ASSERT_EQ(::symlink("..", scratch.fsPath("loop/self").c_str()), 0);           // a loop back to the start
    ASSERT_EQ(::symlink(outside.fsPath().c_str(), scratch.fsPath("loop/out").c_str()), 0);
    ASSERT_EQ(::symlink("f.wav", scratch.fsPath("loop/lf.wav").c_str()), 0);     // a link to a file is a file
    ASSERT_EQ(::symlink("gone.wav", scratch.fsPath("loop/dangling.wav").c_str()), 0);
    // A FIFO with a .wav name, to check that special files are not returned.
    ASSERT_EQ(::mkfifo(scratch.fsPath("loop/pipe.wav").c_str(), 0600), 0);

    DirectoryIterator it(FTR::builtinType(kFileTypeAllFiles), folder(), DirectoryIterator::kRecurse);
    // The links "out" and "self" are returned as folders but never entered: outside's file never
    // appears and the loop is not followed. The dangling link and the FIFO are left out, and a
    // link to a file is returned as a file.
    EXPECT_EQ(paths(walk(it, base)),
              (std::vector<std::string>{"loop\\", "loop\\f.wav", "loop\\lf.wav", "loop\\out\\", "loop\\self\\"}));

    DirectoryIterator wavs(wav(), folder(), DirectoryIterator::kRecurse);
    // Under the wav filter, only the regular file and the link to it remain.
    EXPECT_EQ(paths(walk(wavs, base)), (std::vector<std::string>{"loop\\f.wav", "loop\\lf.wav"}));
}

TEST_F(DirectoryIteratorTest, DeepTreeStopsDescendingAtTheLevelLimit) {
    std::string relative;
    // Builds 105 nested "d" folders, with mid.wav at level 50 and bottom.wav at level 105.
    for (int level = 1; level <= 105; ++level) {
        relative += "d/";
        if (level == 50) {
            fs::create_directories(scratch.fsPath(relative));
            touch(scratch.fsPath(relative + "mid.wav"));
        }
    }
    fs::create_directories(scratch.fsPath(relative));
    touch(scratch.fsPath(relative + "bottom.wav"));

    DirectoryIterator it(FTR::builtinType(kFileTypeAllFiles), folder(), DirectoryIterator::kRecurse);
    const std::vector<Entry> entries = walk(it, base);

    std::size_t folders = 0;
    std::size_t deepest = 0;
    bool sawMid = false;
    for (const Entry& e : entries) {
        if (e.kind == kFileKindDirectory) {
            ++folders;
            // Each level adds the two characters "d\\", so half the path length is the nesting:
            // "d\\d\\" has 4 characters and sits at level 2.
            deepest = std::max(deepest, e.path.size() / 2);
        }
        if (e.path.size() >= 7 && e.path.compare(e.path.size() - 7, 7, "mid.wav") == 0) sawMid = true;
        EXPECT_EQ(e.path.find("bottom.wav"), std::string::npos);
        // The depth that next reports stays below kMaxLevels throughout.
        EXPECT_LT(e.depth, DirectoryIterator::kMaxLevels);
    }
    // The start folder and 99 nested levels are searched: the folders nested
    // 1..100 deep are returned, the 100th is not entered.
    EXPECT_EQ(folders, 100u);
    // The deepest folder returned is at level 100, and nothing below it, bottom.wav included,
    // appears.
    EXPECT_EQ(deepest, 100u);
    EXPECT_TRUE(sawMid);
}

TEST_F(DirectoryIteratorTest, UnreadableFolderIsPassedOver) {
    // Root bypasses permission checks, so the folder would still be read.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    makeTree();
    // The unreadable "c" is still listed, but its contents are skipped.
    fs::permissions(scratch.fsPath("c"), fs::perms::none);
    DirectoryIterator it(FTR::builtinType(kFileTypeAllFiles), folder(), DirectoryIterator::kRecurse);
    EXPECT_EQ(paths(walk(it, base)), (std::vector<std::string>{".dot", "a.wav", "B.mp3", "c\\", "d.txt", "e\\"}));
}

TEST_F(DirectoryIteratorTest, MissingStartFolderEndsAtOnce) {
    DirectoryIterator it(FTR::builtinType(kFileTypeAllFiles), folder("missing"), DirectoryIterator::kRecurse);
    EXPECT_TRUE(walk(it, base).empty());
    // An empty start name ends at once. The base is empty because there is no prefix to strip.
    DirectoryIterator empty(FTR::builtinType(kFileTypeAllFiles), FileName(), DirectoryIterator::kRecurse);
    EXPECT_TRUE(walk(empty, u"").empty());
}

TEST_F(DirectoryIteratorTest, StartFromAFileNameWalksItsFolder) {
    makeTree();
    // Given a file name, the walk starts from that file's folder, "c\\"; x.aif itself is not a
    // wav.
    DirectoryIterator it(wav(), FileName(scratch.path("c/x.aif")), 0);
    EXPECT_TRUE(walk(it, base).empty());   // c\ holds no wav at its own level
    DirectoryIterator deep(wav(), FileName(scratch.path("c/x.aif")), DirectoryIterator::kRecurse);
    // With recursion, the walk reaches the nested wav one level down.
    EXPECT_EQ(paths(walk(deep, base)), (std::vector<std::string>{"c\\d\\y.wav"}));
}

TEST_F(DirectoryIteratorTest, UnusualNativeNamesRoundTrip) {
    // A byte that is not UTF-8, and a '\' inside names (of a file and of a folder).
    const std::string rawName = "\xFF" "raw.wav";
    touch(scratch.fsPath(rawName));
    // "x\\y" is a native folder name that contains a backslash character.
    fs::create_directory(scratch.fsPath("x\\y"));
    touch(scratch.fsPath("x\\y/in\\side.wav"));

    DirectoryIterator it(wav(), folder(), DirectoryIterator::kRecurse);
    std::vector<FileName> found;
    FileName out;
    while (found.size() < 10 && it.next(out)) found.push_back(out);
    // Exactly the two wav files are found, despite their unusual names.
    ASSERT_EQ(found.size(), 2u);

    std::vector<std::string> natives;
    for (const FileName& name : found) {
        // fileExists on the returned name shows that converting it back reaches the real native
        // file.
        EXPECT_TRUE(fileExists(name)) << HV::PAL::toNative(name.path());
        EXPECT_EQ(name.fileType(), wav());
        natives.push_back(HV::PAL::toNative(name.path()));
    }
    // Sorted by code units after folding: 'x' (0x78) before U+DCFF.
    EXPECT_EQ(natives[0], scratch.fsPath("x\\y/in\\side.wav").string());
    // A native '\' inside a name comes back as a separate code unit, so it is not read as a
    // separator.
    EXPECT_EQ(found[0].name(), u"in\uF05Cside");
    EXPECT_EQ(natives[1], scratch.fsPath(rawName).string());
    // The non-UTF-8 byte comes back as one code unit, which lets toNative restore the exact byte.
    EXPECT_EQ(found[1].name(), u"\xDCFFraw");
}

}  // namespace
