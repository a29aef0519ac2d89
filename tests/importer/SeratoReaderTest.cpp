/*
 * Tests the Serato database and crate readers on byte strings built with the serato record helpers
 * and written to a scratch folder. The fixture gives each test a fresh collection manager and a
 * volume-root lookup that answers kRoot for any path, so track paths come out under kNativeRoot.
 * Each test then compares the native paths of the collection list or playlist, in order, together
 * with the result code. The table tests cover sound, damaged and truncated records, duplicates and
 * refused paths. Further tests check the trace lines, that file and in-memory walks agree, and
 * readSeratoString and seratoPathToFileName on their own.
 */
#include "importer/SeratoReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ModelTest.h"
#include "common/Capture.h"
#include "common/Scratch.h"
#include "importer/SeratoRecords.h"
#include "krn/FileName.h"
#include "krn/FileSystem.h"
#include "krn/Stream.h"
#include "platform/MountRoot.h"
#include "platform/Text.h"

namespace HV::Importer {
namespace {

using DB::ContentCollectionMgr;
using DB::ContentCollectionMgrRef;
using DB::ContentList;
using DB::ContentListRef;
using KRN::FileName;
using KRN::WString;
using namespace serato;

// Every library of these tests lies on a volume mounted here.
const char16_t kRoot[] = u"\\media\\dj\\My Drive";
// The native form of kRoot with a trailing '/', so onRoot can join relative paths by plain
// concatenation; the two constants must be changed together.
const std::string kNativeRoot = "/media/dj/My Drive/";

std::vector<std::string> nativePathsOf(const ContentList& list) {
    std::vector<std::string> paths;
    for (int i = 0; i < list.size(); ++i) {
        const auto entry = list.entryAt(i);
        paths.push_back(entry ? PAL::toNative(entry->getFileName().path()) : std::string("<none>"));
    }
    return paths;
}

// Builds the paths the readers should give for tracks named relative to the volume root, e.g.
// "Music/a.mp3" becomes "/media/dj/My Drive/Music/a.mp3".
std::vector<std::string> onRoot(std::initializer_list<const char*> relative) {
    std::vector<std::string> paths;
    for (const char* path : relative) paths.push_back(kNativeRoot + path);
    return paths;
}

// Each test gets its own scratch folder, a fresh manager and the kRoot lookup, so no library file
// or collection item carries over between tests.
class SeratoReaderTest : public DB::ModelTest {
protected:
    // The manager is made after the model base is set up, and TearDown drops it before the base is
    // torn down, in reverse order.
    void SetUp() override {
        ModelTest::SetUp();
        manager_ = ContentCollectionMgr::create();
    }
    // Clears the collection and resets the manager before releasing the reference, so nothing a
    // test added outlives it into the next test's model.
    void TearDown() override {
        manager_->clearAll();
        manager_->reset(false);
        manager_.reset();
        ModelTest::TearDown();
    }

    // Writes the bytes as "database V2" and returns the containing folder as a directory name with
    // a trailing '\', the form readSeratoDatabase takes.
    FileName writeDatabase(const std::string& bytes) {
        scratch::writeBytes(dir_.native("database V2"), bytes);
        FileName folder;
        folder.setDirectory(dir_.path() + u"\\", true);
        return folder;
    }
    // A crate is passed as the file itself; a name other than the default lets one test keep
    // several crates side by side.
    FileName writeCrate(const std::string& bytes, const std::string& name = "crate.crate") {
        scratch::writeBytes(dir_.native(name), bytes);
        return FileName(dir_.path(name));
    }

    scratch::Folder dir_;
    ContentCollectionMgrRef manager_;
    // Declared last, so it is built last; a test that needs another root opens its own lookup
    // inside its body, as TrackPathsNameTheFilesOnDisk does.
    PAL::ScopedVolumeRootLookup root_{[](const std::u16string&) { return std::u16string(kRoot); }};
};

// Chooses the reader a table row goes to: the database reader fills the collection list, the crate
// reader a playlist.
enum class Kind { Database, Crate };

// One row of ReadsDatabasesAndCrates: the file's bytes, the result code the reader must return and
// the paths it must leave, in order.
struct ReadCase {
    const char* name;
    Kind kind;
    std::string bytes;
    std::int32_t result;
    std::vector<std::string> tracks;   // native paths: the collection list's or the playlist's, in order
};

// One table over both readers: the result and the tracks in the order the
// run will see them.
TEST_F(SeratoReaderTest, ReadsDatabasesAndCrates) {
    // The version records each reader checks first; a file that opens with the other reader's
    // version gives kSeratoWrongVersion.
    const std::string db = databaseVersion();
    const std::string crate = crateVersion();
    // An otrk record that claims 12 bytes: an 8-byte tsng header with no body plus the 4-byte tag
    // "pfil", so the record ends inside pfil's header and pfil's length word and its text lie
    // outside the record.
    const std::string lyingLength = recordClaiming("otrk", 12, record("tsng", "") + "pfil") + word(2) + utf16be(u"x");
    // A record whose own length is sound but too small for its contents loses every record after
    // it (the three kSeratoNoTracks rows), while a record skipped whole by its length, such as
    // zzzz, a short otrk or an empty pfil, costs only itself. A crate keeps a repeated path twice
    // in order; the database keeps one entry per path.
    const ReadCase cases[] = {
        {"database with tracks among other fields", Kind::Database,
         db + databaseTrack(u"Music/a.mp3") + record("osrt", word(7)) + databaseTrack(u"Music/Live Sets/b.mp3"),
         kSeratoTracksFound, onRoot({"Music/a.mp3", "Music/Live Sets/b.mp3"})},
        {"database with the crate's version text", Kind::Database, crate + databaseTrack(u"a.mp3"),
         kSeratoWrongVersion, {}},
        {"crate with the database's version text", Kind::Crate, db + crateTrack(u"a.mp3"), kSeratoWrongVersion, {}},
        {"database opening with another tag", Kind::Database, databaseTrack(u"a.mp3"), kSeratoReadFailed, {}},
        {"empty database file", Kind::Database, "", kSeratoReadFailed, {}},
        {"version text cut short", Kind::Database, db.substr(0, 20), kSeratoReadFailed, {}},
        {"database version only", Kind::Database, db, kSeratoNoTracks, {}},
        {"crate version only", Kind::Crate, crate, kSeratoNoTracks, {}},
        {"odd sub-record skipped unread", Kind::Database,
         db + track({record("bbgl", "\x01"), text("pfil", u"a.mp3")}), kSeratoTracksFound, onRoot({"a.mp3"})},
        {"empty path is no track and no error", Kind::Database,
         db + track({record("pfil", "")}) + databaseTrack(u"b.mp3"), kSeratoTracksFound, onRoot({"b.mp3"})},
        // A record whose length is too short puts the next record's header
        // inside its own bytes: what follows is lost, but it is no failure.
        {"even sub-record running past its record", Kind::Database,
         db + recordClaiming("otrk", 10, text("tsng", u"abc")) + databaseTrack(u"a.mp3"), kSeratoNoTracks, {}},
        {"odd sub-record running past its record", Kind::Database,
         db + recordClaiming("otrk", 10, record("bbgl", "abc")) + databaseTrack(u"a.mp3"), kSeratoNoTracks, {}},
        {"sub-record header running past its record", Kind::Database, db + lyingLength, kSeratoNoTracks, {}},
        {"otrk shorter than a sub-record header is skipped", Kind::Database,
         db + record("otrk", "abcd") + databaseTrack(u"a.mp3"), kSeratoTracksFound, onRoot({"a.mp3"})},
        {"other records skipped by length", Kind::Database,
         db + record("zzzz", text("pfil", u"not/a/track.mp3")) + databaseTrack(u"a.mp3"), kSeratoTracksFound,
         onRoot({"a.mp3"})},
        {"last record cut in its header", Kind::Database, db + databaseTrack(u"a.mp3") + "otrk" + word(40).substr(0, 2),
         kSeratoTracksFound, onRoot({"a.mp3"})},
        {"last record cut in a sub-record header", Kind::Database,
         db + databaseTrack(u"a.mp3") + recordClaiming("otrk", 40, "pfil"), kSeratoTracksFound, onRoot({"a.mp3"})},
        {"only record cut after its tag", Kind::Database, db + "otrk", kSeratoNoTracks, {}},
        {"record longer than the file", Kind::Database,
         db + databaseTrack(u"a.mp3") + recordClaiming("zzzz", 0x7FFFFFF0u, "abc"), kSeratoTracksFound,
         onRoot({"a.mp3"})},
        {"last path cut short", Kind::Database,
         db + databaseTrack(u"a.mp3") + recordClaiming("otrk", 30, recordClaiming("pfil", 22, utf16be(u"b.m"))),
         kSeratoTracksFound, onRoot({"a.mp3"})},
        {"last record cut after its path", Kind::Database,
         db + databaseTrack(u"a.mp3") + recordClaiming("otrk", 60, text("pfil", u"b.mp3") + record("tsng", "ab")),
         kSeratoTracksFound, onRoot({"a.mp3", "b.mp3"})},
        {"one path named twice keeps one entry", Kind::Database,
         db + databaseTrack(u"a.mp3") + databaseTrack(u"a.mp3"), kSeratoTracksFound, onRoot({"a.mp3"})},
        {"NUL, dot and dot-dot paths are skipped uncounted", Kind::Database,
         db + databaseTrack(std::u16string(u"x/a.wav\0.mp3", 12)) + databaseTrack(u"../../etc/passwd") +
             databaseTrack(u"Music/./a.mp3") + databaseTrack(u"/") + databaseTrack(u"Music/.."),
         kSeratoNoTracks, {}},
        {"leading slash, colon and backslash in names", Kind::Database,
         db + databaseTrack(u"/Music/a:b/c\\d.mp3"), kSeratoTracksFound, onRoot({"Music/a:b/c\\d.mp3"})},
        {"name outside the basic plane", Kind::Database, db + databaseTrack(u"Music/\U0001F3B5 x.mp3"),
         kSeratoTracksFound, onRoot({"Music/\xF0\x9F\x8E\xB5 x.mp3"})},
        {"crate with tracks", Kind::Crate, crate + crateTrack(u"a.mp3") + crateTrack(u"Music/b.mp3"),
         kSeratoTracksFound, onRoot({"a.mp3", "Music/b.mp3"})},
        {"crate record not opening with ptrk adds nothing", Kind::Crate,
         crate + track({text("tsng", u"x"), text("ptrk", u"no.mp3")}) + crateTrack(u"a.mp3"), kSeratoTracksFound,
         onRoot({"a.mp3"})},
        {"crate names one track twice", Kind::Crate, crate + crateTrack(u"a.mp3") + crateTrack(u"a.mp3"),
         kSeratoTracksFound, onRoot({"a.mp3", "a.mp3"})},
        {"crate otrk shorter than a sub-record header is skipped", Kind::Crate,
         crate + record("otrk", "ab") + crateTrack(u"a.mp3"), kSeratoTracksFound, onRoot({"a.mp3"})},
        {"crate path running past its record", Kind::Crate,
         crate + recordClaiming("otrk", 12, text("ptrk", u"a.mp3")) + crateTrack(u"b.mp3"), kSeratoNoTracks, {}},
        {"crate record's fields after its path are passed over", Kind::Crate,
         crate + track({text("ptrk", u"a.mp3"), crateTrack(u"inner.mp3")}) + crateTrack(u"b.mp3"), kSeratoTracksFound,
         onRoot({"a.mp3", "b.mp3"})},
        {"crate NUL and dot-dot paths are skipped", Kind::Crate,
         crate + crateTrack(std::u16string(u"a\0b.mp3", 7)) + crateTrack(u"a/../../b.mp3"), kSeratoNoTracks, {}},
        {"crate cut in its last record", Kind::Crate, crate + crateTrack(u"a.mp3") + recordClaiming("otrk", 20, "pt"),
         kSeratoTracksFound, onRoot({"a.mp3"})},
    };
    // The manager is shared by all rows, so each database row opens the collection list before
    // reading and clears and closes it afterwards; otherwise one row's tracks would show up in the
    // next row.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == Kind::Database) {
            manager_->setCollectionListOpen(true);
            EXPECT_EQ(readSeratoDatabase(writeDatabase(c.bytes), manager_), c.result);
            EXPECT_EQ(nativePathsOf(*manager_->collectionListRef()), c.tracks);
            // The collection must hold as many items as the list shows, so a skipped or repeated
            // path leaves no extra item behind.
            EXPECT_EQ(manager_->collection().size(), c.tracks.size());
            manager_->clearAll();
            manager_->setCollectionListOpen(false);
        } else {
            // Each crate row gets a fresh playlist named "crate" and reads without appending; the
            // playlist is removed and the collection cleared afterwards.
            const ContentListRef playlist = manager_->createList(DB::kContentListPlain, u"crate", false);
            ASSERT_TRUE(playlist);
            EXPECT_EQ(readSeratoCrate(writeCrate(c.bytes), playlist, false), c.result);
            EXPECT_EQ(nativePathsOf(*playlist), c.tracks);
            manager_->removeList(u"crate");
            manager_->clearAll();
        }
    }
}

// A path repeated in a crate is one collection item at two positions: three playlist rows but two
// collection items, rows 0 and 2 share a key, and that key's positions are {0, 2}.
TEST_F(SeratoReaderTest, CrateDuplicateIsTwoPositionsOfOneEntry) {
    const ContentListRef playlist = manager_->createList(DB::kContentListPlain, u"crate", false);
    ASSERT_EQ(readSeratoCrate(writeCrate(crateVersion() + crateTrack(u"a.mp3") + crateTrack(u"b.mp3") +
                                         crateTrack(u"a.mp3")),
                              playlist, false),
              kSeratoTracksFound);
    // ASSERT, because itemAt(2) below needs a third row.
    ASSERT_EQ(playlist->size(), 3);
    EXPECT_EQ(manager_->collection().size(), 2u);
    const std::uint32_t key = playlist->itemAt(0)->key;
    EXPECT_EQ(playlist->itemAt(2)->key, key);
    const auto& positions = playlist->positions().at(key);
    EXPECT_EQ(std::set<int>(positions.begin(), positions.end()), (std::set<int>{0, 2}));
}

// Without append the read replaces the playlist's rows; with append the second crate's tracks
// follow the first's.
TEST_F(SeratoReaderTest, CratePlaylistIsEmptiedUnlessAppending) {
    const ContentListRef playlist = manager_->createList(DB::kContentListPlain, u"crate", false);
    const FileName first = writeCrate(crateVersion() + crateTrack(u"a.mp3"), "first.crate");
    const FileName second = writeCrate(crateVersion() + crateTrack(u"b.mp3"), "second.crate");
    ASSERT_EQ(readSeratoCrate(first, playlist, false), kSeratoTracksFound);
    ASSERT_EQ(readSeratoCrate(second, playlist, true), kSeratoTracksFound);
    EXPECT_EQ(nativePathsOf(*playlist), onRoot({"a.mp3", "b.mp3"}));
    // Re-reading the first crate without append leaves only a.mp3, so b.mp3 from the appended read
    // is gone.
    ASSERT_EQ(readSeratoCrate(first, playlist, false), kSeratoTracksFound);
    EXPECT_EQ(nativePathsOf(*playlist), onRoot({"a.mp3"}));
    // A file that is missing empties the playlist all the same and fails.
    EXPECT_EQ(readSeratoCrate(FileName(dir_.path("missing.crate")), playlist, false), kSeratoReadFailed);
    EXPECT_EQ(playlist->size(), 0);
}

// A null manager or playlist, a folder with no database file, and a directory named "database V2"
// all give kSeratoReadFailed, even where the bytes alone would be a valid empty library giving
// kSeratoNoTracks.
TEST_F(SeratoReaderTest, MissingTargetsAndFilesFail) {
    EXPECT_EQ(readSeratoDatabase(writeDatabase(databaseVersion()), ContentCollectionMgrRef()), kSeratoReadFailed);
    EXPECT_EQ(readSeratoCrate(writeCrate(crateVersion()), ContentListRef(), false), kSeratoReadFailed);
    FileName emptyFolder;
    // The "nothing" folder is never created.
    emptyFolder.setDirectory(dir_.path(std::string("nothing")) + u"\\", true);
    EXPECT_EQ(readSeratoDatabase(emptyFolder, manager_), kSeratoReadFailed);
    // A folder where the file should be.
    std::filesystem::create_directories(dir_.native("folder/database V2"));
    FileName folder;
    folder.setDirectory(dir_.path("folder") + u"\\", true);
    EXPECT_EQ(readSeratoDatabase(folder, manager_), kSeratoReadFailed);
}

// Names with characters a Windows volume or the program's own path form
// treat specially reach the very files on disk.
TEST_F(SeratoReaderTest, TrackPathsNameTheFilesOnDisk) {
    // An emoji outside the basic plane, a '\' and a ':' inside names, the UTF-8 bytes the
    // SeratoPath table shows for U+F05C, and an accented letter; each must lead to the file made
    // with exactly these bytes.
    const std::vector<std::string> names = {"Music/\xF0\x9F\x8E\xB5 intro.mp3", "Music/AC\\DC/a:b.mp3",
                                            "Music/\xEF\x81\x9C.mp3", "Music/caf\xC3\xA9 del mar.mp3"};
    std::string database = databaseVersion();
    for (const std::string& name : names) {
        // The files go under "vol", so the lookup below can name that folder as the volume root.
        const std::filesystem::path file = dir_.fsPath("vol/" + name);
        std::filesystem::create_directories(file.parent_path());
        scratch::writeBytes(file.string(), "audio");
        database += databaseTrack(PAL::utf8ToUtf16(name));
    }
    const std::u16string volume = dir_.path("vol");
    // Replaces the fixture's kRoot answer for the rest of the test, so Serato paths land under
    // "vol", where the files were made.
    PAL::ScopedVolumeRootLookup onScratch([&](const std::u16string&) { return volume; });
    manager_->setCollectionListOpen(true);
    ASSERT_EQ(readSeratoDatabase(writeDatabase(database), manager_), kSeratoTracksFound);
    const ContentListRef list = manager_->collectionListRef();
    // One entry per name, in database order, so entry i is checked against names[i].
    ASSERT_EQ(list->size(), static_cast<int>(names.size()));
    for (int i = 0; i < list->size(); ++i) {
        const FileName path = list->entryAt(i)->getFileName();
        EXPECT_EQ(PAL::toNative(path.path()), dir_.native("vol/" + names[static_cast<std::size_t>(i)]));
        EXPECT_TRUE(KRN::fileExists(path)) << names[static_cast<std::size_t>(i)];
    }
}

// Holds only the damaged middle of a file; the test puts a sound first.mp3 record before it and a
// sound next.mp3 record after it.
struct DamageCase {
    const char* name;
    Kind kind;
    std::string damaged;               // one or more records
    std::vector<std::string> tracks;   // native paths the damaged records still give
};

// A track record whose own length is sound costs at most its own track: the
// walk goes on with the record after it.
TEST_F(SeratoReaderTest, DamagedTrackRecordsAreSkipped) {
    // Every record here has a sound outer length, so the walk goes on at the next record. Inside a
    // record, damage before the path loses the track, while damage after a path already read keeps
    // it.
    const DamageCase cases[] = {
        {"path of odd length", Kind::Database, track({text("ttyp", u"mp3"), record("pfil", "abc")}), {}},
        {"path of odd length, then a sound one", Kind::Database,
         track({record("pfil", "abc"), text("pfil", u"second.mp3")}), onRoot({"second.mp3"})},
        {"field running past its record before the path", Kind::Database,
         track({recordClaiming("tsng", 40, utf16be(u"ab")), text("pfil", u"lost.mp3")}), {}},
        {"field running past its record after the path", Kind::Database,
         track({text("pfil", u"kept.mp3"), recordClaiming("tsng", 40, utf16be(u"ab"))}), onRoot({"kept.mp3"})},
        {"odd field running past its record", Kind::Database, track({recordClaiming("bbgl", 7, "abc")}), {}},
        {"path running past its record", Kind::Database, track({recordClaiming("pfil", 100, utf16be(u"a.mp3"))}), {}},
        {"field length near 2^32", Kind::Database,
         track({recordClaiming("tsng", 0xFFFFFFFFu, ""), text("pfil", u"lost.mp3")}), {}},
        {"record ending inside a field header", Kind::Database, track({text("pfil", u"kept.mp3"), std::string("tsn")}),
         onRoot({"kept.mp3"})},
        {"several damaged records in a row", Kind::Database,
         track({record("pfil", "a")}) + track({recordClaiming("pfil", 9, "")}) + track({std::string("pf")}), {}},
        {"crate path of odd length", Kind::Crate, track({record("ptrk", "abc")}), {}},
        {"empty crate path", Kind::Crate, track({record("ptrk", "")}), {}},
        {"crate path running past its record", Kind::Crate,
         track({recordClaiming("ptrk", 40, utf16be(u"a.mp3"))}), {}},
    };
    // Each row builds a whole file in the reader's own form and expects first.mp3, then what the
    // damaged records still give, then next.mp3.
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool database = c.kind == Kind::Database;
        // Builds a sound record of the row's kind, so one table serves both readers.
        const auto good = [&](std::u16string_view path) { return database ? databaseTrack(path) : crateTrack(path); };
        const std::string bytes =
            (database ? databaseVersion() : crateVersion()) + good(u"first.mp3") + c.damaged + good(u"next.mp3");
        // next.mp3 being found proves the walk got past the damage instead of stopping at it.
        std::vector<std::string> expected = onRoot({"first.mp3"});
        expected.insert(expected.end(), c.tracks.begin(), c.tracks.end());
        expected.push_back(kNativeRoot + "next.mp3");
        if (database) {
            manager_->setCollectionListOpen(true);
            // Always kSeratoTracksFound, since first.mp3 is sound in every row.
            EXPECT_EQ(readSeratoDatabase(writeDatabase(bytes), manager_), kSeratoTracksFound);
            EXPECT_EQ(nativePathsOf(*manager_->collectionListRef()), expected);
            manager_->clearAll();
            manager_->setCollectionListOpen(false);
        } else {
            const ContentListRef playlist = manager_->createList(DB::kContentListPlain, u"crate", false);
            ASSERT_TRUE(playlist);
            EXPECT_EQ(readSeratoCrate(writeCrate(bytes), playlist, false), kSeratoTracksFound);
            EXPECT_EQ(nativePathsOf(*playlist), expected);
            manager_->removeList(u"crate");
            manager_->clearAll();
        }
    }
}

// The readers walk the file through a buffered file storage; the walk's
// fuzz target and the record tests walk bytes in memory. Both must take the
// same tracks and say the same on the trace for every way a file can end,
// also where records straddle the storage's 64 KiB buffer.
TEST_F(SeratoReaderTest, FileAndMemoryWalksAgree) {
    // 1500 tracks make the file far larger than one 64 KiB buffer. Every 97th track (n = 5, 102,
    // 199, ...) opens with a 3-byte path, so skipping happens at many offsets, some of them across
    // buffer edges.
    std::string many;
    for (int n = 0; n < 1500; ++n) {
        const std::u16string path = u"Music/Track " + PAL::utf8ToUtf16(std::to_string(n)) + u".mp3";
        many += n % 97 == 5 ? track({record("pfil", "odd"), text("pfil", path)}) : databaseTrack(path);
    }
    const std::string version = databaseVersion();
    const std::string whole = version + many;
    // The 70000-byte cut and the cut 3 bytes before the end both end the file mid-record; the
    // version cut to 10 bytes and the empty string fail the version check.
    const std::string cases[] = {
        whole,
        whole.substr(0, 70000),                              // cut inside a record past the first buffer
        whole.substr(0, whole.size() - 3),                   // cut inside the last record
        version + many + std::string("otr"),                 // a header cut short at the end
        version + many + recordClaiming("otrk", 100000, text("pfil", u"far.mp3")),
        version + many + recordClaiming("bmis", 5, ""),      // a skipped record running past the end
        version,
        version.substr(0, 10),
        std::string(),
    };
    // Both readers walk every case, so each side of the file/memory split is checked against the
    // other for databases and crates alike.
    for (const bool database : {true, false}) {
        for (const std::string& base : cases) {
            // A crate holds the same track records under its own version.
            const std::string bytes =
                database || base.size() < version.size() ? base : crateVersion() + base.substr(version.size());
            SCOPED_TRACE(std::string(database ? "database" : "crate") + " of " + std::to_string(bytes.size()) +
                         " bytes");
            // The database reader takes a folder, so the file name here is the folder plus
            // kSeratoDatabaseFileName; walk() takes the directory back from it.
            const FileName file = database ? FileName(writeDatabase(bytes).path() + kSeratoDatabaseFileName)
                                           : writeCrate(bytes);
            struct Walked {
                std::int32_t result;
                std::vector<std::string> tracks;
                std::vector<std::string> trace;
            };
            // Runs one reader from the file or from memory and gathers its result, its paths and
            // its trace, then clears the manager, so the second walk starts from the same empty
            // state.
            const auto walk = [&](bool fromFile) {
                Walked out;
                // Collects every trace line written while this walk runs.
                capture::SinkCapture sink;
                // A fresh playlist per walk; only the crate reader fills it, and it is removed
                // again at the end of the walk.
                const ContentListRef list = manager_->createList(DB::kContentListPlain, u"walked", false);
                if (database) manager_->setCollectionListOpen(true);
                if (fromFile) {
                    out.result = database ? readSeratoDatabase(FileName(file.getDirectory(true)), manager_)
                                          : readSeratoCrate(file, list, false);
                } else {
                    // openBuffer takes a non-const pointer, hence the copy of the const bytes.
                    std::string copy = bytes;
                    KRN::MemoryStream stream;
                    stream.memoryStorage().openBuffer(KRN::kStorageModeRead, copy.data(),
                                                      static_cast<std::uint32_t>(copy.size()));
                    // The same file name and the same kRoot the fixture's lookup gives the file
                    // walk, so both walks name the same file in traces and give the same paths.
                    const SeratoSource source{file, WString(kRoot)};
                    out.result = database ? readSeratoDatabaseStream(stream, source, *manager_)
                                          : readSeratoCrateStream(stream, source, list);
                }
                out.tracks = nativePathsOf(database ? *manager_->collectionListRef() : *list);
                out.trace = sink.texts;
                manager_->removeList(u"walked");
                manager_->clearAll();
                manager_->setCollectionListOpen(false);
                return out;
            };
            const Walked fromFile = walk(true);
            const Walked inMemory = walk(false);
            // Result, paths and every trace line must match; a difference in the trace alone means
            // the walks disagree about an offset or a reason.
            EXPECT_EQ(fromFile.result, inMemory.result);
            EXPECT_EQ(fromFile.tracks, inMemory.tracks);
            EXPECT_EQ(fromFile.trace, inMemory.trace);
        }
    }
}

// A reader that skips a record or gives up says where and why on the trace
// channel: the file, the offset, the reason.
TEST_F(SeratoReaderTest, SkippingAndGivingUpAreTraced) {
    // The first two rows expect offset 80 for a record right after this version record, which ties
    // them to its length.
    const std::string db = databaseVersion();
    const std::string first = databaseTrack(u"a.mp3");
    struct Row {
        std::string bytes;
        std::int32_t result;
        std::string line;   // the part after the file's name
    };
    // A record running past its parent gives kSeratoNoTracks, an odd-length path is skipped while
    // the track after it is still found, an over-long last record keeps what came before it, and a
    // wrong first tag fails at offset 0.
    const Row rows[] = {
        {db + recordClaiming("otrk", 10, text("tsng", u"abc")), kSeratoNoTracks,
         " at offset 80: 'tsng' of 6 bytes runs past its 'otrk' record of 10 bytes; the rest of the record is skipped"},
        {db + track({record("pfil", "abc")}) + first, kSeratoTracksFound,
         " at offset 80: track path of 3 bytes has an odd length; skipped"},
        {db + first + recordClaiming("otrk", 1000, text("pfil", u"b.mp3")), kSeratoTracksFound,
         " at offset " + std::to_string(db.size() + first.size()) +
             ": 'otrk' of 1000 bytes runs past the end of the file; the walk ends after what it holds"},
        {databaseTrack(u"a.mp3"), kSeratoReadFailed, " at offset 0: first record is 'otrk', not 'vrsn'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        // Captures the trace only for this row's read.
        capture::SinkCapture sink;
        EXPECT_EQ(readSeratoDatabase(writeDatabase(row.bytes), manager_), row.result);
        // The expected start: channel, kind, the file's native path, then the row's offset and
        // reason; only this prefix is matched.
        const std::string expected = "Importer.Serato: database " + dir_.native("database V2") + row.line;
        bool found = false;
        // One matching line is enough; any other lines the reader writes are ignored.
        for (const std::string& line : sink.texts) found = found || line.rfind(expected, 0) == 0;
        // On failure, shows the first captured line or says that nothing was traced.
        EXPECT_TRUE(found) << (sink.texts.empty() ? std::string("nothing traced") : sink.texts.front());
        manager_->clearAll();
    }
}

// The text reader: lengths are checked before anything is read, and the
// units come in the stream's byte order.
TEST(SeratoString, LengthsAndByteOrder) {
    // 'A', 'B' and 'é' as big-endian UTF-16: six bytes.
    std::string bytes = utf16be(u"AB\u00E9");
    KRN::MemoryStream stream;
    ASSERT_TRUE(stream.memoryStorage().openBuffer(KRN::kStorageModeRead, bytes.data(),
                                                  static_cast<std::uint32_t>(bytes.size())));
    stream.setByteOrder(KRN::kByteOrderBigEndian);
    // Starts non-empty, so a refused read can be seen to clear it.
    WString out = u"stale";
    struct Row {
        std::uint32_t length;
        bool ok;
    };
    // Zero, odd (3), more than the six bytes there (8), and two huge even lengths are all refused;
    // each leaves out empty and the stream at offset 0, so the check comes before any read.
    for (const Row& row : {Row{0, false}, Row{3, false}, Row{8, false}, Row{0x80000000u, false}, Row{0xFFFFFFFEu, false}}) {
        EXPECT_EQ(readSeratoString(stream, row.length, out), row.ok) << row.length;
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(stream.tell(), 0) << "a refused length reads nothing";
    }
    // Six bytes are three units; reading all of them leaves the storage in its end state.
    ASSERT_TRUE(readSeratoString(stream, 6, out));
    EXPECT_EQ(out, u"AB\u00E9");
    EXPECT_EQ(stream.memoryStorage().state(), KRN::kStorageStateEnd);

    // Rewound, four of the same bytes read little-endian swap each unit: bytes 0x00 0x41 give
    // 0x4100.
    stream.memoryStorage().seek(0, KRN::kSeekFromStart);
    stream.setByteOrder(KRN::kByteOrderLittleEndian);
    ASSERT_TRUE(readSeratoString(stream, 4, out));
    EXPECT_EQ(out, std::u16string({char16_t(0x4100), char16_t(0x4200)}));
}

// One mapping case: the root the lookup returns, the Serato path, and the native result, or null
// when the path must be refused.
struct PathRow {
    const char16_t* root;
    std::u16string text;
    const char* expected;   // native; null: skipped
};

// Serato paths on the volume root of the library file, through an injected
// look-up: the root file system, a root with spaces, a nested mount.
TEST(SeratoPath, MapsOntoTheVolumeRoot) {
    // Leading, doubled and trailing slashes collapse; ':', '\' and dots inside names stay as
    // written; empty, all-slash, NUL, '.', '..', lone-surrogate paths and a 304-unit name are
    // refused.
    const PathRow rows[] = {
        {u"\\", u"Music/a.mp3", "/Music/a.mp3"},
        {u"\\", u"/Music/a.mp3", "/Music/a.mp3"},
        {u"\\", u"//Music//a.mp3/", "/Music/a.mp3"},
        {u"\\media\\u\\My Drive", u"Music/Live Sets/a.mp3", "/media/u/My Drive/Music/Live Sets/a.mp3"},
        {u"\\media\\u\\DRIVE\\inner vol", u"a.mp3", "/media/u/DRIVE/inner vol/a.mp3"},
        {u"\\media\\u\\DRIVE", u"C:/x.mp3", "/media/u/DRIVE/C:/x.mp3"},
        {u"\\media\\u\\DRIVE", u"a:b/c.mp3", "/media/u/DRIVE/a:b/c.mp3"},
        {u"\\media\\u\\DRIVE", u"a\\..\\b.mp3", "/media/u/DRIVE/a\\..\\b.mp3"},
        {u"\\media\\u\\DRIVE", u"...mp3", "/media/u/DRIVE/...mp3"},
        {u"\\media\\u\\DRIVE", u"x/..y/y..", "/media/u/DRIVE/x/..y/y.."},
        {u"\\", u"\U0001F3B5.mp3", "/\xF0\x9F\x8E\xB5.mp3"},
        // A private-use character that stands for '\' inside the program
        // reaches the file system as itself.
        {u"\\", u"a\uF05Cb.mp3", "/a\xEF\x81\x9C" "b.mp3"},
        // A lone surrogate names no Linux file; as U+FFFD it would name
        // another one.
        {u"\\", u"a\xDC80.mp3", nullptr},
        {u"\\", u"a\xD83C.mp3", nullptr},
        {u"\\", u"\xDF35/b.mp3", nullptr},
        {u"\\", u"a\uFFFD.mp3", "/a\xEF\xBF\xBD.mp3"},
        {u"\\", u"", nullptr},
        {u"\\", u"///", nullptr},
        {u"\\", std::u16string(u"a\0.mp3", 6), nullptr},
        {u"\\", u"..", nullptr},
        {u"\\", u"a/./b.mp3", nullptr},
        {u"\\", u"a/../../b.mp3", nullptr},
        {u"\\", u"a/..", nullptr},
        {u"\\", std::u16string(300, u'n') + u".mp3", nullptr},
    };
    // The library file the path belongs to; the lookup must be asked about exactly this file's
    // path.
    const FileName reference(WString(u"\\mnt\\lib\\ScratchLIVE\\database V2"));
    for (const PathRow& row : rows) {
        SCOPED_TRACE(PAL::utf16ToUtf8(row.text));
        std::u16string askedFor;
        // Records what the lookup was asked for and returns the row's root whatever the path.
        PAL::ScopedVolumeRootLookup lookup([&](const std::u16string& path) {
            askedFor = path;
            return std::u16string(row.root);
        });
        // Starts non-empty, so a refused mapping can be seen to clear it.
        FileName out(WString(u"\\stale.mp3"));
        const bool mapped = seratoPathToFileName(row.text, reference, out);
        // Checked for refused rows as well, so the root is looked up before the path is judged.
        EXPECT_EQ(askedFor, reference.path());
        if (row.expected == nullptr) {
            EXPECT_FALSE(mapped);
            EXPECT_TRUE(out.isEmpty());
            continue;
        }
        ASSERT_TRUE(mapped);
        EXPECT_EQ(PAL::toNative(out.path()), row.expected);
        // The result has no separate volume; the root is part of the path itself.
        EXPECT_EQ(out.volume(), u"");
    }
}

}  // namespace
}  // namespace HV::Importer
