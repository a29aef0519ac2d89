/*
 * Checks the collection file the SVL writer produces, at three levels: a whole small collection
 * compared byte for byte with a stored file and read back by an outside Python parser, the exact
 * text of an empty collection, and single parts such as the music folders. It also checks the
 * progress reports sent while tracks are written, that entries which are not tracks are left out,
 * and that a write which fails part-way leaves the earlier file in place. Each test builds its
 * model in the fixture's manager and writes it through `writeThroughManager`, which needs the
 * writer that `SetUp` installs.
 */
#include "collection-file/SvlDocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/ContentListVariants.h"
#include "collection-file/SvlTestSupport.h"
#include "common/Capture.h"
#include "common/Scratch.h"
#include "krn/NumberText.h"

namespace {

using HV::DB::ContentEntryTrackRef;
using HV::DB::ContentListRef;
using HV::DB::makeCue;
using HV::DB::makeTrack;
using HV::KRN::FileName;
using HV::KRN::WString;
using svltest::Element;
using svltest::utf8;

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";

class SvlDocumentTest : public svltest::ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        // Installs the SVL collection file writer, so every `writeFile` call in these tests goes
        // through it.
        manager->setCollectionFileWriter(SvlSax::collectionFileWriter());
    }

    // Writes the manager's model through the manager, as a run does.
    std::string writeThroughManager(std::int32_t* result = nullptr) {
        // The file is read back even when the write failed, so a test can see what the failure
        // left on disk.
        const std::int32_t r = manager->writeFile(fileIn("Mirafold.svl"));
        if (result != nullptr) *result = r;
        // A caller that asks for the result checks it itself; any other caller expects success.
        EXPECT_TRUE(result != nullptr || r == 0) << "write failed";
        return scratch::readBytes(folder.native("Mirafold.svl"));
    }

    // Three tracks with cues, loops and a cover-art id; a history list and
    // two playlists in a folder; hostile texts in titles and a playlist name.
    void buildSmallCollection() {
        // The open collection list adds no node of its own under the root (see the playlist tree
        // tests), so the golden file is written with it open.
        manager->setCollectionListOpen(true);

        ContentEntryTrackRef one = makeTrack(u"\\music\\Artist A\\one.mp3");
        one->setTitle(u"One <Live> & \"Loud\"\x01\xDC00 end");
        one->setArtist(u"Artist A");
        one->setAlbum(u"First");
        one->setTrackNumber(1);
        one->setOfTracks(3);
        one->setGenre(u"House");
        one->setBitrate(320000);
        one->setPlaytime(245);
        one->setCoverArtId(u"012\\ABCDEFGHIJKLMNOPQRSTUVWXYZ01");
        one->setBpm(128.0f);
        one->setBpmQuality(1.0f);
        one->setBpmTransientCoherence(0.75f);
        one->setPeakDb(-0.5f);
        one->setPerceivedDb(-8.25f);
        one->insertCue(makeCue(u"Drop loop", 5, 32.25, 8.0, 4, 1, 2), false);
        one->insertCue(makeCue(u"Intro & \"Start\"", 0, 1.5, 0.0, -1, 0, 1), false);
        one->insertCue(makeCue(u"Fade in", 1, 0.0, 0.0, -1, -1, 0), false);
        const std::uint32_t keyOne = add(one)->getLocationIndex();

        ContentEntryTrackRef two = makeTrack();
        two->setLocation(u"MUSICDISK", FileName(WString(u"\\music\\Artist B\\two.mp3")));
        // Packs the date as year << 16 | month << 8 | day, so 2009/3/7 becomes 131,840,000 + 768 +
        // 7 = 131,840,775.
        two->setModifiedDate(2009 << 16 | 3 << 8 | 7);
        two->setModifiedTime(3600);
        HV::DB::AudioId id{};
        id[255] = 1;
        two->setAudioId(id);
        two->setTitle(u"Two\tLines\nHere\r");
        two->setArtist(u"B\xD800\xDC00");
        two->setComment(u"Played at \"Club\"");
        two->setKey(u"8A");
        two->setPlayCount(4);
        two->setRanking(204);
        two->setImportDate(2010, 1, 2);
        two->setColor(0);
        two->setBpm(125.5f);
        // A negative zero, whose written form the golden file fixes.
        two->setPeakDb(-0.0f);
        two->setPerceivedDb(-7.5f);
        two->insertCue(makeCue(u"Loop \xD800", 5, 60.0, 4.5, -1, 2, 0), false);
        const std::uint32_t keyTwo = add(two)->getLocationIndex();

        ContentEntryTrackRef three = makeTrack(u"\\music\\Back\uF05Cslash\\three.mp3");
        three->setTitle(u"Three");
        three->insertCue(makeCue(u"B & C", 0, 20.125, 0.0, -1, -1, 0), false);
        three->insertCue(makeCue(u"A", 0, 10.0, 0.0, -1, 3, 0), false);
        const std::uint32_t keyThree = add(three)->getLocationIndex();

        ContentListRef history = manager->createList(HV::DB::kContentListHistory, u"History", false);
        append(history, keyOne);
        append(history, keyThree);
        // `ASSERT_NE` in a void helper only returns from the helper, so the test still runs on
        // with a partly built collection.
        auto* records = dynamic_cast<HV::DB::ContentListHistory*>(history.get());
        ASSERT_NE(records, nullptr);
        // 2024 << 16 | 1 << 8 | 5 = 132,644,864 + 256 + 5 = 132,645,125, the STARTDATE the parsed
        // listing expects.
        const std::int32_t day = 2024 << 16 | 1 << 8 | 5;
        // The arguments are the item index, start time, start date, duration and deck, written as
        // STARTTIME, STARTDATE, DURATION and DECK in EXTENDEDDATA.
        records->setHistoryData(0, 72000.5f, day, 245.25f, 1);
        records->setHistoryData(1, 73000.0f, day, 180.0f, 0);

        // The backslash in the name places the playlist in a folder "Sets", one SUBNODES level
        // deeper in the expected listing.
        ContentListRef warm =
            manager->createList(HV::DB::kContentListPlain, u"Sets\\Warm <up> & \"more\"\x02\xDBFF", false);
        ASSERT_TRUE(warm);
        append(warm, keyThree);
        append(warm, keyOne);
        append(warm, keyTwo);
        ContentListRef peak = manager->createList(HV::DB::kContentListPlain, u"Sets\\Peak", false);
        append(peak, keyTwo);
        append(peak, keyOne);
    }
};

TEST_F(SvlDocumentTest, SmallCollectionMatchesTheHandWrittenFile) {
    buildSmallCollection();
    const std::string written = writeThroughManager();
    const std::string golden = scratch::readBytes(svltest::dataFile("small-collection.svl"));
    ASSERT_FALSE(golden.empty());
    // The whole file must match the golden file byte for byte, so any change in attribute order,
    // spacing or number format fails here.
    EXPECT_EQ(written, golden);
    // Only the finished file may remain in the folder, with no temporary file left beside it.
    EXPECT_EQ(scratch::namesIn(folder.root()), std::vector<std::string>{"Mirafold.svl"});

    // An outside parser reads it, and reads the hostile texts back as the
    // writer cleaned them.
    const command::Result parsed = svltest::parseWithPython(folder.native("Mirafold.svl"));
    const std::string& listing = parsed.output;
    ASSERT_EQ(parsed.exitCode, 0) << listing;
    // In the parser's listing, characters the writer could not keep come out as '?'. A valid
    // surrogate pair becomes its four UTF-8 bytes. Tab, newline and carriage return appear
    // escaped. In the path, the private-use unit becomes a backslash and the separators become
    // "/:".
    const std::string expectedLines[] = {
        "/SVL/COLLECTION/ENTRY TITLE=One <Live> & \"Loud\"?? end",
        "/SVL/COLLECTION/ENTRY TITLE=Two\\tLines\\nHere\\r",
        "/SVL/COLLECTION/ENTRY ARTIST=B\xF0\x90\x80\x80",
        "/SVL/COLLECTION/ENTRY/CUE_V2 NAME=Intro & \"Start\"",
        "/SVL/COLLECTION/ENTRY/CUE_V2 NAME=Loop ?",
        "/SVL/COLLECTION/ENTRY/LOCATION DIR=/:music/:Back\\\\slash/:",
        "/SVL/PLAYLISTS/NODE/SUBNODES/NODE/SUBNODES/NODE NAME=Warm <up> & \"more\"??",
        "/SVL/PLAYLISTS/NODE/SUBNODES/NODE/PLAYLIST/ENTRY/EXTENDEDDATA STARTDATE=132645125",
    };
    for (const std::string& line : expectedLines) {
        // The trailing newline makes each line match a whole attribute value, not just its start.
        EXPECT_NE(listing.find(line + "\n"), std::string::npos) << line << "\n--- parsed:\n" << listing;
    }
}

TEST_F(SvlDocumentTest, EmptyCollection) {
    manager->setCollectionListOpen(true);
    svltest::ProgressListener listener;
    manager->callbackSink().requestAdd(&listener);
    // With no tracks, the file still has every section: ENTRIES="0" and a $ROOT folder whose
    // SUBNODES has COUNT="0".
    EXPECT_EQ(writeThroughManager(), std::string(kDeclaration) +
                                         "<SVL VERSION=\"14\"><HEAD COMPANY=\"mirafold.invalid\" PROGRAM=\"Mirafold\"></HEAD>\n"
                                         "<MUSICFOLDERS></MUSICFOLDERS>\n"
                                         "<COLLECTION ENTRIES=\"0\"></COLLECTION>\n"
                                         "<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"0\"></SUBNODES>\n"
                                         "</NODE>\n"
                                         "</PLAYLISTS>\n"
                                         "</SVL>\n");
    // With no tracks to write, the listener gets no report at all.
    EXPECT_TRUE(listener.reports.empty());
}

TEST_F(SvlDocumentTest, MusicFoldersAreWrittenAsHeld) {
    manager->addMusicFolder(FileName(WString(u"\\home\\me\\Music\\")));
    manager->addMusicFolder(FileName(WString(u"\\data\\")));
    SvlSax::MusicFoldersWrapper folders(manager);
    // The DIR values keep their backslashes and trailing separator and the order the folders were
    // added in, unlike track locations, which are rewritten with "/:".
    const Element written = svltest::record(folders);
    EXPECT_EQ(written.childNames(), (std::vector<WString>{u"MUSICFOLDER", u"MUSICFOLDER"}));
    EXPECT_EQ(*written.children[0].attribute(u"DIR"), u"\\home\\me\\Music\\");
    EXPECT_EQ(*written.children[1].attribute(u"DIR"), u"\\data\\");
}

// Reports come when the percentage has grown by more than half a percent,
// computed in single precision.
TEST_F(SvlDocumentTest, ProgressReports) {
    struct Case {
        int tracks;
        std::size_t reports;
        float first;
        float last;
    };
    // With 1000 tracks, each track adds 0.1%. Adding five tracks makes exactly 0.5, which is not
    // more than half a percent, so a report comes every sixth track: 0.6 first, then 166 reports,
    // ending at 6 × 166 / 10 = 99.6. With 3 tracks, each track adds about 33.3%, so each track is
    // reported.
    const Case cases[] = {
        {0, 0, 0.0f, 0.0f},
        {3, 3, 100.0f / 3.0f, 100.0f},
        {100, 100, 1.0f, 100.0f},
        {1000, 166, 0.6f, 99.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tracks);
        // Each case starts again from an empty model, so the track count is the case's own.
        manager->reset(false);
        for (int i = 0; i < c.tracks; ++i) add(makeTrack(u"\\music\\t" + HV::KRN::toWString<int>(i) + u".mp3"));
        svltest::ProgressListener listener;
        manager->callbackSink().requestAdd(&listener);
        writeThroughManager();
        // The removal is only requested; applying the pending changes takes the listener off
        // before it is destroyed at the end of the iteration.
        manager->callbackSink().requestRemove(&listener);
        manager->callbackSink().applyPendingChanges();
        ASSERT_EQ(listener.reports.size(), c.reports);
        if (c.reports == 0) continue;
        // Every report carries 1 as its first value.
        for (const auto& report : listener.reports) EXPECT_EQ(report.first, 1);
        EXPECT_FLOAT_EQ(listener.reports.front().second, c.first);
        EXPECT_FLOAT_EQ(listener.reports.back().second, c.last);
    }
}

// An entry that is not a track is neither written nor counted.
TEST_F(SvlDocumentTest, OnlyTracksAreWrittenAndCounted) {
    add(makeTrack(u"\\music\\a.mp3"));
    HV::DB::ContentEntryRef dir = HV::DB::createContentEntry(HV::DB::kContentEntryDir, FileName(), nullptr, nullptr);
    HV::KRN::RefPtr<HV::DB::ContentEntryDir> asDir;
    ASSERT_TRUE(HV::DB::ContentEntryDir::fromEntry(dir, asDir));
    asDir->setFileName(FileName(WString(u"\\music\\")));
    ASSERT_TRUE(manager->addEntry(dir));
    add(makeTrack(u"\\music\\b.mp3"));
    // The collection holds three entries, but only the two tracks count toward ENTRIES.
    ASSERT_EQ(manager->collection().size(), 3u);

    svltest::ProgressListener listener;
    manager->callbackSink().requestAdd(&listener);
    const std::string written = writeThroughManager();
    EXPECT_NE(written.find("<COLLECTION ENTRIES=\"2\"><ENTRY TITLE=\"a\">"), std::string::npos) << written;
    EXPECT_NE(written.find("<ENTRY TITLE=\"b\">"), std::string::npos);
    std::size_t entries = 0;
    // Counting every "<ENTRY" start tag shows the directory entry appears nowhere in the file, not
    // only that it is missing from COLLECTION.
    for (std::size_t at = written.find("<ENTRY"); at != std::string::npos; at = written.find("<ENTRY", at + 1))
        ++entries;
    EXPECT_EQ(entries, 2u);
    ASSERT_FALSE(listener.reports.empty());
    // The progress still ends at 100%, so the percentage is taken over the tracks alone.
    EXPECT_FLOAT_EQ(listener.reports.back().second, 100.0f);
}

// A write that fails part-way leaves the previous file as it was and
// nothing beside it; the next good write replaces it.
TEST_F(SvlDocumentTest, FailedWriteKeepsThePreviousFile) {
    // Stands in for the earlier good file, whose bytes must survive the failed write.
    scratch::writeBytes(folder.native("Mirafold.svl"), std::string("previous collection"));
    // With 200 tracks, the failure comes after the collection has been written, while the playlist
    // tree is being written.
    for (int i = 0; i < 200; ++i) add(makeTrack(u"\\music\\t" + HV::KRN::toWString<int>(i) + u".mp3"));
    ASSERT_TRUE(manager->createFolder(u"Z"));
    // A child of kind 3 is a node kind the playlist writer does not know, so it throws partway
    // through the write.
    ASSERT_NE(manager->findNode(u"Z")->addChild(3, u"odd"), nullptr);

    std::int32_t result = 0;
    std::string after;
    {
        // Why is told on the collection's own channel, one shown without
        // being listed.
        capture::SinkCapture trace;
        after = writeThroughManager(&result);
        // Exactly one message, the exception's text after the channel name.
        EXPECT_EQ(trace.texts, std::vector<std::string>{
                                   "Database.Collection: file not written: unknown type of ListStructure element\n"});
    }
    EXPECT_NE(result, 0);
    EXPECT_EQ(after, "previous collection");
    EXPECT_EQ(scratch::namesIn(folder.root()), std::vector<std::string>{"Mirafold.svl"});
    // The manager leaves its writing state even though the write ended in an error.
    EXPECT_FALSE(manager->isWriting());

    // Removing the unknown node is enough for the next write to succeed and replace the file.
    manager->findNode(u"Z")->removeChild(u"odd");
    const std::string replaced = writeThroughManager(&result);
    EXPECT_EQ(result, 0);
    // An `rfind` from position 0 checks only that the text starts with the XML declaration.
    EXPECT_EQ(replaced.rfind(kDeclaration, 0), 0u);
    EXPECT_NE(replaced.find("<COLLECTION ENTRIES=\"200\">"), std::string::npos);
}

}  // namespace
