/*
 * Tests how FileName splits a path into volume, directory, name and extension. It also covers the
 * kind and file type derived from that split, the setters, the length limits, the deep copying of
 * the shortcut-origin chain, equality and native round trips. Most tests are tables: each case is
 * parsed or changed, then expectParts compares every part against a Parts row. show turns paths
 * into readable trace text. FileNameTest keeps the type registry running through a FileTypeScope,
 * because directory, volume and extension types come from it; FileNameWithoutRegistry stops the
 * registry to show the result without it.
 */
#include "krn/FileName.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/Libraries.h"
#include "krn/FileTypeRegistry.h"
#include "platform/Text.h"

namespace HV::KRN {
namespace {

// Readable form of a path for failure messages (non-ASCII as \uXXXX).
std::string show(const WString& s) {
    std::string out;
    for (char16_t c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    // Long output keeps 40 characters and adds the real unit count: the 4101-unit path built from
    // dir4096 plus "f.mp3" ends in "...(4101 units)". The count comes from the input, not from the
    // escaped text.
    if (out.size() > 80) out = out.substr(0, 40) + "...(" + std::to_string(s.size()) + " units)";
    return out;
}

WString repeat(char16_t c, std::size_t n) { return WString(n, c); }

// Index of a built-in type, or -1 for none.
FileType* typeOf(int builtinIndex) {
    // A negative index gives null, matching rows marked kNone.
    return builtinIndex < 0 ? nullptr : FileTypeRegistry::builtinType(builtinIndex);
}

constexpr int kNone = -1;

// Starts the registry for the test and leaves it as it was found.
class FileNameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fileTypes_.running()); }

private:
    libraries::FileTypeScope fileTypes_;
};

struct Parts {
    WString path;
    WString volume;
    WString directory;
    WString name;
    WString extension;
    EFileKind kind;
    // Kept as an index so the table can be built before any type pointer is looked up.
    int type;  // built-in type index, or kNone
};

void expectParts(const FileName& f, const Parts& want) {
    EXPECT_EQ(f.path(), want.path) << show(f.path());
    EXPECT_EQ(f.volume(), want.volume) << show(f.volume());
    EXPECT_EQ(f.directory(), want.directory) << show(f.directory());
    EXPECT_EQ(f.name(), want.name) << show(f.name());
    EXPECT_EQ(f.extension(), want.extension) << show(f.extension());
    EXPECT_EQ(f.kind(), want.kind);
    // Compares pointer identity with the registry's built-in type.
    EXPECT_EQ(f.fileType(), typeOf(want.type));
}

struct ParseCase {
    WString input;
    Parts want;
};

std::vector<ParseCase> parseCases() {
    // Sizes at and just over each limit. dir4096 is 1 + 4094 + 1 = 4096 units and dir4097 is one
    // more. ext255 counts its dot. prefix9999 is 2 + 9991 + 6 ("\\share") = 9999 units.
    const WString dir4096 = u"\\" + repeat(u'd', 4094) + u"\\";
    const WString dir4097 = u"\\" + repeat(u'd', 4095) + u"\\";
    const WString dir1000 = u"\\" + repeat(u'd', 998) + u"\\";
    const WString name255 = repeat(u'n', 255);
    const WString name256 = repeat(u'n', 256);
    const WString ext255 = u"." + repeat(u'e', 254);
    const WString ext256 = u"." + repeat(u'e', 255);
    const WString prefix9999 = u"\\\\" + repeat(u's', 9991) + u"\\share";
    const WString prefix10000 = u"\\\\" + repeat(u's', 9992) + u"\\share";

    // Rows give the input and then the expected path, volume, directory, name, extension, kind and
    // type. Forward slashes come back as '\'. A row past a limit keeps its path but every part
    // empty, with kind empty.
    return {
        // Drive paths.
        {u"C:\\Music\\House\\track.mp3",
         {u"C:\\Music\\House\\track.mp3", u"C:", u"\\Music\\House\\", u"track", u".mp3",
          kFileKindFile, kNone}},
        {u"C:\\Music", {u"C:\\Music", u"C:", u"\\", u"Music", u"", kFileKindFile, kNone}},
        {u"C:\\Music\\",
         {u"C:\\Music\\", u"C:", u"\\Music\\", u"", u"", kFileKindDirectory, kFileTypeDirectory}},
        {u"C:", {u"C:", u"C:", u"", u"", u"", kFileKindVolume, kFileTypeVolume}},
        {u"C:\\", {u"C:\\", u"C:", u"\\", u"", u"", kFileKindDirectory, kFileTypeDirectory}},
        {u"C:/Music/a.mp3",
         {u"C:\\Music\\a.mp3", u"C:", u"\\Music\\", u"a", u".mp3", kFileKindFile, kNone}},
        {u"C:a.mp3", {u"C:a.mp3", u"C:", u"", u"a", u".mp3", kFileKindFile, kNone}},
        {u"C:\\x\\.hidden", {u"C:\\x\\.hidden", u"C:", u"\\x\\", u".hidden", u"", kFileKindFile, kNone}},
        {u"C:\\x\\archive.tar.gz",
         {u"C:\\x\\archive.tar.gz", u"C:", u"\\x\\", u"archive.tar", u".gz", kFileKindFile, kNone}},
        // A dot in a folder is not an extension.
        {u"C:\\my.dir\\file", {u"C:\\my.dir\\file", u"C:", u"\\my.dir\\", u"file", u"", kFileKindFile, kNone}},
        {u"C:\\x\\a.", {u"C:\\x\\a.", u"C:", u"\\x\\", u"a", u".", kFileKindFile, kNone}},
        // Network paths.
        {u"//server/share/a/b.wav",
         {u"\\\\server\\share\\a\\b.wav", u"\\\\server\\share", u"\\a\\", u"b", u".wav",
          kFileKindFile, kNone}},
        {u"\\\\server\\share",
         {u"\\\\server\\share", u"\\\\server\\share", u"", u"", u"", kFileKindVolume, kFileTypeVolume}},
        {u"\\\\server", {u"\\\\server", u"\\\\server", u"", u"", u"", kFileKindVolume, kFileTypeVolume}},
        {u"\\\\server\\share\\",
         {u"\\\\server\\share\\", u"\\\\server\\share", u"\\", u"", u"", kFileKindDirectory,
          kFileTypeDirectory}},
        // A colon behind a network prefix is not a drive.
        {u"\\\\srv\\sh\\c:x", {u"\\\\srv\\sh\\c:x", u"\\\\srv\\sh", u"\\", u"c:x", u"", kFileKindFile, kNone}},
        // Linux paths as the program holds them.
        {u"\\home\\me\\a.mp3",
         {u"\\home\\me\\a.mp3", u"", u"\\home\\me\\", u"a", u".mp3", kFileKindFile, kNone}},
        {u"/home/me/a.mp3",
         {u"\\home\\me\\a.mp3", u"", u"\\home\\me\\", u"a", u".mp3", kFileKindFile, kNone}},
        {u"\\home\\me\\.config\\",
         {u"\\home\\me\\.config\\", u"", u"\\home\\me\\.config\\", u"", u"", kFileKindDirectory,
          kFileTypeDirectory}},
        {u"\\", {u"\\", u"", u"\\", u"", u"", kFileKindDirectory, kFileTypeDirectory}},
        {u"/", {u"\\", u"", u"\\", u"", u"", kFileKindDirectory, kFileTypeDirectory}},
        {u"a\\b", {u"a\\b", u"", u"a\\", u"b", u"", kFileKindFile, kNone}},
        {u"a/b.wav", {u"a\\b.wav", u"", u"a\\", u"b", u".wav", kFileKindFile, kNone}},
        {u"FAKE", {u"FAKE", u"", u"", u"FAKE", u"", kFileKindFile, kNone}},
        {u"", {u"", u"", u"", u"", u"", kFileKindEmpty, kNone}},
        // Limits: directory up to 4096 units, name and extension up to 255,
        // network prefix up to 9999. Past one, every part is empty.
        {dir1000 + u"f.mp3", {dir1000 + u"f.mp3", u"", dir1000, u"f", u".mp3", kFileKindFile, kNone}},
        {dir4096 + u"f.mp3", {dir4096 + u"f.mp3", u"", dir4096, u"f", u".mp3", kFileKindFile, kNone}},
        {u"C:" + dir4096 + u"f", {u"C:" + dir4096 + u"f", u"C:", dir4096, u"f", u"", kFileKindFile, kNone}},
        {dir4097 + u"f.mp3", {dir4097 + u"f.mp3", u"", u"", u"", u"", kFileKindEmpty, kNone}},
        {u"C:" + dir4097, {u"C:" + dir4097, u"", u"", u"", u"", kFileKindEmpty, kNone}},
        {u"\\a\\" + name255 + u".mp3",
         {u"\\a\\" + name255 + u".mp3", u"", u"\\a\\", name255, u".mp3", kFileKindFile, kNone}},
        {u"\\a\\" + name256 + u".mp3", {u"\\a\\" + name256 + u".mp3", u"", u"", u"", u"", kFileKindEmpty, kNone}},
        {u"\\a\\n" + ext255, {u"\\a\\n" + ext255, u"", u"\\a\\", u"n", ext255, kFileKindFile, kNone}},
        {u"\\a\\n" + ext256, {u"\\a\\n" + ext256, u"", u"", u"", u"", kFileKindEmpty, kNone}},
        {prefix9999 + u"\\f.wav",
         {prefix9999 + u"\\f.wav", prefix9999, u"\\", u"f", u".wav", kFileKindFile, kNone}},
        {prefix10000 + u"\\f.wav", {prefix10000 + u"\\f.wav", u"", u"", u"", u"", kFileKindEmpty, kNone}},
    };
}

// Runs every parse row through the constructor.
TEST_F(FileNameTest, ParseTable) {
    for (const ParseCase& c : parseCases()) {
        // Labels each failure with the readable input.
        SCOPED_TRACE(show(c.input));
        const FileName f(c.input);
        expectParts(f, c.want);
        // Whenever the parts are filled, they make up the path again.
        if (f.kind() != kFileKindEmpty) {
            // For example, "C:" + "\\Music\\House\\" + "track" + ".mp3" rebuilds the first row's
            // path exactly.
            EXPECT_EQ(f.volume() + f.directory() + f.name() + f.extension(), f.path());
        }
    }
}

// setPathChecked parses while keeping any kind set earlier, then reports whether the parts suit
// that kind. A fresh name takes its kind from the path.
TEST_F(FileNameTest, StrictParseChecksThePartsAgainstTheKind) {
    struct Case {
        WString startPath;  // empty: a fresh name
        WString path;
        bool fits;
        EFileKind kind;
    };
    const Case cases[] = {
        {u"", u"C:\\a\\b.mp3", true, kFileKindFile},
        {u"", u"\\home\\me\\a.mp3", true, kFileKindFile},
        {u"", u"b.mp3", false, kFileKindFile},  // a file needs a directory
        {u"", u"C:\\x\\", true, kFileKindDirectory},
        {u"", u"C:", true, kFileKindVolume},
        {u"", u"", true, kFileKindEmpty},
        // The kind sticks: a directory name gets the '\' appended.
        {u"C:\\d\\", u"C:\\a\\b.mp3", true, kFileKindDirectory},
        // A file name keeps kind 1 but has no name now.
        {u"C:\\a.mp3", u"C:\\b\\", false, kFileKindFile},
        // Over-long parts leave nothing that fits a file.
        {u"C:\\a.mp3", u"\\a\\" + repeat(u'n', 256), false, kFileKindFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.startPath) + " -> " + show(c.path));
        FileName f;
        // A start path fixes the kind before the checked parse.
        if (!c.startPath.empty()) f.setPath(c.startPath);
        // "b.mp3" on a fresh name fails because it has no directory. A file-kind name given a
        // directory path keeps its kind but has no name, so it fails too.
        EXPECT_EQ(f.setPathChecked(c.path), c.fits);
        EXPECT_EQ(f.kind(), c.kind);
    }

    FileName volume;
    // setVolume makes a volume-kind name, which then rejects a path that has a name and extension,
    // and stays a volume.
    volume.setVolume(u"C:");
    EXPECT_FALSE(volume.setPathChecked(u"C:a.ext"));  // a volume has no extension
    EXPECT_EQ(volume.kind(), kFileKindVolume);
}

// Each row starts from a parsed name whose type has been set from its extension, applies one
// setter, and checks every part.
TEST_F(FileNameTest, SetterTable) {
    struct Case {
        const char* what;
        WString start;  // parsed into a fresh name and typed first; empty: an empty name
        std::function<bool(FileName&)> apply;
        Parts want;
    };
    const Case cases[] = {
        {"setDirectory with volume keeps name, extension and type", u"C:\\a\\b.wav",
         [](FileName& f) { return f.setDirectory(u"D:/new/dir", true); },
         {u"D:\\new\\dir\\b.wav", u"D:", u"\\new\\dir\\", u"b", u".wav", kFileKindFile, kFileTypeWav}},
        {"setDirectoryOnVolume keeps the volume", u"C:\\a\\b.wav",
         [](FileName& f) { return f.setDirectoryOnVolume(u"\\new\\"); },
         {u"C:\\new\\b.wav", u"C:", u"\\new\\", u"b", u".wav", kFileKindFile, kFileTypeWav}},
        {"setDirectory on an empty name makes a directory name", u"",
         [](FileName& f) { return f.setDirectory(u"/home/me", false); },
         {u"\\home\\me\\", u"", u"\\home\\me\\", u"", u"", kFileKindDirectory, kFileTypeDirectory}},
        {"setDirectory on a volume makes a directory name", u"C:",
         [](FileName& f) { return f.setDirectory(u"\\x", false); },
         {u"C:\\x\\", u"C:", u"\\x\\", u"", u"", kFileKindDirectory, kFileTypeDirectory}},
        {"setName with extension on a directory name", u"C:\\x\\",
         [](FileName& f) { return f.setName(u"b.wav", true); },
         {u"C:\\x\\b.wav", u"C:", u"\\x\\", u"b", u".wav", kFileKindFile, kNone}},
        {"setName keeps the old extension and type", u"C:\\x\\a.wav",
         [](FileName& f) { return f.setName(u"c", false); },
         {u"C:\\x\\c.wav", u"C:", u"\\x\\", u"c", u".wav", kFileKindFile, kFileTypeWav}},
        {"setName on a volume name", u"C:",
         [](FileName& f) { return f.setName(u"x", true); },
         {u"C:x", u"C:", u"", u"x", u"", kFileKindFile, kNone}},
        {"setPath keeps the kind and type of a file name", u"C:\\a.wav",
         [](FileName& f) { return f.setPath(u"C:\\b\\"); },
         {u"C:\\b\\", u"C:", u"\\b\\", u"", u"", kFileKindFile, kFileTypeWav}},
        {"setPath keeps the kind of a directory name", u"C:\\d\\",
         [](FileName& f) { return f.setPath(u"C:/a/b.mp3"); },
         {u"C:\\a\\b.mp3\\", u"C:", u"\\a\\b.mp3\\", u"", u"", kFileKindDirectory, kFileTypeDirectory}},
        {"setPath with an empty path empties the name", u"C:\\a.wav",
         [](FileName& f) { return f.setPath(u""); },
         {u"", u"", u"", u"", u"", kFileKindEmpty, kFileTypeWav}},
        {"setVolume replaces a drive", u"\\a\\b.wav",
         [](FileName& f) { return f.setVolume(u"D:"); },
         {u"D:\\a\\b.wav", u"D:", u"\\a\\", u"b", u".wav", kFileKindFile, kFileTypeWav}},
        {"setVolume on an empty name makes a volume name", u"",
         [](FileName& f) { return f.setVolume(u"E:"); },
         {u"E:", u"E:", u"", u"", u"", kFileKindVolume, kFileTypeVolume}},
        {"a volume name keeps its slashes", u"",
         [](FileName& f) { return f.setVolume(u"//srv/share"); },
         {u"//srv/share", u"//srv/share", u"", u"", u"", kFileKindVolume, kFileTypeVolume}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileName f;
        if (!c.start.empty()) {
            f.setPath(c.start);
            // Sets the starting type, so rows can show a setter keeping it: "C:\\a\\b.wav" starts
            // as wav, and setDirectory leaves it wav.
            FileName::updateFileType(f);
        }
        // Every setter in the table is expected to succeed.
        EXPECT_TRUE(c.apply(f));
        expectParts(f, c.want);
    }

    // The same path in a new name follows the path.
    EXPECT_EQ(FileName(u"C:\\b\\").kind(), kFileKindDirectory);
}

// setFileType returns true only when the stored pointer changes: setting wav twice gives true,
// then false.
TEST_F(FileNameTest, SetFileTypeReportsAChange) {
    FileName f(u"C:\\a.wav");
    FileType* wav = FileTypeRegistry::builtinType(kFileTypeWav);
    EXPECT_TRUE(f.setFileType(wav));
    EXPECT_FALSE(f.setFileType(wav));
    EXPECT_EQ(f.fileType(), wav);
    EXPECT_TRUE(f.setFileType(nullptr));
    EXPECT_EQ(f.fileType(), nullptr);
}

TEST_F(FileNameTest, Getters) {
    const FileName f(u"C:\\Music\\a.mp3");
    // The true forms add the part next to them: the directory with its volume, the name with its
    // extension, the extension with its dot.
    EXPECT_EQ(f.getDirectory(true), u"C:\\Music\\");
    EXPECT_EQ(f.getDirectory(false), u"\\Music\\");
    EXPECT_EQ(f.getName(true), u"a.mp3");
    EXPECT_EQ(f.getName(false), u"a");
    EXPECT_EQ(f.getExtension(true), u".mp3");
    EXPECT_EQ(f.getExtension(false), u"mp3");

    const FileName noExtension(u"\\home\\me\\README");
    // With no extension, both forms of getExtension are empty, and getName(true) is just the name.
    EXPECT_EQ(noExtension.getExtension(false), u"");
    EXPECT_EQ(noExtension.getExtension(true), u"");
    EXPECT_EQ(noExtension.getName(true), u"README");
}

TEST_F(FileNameTest, ClearEmptiesEverything) {
    FileName f(u"C:\\x\\");
    // A directory name carries the directory type, so clear is seen to reset a type that was set.
    f.setShortcutOrigin(FileName(u"C:\\x.lnk"));
    ASSERT_NE(f.fileType(), nullptr);
    // Clears the path, every part, the type, the shortcut origin and the sticky kind.
    f.clear();
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(f.path(), u"");
    EXPECT_EQ(f.volume(), u"");
    EXPECT_EQ(f.directory(), u"");
    EXPECT_EQ(f.fileType(), nullptr);
    EXPECT_EQ(f.shortcutOrigin(), nullptr);
    // After a clear the kind follows the path again.
    f.setPath(u"C:\\a.mp3");
    // After a clear, the kind comes from the next path, here a file.
    EXPECT_EQ(f.kind(), kFileKindFile);
}

// updateFileType returns true only when it stores a new type. The extension lookup ignores case:
// ".WAV" and ".Aif" both match.
TEST_F(FileNameTest, UpdateFileType) {
    FileType* const wav = FileTypeRegistry::builtinType(kFileTypeWav);
    FileType* const aiff = FileTypeRegistry::builtinType(kFileTypeAiff);
    struct Case {
        WString path;
        bool changed;
        FileType* type;
    };
    // A name made only of an extension ("\\m\\.wav") is a hidden name with no extension. Directory
    // and volume names keep the types they were given when parsed.
    const Case cases[] = {
        {u"\\m\\a.wav", true, wav},
        {u"\\m\\a.WAV", true, wav},
        {u"\\m\\a.Aif", true, aiff},
        {u"\\m\\a.mp3", false, nullptr},  // "All Files" is not stored
        {u"\\m\\a.*", false, nullptr},    // ambiguous
        {u"\\m\\a", false, nullptr},      // no extension
        {u"\\m\\.wav", false, nullptr},   // a hidden name, not an extension
        {u"\\m\\x.wav\\", false, typeOf(kFileTypeDirectory)},  // directories keep theirs
        {u"C:", false, typeOf(kFileTypeVolume)},
        {u"", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.path));
        FileName f(c.path);
        EXPECT_EQ(FileName::updateFileType(f), c.changed);
        EXPECT_EQ(f.fileType(), c.type);
    }

    // A second update finds the same type: no change.
    FileName f(u"\\m\\a.wav");
    // The first update stores wav; a second finds the same type and reports no change.
    ASSERT_TRUE(FileName::updateFileType(f));
    EXPECT_FALSE(FileName::updateFileType(f));
    // An unknown extension keeps the type found before.
    f.setName(u"b.mp3", true);
    // "mp3" maps to no stored type, so the earlier wav type stays.
    EXPECT_FALSE(FileName::updateFileType(f));
    EXPECT_EQ(f.fileType(), wav);
    f.setName(u"c.aiff", true);
    // ".aiff" also finds the aiff type, so the stored type changes again.
    EXPECT_TRUE(FileName::updateFileType(f));
    EXPECT_EQ(f.fileType(), aiff);
}

// parentDirectory drops the last part of a path. A directory or file inside a folder gives the
// enclosing folder with its trailing '\'. A root gives its bare volume, or empty when there is
// none, and a bare volume returns itself.
TEST(FileNameParentDirectory, Table) {
    struct Case {
        WString in;
        WString out;
    };
    const Case cases[] = {
        {u"", u""},
        {u"\\", u""},
        {u"C:\\", u"C:"},
        {u"C:", u"C:"},
        {u"C:\\a\\", u"C:\\"},
        {u"C:\\a\\b\\", u"C:\\a\\"},
        {u"C:\\a\\b", u"C:\\a\\"},
        {u"\\home\\me\\", u"\\home\\"},
        {u"\\home\\", u"\\"},
        {u"a\\", u"a"},
        {u"\\\\srv\\share\\d\\", u"\\\\srv\\share\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.in));
        // On failure, the actual result is printed in readable form.
        EXPECT_EQ(parentDirectory(c.in), c.out) << show(parentDirectory(c.in));
    }
}

// A shortcut origin is owned by its FileName: copies clone the whole chain, moves carry it, and
// any re-parse drops it.
TEST(FileNameShortcutOrigin, CopiesAreDeepAndReparsesDropIt) {
    FileName origin(u"C:\\links\\song.lnk");
    origin.setShortcutOrigin(FileName(u"C:\\links\\outer.lnk"));  // a chain of two

    auto resolved = std::make_unique<FileName>(u"C:\\Music\\song.wav");
    resolved->setShortcutOrigin(origin);

    // The copy's origin and the origin's origin are distinct objects from the source's, one copy
    // per level.
    FileName copy(*resolved);
    ASSERT_NE(copy.shortcutOrigin(), nullptr);
    EXPECT_NE(copy.shortcutOrigin(), resolved->shortcutOrigin());
    ASSERT_NE(copy.shortcutOrigin()->shortcutOrigin(), nullptr);
    EXPECT_NE(copy.shortcutOrigin()->shortcutOrigin(), resolved->shortcutOrigin()->shortcutOrigin());

    FileName assigned(u"C:\\other.mp3");
    assigned.setShortcutOrigin(FileName(u"C:\\old.lnk"));
    // Assignment replaces the old origin with a deep copy of the source's chain.
    assigned = *resolved;
    ASSERT_NE(assigned.shortcutOrigin(), nullptr);
    EXPECT_NE(assigned.shortcutOrigin(), resolved->shortcutOrigin());

    // The copies outlive the source (ASan checks the memory).
    resolved.reset();
    // These reads touch only the copies' own memory, because the source has been destroyed.
    EXPECT_EQ(copy.path(), u"C:\\Music\\song.wav");
    EXPECT_EQ(copy.shortcutOrigin()->path(), u"C:\\links\\song.lnk");
    EXPECT_EQ(copy.shortcutOrigin()->shortcutOrigin()->path(), u"C:\\links\\outer.lnk");
    EXPECT_EQ(assigned.shortcutOrigin()->shortcutOrigin()->path(), u"C:\\links\\outer.lnk");

    // Self-assignment and assignment from its own origin.
    FileName& self = copy;
    // Self-assignment keeps the origin chain intact.
    copy = self;
    ASSERT_NE(copy.shortcutOrigin(), nullptr);
    EXPECT_EQ(copy.shortcutOrigin()->path(), u"C:\\links\\song.lnk");
    // The source is part of the target's own chain, yet the result is the origin's path, with the
    // chain shifted up one level and ending after "outer.lnk".
    copy = *copy.shortcutOrigin();
    EXPECT_EQ(copy.path(), u"C:\\links\\song.lnk");
    ASSERT_NE(copy.shortcutOrigin(), nullptr);
    EXPECT_EQ(copy.shortcutOrigin()->path(), u"C:\\links\\outer.lnk");
    EXPECT_EQ(copy.shortcutOrigin()->shortcutOrigin(), nullptr);

    // Assigning a name without an origin removes it.
    assigned = FileName(u"C:\\plain.mp3");
    // A source without an origin clears the target's origin.
    EXPECT_EQ(assigned.shortcutOrigin(), nullptr);

    // Moves carry it.
    FileName moved(std::move(copy));
    // A move carries the chain over to the new name.
    ASSERT_NE(moved.shortcutOrigin(), nullptr);
    FileName moveAssigned;
    moveAssigned = std::move(moved);
    ASSERT_NE(moveAssigned.shortcutOrigin(), nullptr);
    EXPECT_EQ(moveAssigned.shortcutOrigin()->path(), u"C:\\links\\outer.lnk");

    // Every re-parse drops it.
    moveAssigned.setName(u"x", false);
    // Changing the name re-parses it, which drops the origin.
    EXPECT_EQ(moveAssigned.shortcutOrigin(), nullptr);
}

TEST(FileNameEquality, ExactCodeUnits) {
    // Equality compares the stored paths code unit by code unit. Separators are normalised when
    // parsing, but case still matters.
    EXPECT_EQ(FileName(u"C:\\Music\\a.mp3"), FileName(u"C:/Music/a.mp3"));
    EXPECT_NE(FileName(u"C:\\Music\\a.mp3"), FileName(u"c:\\music\\A.MP3"));
    // The fake name is a file-kind name with path and name both "FAKE", the same as parsing
    // "FAKE".
    EXPECT_EQ(makeFakeFileName().path(), u"FAKE");
    EXPECT_EQ(makeFakeFileName().name(), u"FAKE");
    EXPECT_EQ(makeFakeFileName().kind(), kFileKindFile);
}

// Stops the registry for the test and starts it again afterwards when it ran.
class FileNameWithoutRegistry : public ::testing::Test {
protected:
    // Stops the registry only if it was running, so TearDown restarts only what it stopped.
    void SetUp() override {
        if (wasRunning_) FileTypeRegistry::shutdown();
    }
    void TearDown() override {
        if (wasRunning_) FileTypeRegistry::init();
    }

private:
    // Set when the fixture is constructed, before SetUp can stop the registry.
    const bool wasRunning_ = FileTypeRegistry::isInitialised();
};

// Without a running registry, directory and volume names simply have no type.
TEST_F(FileNameWithoutRegistry, DirectoryAndVolumeHaveNoType) {
    // With no registry, the kind still comes from the path, but no type can be looked up.
    const FileName dir(u"C:\\Music\\");
    EXPECT_EQ(dir.kind(), kFileKindDirectory);
    EXPECT_EQ(dir.fileType(), nullptr);
    const FileName vol(u"C:");
    EXPECT_EQ(vol.kind(), kFileKindVolume);
    EXPECT_EQ(vol.fileType(), nullptr);
    FileName file(u"C:\\a.wav");
    // With no registry, updateFileType finds nothing and reports no change.
    EXPECT_FALSE(FileName::updateFileType(file));
    EXPECT_EQ(file.fileType(), nullptr);
}

// Linux names go through the native conversion and back unchanged, whatever
// they hold.
TEST(FileNameNative, RoundTrips) {
    struct Case {
        std::string native;
        WString directory;
        WString name;
        WString extension;
    };
    // A 998-character folder is well under the 4096-unit directory limit once converted.
    const std::string deep = "/" + std::string(998, 'd') + "/";
    const Case cases[] = {
        {"/home/me/a.mp3", u"\\home\\me\\", u"a", u".mp3"},
        {"/home/me/a\\b.mp3", u"\\home\\me\\", WString(u"a") + HV::PAL::kBackslashInName + u"b", u".mp3"},
        {"/home/me/x\xFFy.wav", u"\\home\\me\\",
         WString(u"x") + static_cast<char16_t>(HV::PAL::kRawByteBase + 0xFF) + u"y", u".wav"},
        {"/home/b\xC3\xA4r/t.flac", u"\\home\\b\u00E4r\\", u"t", u".flac"},
        {deep + "t.mp3", u"\\" + repeat(u'd', 998) + u"\\", u"t", u".mp3"},
    };
    for (const Case& c : cases) {
        // Shortens the trace for the deep case to its first 60 bytes.
        SCOPED_TRACE(c.native.size() > 60 ? c.native.substr(0, 60) : c.native);
        // The rows show how fromNative converts a path. '/' becomes '\', a native '\' inside a
        // name becomes kBackslashInName, and a byte that is not UTF-8 becomes kRawByteBase plus
        // the byte. Valid UTF-8 decodes normally.
        const FileName f(HV::PAL::fromNative(c.native));
        EXPECT_EQ(f.kind(), kFileKindFile);
        EXPECT_EQ(f.volume(), u"");
        EXPECT_EQ(f.directory(), c.directory) << show(f.directory());
        EXPECT_EQ(f.name(), c.name) << show(f.name());
        EXPECT_EQ(f.extension(), c.extension);
        // toNative must give back the exact original bytes, so every row round-trips.
        EXPECT_EQ(HV::PAL::toNative(f.path()), c.native);
    }
}

}  // namespace
}  // namespace HV::KRN
