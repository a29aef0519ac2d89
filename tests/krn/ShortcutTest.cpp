/*
 * Builds Windows shell-link bytes in memory from a LinkRecipe and hands them to parseShortcut
 * through an exact-size copy. It checks the local base path and the relative path that the parser
 * extracts, and checks that every truncation and each corrupted field gives false with both paths
 * cleared. Later tests write the same bytes into the fixture's scratch folder and check what
 * resolveShortcut gives: the FileName, its kind and its shortcut origin. The last test walks with
 * DirectoryIterator and kResolveShortcuts, where each link is replaced by its target and filtered
 * by the target's type. The fixture keeps the file-type library running for every test.
 */
#include "krn/Shortcut.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Libraries.h"
#include "common/Scratch.h"
#include "krn/DirectoryIterator.h"
#include "krn/FileTypeRegistry.h"
#include "platform/Text.h"

namespace {

using namespace HV::KRN;
namespace fs = std::filesystem;
namespace FTR = HV::KRN::FileTypeRegistry;
using Bytes = std::vector<std::uint8_t>;

// Builds shortcut files after the public layout: a 0x4C-byte header, an
// optional target ID list, the link info with the local base path, and the
// counted strings NAME and RELATIVE_PATH.
struct LinkRecipe {
    // Sets flag bit 0 and writes an 8-byte ID list: a 16-bit size of 6, one 4-byte item and a
    // 2-byte terminal item. This moves the link info from 0x4C to 0x54.
    bool idList = false;
    // Sets flag bit 1 and writes the link info, built from ansiBase, ansiSuffix and, with
    // unicodeHeader, unicodeBase.
    bool linkInfo = false;
    std::string ansiBase;          // Windows-1252 bytes
    std::string ansiSuffix;
    bool unicodeHeader = false;    // link info header of 0x24 bytes with the Unicode paths
    WString unicodeBase;
    // hasName and hasRelative set flag bits 2 and 3. They write name and relative as counted
    // strings, in that order.
    bool hasName = false;
    WString name;
    bool hasRelative = false;
    WString relative;
    // Flag bit 7. When it is false, every counted string is written one byte per character, and
    // only the low byte of each WChar is kept.
    bool unicodeStrings = true;
};

// Little-endian: 0x1234 is pushed as 0x34, then 0x12. Bits above 16 are dropped.
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Overwrites four bytes already in b, little-endian, so at + 3 must be below b.size(). The builder
// uses it to fill in offsets and sizes once the bytes they describe have been appended.
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The count is of characters, not bytes. u"comment" gives 2 + 7 * 2 = 16 bytes when unicode is
// true, and 2 + 7 = 9 bytes otherwise.
void putCounted(Bytes& b, const WString& text, bool unicode) {
    put16(b, static_cast<std::uint32_t>(text.size()));
    for (WChar c : text) {
        if (unicode) put16(b, c);
        else b.push_back(static_cast<std::uint8_t>(c));
    }
}

// The flags follow the 4-byte header size and the 16-byte class ID: 4 + 16 = 20.
constexpr std::size_t kFlagsAt = 20;
constexpr std::size_t kLinkInfoAt = 0x4C;   // when there is no ID list

// Lays out the parts in file order: header, ID list, link info, name, relative path, terminator.
// Offsets inside the link info count from its start and are filled in with set32 as each part is
// appended. A recipe with empty strings therefore still gives consistent offsets.
Bytes buildLink(const LinkRecipe& recipe) {
    Bytes b;
    std::uint32_t flags = 0;
    if (recipe.idList) flags |= 1u << 0;
    if (recipe.linkInfo) flags |= 1u << 1;
    if (recipe.hasName) flags |= 1u << 2;
    if (recipe.hasRelative) flags |= 1u << 3;
    if (recipe.unicodeStrings) flags |= 1u << 7;

    // HeaderSize is the first field. The resize below pads the header to this same 0x4C.
    put32(b, 0x4C);
    const std::uint8_t clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    b.insert(b.end(), clsid, clsid + 16);
    put32(b, flags);
    b.resize(0x4C, 0);   // attributes, times, size, icon, show command, hot key, reserved

    if (recipe.idList) {
        put16(b, 6);                            // IDListSize
        put16(b, 4); b.push_back(0xAA); b.push_back(0xBB);   // one item
        put16(b, 0);                            // terminal item
    }
    if (recipe.linkInfo) {
        const std::size_t start = b.size();
        // The 0x24 header adds two offset fields, at 28 and 32, for the Unicode base path and
        // suffix. The 0x1C header ends after the suffix offset at 24.
        const std::uint32_t headerSize = recipe.unicodeHeader ? 0x24 : 0x1C;
        b.resize(start + headerSize, 0);
        set32(b, start + 4, headerSize);
        set32(b, start + 8, 1);                 // VolumeIDAndLocalBasePath
        // The volume ID follows the header directly, so its offset equals headerSize, for example
        // 0x1C.
        set32(b, start + 12, static_cast<std::uint32_t>(b.size() - start));   // VolumeID
        // Writes 17 bytes of volume ID. With a 0x1C header, the base path offset written next is
        // 0x1C + 17 = 0x2D.
        put32(b, 0x11); put32(b, 3); put32(b, 0x1234); put32(b, 0x10); b.push_back(0);
        set32(b, start + 16, static_cast<std::uint32_t>(b.size() - start));   // LocalBasePath
        b.insert(b.end(), recipe.ansiBase.begin(), recipe.ansiBase.end());
        b.push_back(0);
        // An empty ansiSuffix still gets its NUL, so the suffix offset always points at a
        // terminated string.
        set32(b, start + 24, static_cast<std::uint32_t>(b.size() - start));   // CommonPathSuffix
        b.insert(b.end(), recipe.ansiSuffix.begin(), recipe.ansiSuffix.end());
        b.push_back(0);
        if (recipe.unicodeHeader) {
            // The Unicode base path follows the ANSI suffix, as 16-bit units ending in a 16-bit
            // NUL.
            set32(b, start + 28, static_cast<std::uint32_t>(b.size() - start));
            for (WChar c : recipe.unicodeBase) put16(b, c);
            put16(b, 0);
            // The Unicode suffix is always written empty: only its 16-bit NUL.
            set32(b, start + 32, static_cast<std::uint32_t>(b.size() - start));
            put16(b, 0);
        }
        // Written last, because the size covers everything appended since start, the Unicode part
        // included.
        set32(b, start, static_cast<std::uint32_t>(b.size() - start));       // LinkInfoSize
    }
    if (recipe.hasName) putCounted(b, recipe.name, recipe.unicodeStrings);
    if (recipe.hasRelative) putCounted(b, recipe.relative, recipe.unicodeStrings);
    put32(b, 0);   // terminal extra-data block
    return b;
}

// A link carrying every part: ID list, ANSI link info with the given base, a name and a relative
// path. Tests use it to check that the base path is read even when a relative path is also
// present.
LinkRecipe localLink(const std::string& base) {
    LinkRecipe recipe;
    recipe.idList = true;
    recipe.linkInfo = true;
    recipe.ansiBase = base;
    recipe.hasName = true;
    recipe.name = u"My track";
    recipe.hasRelative = true;
    recipe.relative = u"..\\elsewhere\\other.mp3";
    return recipe;
}

// Has no ID list and no link info, so the name's count starts right at kLinkInfoAt. The
// malformed-field test relies on that offset.
LinkRecipe relativeLink(const WString& relative, bool unicode = true) {
    LinkRecipe recipe;
    recipe.hasName = true;
    recipe.name = u"comment";
    recipe.hasRelative = true;
    recipe.relative = relative;
    recipe.unicodeStrings = unicode;
    return recipe;
}

bool parse(const Bytes& bytes, ShortcutPaths& out) {
    // An exact-size heap copy, so that ASan reports any read past the end.
    const Bytes copy(bytes);
    return parseShortcut(copy.data(), copy.size(), out);
}

// SetUp fails the test when the file-type library did not start. scratch gives each test its own
// folder.
class ShortcutTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fileTypes.running()); }
    libraries::FileTypeScope fileTypes;
    scratch::Folder scratch;
};

TEST_F(ShortcutTest, ParsesLocalBasePath) {
    ShortcutPaths paths;
    ASSERT_TRUE(parse(buildLink(localLink("C:\\Music\\Caf\xE9.mp3")), paths));
    EXPECT_EQ(paths.localBasePath, u"C:\\Music\\Caf\u00E9.mp3");   // ANSI read as Windows-1252
    EXPECT_EQ(paths.relativePath, u"..\\elsewhere\\other.mp3");

    // The Unicode path of a 0x24-byte link info header wins over the ANSI one.
    LinkRecipe unicode = localLink("C:\\M?sica\\?.mp3");
    unicode.unicodeHeader = true;
    unicode.unicodeBase = u"C:\\M\u00FAsica\\\u2603.mp3";
    ASSERT_TRUE(parse(buildLink(unicode), paths));
    EXPECT_EQ(paths.localBasePath, u"C:\\M\u00FAsica\\\u2603.mp3");

    // The common path suffix completes the base path.
    LinkRecipe suffix = localLink("C:\\Music\\");
    suffix.ansiSuffix = "x.mp3";
    ASSERT_TRUE(parse(buildLink(suffix), paths));
    EXPECT_EQ(paths.localBasePath, u"C:\\Music\\x.mp3");

    // ANSI string data.
    LinkRecipe ansiStrings = relativeLink(u".\\a.mp3", false);
    ASSERT_TRUE(parse(buildLink(ansiStrings), paths));
    EXPECT_EQ(paths.localBasePath, u"");
    EXPECT_EQ(paths.relativePath, u".\\a.mp3");
}

// The four links cover the ID-list path, Unicode strings and ANSI strings without link info, and
// the 0x24 link info header.
TEST_F(ShortcutTest, EveryTruncationIsRejected) {
    LinkRecipe unicode = localLink("C:\\a.mp3");
    unicode.unicodeHeader = true;
    unicode.unicodeBase = u"C:\\a.mp3";
    const Bytes links[] = {buildLink(localLink("C:\\Music\\a.mp3")), buildLink(relativeLink(u".\\a.mp3")),
                           buildLink(relativeLink(u".\\a.mp3", false)), buildLink(unicode)};
    for (const Bytes& link : links) {
        ShortcutPaths paths;
        // The full link must parse first, which also fills paths. The emptiness check after each
        // failed parse therefore shows that a failure clears both fields.
        ASSERT_TRUE(parse(link, paths));
        // The last 4 bytes are the extra-data terminator, which is not read.
        for (std::size_t length = 0; length + 4 < link.size(); ++length) {
            const Bytes cut(link.begin(), link.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_FALSE(parse(cut, paths)) << "length " << length << " of " << link.size();
            EXPECT_TRUE(paths.localBasePath.empty() && paths.relativePath.empty());
        }
    }
    ShortcutPaths paths;
    // A null pointer with length zero is rejected too.
    EXPECT_FALSE(parseShortcut(nullptr, 0, paths));
}

TEST_F(ShortcutTest, MalformedFieldsAreRejected) {
    const Bytes good = buildLink(localLink("C:\\a.mp3"));        // with ID list (6 + 2 bytes)
    // With the ID list, the link info starts behind its 2-byte size and its 6 bytes of items: 0x4C
    // + 8 = 0x54.
    const std::size_t linkInfo = kLinkInfoAt + 8;
    struct Case {
        const char* label;
        std::size_t at;
        std::uint32_t value;
        // Marks a 16-bit field, so only two bytes are patched, as for the ID list size.
        bool sixteenBits;
    };
    // Each case patches one field of a fresh copy of good, so each failure has a single cause. The
    // flag case keeps only bits 1 and 7, so the ID list is no longer skipped and its bytes at 0x4C
    // are read as the link info.
    const Case cases[] = {
        {"header size", 0, 0x4D, false},
        {"class id", 4, 0x00021402, false},
        {"ID list longer than the file", kLinkInfoAt, 0xFFFF, true},
        {"link info size beyond the file", linkInfo, 0x7FFFFFFF, false},
        {"link info size below its header", linkInfo, 0x10, false},
        {"link info header beyond its size", linkInfo + 4, 0x400, false},
        {"link info header too small", linkInfo + 4, 0x10, false},
        {"base path offset beyond link info", linkInfo + 16, 0x400, false},
        {"base path offset huge", linkInfo + 16, 0xFFFFFFF0, false},
        {"base path offset inside the header", linkInfo + 16, 0x04, false},
        {"suffix offset beyond link info", linkInfo + 24, 0x400, false},
        {"link info claimed by flags but absent", kFlagsAt, (1u << 1) | (1u << 7), false},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        if (c.sixteenBits) {
            bad[c.at] = static_cast<std::uint8_t>(c.value);
            bad[c.at + 1] = static_cast<std::uint8_t>(c.value >> 8);
        } else {
            set32(bad, c.at, c.value);
        }
        ShortcutPaths paths;
        EXPECT_FALSE(parse(bad, paths)) << c.label;
    }

    // A base path without its NUL inside the link info.
    LinkRecipe recipe;
    recipe.linkInfo = true;
    recipe.ansiBase = "C:\\a.mp3";
    Bytes unterminated = buildLink(recipe);
    // With no ID list and no strings, the link info runs from 0x4C up to the 4-byte terminator.
    const std::uint32_t infoSize = static_cast<std::uint32_t>(unterminated.size() - 4 - kLinkInfoAt);
    set32(unterminated, kLinkInfoAt + 24, 0);               // no suffix
    set32(unterminated, kLinkInfoAt, infoSize - 2);         // cuts off the NULs of path and suffix
    ShortcutPaths paths;
    EXPECT_FALSE(parse(unterminated, paths));

    // Valid links that name no path.
    LinkRecipe nameOnly;
    nameOnly.hasName = true;
    nameOnly.name = u"just a name";
    EXPECT_FALSE(parse(buildLink(nameOnly), paths));
    LinkRecipe forced = localLink("C:\\a.mp3");
    forced.hasRelative = false;
    Bytes forcedBytes = buildLink(forced);
    // Byte kFlagsAt + 1, bit 0, is flag bit 8.
    forcedBytes[kFlagsAt + 1] |= 0x01;   // ForceNoLinkInfo: the link info is ignored
    EXPECT_FALSE(parse(forcedBytes, paths));

    // A relative path count beyond the bytes.
    Bytes longCount = buildLink(relativeLink(u"a.mp3"));
    // The offset is 0x4C, then the 2-byte count and the seven UTF-16 units of "comment": 0x4C + 2
    // + 14 = 0x5C.
    const std::size_t relativeAt = kLinkInfoAt + 2 + 2 * 7;   // behind "comment"
    // A count of 0xFFFF characters asks for 131070 bytes, far beyond the end of the link.
    longCount[relativeAt] = 0xFF;
    longCount[relativeAt + 1] = 0xFF;
    EXPECT_FALSE(parse(longCount, paths));
}

// resolveShortcut fills out with the target, marks it as a file or a directory, and records the
// link's own path as shortcutOrigin.
TEST_F(ShortcutTest, ResolvesToTheLocalBasePath) {
    const WString linkPath = scratch.path("track.lnk");
    scratch::writeBytes(scratch.native("track.lnk"), buildLink(localLink("C:\\Music\\House\\a.mp3")));
    // out starts with another path, so the check shows that the path is replaced, not appended to.
    FileName out(u"\\previous\\x.wav");
    ASSERT_TRUE(resolveShortcut(linkPath, out, true));
    // A Windows path names no Linux file; it is kept as written.
    EXPECT_EQ(out.path(), u"C:\\Music\\House\\a.mp3");
    EXPECT_EQ(out.kind(), kFileKindFile);
    // No file type is set on the resolved name.
    EXPECT_EQ(out.fileType(), nullptr);
    ASSERT_NE(out.shortcutOrigin(), nullptr);
    EXPECT_EQ(out.shortcutOrigin()->path(), linkPath);

    // An existing folder becomes a directory name.
    fs::create_directory(scratch.native("folder"));
    // The scratch folder's own path is used as the base, so the link names an existing folder.
    const std::string folderText = HV::PAL::utf16ToUtf8(scratch.path("folder"));
    scratch::writeBytes(scratch.native("folder.lnk"), buildLink(localLink(folderText)));
    ASSERT_TRUE(resolveShortcut(scratch.path("folder.lnk"), out, false));
    // The folder's path gains a trailing backslash and the directory kind.
    EXPECT_EQ(out.path(), scratch.path("folder") + u"\\");
    EXPECT_EQ(out.kind(), kFileKindDirectory);
    ASSERT_NE(out.shortcutOrigin(), nullptr);

    // A target the strict parse rejects (a file name without a folder).
    scratch::writeBytes(scratch.native("bare.lnk"), buildLink(localLink("a.mp3")));
    // When a readable link fails to parse, out is emptied. A missing link file, by contrast,
    // leaves out as it was.
    EXPECT_FALSE(resolveShortcut(scratch.path("bare.lnk"), out, false));
    EXPECT_TRUE(out.isEmpty());
}

// Each relative path is joined to the folder holding the link: "." is dropped and ".." removes one
// folder. More ".." than there are parent folders stops at the root.
TEST_F(ShortcutTest, ResolvesTheRelativePathAgainstTheLinkFolder) {
    fs::create_directory(scratch.native("links"));
    struct Case {
        WString relative;
        WString expected;
    };
    const Case cases[] = {
        {u".\\a.mp3", scratch.path("links/a.mp3")},
        {u"..\\music\\b.mp3", scratch.path("music/b.mp3")},
        {u"sub\\.\\c.mp3", scratch.path("links/sub/c.mp3")},
        {u"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\root.mp3", u"\\root.mp3"},
    };
    for (const Case& c : cases) {
        scratch::writeBytes(scratch.native("links/rel.lnk"), buildLink(relativeLink(c.relative)));
        FileName out;
        ASSERT_TRUE(resolveShortcut(scratch.path("links/rel.lnk"), out, false)) << HV::PAL::utf16ToUtf8(c.relative);
        EXPECT_EQ(out.path(), c.expected);
        EXPECT_EQ(out.kind(), kFileKindFile);
    }
}

// Missing files, non-link bytes, files above kMaxShortcutFileBytes and a folder named like a link
// all give false. A file of exactly the cap still resolves, because the zero padding after the
// terminator is never read.
TEST_F(ShortcutTest, FilesThatAreNoShortcutsGiveFalse) {
    FileName out(u"\\kept\\x.wav");
    EXPECT_FALSE(resolveShortcut(scratch.path("missing.lnk"), out, false));
    EXPECT_EQ(out.path(), u"\\kept\\x.wav");

    scratch::writeBytes(scratch.native("text.lnk"), Bytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_FALSE(resolveShortcut(scratch.path("text.lnk"), out, false));

    // A valid link padded beyond the size cap is not read.
    Bytes huge = buildLink(localLink("C:\\a.mp3"));
    huge.resize(kMaxShortcutFileBytes + 1, 0);
    scratch::writeBytes(scratch.native("huge.lnk"), huge);
    EXPECT_FALSE(resolveShortcut(scratch.path("huge.lnk"), out, false));
    huge.resize(kMaxShortcutFileBytes);
    scratch::writeBytes(scratch.native("huge.lnk"), huge);
    EXPECT_TRUE(resolveShortcut(scratch.path("huge.lnk"), out, false));

    fs::create_directory(scratch.native("dir.lnk"));
    EXPECT_FALSE(resolveShortcut(scratch.path("dir.lnk"), out, false));
}

// x.LNK shows that the suffix is matched without regard to case. y.lnkfoo cannot be resolved, so
// it is dropped from the resolving walks but listed in the plain one.
TEST_F(ShortcutTest, WalkResolvesShortcutsWhenAsked) {
    scratch::writeBytes(scratch.native("a.wav"), "x");
    fs::create_directory(scratch.native("sub"));
    scratch::writeBytes(scratch.native("x.LNK"), buildLink(relativeLink(u".\\a.wav")));
    scratch::writeBytes(scratch.native("y.lnkfoo"), Bytes{1, 2, 3});   // taken for a shortcut, unresolvable
    scratch::writeBytes(scratch.native("z.lnk"), buildLink(localLink(HV::PAL::utf16ToUtf8(scratch.path("sub")))));

    const FileName start(scratch.path() + u"\\");
    const WString base = start.path();
    // Lists up to 20 entries, each as its path and its shortcut origin with the start folder cut
    // off. The cap ends a walk that would otherwise not stop.
    auto run = [&](FileType* type, std::uint32_t flags) {
        std::vector<std::pair<WString, WString>> result;   // path, shortcut origin
        DirectoryIterator it(type, start, flags);
        FileName out;
        while (result.size() < 20 && it.next(out)) {
            result.emplace_back(out.path().substr(base.size()),
                                out.shortcutOrigin() ? out.shortcutOrigin()->path().substr(base.size()) : u"");
        }
        return result;
    };
    using Pairs = std::vector<std::pair<WString, WString>>;
    // The expected order follows the entry names, with each resolved link standing where its link
    // file is. Type filters apply to the resolved target, so the WAV walk keeps x.LNK's a.wav and
    // the directory walk keeps z.lnk's sub\.
    const std::uint32_t resolve = DirectoryIterator::kResolveShortcuts | DirectoryIterator::kRecurse;

    EXPECT_EQ(run(FTR::builtinType(kFileTypeAllFiles), resolve),
              (Pairs{{u"a.wav", u""}, {u"sub\\", u""}, {u"a.wav", u"x.LNK"}, {u"sub\\", u"z.lnk"}}));
    EXPECT_EQ(run(FTR::builtinType(kFileTypeWav), resolve), (Pairs{{u"a.wav", u""}, {u"a.wav", u"x.LNK"}}));
    EXPECT_EQ(run(FTR::builtinType(kFileTypeDirectory), resolve), (Pairs{{u"sub\\", u""}, {u"sub\\", u"z.lnk"}}));
    // Without the flag they are plain files.
    EXPECT_EQ(run(FTR::builtinType(kFileTypeAllFiles), 0),
              (Pairs{{u"a.wav", u""}, {u"sub\\", u""}, {u"x.LNK", u""}, {u"y.lnkfoo", u""}, {u"z.lnk", u""}}));
}

}  // namespace
