#include "Base/Database/PlaylistTree.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Base/Utils/RefCount.h"

namespace HV::DB {
namespace {

using KRN::RefCount;
using KRN::RefPtr;
using KRN::WString;
// Stands in for a content list: a counted object with a name and items.
class TreeTestList : public RefCount {
public:
    static RefPtr<TreeTestList> make(std::vector<int> items) {
        RefPtr<TreeTestList> list(new TreeTestList);
        list->items = std::move(items);
        return list;
    }
    const WString& getName() const { return name; }
    void setName(const WString& text) { name = text; }
    RefPtr<TreeTestList> cloneMarked(bool) const {
        RefPtr<TreeTestList> copy = make(items);
        copy->name = name;
        return copy;
    }
    bool copyTo(const RefPtr<TreeTestList>& target, bool) const {
        ++copies;
        target->items = items;
        return true;
    }

    WString name;
    std::vector<int> items;
    mutable int copies = 0;
};

using TestTree = PlaylistTree<TreeTestList>;
using ListRef = RefPtr<TreeTestList>;

std::string narrow(const WString& text) { return std::string(text.begin(), text.end()); }

class PlaylistTreeTest : public ::testing::Test {
protected:
    void TearDown() override { RefCount::deleteQueuedObjects(false); }

    ListRef create(const WString& path, std::vector<int> items = {}) {
        return tree.createList(path, [&items] { return TreeTestList::make(items); });
    }
    // Every path of the map with its node's kind, in map order.
    std::vector<std::pair<WString, std::uint32_t>> mapContents() {
        std::vector<std::pair<WString, std::uint32_t>> out;
        tree.forEachNode([&out](const WString& path, TestTree::Node& node) { out.emplace_back(path, node.kind()); });
        return out;
    }
    // The map must hold exactly the nodes below the root, each under the path
    // its place in the tree gives, and every list must be named by its path.
    void expectMapMatchesTree() {
        std::size_t nodes = 0;
        std::vector<const TestTree::Node*> pending{&tree.root()};
        while (!pending.empty()) {
            const TestTree::Node* node = pending.back();
            pending.pop_back();
            for (auto& child : node->children()) {
                ++nodes;
                const WString path = child.second->path();
                auto at = tree.pathMap().find(path);
                ASSERT_NE(at, tree.pathMap().end()) << narrow(path);
                EXPECT_EQ(at->second, child.second.get()) << narrow(path);
                if (child.second->list()) {
                    EXPECT_EQ(child.second->list()->getName(), path);
                }
                pending.push_back(child.second.get());
            }
        }
        EXPECT_EQ(tree.pathMap().size(), nodes);
    }

    TestTree tree;
};

TEST(PlaylistPathTest, NormaliseRemovesOneSeparatorAtEachEnd) {
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"", u""}, {u"\\", u""}, {u"\\\\", u""}, {u"a", u"a"}, {u"\\a\\b\\", u"a\\b"},
        {u"\\\\a\\\\", u"\\a\\"}, {u"a\\\\b", u"a\\\\b"}, {u"$ROOT", u"$ROOT"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalisePlaylistPath(c.in), WString(c.out)) << narrow(c.in);
}

// Each path creates a playlist; the map then holds exactly the listed nodes.
TEST_F(PlaylistTreeTest, CreateListMakesFoldersAndNamesTheListByItsPath) {
    const struct {
        const char16_t* path;
        const char16_t* name;
        std::vector<std::pair<const char16_t*, std::uint32_t>> nodes;
    } cases[] = {
        {u"\\a\\b\\", u"a\\b", {{u"a", kListNodeFolder}, {u"a\\b", kListNodePlaylist}}},
        {u"$COLLECTION", u"$COLLECTION", {{u"$COLLECTION", kListNodePlaylist}}},
        {u"x\\y\\z", u"x\\y\\z", {{u"x", kListNodeFolder}, {u"x\\y", kListNodeFolder}, {u"x\\y\\z", kListNodePlaylist}}},
        // An empty segment names a node with an empty name.
        {u"p\\\\q", u"p\\\\q", {{u"p", kListNodeFolder}, {u"p\\", kListNodeFolder}, {u"p\\\\q", kListNodePlaylist}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        tree.clear();
        ListRef list = create(c.path);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->getName(), WString(c.name));
        EXPECT_EQ(tree.listAtPath(c.name), list);
        std::vector<std::pair<WString, std::uint32_t>> expected;
        for (auto& node : c.nodes) expected.emplace_back(node.first, node.second);
        EXPECT_EQ(mapContents(), expected);
        expectMapMatchesTree();
        // A second time, in either form, is refused.
        EXPECT_FALSE(create(c.path));
        EXPECT_FALSE(create(c.name));
        EXPECT_FALSE(tree.createFolder(c.name));
        EXPECT_EQ(tree.listAtPath(c.name), list);
    }
}

// Nodes come one by one, in every way a path can add them; after each step
// the map holds every node under its path and nothing else.
TEST_F(PlaylistTreeTest, EveryNewNodeIsFoundByItsPath) {
    const struct {
        const char16_t* path;
        std::uint32_t kind;
        bool remove;
    } steps[] = {
        {u"a", kListNodePlaylist, false},
        {u"a_", kListNodeFolder, false},
        {u"a_\\b", kListNodePlaylist, false},
        {u"a_\\b_\\c", kListNodePlaylist, false},  // makes the folder a_\b_ on the way
        {u"a\\x", kListNodePlaylist, false},       // below a playlist
        {u"a\\x\\y\\z", kListNodeFolder, false},
        {u"\\\\e", kListNodePlaylist, false},      // "" then "e"
        {u"p\\\\q", kListNodePlaylist, false},
        {u"a", 0, true},                           // a and everything below it
        {u"a\\x", kListNodePlaylist, false},
        {u"TEMP_LIST", kListNodePlaylist, false},
        {u"TEMP_LIST", 0, true},
        {u"a_\\b_\\c\\d", kListNodePlaylist, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(narrow(step.path));
        if (step.remove) {
            ASSERT_TRUE(tree.removeList(step.path));
        } else if (step.kind == kListNodeFolder) {
            ASSERT_TRUE(tree.createFolder(step.path));
        } else {
            ASSERT_TRUE(create(step.path));
        }
        expectMapMatchesTree();
    }
    EXPECT_NE(tree.findNode(u"a_\\b_"), nullptr);
    EXPECT_NE(tree.findNode(u"\\\\e"), nullptr);
    EXPECT_EQ(tree.findNode(u"a\\x\\y"), nullptr);
}

TEST_F(PlaylistTreeTest, RootAndCollectionList) {
    EXPECT_EQ(tree.root().name(), WString(kPlaylistRootName));
    EXPECT_EQ(tree.root().parent(), nullptr);
    ListRef collection = create(kCollectionListName);
    ASSERT_TRUE(collection);
    TestTree::Node* node = tree.findNode(u"\\$COLLECTION\\");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->parent(), &tree.root());
    EXPECT_TRUE(node->isPlaylist());
    // The root has no path of its own: "$ROOT" names nothing in the map.
    EXPECT_EQ(tree.findNode(kPlaylistRootName), nullptr);
    EXPECT_FALSE(tree.listAtPath(kPlaylistRootName));
    // A folder has no list, and an unknown path gives null.
    ASSERT_TRUE(tree.createFolder(u"f"));
    EXPECT_NE(tree.findNode(u"f"), nullptr);
    EXPECT_FALSE(tree.listAtPath(u"f"));
    EXPECT_FALSE(tree.copyListAtPath(u"f"));
    EXPECT_FALSE(tree.listAtPath(u"nothing"));
}

TEST_F(PlaylistTreeTest, EmptyPathsAreRefused) {
    for (const char16_t* path : {u"", u"\\", u"\\\\"}) {
        EXPECT_FALSE(create(path)) << narrow(path);
        EXPECT_FALSE(tree.createFolder(path)) << narrow(path);
        EXPECT_FALSE(tree.removeList(path)) << narrow(path);
    }
    EXPECT_EQ(tree.ensureNodePath(kListNodeFolder, u""), nullptr);
    EXPECT_TRUE(tree.pathMap().empty());
}

TEST_F(PlaylistTreeTest, ChildrenAreOrderedByCodeUnits) {
    for (const char16_t* name : {u"a_", u"a", u"B", u"\u00e9", u"A"}) ASSERT_TRUE(create(name));
    std::vector<WString> order;
    for (auto& child : tree.root().children()) order.push_back(child.first);
    EXPECT_EQ(order, (std::vector<WString>{u"A", u"B", u"a", u"a_", u"\u00e9"}));
    // Names are exact: case makes another node.
    EXPECT_NE(tree.findNode(u"a"), tree.findNode(u"A"));
}

TEST_F(PlaylistTreeTest, ExistingNodesAreEnteredWhateverTheirKind) {
    ListRef x = create(u"x", {1, 2});
    ListRef y = create(u"x\\y", {3});
    ASSERT_TRUE(x);
    ASSERT_TRUE(y);
    TestTree::Node* node = tree.findNode(u"x\\y");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->parent(), tree.findNode(u"x"));
    EXPECT_TRUE(node->parent()->isPlaylist());
    EXPECT_EQ(tree.listAtPath(u"x")->items, (std::vector<int>{1, 2}));
    expectMapMatchesTree();
}

TEST_F(PlaylistTreeTest, RemoveListTakesOnlyPlaylistsWithTheirSubtrees) {
    ASSERT_TRUE(create(u"folder\\p"));
    ListRef a = create(u"a", {1});
    ASSERT_TRUE(create(u"a\\b"));
    ASSERT_TRUE(create(u"a\\b\\c"));
    ASSERT_TRUE(create(u"ab"));

    EXPECT_FALSE(tree.removeList(u"folder"));
    EXPECT_FALSE(tree.removeList(u"missing"));
    EXPECT_NE(tree.findNode(u"folder\\p"), nullptr);

    EXPECT_TRUE(tree.removeList(u"\\a\\"));
    for (const char16_t* gone : {u"a", u"a\\b", u"a\\b\\c"}) EXPECT_EQ(tree.findNode(gone), nullptr) << narrow(gone);
    EXPECT_NE(tree.findNode(u"ab"), nullptr);
    EXPECT_NE(tree.findNode(u"folder\\p"), nullptr);
    expectMapMatchesTree();
    // The tree gave up its reference; only ours is left.
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_FALSE(tree.removeList(u"a"));
}

// A crate named "x_" becomes a playlist, and "x_\z" lands below it. Removing
// an unrelated playlist rebuilds the map; the child must stay findable, and a
// later create of its path must neither succeed nor replace its list.
TEST_F(PlaylistTreeTest, PlaylistBelowAPlaylistSurvivesRebuildAndIsNeverReplaced) {
    ASSERT_TRUE(create(u"x_", {1}));
    EXPECT_FALSE(tree.createFolder(u"x_"));
    ListRef z = create(u"x_\\z", {7, 8});
    ASSERT_TRUE(z);
    ASSERT_TRUE(create(u"TEMP_LIST"));
    ASSERT_TRUE(tree.removeList(u"TEMP_LIST"));

    EXPECT_EQ(tree.listAtPath(u"x_\\z"), z);
    ListRef copy = tree.copyListAtPath(u"x_\\z");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->items, (std::vector<int>{7, 8}));
    EXPECT_EQ(copy->getName(), WString(u"x_\\z"));
    EXPECT_FALSE(create(u"x_\\z", {99}));
    EXPECT_EQ(tree.listAtPath(u"x_\\z")->items, (std::vector<int>{7, 8}));
    expectMapMatchesTree();

    // Even a node the map somehow lost keeps its list: ensureNodePath walks
    // into it and createList refuses.
    TestTree::Node* node = tree.ensureNodePath(kListNodePlaylist, u"x_\\z");
    EXPECT_EQ(node, tree.findNode(u"x_\\z"));
}

// A child of a node with an empty name is not confused with a node at the top.
TEST_F(PlaylistTreeTest, EmptyNamedParentKeepsItsChildrenApart) {
    ListRef top = create(u"x", {1});
    ListRef nested = create(u"\\\\x\\", {2});   // path "\x": "" then "x"
    ASSERT_TRUE(top);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->getName(), WString(u"\\x"));
    ASSERT_TRUE(tree.removeList(u"x"));
    EXPECT_EQ(tree.listAtPath(u"\\\\x"), nested);
    EXPECT_EQ(nested->getName(), WString(u"\\x"));
    EXPECT_EQ(tree.findNode(u"x"), nullptr);
    expectMapMatchesTree();
}

TEST_F(PlaylistTreeTest, ListCommitCopiesIntoTheNodesList) {
    ListRef own = create(u"set\\one", {1, 2});
    ASSERT_TRUE(own);
    std::set<WString> changed;

    // A changed copy replaces the playlist's entries.
    ListRef copy = tree.copyListAtPath(u"set\\one");
    ASSERT_TRUE(copy);
    copy->items = {5};
    EXPECT_TRUE(tree.applyListCommit(copy->getName(), copy, changed));
    EXPECT_EQ(own->items, (std::vector<int>{5}));
    EXPECT_EQ(changed, (std::set<WString>{u"set\\one"}));

    // The tree's own list copies nothing (a self copy would empty it first).
    changed.clear();
    EXPECT_TRUE(tree.applyListCommit(own->getName(), own, changed));
    EXPECT_EQ(own->items, (std::vector<int>{5}));
    EXPECT_EQ(own->copies, 0);
    EXPECT_EQ(changed.size(), 1u);

    // After removal the path is still recorded; nothing is copied.
    ListRef late = tree.copyListAtPath(u"set\\one");
    ASSERT_TRUE(late);
    late->items = {9};
    ASSERT_TRUE(tree.removeList(u"set\\one"));
    changed.clear();
    EXPECT_FALSE(tree.applyListCommit(late->getName(), late, changed));
    EXPECT_EQ(changed, (std::set<WString>{u"set\\one"}));
    EXPECT_EQ(own->items, (std::vector<int>{5}));
    EXPECT_EQ(late->copies, 0);
    EXPECT_FALSE(tree.listAtPath(u"set\\one"));
}

TEST_F(PlaylistTreeTest, CreateFolderOnlyOnTheOwnerThread) {
    bool made = true;
    std::thread other([&] { made = tree.createFolder(u"elsewhere"); });
    other.join();
    EXPECT_FALSE(made);
    EXPECT_EQ(tree.findNode(u"elsewhere"), nullptr);
    EXPECT_TRUE(tree.createFolder(u"elsewhere"));
    EXPECT_EQ(tree.findNode(u"elsewhere")->kind(), kListNodeFolder);
}

TEST_F(PlaylistTreeTest, ClearLeavesTheRootAloneAndReleasesLists) {
    ListRef a = create(u"a\\b\\c\\d\\e", {1});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->refCount(), 2);
    tree.clear();
    EXPECT_TRUE(tree.root().children().empty());
    EXPECT_TRUE(tree.pathMap().empty());
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_EQ(tree.root().name(), WString(kPlaylistRootName));
}

}  // namespace
}  // namespace HV::DB
