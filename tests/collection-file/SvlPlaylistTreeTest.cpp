/*
 * Checks what `SvlSax::PlayListsWrapper` writes under PLAYLISTS. The fixture records the output
 * into an `Element` tree, and each test builds a model in the manager and reads back the $ROOT
 * node. The tests cover which folder children are written and in which order, with their COUNT;
 * the node and list types written for plain, dynamic and history lists; the entry keys and history
 * records; and items with no track behind them. They also cover a node left without a list, and a
 * node kind the writer does not know, which stops the write with an exception after the node's
 * start tag is out.
 */
#include "collection-file/SvlPlaylistTree.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListVariants.h"
#include "Base/Database/PathRegistry.h"
#include "collection-file/SvlTestSupport.h"

namespace {

using HV::DB::ContentListHistory;
using HV::DB::ContentListRef;
using HV::DB::makeTrack;
using HV::KRN::FileName;
using HV::KRN::WString;
using svltest::Element;
using svltest::utf8;

class SvlPlaylistTreeTest : public svltest::ManagerTest {
protected:
    // The tree's root "NODE" as written under "PLAYLISTS".
    Element rootNode() {
        // Writes at version 14, the same as the VERSION in the full file.
        SvlSax::PlayListsWrapper playlists(manager, manager->root(), 14);
        const Element written = svltest::record(playlists);
        // PLAYLISTS itself has no attributes and exactly one child, the $ROOT folder.
        EXPECT_TRUE(written.attributes.empty());
        EXPECT_EQ(written.children.size(), 1u);
        return written.children.at(0);
    }
    // The key of a stored track at path.
    std::uint32_t addTrack(const std::u16string& path) { return add(makeTrack(path))->getLocationIndex(); }

    static std::vector<WString> nodeNames(const Element& subnodes) {
        std::vector<WString> names;
        // Dereferences NAME without a check, so every child passed in must carry one.
        for (const Element& node : subnodes.children) names.push_back(*node.attribute(u"NAME"));
        return names;
    }
};

TEST_F(SvlPlaylistTreeTest, RootWithTheCollectionListOnly) {
    // The collection list is open and a track is stored, yet the root's SUBNODES stays empty with
    // COUNT "0".
    manager->setCollectionListOpen(true);
    addTrack(u"\\music\\a.mp3");
    const Element root = rootNode();
    EXPECT_EQ(root.name, u"NODE");
    EXPECT_EQ(root.attributes, (std::vector<std::pair<WString, WString>>{{u"TYPE", u"FOLDER"}, {u"NAME", u"$ROOT"}}));
    ASSERT_EQ(root.childNames(), std::vector<WString>{u"SUBNODES"});
    EXPECT_EQ(*root.children[0].attribute(u"COUNT"), u"0");
    EXPECT_TRUE(root.children[0].children.empty());
}

// Which children of a folder are written, in which order, and COUNT.
TEST_F(SvlPlaylistTreeTest, FolderChildrenOrderAndCount) {
    struct Case {
        const char* what;
        std::vector<WString> playlists;
        std::vector<WString> folders;
        std::vector<WString> written;   // names under the root, in order
    };
    // Names sort by UTF-16 code unit: "A" (0x41) comes before "a" (0x61), and the surrogate pair
    // starting with 0xD83D comes before 0xFF21, even though by code point it would come after.
    const Case cases[] = {
        {"code-unit order", {u"b", u"A", u"a"}, {}, {u"A", u"a", u"b"}},
        {"'$' playlists are skipped, '$' folders written", {u"$X", u"x"}, {u"$Y"}, {u"$Y", u"x"}},
        {"a folder made by a deeper playlist", {u"F\\p"}, {}, {u"F"}},
        {"names beyond the BMP sort by code unit", {u"\xD83D\xDE00", u"\xFF21"}, {}, {u"\xD83D\xDE00", u"\xFF21"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager->reset(false);
        for (const WString& name : c.playlists) ASSERT_TRUE(manager->createList(HV::DB::kContentListPlain, name, false));
        for (const WString& name : c.folders) ASSERT_TRUE(manager->createFolder(name));
        const Element root = rootNode();
        const Element& subnodes = root.children.at(0);
        EXPECT_EQ(nodeNames(subnodes), c.written);
        // COUNT is built as one digit character, which holds only while every case writes fewer
        // than ten nodes.
        EXPECT_EQ(*subnodes.attribute(u"COUNT"), WString(1, static_cast<char16_t>(u'0' + c.written.size())));
    }

    // Inside a '$' folder the same rules hold.
    manager->reset(false);
    // The "$F" folder is written, while "$hidden" inside it is skipped, as at the root.
    ASSERT_TRUE(manager->createList(HV::DB::kContentListPlain, u"$F\\$hidden", false));
    ASSERT_TRUE(manager->createList(HV::DB::kContentListPlain, u"$F\\shown", false));
    const Element root = rootNode();
    const Element& folder = root.children.at(0).children.at(0);
    EXPECT_EQ(*folder.attribute(u"TYPE"), u"FOLDER");
    EXPECT_EQ(*folder.child(u"SUBNODES")->attribute(u"COUNT"), u"1");
    EXPECT_EQ(nodeNames(*folder.child(u"SUBNODES")), std::vector<WString>{u"shown"});
}

TEST_F(SvlPlaylistTreeTest, PlaylistTypesAndEntries) {
    const std::uint32_t a = addTrack(u"\\music\\A\\a.mp3");
    // The private-use unit in this folder name comes out as a plain backslash in KEY, while the
    // path separators become "/:".
    const std::uint32_t b = addTrack(u"\\music\\B\uF05Cside\\b.mp3");
    ContentListRef plain = manager->createList(HV::DB::kContentListPlain, u"Plain", false);
    ContentListRef dynamic = manager->createList(HV::DB::kContentListDynamic, u"Smart", false);
    ContentListRef empty = manager->createList(HV::DB::kContentListPlain, u"Empty", false);
    append(plain, b);
    append(plain, a);
    // The list keeps its items in the order appended, duplicates included, so KEY order is b, a,
    // b.
    append(plain, b);   // duplicates stay
    append(dynamic, a);
    (void)empty;

    const Element root = rootNode();
    const auto& nodes = root.children.at(0).children;
    // The children are sorted by name, not by creation order, so the list made empty last comes
    // first.
    ASSERT_EQ(nodes.size(), 3u);   // Empty, Plain, Smart
    struct Expected {
        const char16_t* name;
        const char16_t* type;
        std::vector<WString> keys;
    };
    const Expected expected[] = {
        {u"Empty", u"LIST", {}},
        {u"Plain", u"LIST", {u"/:music/:B\\side/:b.mp3", u"/:music/:A/:a.mp3", u"/:music/:B\\side/:b.mp3"}},
        {u"Smart", u"DYNAMIC", {u"/:music/:A/:a.mp3"}},
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(utf8(expected[i].name));
        EXPECT_EQ(nodes[i].attributes,
                  (std::vector<std::pair<WString, WString>>{{u"TYPE", u"PLAYLIST"}, {u"NAME", expected[i].name}}));
        ASSERT_EQ(nodes[i].childNames(), std::vector<WString>{u"PLAYLIST"});
        const Element& playlist = nodes[i].children[0];
        // ENTRIES comes before TYPE, and ENTRIES is checked against `intToText`'s form of the
        // count.
        EXPECT_EQ(playlist.attributeNames(), (std::vector<WString>{u"ENTRIES", u"TYPE"}));
        EXPECT_EQ(*playlist.attribute(u"TYPE"), expected[i].type);
        WString count;
        HV::XML::intToText(count, static_cast<std::int32_t>(expected[i].keys.size()));
        EXPECT_EQ(*playlist.attribute(u"ENTRIES"), count);
        std::vector<WString> keys;
        for (const Element& entry : playlist.children) {
            EXPECT_EQ(entry.name, u"ENTRY");
            EXPECT_TRUE(entry.attributes.empty());
            ASSERT_EQ(entry.childNames(), std::vector<WString>{u"PRIMARYKEY"}) << "no history data";
            EXPECT_EQ(entry.children[0].attributeNames(), (std::vector<WString>{u"TYPE", u"KEY"}));
            EXPECT_EQ(*entry.children[0].attribute(u"TYPE"), u"TRACK");
            keys.push_back(*entry.children[0].attribute(u"KEY"));
        }
        EXPECT_EQ(keys, expected[i].keys);
    }
}

TEST_F(SvlPlaylistTreeTest, HistoryEntriesCarryTheirRecord) {
    const std::uint32_t a = addTrack(u"\\music\\a.mp3");
    const std::uint32_t b = addTrack(u"\\music\\b.mp3");
    ContentListRef list = manager->createList(HV::DB::kContentListHistory, u"History", false);
    append(list, a);
    append(list, b);
    append(list, a);
    auto* history = dynamic_cast<ContentListHistory*>(list.get());
    ASSERT_NE(history, nullptr);
    // 2024 << 16 | 1 << 8 | 5 = 132,645,125, the STARTDATE expected below.
    const std::int32_t startDate = 2024 << 16 | 1 << 8 | 5;
    ASSERT_TRUE(history->setHistoryData(0, 72000.5f, startDate, 245.25f, 1));
    // Deck 15 and a start date of 0 are accepted.
    ASSERT_TRUE(history->setHistoryData(1, 0.1f, 0, 0.0f, 15));
    // Item 2 keeps the record a new item gets: no deck.

    const Element root = rootNode();
    const Element& playlist = root.children.at(0).children.at(0).children.at(0);
    EXPECT_EQ(*playlist.attribute(u"TYPE"), u"PROTOCOL");
    EXPECT_EQ(*playlist.attribute(u"ENTRIES"), u"3");
    ASSERT_EQ(playlist.children.size(), 3u);
    using Attributes = std::vector<std::pair<WString, WString>>;
    // The EXTENDEDDATA attributes come in name order. The float 0.1f is written as 0.100000001,
    // nine significant digits, which is enough to read back the same float. The third item, never
    // set, gets DECK -1 and zeros everywhere else.
    const Attributes expected[] = {
        {{u"DECK", u"1"}, {u"DURATION", u"245.25"}, {u"EXTENDEDTYPE", u"HistoryData"},
         {u"STARTDATE", u"132645125"}, {u"STARTTIME", u"72000.5"}},
        {{u"DECK", u"15"}, {u"DURATION", u"0"}, {u"EXTENDEDTYPE", u"HistoryData"}, {u"STARTDATE", u"0"},
         {u"STARTTIME", u"0.100000001"}},
        {{u"DECK", u"-1"}, {u"DURATION", u"0"}, {u"EXTENDEDTYPE", u"HistoryData"}, {u"STARTDATE", u"0"},
         {u"STARTTIME", u"0"}},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Element& entry = playlist.children[i];
        ASSERT_EQ(entry.childNames(), (std::vector<WString>{u"PRIMARYKEY", u"EXTENDEDDATA"}));
        EXPECT_EQ(entry.children[1].attributes, expected[i]);
    }
    // Item 1 keeps the key of the track it was appended with.
    EXPECT_EQ(*playlist.children[1].children[0].attribute(u"KEY"), u"/:music/:b.mp3");
}

// Items the collection holds no track for are left out and not counted, so
// the file never names a track it does not list.
TEST_F(SvlPlaylistTreeTest, ItemsWithoutATrackAreSkipped) {
    const std::uint32_t a = addTrack(u"\\music\\a.mp3");
    const std::uint32_t gone = addTrack(u"\\music\\gone.mp3");
    HV::DB::ContentEntryRef dir = HV::DB::createContentEntry(HV::DB::kContentEntryDir, FileName(), nullptr, nullptr);
    HV::KRN::RefPtr<HV::DB::ContentEntryDir> asDir;
    ASSERT_TRUE(HV::DB::ContentEntryDir::fromEntry(dir, asDir));
    asDir->setFileName(FileName(WString(u"\\music\\")));
    ASSERT_TRUE(manager->addEntry(dir));
    ContentListRef list = manager->createList(HV::DB::kContentListHistory, u"L", false);
    append(list, gone);
    append(list, a);
    // A directory entry's key is in the collection, but it is not a track, so the item is skipped.
    append(list, dir->getLocationIndex());
    append(list, gone);
    // The key of "gone" now names a path the collection does not hold.
    const std::uint32_t missing = HV::DB::PathRegistry::instance().insert(FileName(WString(u"\\music\\missing.mp3")));
    // The two items holding the key of "gone" now hold this key. The list still has four items,
    // but only the one for a.mp3 is written.
    ASSERT_TRUE(HV::DB::ContentList::replaceEntryKey(*list, gone, missing));
    ASSERT_EQ(list->size(), 4);

    const Element root = rootNode();
    const Element& playlist = root.children.at(0).children.at(0).children.at(0);
    EXPECT_EQ(*playlist.attribute(u"ENTRIES"), u"1");
    ASSERT_EQ(playlist.children.size(), 1u);
    EXPECT_EQ(*playlist.children[0].children.at(0).attribute(u"KEY"), u"/:music/:a.mp3");
}

TEST_F(SvlPlaylistTreeTest, PlaylistNodeWithoutAList) {
    // An unknown list type leaves the node made for it without a list.
    EXPECT_FALSE(manager->createList(7, u"Broken", false));
    ASSERT_NE(manager->findNode(u"Broken"), nullptr);
    const Element root = rootNode();
    const Element& subnodes = root.children.at(0);
    // The node is still counted and written as a PLAYLIST node, but with no PLAYLIST child.
    EXPECT_EQ(*subnodes.attribute(u"COUNT"), u"1");
    ASSERT_EQ(subnodes.children.size(), 1u);
    EXPECT_EQ(*subnodes.children[0].attribute(u"TYPE"), u"PLAYLIST");
    EXPECT_TRUE(subnodes.children[0].children.empty());
}

TEST_F(SvlPlaylistTreeTest, UnknownNodeKindStopsTheWrite) {
    ASSERT_TRUE(manager->createFolder(u"F"));
    // Kind 3 is a node kind the writer does not know.
    ASSERT_NE(manager->findNode(u"F")->addChild(3, u"odd"), nullptr);
    SvlSax::PlayListsWrapper playlists(manager, manager->root(), 14);
    svltest::RecordingWriter writer;
    try {
        // Writing stops with a `runtime_error`, and the recorder keeps the elements started before
        // the throw.
        writer.write(playlists);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "unknown type of ListStructure element");
    }
    // The odd node's own start tag says what it was.
    // PLAYLISTS / NODE $ROOT / SUBNODES / NODE F / SUBNODES / NODE odd
    const Element& folder = writer.top().at(0).children.at(0).children.at(0).children.at(0);
    const Element& odd = folder.children.at(0).children.at(0);
    EXPECT_EQ(odd.attributes, (std::vector<std::pair<WString, WString>>{{u"TYPE", u"???"}, {u"NAME", u"odd"}}));
}

}  // namespace
