/*
 * Exercises ContentList, an ordered list of entry keys with per-item marks, a cursor, a
 * key-to-positions map, and edits such as insert, remove, move, copy, clone and folder walks, plus
 * its history variant that keeps one record per item. FakeOwner stands in for the collection: it
 * resolves keys to entries and counts retains, commits and commit brackets. The fixture creates
 * one track per letter on demand, so a list can be written as a string such as "abc" and read back
 * the same way. After each edit, expectPositionsExact checks that the positions map matches the
 * items. A seeded random run compares every edit against a simple item-by-item model.
 */
#include "Base/Database/ContentList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentListVariants.h"
#include "Base/Database/ModelTest.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "common/Libraries.h"
#include "common/Scratch.h"
#include "krn/FileName.h"
#include "krn/FileTypeRegistry.h"
#include "platform/Text.h"

namespace HV::DB {
namespace {

using KRN::FileName;
using KRN::RefCount;
using KRN::RefPtr;
using KRN::WString;

// Stands in for the manager: a key -> entry map that takes commits.
class FakeOwner : public ContentListOwner {
public:
    // refs lets the lifetime test see that each list retains its owner once and releases it on
    // destruction.
    void retainOwner() override { ++refs; }
    void releaseOwner() override { --refs; }
    // A missing key gives an empty reference. Tests erase keys here to simulate an entry the
    // collection has dropped.
    ContentEntryRef lookupEntry(std::uint32_t key) override {
        auto at = entries.find(key);
        return at == entries.end() ? ContentEntryRef() : at->second;
    }
    bool holdsEntry(std::uint32_t key) override { return entries.count(key) != 0; }
    // The counter argument is ignored; brackets and closed count how many commit brackets were
    // opened and closed.
    void beginCommit(KRN::AtomicValue&) override { ++brackets; }
    // Every commit succeeds and stores the entry under its location index, so a later lookup or
    // holdsEntry finds it.
    bool commitEntry(KRN::AtomicValue&, const ContentEntryRef& entry, std::uint32_t) override {
        ++commits;
        entries[entry->getLocationIndex()] = entry;
        return true;
    }
    void endCommit(KRN::AtomicValue&) override { ++closed; }
    // Null by default, and folder expansion only happens once a test sets it.
    KRN::FileTypeGroup* folderFileTypeGroup() override { return group; }

    std::map<std::uint32_t, ContentEntryRef> entries;
    int refs = 0;
    int commits = 0;
    int brackets = 0;
    int closed = 0;
    KRN::FileTypeGroup* group = nullptr;
};

class ContentListTest : public ModelTest {
protected:
    // Drops every held entry reference before the base fixture tears down.
    void TearDown() override {
        entries_.clear();
        owner_.entries.clear();
        ModelTest::TearDown();
    }

public:
    // One track per letter, at /m/<letter>.mp3, held by the collection.
    ContentEntryRef track(char letter, bool inCollection = true) {
        auto at = entries_.find(letter);
        if (at != entries_.end()) return at->second;
        std::u16string path = u"\\m\\";
        path += static_cast<char16_t>(letter);
        path += u".mp3";
        ContentEntryRef entry = makeTrack(path);
        entries_[letter] = entry;
        if (inCollection) owner_.entries[entry->getLocationIndex()] = entry;
        return entry;
    }
    // Creates the track on first use and, with it, places it in the collection.
    std::uint32_t key(char letter) { return track(letter)->getLocationIndex(); }

protected:

    // Appends each letter with position -1, expecting every insert to succeed. The type argument
    // chooses the list variant.
    ContentListRef make(const std::string& letters, std::int32_t type = kContentListPlain) {
        ContentListRef list = ContentList::create(type, nullptr, &owner_, false);
        for (char c : letters) EXPECT_GE(list->insertEntry(track(c), -1, false, false, false, nullptr, 0), 0);
        return list;
    }

    // The letters of the items, '?' for a key no letter has.
    std::string letters(const ContentList& list) {
        std::string out;
        for (const auto& item : list.items()) {
            char found = '?';
            for (const auto& [c, e] : entries_)
                if (e->getLocationIndex() == item.key) found = c;
            out += found;
        }
        return out;
    }

    // Every index sits in exactly its key's list, ascending, and nothing
    // else is there.
    static void expectPositionsExact(const ContentList& list) {
        size_t total = 0;
        for (const auto& [k, set] : list.positions()) {
            // Empty sets, unsorted sets and repeated indices are not allowed. Together with the
            // total matching the item count, each index appears exactly once; for example, "aba"
            // gives a:{0,2} and b:{1}.
            EXPECT_FALSE(set.empty());
            EXPECT_TRUE(std::is_sorted(set.begin(), set.end()));
            EXPECT_EQ(std::adjacent_find(set.begin(), set.end()), set.end());
            total += set.size();
            for (int i : set) {
                ASSERT_TRUE(i >= 0 && i < list.size());
                EXPECT_EQ(list.items()[static_cast<size_t>(i)].key, k);
            }
        }
        EXPECT_EQ(total, list.items().size());
    }

    // 'x' marks and any other character unmarks. setMarked also moves the cursor to that index, so
    // after this call the cursor sits on the last index written.
    void markLetters(ContentList& list, const std::string& marks) {
        for (size_t i = 0; i < marks.size(); ++i) list.setMarked(static_cast<int>(i), marks[i] == 'x');
    }
    std::string markString(const ContentList& list) {
        std::string out;
        for (const auto& item : list.items()) out += item.marked ? 'x' : '.';
        return out;
    }

    FakeOwner owner_;
    std::map<char, ContentEntryRef> entries_;
};

// Each case sets the cursor with setMarked(cursor, false) and leaves the item unmarked. An
// out-of-range position (5 on an empty list, or -1) appends, and the result is the index used.
// Inserting at or before the cursor shifts it: "ab" with the cursor at 0, inserting at 0, moves
// the cursor to 1. With the duplicate check on, an existing key returns -1 and leaves the list
// unchanged.
TEST_F(ContentListTest, InsertTable) {
    struct Case {
        const char* start;
        int cursor;
        char letter;
        int position;
        bool noDuplicates;
        int result;
        const char* after;
        int cursorAfter;
    };
    const Case cases[] = {
        {"", -1, 'x', 5, false, 0, "x", -1},
        {"ab", 0, 'x', 0, false, 0, "xab", 1},
        {"ab", 1, 'x', 1, false, 1, "axb", 2},
        {"ab", 0, 'x', 1, false, 1, "axb", 0},
        {"ab", 1, 'x', -1, false, 2, "abx", 1},
        {"ab", -1, 'a', 2, false, 2, "aba", -1},
        {"ab", -1, 'a', 0, true, -1, "ab", -1},
        {"ab", -1, 'c', 0, true, 0, "cab", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.letter + " @" + std::to_string(c.position));
        ContentListRef list = make(c.start);
        if (c.cursor >= 0) list->setMarked(c.cursor, false);
        EXPECT_EQ(list->insertEntry(track(c.letter), c.position, false, false, c.noDuplicates, nullptr, 0),
                  c.result);
        EXPECT_EQ(letters(*list), c.after);
        EXPECT_EQ(list->cursor(), c.cursorAfter);
        expectPositionsExact(*list);
    }
}

TEST_F(ContentListTest, InsertCommitsOnlyWhatTheCollectionLacksOrWhenForced) {
    ContentListRef list = make("");
    // 'n' is not in the collection, so the first insert must commit it.
    ContentEntryRef fresh = track('n', false);
    EXPECT_EQ(list->insertEntry(fresh, -1, false, false, false, nullptr, 0), 0);
    EXPECT_EQ(owner_.commits, 1);
    EXPECT_EQ(owner_.brackets, 1) << "without a caller's counter the list opens its own bracket";
    // The first commit put 'n' into the owner, so inserting it again commits nothing.
    EXPECT_EQ(list->insertEntry(fresh, -1, false, false, false, nullptr, 0), 1);
    EXPECT_EQ(owner_.commits, 1);
    KRN::AtomicValue counter;
    // The flag after the entry forces a commit, which happens even though the duplicate check
    // refuses the item. Because the caller passes a counter, no new bracket is opened.
    EXPECT_EQ(list->insertEntry(fresh, -1, true, false, true, &counter, 0), -1);
    EXPECT_EQ(owner_.commits, 2) << "a forced commit is made even when the duplicate is refused";
    EXPECT_EQ(owner_.brackets, 1) << "the caller's bracket is used";
    // A null entry is refused outright.
    EXPECT_EQ(list->insertEntry(ContentEntryRef(), -1, true, false, false, nullptr, 0), -1);
}

TEST_F(ContentListTest, HiddenFileIsRefusedAndNotCommitted) {
    ContentListRef list = make("a");
    // A name that starts with '.' is refused even when the commit is forced, and nothing reaches
    // the owner.
    ContentEntryRef hidden = createContentEntry(kContentEntryTrack, FileName(), nullptr, nullptr);
    ContentEntryTrack::fromEntry(hidden)->setLocation(WString(), FileName(WString(u"\\m\\.hidden.mp3")));
    EXPECT_EQ(list->insertEntry(hidden, -1, true, false, false, nullptr, 0), -1);
    EXPECT_EQ(owner_.commits, 0);
    EXPECT_EQ(list->size(), 1);
}

// moveEntry takes the item out at from and puts it in at to; any index outside 0..2 returns false.
// The cursor number changes only when it sat on the moved item: moving 2 to 0 with the cursor at 1
// leaves it at 1, now on a. Marks, by contrast, always travel with their items.
TEST_F(ContentListTest, MoveEntryTable) {
    struct Case {
        int from, to, cursor;
        bool result;
        const char* after;
        int cursorAfter;
    };
    const Case cases[] = {
        {0, 2, 0, true, "bca", 2}, {2, 0, 1, true, "cab", 1}, {1, 1, 1, true, "abc", 1},
        {0, 3, 0, false, "abc", 0}, {-1, 0, 0, false, "abc", 0}, {1, 2, 1, true, "acb", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
        ContentListRef list = make("abc");
        list->setMarked(c.cursor, true);
        EXPECT_EQ(list->moveEntry(c.from, c.to), c.result);
        EXPECT_EQ(letters(*list), c.after);
        EXPECT_EQ(list->cursor(), c.cursorAfter);
        expectPositionsExact(*list);
        const int marked = list->firstMarked();
        ASSERT_GE(marked, 0);
        EXPECT_EQ(c.after[marked], "abc"[c.cursor]) << "the mark travels with its item";
    }
}

// The cursor is set with setMarked(i, isMarked(i)), which keeps the mark as it was. Removing the
// cursor's item clears the cursor to -1, removing an item before it decrements it, and removing an
// item after it or out of range leaves it alone. removeDuplicates keeps the first occurrence of
// each key: "abacba" becomes "abc".
TEST_F(ContentListTest, RemoveTable) {
    enum Op { kAt, kPositions, kByKey, kMarked, kDuplicates };
    struct Case {
        Op op;
        const char* start;
        const char* marks;
        int cursor;
        int arg;
        const char* after;
        int cursorAfter;
    };
    const Case cases[] = {
        {kAt, "abc", "...", 1, 1, "ac", -1},
        {kAt, "abc", "...", 2, 0, "bc", 1},
        {kAt, "abc", "...", 0, 2, "ab", 0},
        {kAt, "abc", "...", 0, 3, "abc", 0},
        {kPositions, "abcd", "....", -1, 0, "bd", -1},
        {kByKey, "abab", "....", -1, 'a', "bb", -1},
        {kMarked, "abcd", "x.xx", -1, 0, "b", -1},
        {kDuplicates, "abacba", "......", -1, 0, "abc", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " op " + std::to_string(c.op));
        ContentListRef list = make(c.start);
        markLetters(*list, c.marks);
        if (c.cursor >= 0) list->setMarked(c.cursor, list->isMarked(c.cursor));
        switch (c.op) {
        case kAt: list->removeAt(c.arg); break;
        case kPositions: EXPECT_TRUE(list->removePositions({0, 2})); break;
        case kByKey: EXPECT_TRUE(list->removeEntriesByKey({key(static_cast<char>(c.arg))})); break;
        case kMarked: EXPECT_TRUE(list->removeMarked()); break;
        case kDuplicates: EXPECT_TRUE(list->removeDuplicates()); break;
        }
        EXPECT_EQ(letters(*list), c.after);
        if (c.cursor >= 0) {
            EXPECT_EQ(list->cursor(), c.cursorAfter);
        }
        expectPositionsExact(*list);
    }
    // clear also resets the cursor and empties the positions map.
    ContentListRef list = make("abc");
    list->setMarked(1, true);
    EXPECT_TRUE(list->clear());
    EXPECT_EQ(list->size(), 0);
    EXPECT_EQ(list->cursor(), -1);
    EXPECT_TRUE(list->positions().empty());
}

// The marked items end as one block, in their old order, at the position.
TEST_F(ContentListTest, MoveMarkedToTable) {
    struct Case {
        const char* marks;
        int position;
        const char* after;
    };
    // The position is an index into the list before the move, and the block lands after the
    // unmarked items that stood before it. For "x...x" at 3: b and c stand before d, so the result
    // is bc+ae+d, "bcaed". Positions past the end, or -1, append.
    const Case cases[] = {
        {"xx...", 0, "abcde"}, {".xx..", 1, "abcde"}, {"x.x..", 0, "acbde"},
        {"x.x..", 4, "bdace"}, {".x.x.", 1, "abdce"}, {"..x.x", 0, "ceabd"},
        {"x...x", 3, "bcaed"}, {"x.x..", 99, "bdeac"}, {"x.x..", -1, "bdeac"},
        {"xxxxx", 2, "abcde"}, {".....", 2, "abcde"}, {"..x..", 5, "abdec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.marks) + " @" + std::to_string(c.position));
        ContentListRef list = make("abcde", kContentListHistory);
        markLetters(*list, c.marks);
        auto* history = static_cast<ContentListHistory*>(list.get());
        // Each record's deck is set to its item's original index, so it can be checked after the
        // move.
        for (int i = 0; i < 5; ++i) history->setHistoryData(i, 0.0f, 0, 0.0f, i);
        EXPECT_TRUE(list->moveMarkedTo(c.position));
        EXPECT_EQ(letters(*list), c.after);
        expectPositionsExact(*list);
        for (int i = 0; i < 5; ++i) {
            float t, d;
            std::int32_t date, deck;
            ASSERT_TRUE(history->getHistoryData(i, t, date, d, deck));
            EXPECT_EQ(deck, c.after[i] - 'a') << "records move with their items";
            EXPECT_EQ(list->isMarked(i), c.marks[c.after[i] - 'a'] == 'x');
        }
    }
}

// markAll returns -1 on an empty list and 0 here. An out-of-range setMarked does nothing, not even
// to the cursor. nextMarked searches after the given index, so -5 starts from the front. unmarkAll
// also clears the cursor.
TEST_F(ContentListTest, MarksAndCursor) {
    ContentListRef empty = make("");
    EXPECT_EQ(empty->markAll(), -1);
    EXPECT_EQ(empty->firstMarked(), -1);
    ContentListRef list = make("abcd");
    list->setMarked(9, true);
    EXPECT_EQ(list->cursor(), -1);
    EXPECT_FALSE(list->isMarked(9));
    list->setMarked(2, true);
    list->setMarked(3, true);
    EXPECT_EQ(list->cursor(), 3);
    EXPECT_EQ(list->firstMarked(), 2);
    EXPECT_EQ(list->nextMarked(2), 3);
    EXPECT_EQ(list->nextMarked(3), -1);
    EXPECT_EQ(list->nextMarked(-5), 2);
    list->unmarkAll();
    EXPECT_EQ(list->cursor(), -1);
    EXPECT_EQ(list->firstMarked(), -1);
    EXPECT_EQ(list->markAll(), 0);
    EXPECT_EQ(markString(*list), "xxxx");
}

// copyTo replaces the target's items ("zz" disappears) and carries over marks, cursor and aux
// container.
TEST_F(ContentListTest, CopyToKeepsEveryItemMarkAndCursor) {
    ContentListRef source = make("abcd");
    // An item whose entry the collection dropped, and one that would be
    // refused as a new insert: both must still arrive.
    owner_.entries.erase(key('b'));
    markLetters(*source, "x.xx");
    source->assignAuxContainer({u"v"});
    ContentListRef target = make("zz");
    ASSERT_TRUE(source->copyTo(target, false));
    EXPECT_EQ(letters(*target), "abcd");
    EXPECT_EQ(markString(*target), "x.xx");
    EXPECT_EQ(target->cursor(), source->cursor());
    EXPECT_EQ(target->auxContainer(), source->auxContainer());
    expectPositionsExact(*target);

    // With the flag set, only marked items are copied.
    ASSERT_TRUE(source->copyTo(target, true));
    EXPECT_EQ(letters(*target), "acd");
    // Items are copied in the order of the index list, and out-of-range indices such as 7 are
    // skipped.
    const std::vector<int> indices{3, 1, 7, 0};
    ASSERT_TRUE(source->copyTo(target, false, &indices));
    EXPECT_EQ(letters(*target), "dba");

    // Copying onto itself or onto a null list is refused, and the source stays untouched.
    EXPECT_FALSE(source->copyTo(source, false)) << "copying onto itself would empty it";
    EXPECT_EQ(source->size(), 4);
    EXPECT_FALSE(source->copyTo(ContentListRef(), false));
    EXPECT_EQ(owner_.commits, 0) << "copying does not commit entries";
}

TEST_F(ContentListTest, CloneKeepsNameTypeAndOwner) {
    // Types 0 to 2 are all valid list types; see the lifetime test.
    for (std::int32_t type : {0, 1, 2}) {
        ContentListRef list = make("abc", type);
        list->setName(u"Folder\\Crate");
        markLetters(*list, ".xx");
        // The clone keeps type, name and owner and holds only the marked items. cloneIndices
        // follows the given order.
        ContentListRef clone = list->cloneMarked(true);
        ASSERT_TRUE(clone);
        EXPECT_EQ(clone->listType(), type);
        EXPECT_EQ(clone->getName(), list->getName());
        EXPECT_EQ(clone->owner(), &owner_);
        EXPECT_EQ(letters(*clone), "bc");
        ContentListRef some = list->cloneIndices({2, 0});
        ASSERT_TRUE(some);
        EXPECT_EQ(letters(*some), "ca");
    }
}

TEST_F(ContentListTest, InsertListKeepsOrderAndSkipsMissingEntries) {
    ContentListRef source = make("abcd");
    owner_.entries.erase(key('c'));
    markLetters(*source, "xx.x");
    ContentListRef target = make("yz");
    // Inserts at position 1 and returns that position. The item whose entry the collection lost
    // ('c') is skipped, while the order of the rest is kept.
    EXPECT_EQ(target->insertList(source.get(), 1, false, false, false, false, false), 1);
    EXPECT_EQ(letters(*target), "yabdz");
    EXPECT_EQ(target->insertList(nullptr, 0, false, false, false, false, false), -1);
    ContentListRef marked = make("");
    // With the last flag set, keys the target already holds are skipped. Once every key is
    // present, the call returns -1.
    EXPECT_EQ(marked->insertList(source.get(), -1, false, true, false, false, true), 0);
    EXPECT_EQ(letters(*marked), "abd");
    EXPECT_EQ(marked->insertList(source.get(), -1, false, false, false, false, true), -1)
        << "every key is present already";
}

TEST_F(ContentListTest, InsertListIntoItselfDoublesOnce) {
    ContentListRef list = make("abc");
    // The list inserts a single copy of its earlier contents: "a" + "abc" + "bc".
    EXPECT_EQ(list->insertList(list.get(), 1, false, false, false, false, false), 1);
    EXPECT_EQ(letters(*list), "aabcbc");
    expectPositionsExact(*list);
    EXPECT_EQ(list->insertList(list.get(), -1, false, false, false, false, true), -1)
        << "with noDuplicates nothing is new";
    EXPECT_EQ(letters(*list), "aabcbc");
}

// A folder walk over real (empty) files: only the extension decides.
class ContentListFolderTest : public ContentListTest {
protected:
    void SetUp() override {
        ContentListTest::SetUp();
        ASSERT_TRUE(fileTypes_.running());
        ASSERT_TRUE(fileTypes_.registerBatch([&] {
            namespace FTR = KRN::FileTypeRegistry;
            group_ = FTR::addGroup(u"Audio File", u"Audio Files");
            FTR::addTypeInGroup(u"MP3 File", u"MP3 Files", u"mp3", 0x4d503320, group_);
            FTR::addTypeToGroup(FTR::builtinType(KRN::kFileTypeWav), group_);
        }));
        owner_.group = group_;
        // a.mp3, b.WAV, .h.mp3, c.txt, sub/d.mp3, sub/deeper/e.wav
        for (const char* name : {"a.mp3", "b.WAV", ".h.mp3", "c.txt", "sub/d.mp3", "sub/deeper/e.wav"}) {
            // Parent directories are created first so the nested files can be written.
            std::filesystem::create_directories(folder_.fsPath(name).parent_path());
            scratch::writeBytes(folder_.native(name), "");
        }
    }
    // The trailing backslash makes the name denote a folder.
    FileName folder(const std::string& relative = "") const {
        return FileName((relative.empty() ? folder_.path() : folder_.path(relative)) + u"\\");
    }
    // The file names of the items, through the owner.
    std::vector<std::string> names(const ContentList& list) {
        std::vector<std::string> out;
        for (int i = 0; i < list.size(); ++i) {
            ContentEntryRef entry = list.entryAt(i);
            // "?" marks an item whose entry the owner cannot resolve.
            out.push_back(entry ? PAL::utf16ToUtf8(entry->getFileName().getName(true)) : "?");
        }
        return out;
    }

    libraries::FileTypeScope fileTypes_;
    scratch::Folder folder_;
    KRN::FileTypeGroup* group_ = nullptr;
};

// Records every progress callback so the tests can check how often the walk reported and what it
// reported.
class CountingProgress : public FolderWalkProgress {
public:
    void setText(const WString& text) override { texts.push_back(text); }
    void start(std::int32_t) override { ++starts; }
    void advance(std::int32_t) override { ++advances; }
    std::vector<WString> texts;
    int starts = 0;
    int advances = 0;
};

TEST_F(ContentListFolderTest, AddFolderTakesGroupMembersInOneBracket) {
    const struct {
        bool recursive;
        std::vector<std::string> expected;
    } cases[] = {
        {false, {"a.mp3", "b.WAV"}},
        {true, {"a.mp3", "b.WAV", "d.mp3", "e.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recursive);
        owner_.entries.clear();
        owner_.brackets = owner_.closed = owner_.commits = 0;
        ContentListRef list = ContentList::create(kContentListPlain, nullptr, &owner_, false);
        CountingProgress progress;
        // Hidden files (.h.mp3) and files of types outside the group (c.txt) are left out.
        // Recursion adds the sub and deeper folders after the top level, in walk order. The return
        // value is the number of items added.
        EXPECT_EQ(list->addFolder(folder(), -1, c.recursive, group_, false, nullptr, &progress),
                  static_cast<int>(c.expected.size()));
        EXPECT_EQ(names(*list), c.expected) << "hidden and foreign files stay out, in walk order";
        // The walk commits one entry per file inside a single bracket, which is also closed, and
        // starts progress once.
        EXPECT_EQ(owner_.commits, static_cast<int>(c.expected.size()));
        EXPECT_EQ(owner_.brackets, 1);
        EXPECT_EQ(owner_.closed, 1);
        EXPECT_EQ(progress.starts, 1);
        ASSERT_FALSE(progress.texts.empty()) << "the first report comes after the first item";
        EXPECT_EQ(progress.texts.front(), folder_.path() + u"\\");
        expectPositionsExact(*list);
    }
}

TEST_F(ContentListFolderTest, AddFolderPositionDuplicatesCancelAndNoGroup) {
    ContentListRef list = make("xy");
    // Position 1 places both files between x and y, and the call returns the number added.
    EXPECT_EQ(list->addFolder(folder(), 1, false, group_, false, nullptr, nullptr), 2);
    EXPECT_EQ(names(*list), (std::vector<std::string>{"x.mp3", "a.mp3", "b.WAV", "y.mp3"}));
    // With the duplicate flag set, files already in the list are skipped, so nothing is added.
    EXPECT_EQ(list->addFolder(folder(), -1, false, group_, true, nullptr, nullptr), 0)
        << "every file is in the list already";
    // Without a group, no file qualifies.
    EXPECT_EQ(list->addFolder(folder(), -1, true, nullptr, false, nullptr, nullptr), 0);

    std::atomic<bool> cancel{true};
    ContentListRef cancelled = ContentList::create(kContentListPlain, nullptr, &owner_, false);
    // A cancel flag that is already set stops the walk before anything is added.
    EXPECT_EQ(cancelled->addFolder(folder(), -1, true, group_, false, &cancel, nullptr), 0)
        << "the walk stops after its first item, the hidden file";
    ContentListRef missing = ContentList::create(kContentListPlain, nullptr, &owner_, false);
    // A folder that does not exist adds nothing.
    EXPECT_EQ(missing->addFolder(folder("nowhere"), -1, true, group_, false, nullptr, nullptr), 0);
}

TEST_F(ContentListFolderTest, InsertListExpandsFolderEntriesInPlace) {
    ContentEntryRef dir = createContentEntry(kContentEntryDir, FileName(), nullptr, nullptr);
    KRN::RefPtr<ContentEntryDir> asDir;
    ASSERT_TRUE(ContentEntryDir::fromEntry(dir, asDir));
    asDir->setFileName(folder("sub"));
    owner_.entries[dir->getLocationIndex()] = dir;

    ContentListRef source = make("a");
    source->insertEntry(dir, -1, false, false, false, nullptr, 0);
    source->insertEntry(track('b'), -1, false, false, false, nullptr, 0);
    ContentListRef target = make("z");

    // With the sixth flag set, the folder entry is replaced in place by the group's files under
    // sub, recursively, so d and e sit between a and b.
    EXPECT_EQ(target->insertList(source.get(), 0, false, false, false, true, false), 0);
    EXPECT_EQ(names(*target), (std::vector<std::string>{"a.mp3", "d.mp3", "e.wav", "b.mp3", "z.mp3"}));
    expectPositionsExact(*target);

    owner_.group = nullptr;
    ContentListRef plain = make("");
    EXPECT_EQ(plain->insertList(source.get(), -1, false, false, false, true, false), 0);
    // Without an owner group the folder entry is copied as a single item: a, folder, b.
    EXPECT_EQ(plain->size(), 3) << "without a group the folder stays one item";
}

// Walks over items skip entries that are missing or are not tracks.
TEST_F(ContentListTest, LookupsSkipMissingAndNonTrackEntries) {
    ContentListRef list = make("abcd");
    owner_.entries.erase(key('a'));
    ContentEntryRef dir = createContentEntry(kContentEntryDir, FileName(), nullptr, nullptr);
    // The same key now resolves to a folder, so type searches see a non-track at index 2.
    owner_.entries[key('c')] = dir;  // c's key now names a folder
    // entryAt returns an empty reference both for a missing entry and for an index past the end.
    EXPECT_FALSE(list->entryAt(0));
    EXPECT_FALSE(list->entryAt(4));
    EXPECT_FALSE(list->itemAt(-1));
    EXPECT_EQ(list->itemAt(1)->key, key('b'));
    EXPECT_EQ(list->findFirstOfType(kContentEntryTrack), 1);
    EXPECT_EQ(list->findNextOfType(1, kContentEntryTrack), 3);
    // The type searches skip index 0 (entry missing) and index 2 (a folder), and return -1 when
    // nothing further matches.
    EXPECT_EQ(list->findNextOfType(3, kContentEntryTrack), -1);
    EXPECT_EQ(list->findFirstOfType(kContentEntryDir), 2);
    // A start of -1 makes the backward search begin at the last item.
    EXPECT_EQ(list->findPrevOfType(-1, kContentEntryTrack), 3);
    EXPECT_EQ(list->findPrevOfType(3, kContentEntryTrack), 1);
    EXPECT_EQ(list->findPrevOfType(1, kContentEntryTrack), -1);

    struct Case {
        int index;
        std::int32_t property;
        const char16_t* text;
        int integer;
    };
    // Missing and out-of-range items read "entry not found", and a folder reads "entry not a
    // track". Property 1 comes back as an integer: 4 at index 3, and 1 at index 0 in the history
    // test.
    const Case cases[] = {
        {0, 2, u"entry not found", 0}, {9, 2, u"entry not found", 0}, {2, 2, u"entry not a track", 0},
        {1, 0, u"", 0},                {1, 24, u"", 0},                {3, 1, nullptr, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index * 100 + c.property);
        VUI::PropertyValue value = list->propertyText(c.index, c.property);
        if (c.text) {
            EXPECT_EQ(value.getTag(), VUI::PropertyValue::kTagText);
            EXPECT_EQ(value.getText(), c.text);
        } else {
            EXPECT_EQ(value.getTag(), VUI::PropertyValue::kTagInteger);
            EXPECT_EQ(value.getInteger(), c.integer);
        }
    }
    // Removal goes by the item's own key, so it works even though the entry cannot be looked up.
    EXPECT_TRUE(list->removeAt(0)) << "an item whose entry is gone is removed by its own key";
    expectPositionsExact(*list);
}

TEST_F(ContentListTest, ReplaceEntryKey) {
    ContentListRef list = make("aba");
    // Every item holding a's key is rewritten, and a's position list moves over to c.
    ASSERT_TRUE(ContentList::replaceEntryKey(*list, key('a'), key('c')));
    EXPECT_EQ(letters(*list), "cbc");
    EXPECT_EQ(list->positions().at(key('c')), (std::vector<int>{0, 2}));
    EXPECT_EQ(list->positions().count(key('a')), 0u);
    EXPECT_FALSE(ContentList::replaceEntryKey(*list, key('d'), key('a')));
    // Replacing onto a key already present merges the lists in sorted order: c {0,2} plus b {1}
    // gives {0,1,2}. An absent old key returns false.
    ASSERT_TRUE(ContentList::replaceEntryKey(*list, key('c'), key('b')));
    EXPECT_EQ(list->positions().at(key('b')), (std::vector<int>{0, 1, 2}));
    expectPositionsExact(*list);
}

TEST_F(ContentListTest, TypesNamesAndOwnerLifetime) {
    // Only types 0 to 2 can be created; any other type gives null.
    EXPECT_FALSE(ContentList::create(3, nullptr, &owner_, false));
    EXPECT_FALSE(ContentList::create(-1, nullptr, &owner_, false));
    struct Case {
        std::int32_t type;
        const char16_t* name;
        bool extended;
    };
    for (const Case c : {Case{0, u"LIST", false}, Case{1, u"PROTOCOL", true}, Case{2, u"DYNAMIC", false}}) {
        // The last argument is true only for type 0, yet only type 1 reports extended data.
        ContentListRef list = ContentList::create(c.type, nullptr, &owner_, c.type == 0);
        ASSERT_TRUE(list);
        EXPECT_EQ(owner_.refs, 1);
        EXPECT_EQ(list->listType(), c.type);
        EXPECT_EQ(list->listTypeName(), c.name);
        EXPECT_EQ(list->hasExtendedData(), c.extended);
        EXPECT_EQ(list->userValue(), -1);
        EXPECT_EQ(list->cursor(), -1);
        list.reset();
        // Releasing the list queues it for deletion. The owner is released only once the queue is
        // flushed.
        RefCount::deleteQueuedObjects(false);
        EXPECT_EQ(owner_.refs, 0);
    }
    EXPECT_EQ(ContentList::listTypeNameOf(7), u"???");
    struct Name {
        const char16_t* text;
        std::int32_t type;
    };
    // SET and LIST both map to 0. Matching is case-sensitive, so "dynamic" falls back to 0, as do
    // an empty name and null.
    for (const Name n : {Name{u"SET", 0}, Name{u"LIST", 0}, Name{u"PROTOCOL", 1}, Name{u"DYNAMIC", 2},
                         Name{u"dynamic", 0}, Name{u"", 0}}) {
        const WString text(n.text);
        EXPECT_EQ(ContentList::listTypeFromName(&text), n.type);
    }
    EXPECT_EQ(ContentList::listTypeFromName(nullptr), 0);
}

// Long random runs of every edit on a history list, against a plain model
// that applies each rule item by item (removals one at a time from the
// highest index down). Items, marks, cursor, records and the position map
// must agree after every step, also where many items go at once.
TEST_F(ContentListTest, RandomEditsMatchAnItemByItemModel) {
    struct ModelItem {
        char letter;
        bool marked;
        std::int32_t deck;
    };
    struct Model {
        std::vector<ModelItem> items;
        int cursor = -1;
        // Mirrors the list's cursor rule: removing the cursor's item clears it, and removing an
        // item before it decrements it.
        void removeAt(int index) {
            items.erase(items.begin() + index);
            if (cursor == index) cursor = -1;
            else if (index < cursor) --cursor;
        }
        void removeWhere(const std::vector<bool>& removed) {
            // Removes from the highest index down, so earlier removals never shift the indices
            // still to be removed.
            for (int i = static_cast<int>(items.size()) - 1; i >= 0; --i)
                if (removed[static_cast<size_t>(i)]) removeAt(i);
        }
    };
    const std::string alphabet = "abcdef";
    // A fixed seed makes every failing run reproducible.
    std::mt19937 random(11);
    auto below = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };

    for (int run = 0; run < 30; ++run) {
        ContentListRef list = make("", kContentListHistory);
        auto& history = static_cast<ContentListHistory&>(*list);
        Model model;
        int nextDeck = 0;
        for (int step = 0; step < 120; ++step) {
            const int n = static_cast<int>(model.items.size());
            const int op = below(10);
            std::string what = std::to_string(op);
            switch (op) {
            case 0: case 1: case 2: {   // insert anywhere, appending when out of range
                const char letter = alphabet[static_cast<size_t>(below(6))];
                // Ranges from -1 to n+1, so appends by -1 and by past-the-end positions are both
                // covered.
                const int position = below(n + 3) - 1;
                const int at = list->insertEntry(track(letter), position, false, false, false, nullptr, 0);
                const int expected = position >= 0 && position < n ? position : n;
                ASSERT_EQ(at, expected);
                model.items.insert(model.items.begin() + at, ModelItem{letter, false, -1});
                // An insert at or before the cursor pushes it up by one.
                if (at <= model.cursor) ++model.cursor;
                const std::int32_t deck = nextDeck++;
                // The record is set after the insert, so the model only needs to put its deck at
                // the same index.
                history.setHistoryData(at, 0.0f, 0, 0.0f, deck);
                model.items[static_cast<size_t>(at)].deck = deck;
                break;
            }
            case 3: {   // mark or unmark one item
                if (n == 0) break;
                const int index = below(n);
                const bool mark = below(2) == 0;
                list->setMarked(index, mark);
                model.items[static_cast<size_t>(index)].marked = mark;
                // setMarked moves the cursor even when it unmarks.
                model.cursor = index;
                break;
            }
            case 4: {
                const int index = below(n + 2) - 1;
                EXPECT_EQ(list->removeAt(index), index >= 0 && index < n);
                if (index >= 0 && index < n) model.removeAt(index);
                break;
            }
            case 5: {   // a few positions, some outside the list
                std::set<int> positions;
                // Positions range from -1 to n, and the out-of-range ones are simply ignored.
                for (int k = below(4); k >= 0; --k) positions.insert(below(n + 2) - 1);
                EXPECT_TRUE(list->removePositions(positions));
                std::vector<bool> removed(static_cast<size_t>(n), false);
                for (int p : positions)
                    if (p >= 0 && p < n) removed[static_cast<size_t>(p)] = true;
                model.removeWhere(removed);
                break;
            }
            case 6: {   // one or two keys, maybe absent
                std::vector<std::uint32_t> keys;
                std::string letters;
                for (int k = below(2); k >= 0; --k) {
                    letters += alphabet[static_cast<size_t>(below(6))];
                    // key() creates the track (and adds it to the collection) when needed, but not
                    // to the list, so the key may be absent from the list.
                    keys.push_back(key(letters.back()));
                }
                EXPECT_TRUE(list->removeEntriesByKey(keys));
                std::vector<bool> removed;
                for (const ModelItem& item : model.items) removed.push_back(letters.find(item.letter) != std::string::npos);
                model.removeWhere(removed);
                break;
            }
            case 7: {
                if (below(2) == 0) {
                    EXPECT_TRUE(list->removeMarked());
                    std::vector<bool> removed;
                    for (const ModelItem& item : model.items) removed.push_back(item.marked);
                    model.removeWhere(removed);
                } else {
                    EXPECT_TRUE(list->removeDuplicates());
                    std::vector<bool> removed;
                    std::set<char> seen;
                    for (const ModelItem& item : model.items) removed.push_back(!seen.insert(item.letter).second);
                    model.removeWhere(removed);
                }
                break;
            }
            case 8: {
                if (n == 0) break;
                const int from = below(n), to = below(n);
                EXPECT_TRUE(list->moveEntry(from, to));
                const ModelItem item = model.items[static_cast<size_t>(from)];
                model.items.erase(model.items.begin() + from);
                model.items.insert(model.items.begin() + to, item);
                // The cursor number follows only the moved item; moves of other items leave it
                // unchanged.
                if (model.cursor == from) model.cursor = to;
                break;
            }
            case 9: {
                const char from = alphabet[static_cast<size_t>(below(6))];
                const char to = alphabet[static_cast<size_t>(below(6))];
                bool present = false;
                for (ModelItem& item : model.items)
                    if (item.letter == from) {
                        present = true;
                        item.letter = to;
                    }
                // Returns true exactly when some item held the old key, even when from equals to.
                EXPECT_EQ(ContentList::replaceEntryKey(*list, key(from), key(to)), present);
                break;
            }
            }
            // Placed after the edit so that the trace labels only the checks of this step.
            SCOPED_TRACE("run " + std::to_string(run) + " step " + std::to_string(step) + " op " + what);
            std::string wantLetters, wantMarks;
            std::vector<std::int32_t> wantDecks;
            for (const ModelItem& item : model.items) {
                wantLetters += item.letter;
                wantMarks += item.marked ? 'x' : '.';
                wantDecks.push_back(item.deck);
            }
            ASSERT_EQ(letters(*list), wantLetters);
            ASSERT_EQ(markString(*list), wantMarks);
            ASSERT_EQ(list->cursor(), model.cursor);
            std::vector<std::int32_t> decks;
            for (const auto& record : history.records()) decks.push_back(record.deck);
            ASSERT_EQ(decks, wantDecks);
            expectPositionsExact(*list);
            // Stops at the first failing step, because every later step would fail as well.
            if (HasFailure()) return;
        }
    }
}

class ContentListHistoryTest : public ContentListTest {
protected:
    // One deck per item, in item order.
    static std::vector<std::int32_t> decks(const ContentList& list) {
        std::vector<std::int32_t> out;
        for (const auto& r : static_cast<const ContentListHistory&>(list).records()) out.push_back(r.deck);
        return out;
    }
    void setDecks(ContentList& list) {
        auto& h = static_cast<ContentListHistory&>(list);
        // Deck 10+i makes each record identifiable by its original index.
        for (int i = 0; i < list.size(); ++i) EXPECT_TRUE(h.setHistoryData(i, 1.0f, 2, 3.0f, 10 + i));
    }
};

TEST_F(ContentListHistoryTest, RecordsFollowTheirItems) {
    struct Case {
        const char* name;
        void (*op)(ContentList&, ContentListHistoryTest&);
        const char* after;
        std::vector<std::int32_t> decks;
    };
    // A new item gets the default record, deck -1, and a refused insert leaves the records alone.
    // reorderItemData permutes records without moving items: {2,0,1} puts item 2's record first.
    // Repeated, short or out-of-range index lists change nothing.
    const Case cases[] = {
        {"insert front", [](ContentList& l, ContentListHistoryTest& t) { l.insertEntry(t.track('x'), 0, false, false, false, nullptr, 0); },
         "xabc", {-1, 10, 11, 12}},
        {"insert refused", [](ContentList& l, ContentListHistoryTest& t) { l.insertEntry(t.track('a'), 0, false, false, true, nullptr, 0); },
         "abc", {10, 11, 12}},
        {"remove 0", [](ContentList& l, ContentListHistoryTest&) { l.removeAt(0); }, "bc", {11, 12}},
        {"remove outside", [](ContentList& l, ContentListHistoryTest&) { l.removeAt(3); }, "abc", {10, 11, 12}},
        {"move 0 2", [](ContentList& l, ContentListHistoryTest&) { l.moveEntry(0, 2); }, "bca", {11, 12, 10}},
        {"move 2 0", [](ContentList& l, ContentListHistoryTest&) { l.moveEntry(2, 0); }, "cab", {12, 10, 11}},
        {"remove marked", [](ContentList& l, ContentListHistoryTest&) { l.setMarked(1, true); l.removeMarked(); }, "ac", {10, 12}},
        {"clear", [](ContentList& l, ContentListHistoryTest&) { l.clear(); }, "", {}},
        {"reorder", [](ContentList& l, ContentListHistoryTest&) { l.reorderItemData({2, 0, 1}); }, "abc", {12, 10, 11}},
        {"reorder repeat", [](ContentList& l, ContentListHistoryTest&) { l.reorderItemData({0, 0, 1}); }, "abc", {10, 11, 12}},
        {"reorder short", [](ContentList& l, ContentListHistoryTest&) { l.reorderItemData({1, 0}); }, "abc", {10, 11, 12}},
        {"reorder outside", [](ContentList& l, ContentListHistoryTest&) { l.reorderItemData({0, 1, 5}); }, "abc", {10, 11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentListRef list = make("abc", kContentListHistory);
        setDecks(*list);
        c.op(*list, *this);
        EXPECT_EQ(letters(*list), c.after);
        EXPECT_EQ(decks(*list), c.decks);
    }
}

TEST_F(ContentListHistoryTest, HistoryDataBoundsAndDefaults) {
    ContentListRef list = make("abc", kContentListHistory);
    auto& h = static_cast<ContentListHistory&>(*list);
    // A fresh record reads time 0, date 0, duration 0 and deck -1.
    for (int i = 0; i < 3; ++i) {
        float t = 9, d = 9;
        std::int32_t date = 9, deck = 9;
        ASSERT_TRUE(h.getHistoryData(i, t, date, d, deck));
        EXPECT_EQ(t, 0.0f);
        EXPECT_EQ(date, 0);
        EXPECT_EQ(d, 0.0f);
        EXPECT_EQ(deck, -1);
    }
    float t = 9, d = 9;
    std::int32_t date = 9, deck = 9;
    // Reads and writes outside 0..size-1 return false.
    EXPECT_FALSE(h.getHistoryData(3, t, date, d, deck));
    EXPECT_FALSE(h.getHistoryData(-1, t, date, d, deck));
    EXPECT_EQ(deck, 9) << "a failed read leaves the out-values";
    EXPECT_FALSE(h.setHistoryData(3, 1, 1, 1, 1));
}

TEST_F(ContentListHistoryTest, PropertyTexts) {
    ContentListRef list = make("a", kContentListHistory);
    auto& h = static_cast<ContentListHistory&>(*list);
    struct Case {
        float time;
        std::int32_t date;
        float duration;
        std::int32_t deck;
        std::int32_t property;
        const char16_t* text;
    };
    // Property 30 shows decks 0 to 15 as letters A to P, and anything else as empty. Property 28
    // shows the time, led by the date when the date is non-zero: year << 16 | month << 8 | day and
    // 61 seconds give "2024/3/9 00:01:01". Property 29 shows the duration as mm:ss: 125 gives
    // "02:05".
    const Case cases[] = {
        {0, 0, 0, 0, 30, u"Deck A"},        {0, 0, 0, 15, 30, u"Deck P"},
        {0, 0, 0, 16, 30, u""},             {0, 0, 0, -1, 30, u""},
        {3600, 0, 0, -1, 28, u" 01:00:00"}, {61, (2024 << 16) | (3 << 8) | 9, 0, -1, 28, u"2024/3/9 00:01:01"},
        {0, 0, 125, -1, 29, u"02:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        ASSERT_TRUE(h.setHistoryData(0, c.time, c.date, c.duration, c.deck));
        EXPECT_EQ(list->propertyText(0, c.property).getText(), c.text);
    }
    EXPECT_EQ(list->propertyText(0, 1).getInteger(), 1) << "other properties as a plain list";
}

TEST_F(ContentListHistoryTest, CopiesCarryRecordsOnlyBetweenHistoryLists) {
    ContentListRef source = make("ab", kContentListHistory);
    setDecks(*source);
    ContentListRef target = make("z", kContentListHistory);
    // Between history lists, copyTo carries the records along.
    ASSERT_TRUE(source->copyTo(target, false));
    EXPECT_EQ(decks(*target), (std::vector<std::int32_t>{10, 11}));
    ContentListRef other = make("c", kContentListHistory);
    // insertList carries the source records too, while the target's own item keeps its default -1.
    EXPECT_EQ(other->insertList(source.get(), 0, false, false, false, false, false), 0);
    EXPECT_EQ(letters(*other), "abc");
    EXPECT_EQ(decks(*other), (std::vector<std::int32_t>{10, 11, -1}));

    ContentListRef plain = make("ab");
    // A plain source has no records, so the history target gets defaults.
    ASSERT_TRUE(plain->copyTo(target, false));
    EXPECT_EQ(decks(*target), (std::vector<std::int32_t>{-1, -1}));
    ContentListRef dynamic = make("", kContentListDynamic);
    // A history source copies into a dynamic list by items alone.
    ASSERT_TRUE(source->copyTo(dynamic, false));
    EXPECT_EQ(letters(*dynamic), "ab");
}

}  // namespace
}  // namespace HV::DB
