// The collection file read back: a written model into a second manager, the
// older version-9 forms from a hand-written file, and malformed or hostile
// documents, each refused with its own text and without a leak or crash.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Database/ContentListVariants.h"
#include "Base/Database/PathRegistry.h"
#include "collection-file/SaxReader.h"
#include "collection-file/SvlDocument.h"
#include "collection-file/SvlPlaylistTree.h"
#include "collection-file/SvlTrackEntry.h"
#include "SvlTestSupport.h"

namespace {

using HV::DB::ContentEntryTrack;
using HV::DB::ContentEntryTrackRef;
using HV::DB::ContentListRef;
using HV::DB::makeCue;
using HV::DB::makeTrack;
using HV::KRN::FileName;
using HV::KRN::WString;
using svltest::Element;

bool sameElement(const Element& a, const Element& b) {
    if (a.name != b.name || a.attributes != b.attributes || a.children.size() != b.children.size()) return false;
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (!sameElement(a.children[i], b.children[i])) return false;
    return true;
}

// What the file says of one track: its "ENTRY" with every child.
Element entryOf(const ContentEntryTrackRef& track) {
    SvlSax::ContentEntryTrackWriteWrapper node(track);
    return svltest::record(node);
}

// Every case twice: the parser on the calling thread, and on a thread of its
// own ahead of the nodes.
class SvlReadTest : public svltest::ManagerTest, public ::testing::WithParamInterface<std::size_t> {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        SaxSerializationHelper::setParseOnWorkerFromBytes(GetParam());
        manager->setCollectionFileWriter(SvlSax::collectionFileWriter());
        reader = HV::DB::ContentCollectionMgr::create();
        reader->setStampImportDate(false);
        reader->setCollectionFileWriter(SvlSax::collectionFileWriter());
    }
    void TearDown() override {
        reader->clearAll();
        reader->reset(false);
        reader.reset();
        SaxSerializationHelper::setParseOnWorkerFromBytes(SaxSerializationHelper::kParseOnWorkerFromBytes);
        ManagerTest::TearDown();
    }

    // Reads a document given as text into `reader`.
    SaxSerializationHelper::SaxReadResult readText(const std::string& text) {
        SvlSax::SvlRootNode root(reader, FileName(WString(u"\\base\\")), SvlSax::SvlRootNode::kNewestVersion);
        return SaxSerializationHelper::readSaxDocument(text.data(), text.size(), root);
    }

    ContentEntryTrackRef readTrack(const WString& path) {
        return ContentEntryTrack::fromEntry(
            reader->collection().findEntry(HV::DB::PathRegistry::instance().insert(FileName(path))));
    }

    // Every track, music folder, tree node, list and history record of the
    // two managers alike.
    void expectSameModel(HV::DB::ContentCollectionMgr& a, HV::DB::ContentCollectionMgr& b) {
        ASSERT_EQ(a.collection().entries().size(), b.collection().entries().size());
        for (const auto& stored : a.collection().entries()) {
            const ContentEntryTrackRef one = ContentEntryTrack::fromEntry(stored.second);
            const ContentEntryTrackRef two = ContentEntryTrack::fromEntry(b.collection().findEntry(stored.first));
            ASSERT_TRUE(two) << svltest::utf8(one->getFileName().path());
            EXPECT_TRUE(one->equals(two)) << svltest::utf8(one->getFileName().path());
            EXPECT_TRUE(sameElement(entryOf(one), entryOf(two))) << svltest::utf8(one->getFileName().path());
            EXPECT_TRUE(one->getCueList().equals(two->getCueList()));
        }
        std::vector<WString> foldersA;
        std::vector<WString> foldersB;
        for (const FileName& f : a.collection().musicFolders()) foldersA.push_back(f.path());
        for (const FileName& f : b.collection().musicFolders()) foldersB.push_back(f.path());
        EXPECT_EQ(foldersA, foldersB);

        std::vector<WString> pathsA;
        std::vector<WString> pathsB;
        for (const auto& node : a.pathMap()) pathsA.push_back(node.first);
        for (const auto& node : b.pathMap()) pathsB.push_back(node.first);
        ASSERT_EQ(pathsA, pathsB);
        for (const auto& node : a.pathMap()) {
            const auto* other = b.pathMap().at(node.first);
            EXPECT_EQ(node.second->kind(), other->kind()) << svltest::utf8(node.first);
            const ContentListRef& listA = node.second->list();
            const ContentListRef& listB = other->list();
            ASSERT_EQ(bool(listA), bool(listB)) << svltest::utf8(node.first);
            if (!listA) continue;
            EXPECT_EQ(listA->getName(), listB->getName());
            EXPECT_EQ(listA->listType(), listB->listType()) << svltest::utf8(node.first);
            ASSERT_EQ(listA->size(), listB->size()) << svltest::utf8(node.first);
            const auto* historyA = dynamic_cast<const HV::DB::ContentListHistory*>(listA.get());
            const auto* historyB = dynamic_cast<const HV::DB::ContentListHistory*>(listB.get());
            ASSERT_EQ(historyA == nullptr, historyB == nullptr);
            for (int i = 0; i < listA->size(); ++i) {
                EXPECT_EQ(listA->items()[i].key, listB->items()[i].key) << svltest::utf8(node.first) << " " << i;
                if (historyA == nullptr) continue;
                float timeA = 0, timeB = 0, lengthA = 0, lengthB = 0;
                std::int32_t dateA = 0, dateB = 0, deckA = 0, deckB = 0;
                historyA->getHistoryData(i, timeA, dateA, lengthA, deckA);
                historyB->getHistoryData(i, timeB, dateB, lengthB, deckB);
                EXPECT_EQ(timeA, timeB);
                EXPECT_EQ(dateA, dateB);
                EXPECT_EQ(lengthA, lengthB);
                EXPECT_EQ(deckA, deckB);
            }
        }
    }

    // Every field a file carries, every cue kind, folders within folders, a
    // history list with its records, an empty list and a dynamic one.
    void buildFullCollection() {
        manager->setCollectionListOpen(true);
        manager->addMusicFolder(FileName(WString(u"\\home\\me\\Music\\")));
        manager->addMusicFolder(FileName(WString(u"\\mnt\\disk two\\")));

        ContentEntryTrackRef one = makeTrack();
        one->setLocation(u"VOLUME-1", FileName(WString(u"\\music\\A/B\\one \uF05C.mp3")));
        one->setModifiedDate(2009 << 16 | 3 << 8 | 7);
        one->setModifiedTime(86399);
        HV::DB::AudioId id{};
        for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 7 + 1);
        one->setAudioId(id);
        one->setTitle(u"One <Live> & \"Loud\" \xD83C\xDFB5");
        one->setArtist(u"Artist\tA");
        one->setAlbum(u"First");
        one->setOfTracks(12);
        one->setTrackNumber(3);
        one->setBitrate(-320);
        one->setGenre(u"House");
        one->setLabel(u"Label");
        one->setComment(u"Line one\nline two\r");
        one->setLyrics(u"la la");
        one->setRating(u"*****");
        one->setRemixer(u"Remixer");
        one->setProducer(u"Producer");
        one->setCoverArtId(u"012\\ABCDEFGHIJKLMNOPQRSTUVWXYZ01");
        one->setMix(u"Extended");
        one->setCatalogNo(u"CAT-001");
        one->setKey(u"8A");
        one->setPlayCount(17);
        one->setPlaytime(0);
        one->setRanking(255);
        one->setImportDate(2010, 1, 2);
        one->setLastPlayed(2024, 12, 31);
        one->setReleaseDate(1999, 6, 30);
        one->setFlags(HV::DB::kFlagBpmLocked | 0x80000000u);
        one->setFileSize(8192);
        one->setLastPlayedTime(3600);
        one->setBeatportId(u"123456");
        one->setSubgenre(u"Deep");
        one->setColor(0);
        one->setVinylTrack(u"A1");
        one->setIsrc(u"GBAYE0000001");
        one->setBpmTransientCoherence(0.123456789f);
        one->setBpm(127.98765f);
        one->setBpmQuality(0.5f);
        one->setPeakDb(-0.000123f);
        one->setPerceivedDb(std::numeric_limits<float>::infinity());
        one->insertCue(makeCue(u"Cue", 0, 0.1, 0.0, -1, 0, 0), false);
        one->insertCue(makeCue(u"Fade in", 1, 1.0 / 3.0, 0.0, 0, -1, 1), false);
        one->insertCue(makeCue(u"Fade out", 2, 245.75, 0.0, 0, -1, 2), false);
        one->insertCue(makeCue(u"Loop", 5, 32.25, 8.000000000000002, 16, 7, 3), false);
        one->insertCue(makeCue(u"", 3, 1e300, 0.0, -1, -1, -5), false);
        const std::uint32_t keyOne = add(one)->getLocationIndex();

        ContentEntryTrackRef two = makeTrack(u"\\music\\two.mp3");
        // Non-finite values are written as "inf" and "-inf" (a NaN, written
        // "nan", reads back as a NaN, which no comparison calls equal).
        two->setBpm(std::numeric_limits<float>::infinity());
        two->setPeakDb(-std::numeric_limits<float>::infinity());
        const std::uint32_t keyTwo = add(two)->getLocationIndex();

        ContentEntryTrackRef three = makeTrack(u"\\other disk\\three.aiff");
        three->setTitle(u"Three");
        three->setBpmQuality(1.0f);
        three->setBpm(90.0f);
        const std::uint32_t keyThree = add(three)->getLocationIndex();

        ContentListRef history = manager->createList(HV::DB::kContentListHistory, u"History\\2024", false);
        append(history, keyOne);
        append(history, keyThree);
        append(history, keyOne);
        auto* records = dynamic_cast<HV::DB::ContentListHistory*>(history.get());
        ASSERT_NE(records, nullptr);
        records->setHistoryData(0, 72000.5f, 2024 << 16 | 1 << 8 | 5, 245.25f, 3);
        records->setHistoryData(1, 0.1f, 0, 1e-30f, -1);
        records->setHistoryData(2, 1e30f, 2024 << 16 | 12 << 8 | 31, 0.0f, 0);

        ContentListRef b = manager->createList(HV::DB::kContentListPlain, u"a_\\b", false);
        append(b, keyThree);
        append(b, keyOne);
        append(b, keyTwo);
        append(b, keyOne);
        ASSERT_TRUE(manager->createList(HV::DB::kContentListPlain, u"a_\\c\\empty", false));
        ASSERT_TRUE(manager->createFolder(u"a_\\d"));
        ContentListRef dynamic = manager->createList(HV::DB::kContentListDynamic, u"Dynamic", false);
        append(dynamic, keyTwo);
    }

    HV::DB::ContentCollectionMgrRef reader;
};

// Everything the writer puts into a file comes back: a second write of what
// was read gives the same bytes, and the two models are alike field by field.
TEST_P(SvlReadTest, WrittenCollectionReadsBackIntoAnEqualModel) {
    buildFullCollection();
    ASSERT_EQ(manager->writeFile(fileIn("first.svl")), 0);

    reader->setCollectionListOpen(true);
    svltest::ProgressListener listener;
    reader->callbackSink().requestAdd(&listener);
    const auto result = SvlSax::readCollectionFile(*reader, fileIn("first.svl"));
    reader->callbackSink().requestRemove(&listener);
    ASSERT_TRUE(result.ok) << result.error << " line " << result.line;

    expectSameModel(*manager, *reader);
    // "$COLLECTION" is not in the file; the reader's own mirror took every track.
    EXPECT_EQ(reader->collectionListRef()->size(), 3);
    // Three entries: told as each starts, in the read phase.
    const std::vector<std::pair<std::int32_t, float>> expected{{0, 100.0f / 3}, {0, 200.0f / 3}, {0, 100.0f}};
    EXPECT_EQ(listener.reports, expected);

    ASSERT_EQ(reader->writeFile(fileIn("second.svl")), 0);
    EXPECT_EQ(scratch::readBytes(folder.native("second.svl")), scratch::readBytes(folder.native("first.svl")));
}

// A '$' folder is written but comes back flattened to the top of the tree,
// and a '$' playlist is never taken, so a reader's own lists stay its own.
TEST_P(SvlReadTest, DollarNodesAreFlattenedOrSkipped) {
    reader->setCollectionListOpen(true);
    const auto result = readText(
        "<SVL VERSION=\"14\"><COLLECTION ENTRIES=\"1\"><ENTRY><LOCATION DIR=\"/:m/:\" FILE=\"t.mp3\" VOLUME=\"\"/>"
        "</ENTRY></COLLECTION><PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES>"
        "<NODE TYPE=\"FOLDER\" NAME=\"top\"><SUBNODES>"
        "<NODE TYPE=\"FOLDER\" NAME=\"$hidden\"><SUBNODES><NODE TYPE=\"PLAYLIST\" NAME=\"inner\">"
        "<PLAYLIST TYPE=\"LIST\"><ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"/:m/:t.mp3\"/></ENTRY></PLAYLIST>"
        "</NODE></SUBNODES></NODE>"
        "<NODE TYPE=\"PLAYLIST\" NAME=\"$COLLECTION\"><PLAYLIST TYPE=\"PROTOCOL\"></PLAYLIST></NODE>"
        "</SUBNODES></NODE></SUBNODES></NODE></PLAYLISTS></SVL>");
    ASSERT_TRUE(result.ok) << result.error;
    std::vector<WString> paths;
    for (const auto& node : reader->pathMap()) paths.push_back(node.first);
    EXPECT_EQ(paths, (std::vector<WString>{u"$COLLECTION", u"inner", u"top"}));
    ASSERT_TRUE(reader->listAtPath(u"inner"));
    EXPECT_EQ(reader->listAtPath(u"inner")->size(), 1);
    // The '$' playlist would have become the list of the folder above it.
    ASSERT_NE(reader->findNode(u"top"), nullptr);
    EXPECT_FALSE(reader->findNode(u"top")->list());
    EXPECT_EQ(reader->listAtPath(u"$COLLECTION").get(), reader->collectionListRef().get());
    EXPECT_EQ(reader->collectionListRef()->listType(), HV::DB::kContentListPlain);
}

// The older forms of a version-9 file: the cue points of "CUE", "POINT" and
// "LOOP", the BPM lock held in the quality, the genre by number, an audio id
// without its final "==", locations with '/' for '\', and a playlist directly
// under the root.
TEST_P(SvlReadTest, Version9FormsReadFromAHandWrittenFile) {
    const auto result = SvlSax::readCollectionFile(*reader, FileName(HV::PAL::fromNative(svltest::dataFile("version9.svl"))));
    ASSERT_TRUE(result.ok) << result.error << " line " << result.line;

    struct CueRow {
        WString name;
        std::int32_t type;
        double start;
        double length;
        std::int32_t repeats;
        std::int32_t hotcue;
    };
    const auto cuesOf = [](const ContentEntryTrackRef& track) {
        std::vector<CueRow> rows;
        for (const auto& cue : track->getCueList().items())
            rows.push_back({cue.getName(), cue.getType(), cue.getStart(), cue.getLength(), cue.getRepeats(),
                            cue.getHotcue()});
        EXPECT_TRUE(std::all_of(track->getCueList().items().begin(), track->getCueList().items().end(),
                                [](const auto& cue) { return cue.getDisplayOrder() == -1; }));
        return rows;
    };
    const auto same = [](const std::vector<CueRow>& a, const std::vector<CueRow>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].start != b[i].start ||
                a[i].length != b[i].length || a[i].repeats != b[i].repeats || a[i].hotcue != b[i].hotcue)
                return false;
        return true;
    };

    // CUE with POINT1 1000, POINT4 2000, POINT5 1500: a cue, and a loop of
    // length 0 as the end lies before the start.
    const ContentEntryTrackRef one = readTrack(u"\\music\\old\\one.mp3");
    ASSERT_TRUE(one);
    EXPECT_TRUE(same(cuesOf(one), {{u"Cue", 0, 1000.0, 0.0, 0, 0}, {u"Loop", 5, 2000.0, 0.0, 0, 1}}));
    EXPECT_EQ(one->getGenre(), u"Rock");                    // GENRE_ID 17
    EXPECT_TRUE(one->getFlags() & HV::DB::kFlagBpmLocked);  // quality 100
    EXPECT_EQ(one->getBpmQuality(), 1.0f);
    EXPECT_EQ(one->getModifiedDate(), 2003 << 16 | 4 << 8 | 5);
    EXPECT_EQ(one->getAudioId()[0], 0x01);
    EXPECT_EQ(one->getAudioId()[255], 0xFF);

    // POINT children and LOOPS: fade points sorted in by start, a loop's hot
    // cue the number of cues before it, no negative repeats.
    const ContentEntryTrackRef two = readTrack(u"\\music\\old\\two/slash.mp3");
    ASSERT_TRUE(two);
    EXPECT_TRUE(same(cuesOf(two), {{u"Start", 0, 10.5, 0.0, 0, 1},
                                   {u"Loop", 5, 20.0, 4.0, 0, 2},
                                   {u"Out", 2, 30.0, 0.0, 0, 0},
                                   {u"Loop", 5, 40.0, 0.0, 8, 3}}));
    EXPECT_EQ(two->getGenre(), u"Techno");  // GENRE overrides GENRE_ID
    EXPECT_FALSE(two->getFlags() & HV::DB::kFlagBpmLocked);
    EXPECT_EQ(two->getBpmQuality(), 1.0f);
    EXPECT_EQ(two->getCoverArtId(), u"ab\\cd\\ef");

    // The playlist directly under the root: "$OLD_PLAYLIST" of its MODE,
    // with a track the collection did not hold added to it.
    const ContentListRef old = reader->listAtPath(u"$OLD_PLAYLIST");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->listType(), HV::DB::kContentListHistory);
    ASSERT_EQ(old->size(), 2);
    const ContentEntryTrackRef three = readTrack(u"\\music\\old\\three.mp3");
    ASSERT_TRUE(three);
    EXPECT_EQ(old->items()[0].key, two->getLocationIndex());
    EXPECT_EQ(old->items()[1].key, three->getLocationIndex());
    std::vector<WString> folders;
    for (const FileName& f : reader->collection().musicFolders()) folders.push_back(f.path());
    EXPECT_EQ(folders, (std::vector<WString>{u"\\music\\", u"\\music\\old\\"}));
}

// A version-11 quality is a plain fraction; a quality over 100 is capped.
TEST_P(SvlReadTest, BpmQualityByVersion) {
    struct Case { const char* version; const char* quality; float value; bool locked; };
    const Case cases[] = {{"10", "100", 1.0f, true}, {"10", "50", 1.0f, false}, {"11", "50", 0.5f, false},
                          {"14", "250", 1.0f, false}};
    for (const Case& c : cases) {
        reader->clearAll();
        const auto result = readText(std::string("<SVL VERSION=\"") + c.version +
                                     "\"><COLLECTION><ENTRY><LOCATION DIR=\"\" FILE=\"t.mp3\" VOLUME=\"\"/>"
                                     "<TEMPO BPM=\"120\" BPM_QUALITY=\"" + c.quality +
                                     "\"/></ENTRY></COLLECTION></SVL>");
        ASSERT_TRUE(result.ok) << result.error;
        const ContentEntryTrackRef track = readTrack(u"\\t.mp3");
        ASSERT_TRUE(track) << c.version << " " << c.quality;
        EXPECT_EQ(track->getBpmQuality(), c.value) << c.version << " " << c.quality;
        EXPECT_EQ((track->getFlags() & HV::DB::kFlagBpmLocked) != 0, c.locked) << c.version << " " << c.quality;
    }
}

// With the root's stamp set, every track read gets the full BPM quality and
// is committed with the modification stamp.
TEST_P(SvlReadTest, StampOnCommitStampsEveryTrack) {
    const std::string document = "<SVL VERSION=\"14\"><COLLECTION><ENTRY><LOCATION DIR=\"\" FILE=\"s.mp3\" "
                                 "VOLUME=\"\"/><TEMPO BPM=\"120\" BPM_QUALITY=\"50\"/></ENTRY></COLLECTION></SVL>";
    SvlSax::SvlRootNode root(reader, FileName(WString(u"\\base\\")), SvlSax::SvlRootNode::kNewestVersion);
    root.setStampOnCommit(true);
    ASSERT_TRUE(SaxSerializationHelper::readSaxDocument(document.data(), document.size(), root).ok);
    const ContentEntryTrackRef track = readTrack(u"\\s.mp3");
    ASSERT_TRUE(track);
    EXPECT_EQ(track->getBpmQuality(), 1.0f);
    EXPECT_NE(track->getModifiedDate(), 0);
    EXPECT_TRUE(track->getFlags() & HV::DB::kFlagTagWriteRequested);
}

// History records take a number only when the text is one number; a deck
// outside 0 to 3 is none; a plain list takes no record at all: it is no
// history list, and written back its item has no EXTENDEDDATA.
TEST_P(SvlReadTest, HistoryRecordsAreReadStrictly) {
    struct Record { float time; std::int32_t date; float length; std::int32_t deck; };
    struct Case { const char* listType; const char* attributes; std::optional<Record> record; };
    const Case cases[] = {
        {"PROTOCOL", "DECK=\"5\" STARTDATE=\"12x\" STARTTIME=\" 7.5 \" DURATION=\"1e\"", Record{7.5f, 0, 0.0f, -1}},
        {"PROTOCOL", "DECK=\"\" STARTDATE=\"131844\" STARTTIME=\"nan1\" DURATION=\"+2\"", Record{0.0f, 131844, 2.0f, 0}},
        {"PROTOCOL", "DECK=\"3\" STARTDATE=\"99999999999\"", Record{0.0f, 0, 0.0f, 3}},
        {"LIST", "DECK=\"2\" STARTDATE=\"5\" STARTTIME=\"1\" DURATION=\"1\"", std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "h" + std::to_string(n++);
        const auto result = readText(
            std::string("<SVL VERSION=\"14\"><COLLECTION><ENTRY><LOCATION DIR=\"/:q/:\" FILE=\"t.mp3\" VOLUME=\"\"/>"
                        "</ENTRY></COLLECTION><PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES>"
                        "<NODE TYPE=\"PLAYLIST\" NAME=\"") + name + "\"><PLAYLIST TYPE=\"" + c.listType +
            "\"><ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"/:q/:t.mp3\"/><EXTENDEDDATA EXTENDEDTYPE=\"HistoryData\" " +
            c.attributes + "/></ENTRY></PLAYLIST></NODE></SUBNODES></NODE></PLAYLISTS></SVL>");
        ASSERT_TRUE(result.ok) << result.error;
        const ContentListRef list = reader->listAtPath(HV::PAL::utf8ToUtf16(name));
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 1);
        // The list as the file gets it back: of the type read, its one item
        // with a record exactly when the list keeps records.
        SvlSax::PlayListWrapper node(list);
        const Element written = svltest::record(node);
        EXPECT_EQ(written.attribute(u"TYPE"), HV::PAL::utf8ToUtf16(c.listType)) << c.attributes;
        ASSERT_EQ(written.children.size(), 1u) << c.attributes;
        EXPECT_EQ(written.children[0].child(u"EXTENDEDDATA") != nullptr, c.record.has_value()) << c.attributes;
        const auto* history = dynamic_cast<const HV::DB::ContentListHistory*>(list.get());
        if (!c.record) {
            EXPECT_EQ(history, nullptr) << c.attributes;
            continue;
        }
        ASSERT_NE(history, nullptr) << c.attributes;
        float time = 0, length = 0;
        std::int32_t date = 0, deck = 0;
        ASSERT_TRUE(history->getHistoryData(0, time, date, length, deck));
        EXPECT_EQ(time, c.record->time) << c.attributes;
        EXPECT_EQ(date, c.record->date) << c.attributes;
        EXPECT_EQ(length, c.record->length) << c.attributes;
        EXPECT_EQ(deck, c.record->deck) << c.attributes;
    }
}

// A history record belongs to the item its own entry's key added: when the
// list refuses that entry (a hidden file's name), the record is dropped
// instead of landing on the item before it.
TEST_P(SvlReadTest, HistoryRecordOfARefusedEntryIsDropped) {
    const auto result = readText(
        "<SVL VERSION=\"14\"><COLLECTION><ENTRY><LOCATION DIR=\"/:q/:\" FILE=\"t.mp3\" VOLUME=\"\"/></ENTRY>"
        "<ENTRY><LOCATION DIR=\"/:q/:\" FILE=\".hidden.mp3\" VOLUME=\"\"/></ENTRY></COLLECTION>"
        "<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES><NODE TYPE=\"PLAYLIST\" NAME=\"h\">"
        "<PLAYLIST TYPE=\"PROTOCOL\"><ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"/:q/:t.mp3\"/>"
        "<EXTENDEDDATA EXTENDEDTYPE=\"HistoryData\" DECK=\"1\" STARTDATE=\"7\" STARTTIME=\"1\" DURATION=\"2\"/></ENTRY>"
        "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"/:q/:.hidden.mp3\"/>"
        "<EXTENDEDDATA EXTENDEDTYPE=\"HistoryData\" DECK=\"3\" STARTDATE=\"9\" STARTTIME=\"5\" DURATION=\"6\"/></ENTRY>"
        "</PLAYLIST></NODE></SUBNODES></NODE></PLAYLISTS></SVL>");
    ASSERT_TRUE(result.ok) << result.error;
    const ContentListRef list = reader->listAtPath(u"h");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1);
    const auto* history = dynamic_cast<const HV::DB::ContentListHistory*>(list.get());
    ASSERT_NE(history, nullptr);
    float time = 0, length = 0;
    std::int32_t date = 0, deck = 0;
    ASSERT_TRUE(history->getHistoryData(0, time, date, length, deck));
    EXPECT_EQ(time, 1.0f);
    EXPECT_EQ(date, 7);
    EXPECT_EQ(length, 2.0f);
    EXPECT_EQ(deck, 1);
}

// Malformed and hostile documents: each stops with its text, the nodes still
// open are released (the sanitizers see no leak), and what was read before
// the fault stays.
TEST_P(SvlReadTest, MalformedDocumentsStopWithTheirError) {
    const std::string track = "<ENTRY><LOCATION DIR=\"/:q/:\" FILE=\"t.mp3\" VOLUME=\"\"/>";
    const std::string inCollection = "<SVL VERSION=\"14\"><COLLECTION>" + track;
    const std::string withTree = inCollection +
                                 "</ENTRY></COLLECTION><PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES>";
    struct Case { std::string document; std::string error; };
    const Case cases[] = {
        {"<SVL></SVL>", "missing svl version"},
        {"<SVL VERSION=\"15\"></SVL>", "unsupported version"},
        {"<COLLECTION VERSION=\"14\"></COLLECTION>", "the document is not a SVL document"},
        {"<SVL VERSION=\"14\"><MUSICFOLDERS><MUSICFOLDER/></MUSICFOLDERS></SVL>", "missing dir attribute in musicfolder"},
        {inCollection + "</ENTRY><ENTRY AUDIO_ID=\"not base64!\"></ENTRY></COLLECTION></SVL>", "could not read TrackID"},
        {inCollection + "<CUE><POINT TYPE=\"0\" POS=\"1\"/></CUE>", "missing label in old style cue point"},
        {inCollection + "<CUE><POINT LABEL=\"x\" POS=\"1\"/></CUE>", "missing type in old style cue point"},
        {inCollection + "<CUE><POINT LABEL=\"x\" TYPE=\"5\" POS=\"1\"/></CUE>", "unknown type in old style cue point"},
        {inCollection + "<CUE><POINT LABEL=\"x\" TYPE=\"4\"/></CUE>", "missing position in old style cue point"},
        {inCollection + "<LOOPS><LOOP END=\"2\" REPEATS=\"1\"/></LOOPS>", "missing loop start in old loop"},
        {inCollection + "<LOOPS><LOOP START=\"1\" REPEATS=\"1\"/></LOOPS>", "missing loop end in old loop"},
        {inCollection + "<LOOPS><LOOP START=\"1\" END=\"2\"/></LOOPS>", "missing #repeats in old loop"},
        {inCollection + "<CUE_V2 NAME=\"x\" DISPL_ORDER=\"0\" TYPE=\"0\" START=\"1\" LEN=\"0\"/>",
         "missing Repeats in ContentEntryTrackCue"},
        {withTree + "<NODE TYPE=\"FOLDER\"/>", "missing node name in ListStructureWrapper"},
        {withTree + "<NODE TYPE=\"Folder\" NAME=\"x\"/>", "missing node type in ListStructureWrapper"},
        {withTree + "<NODE NAME=\"x\"/>", "missing node type in ListStructureWrapper"},
        {withTree + "<NODE TYPE=\"FOLDER\" NAME=\"\"><SUBNODES/></NODE>", "missing element name in ListStruct"},
        {withTree + "<NODE TYPE=\"PLAYLIST\" NAME=\"p\"><SUBNODES/></NODE>", "type mismatch in ListStructureWrapper"},
        {withTree + "<NODE TYPE=\"FOLDER\" NAME=\"f\"><PLAYLIST TYPE=\"LIST\"/></NODE>",
         "type mismatch in ListStructureWrapper"},
        {withTree + "<NODE TYPE=\"FOLDER\" NAME=\"f\"><OTHER/></NODE>", "unknown type in ListStructureWrapper"},
        {withTree + "<NODE TYPE=\"PLAYLIST\" NAME=\"p\"><PLAYLIST/></NODE>", "could not create content list"},
        {withTree + "<NODE TYPE=\"PLAYLIST\" NAME=\"p\"><PLAYLIST TYPE=\"LIST\"><ENTRY><PRIMARYKEY KEY=\"/:q/:t.mp3\"/>",
         "missing xml attribute in playlist"},
        {withTree + "<NODE TYPE=\"PLAYLIST\" NAME=\"p\"><PLAYLIST TYPE=\"LIST\"><ENTRY><PRIMARYKEY TYPE=\"TRACK\" "
                    "KEY=\"/:q/:absent.mp3\"/>",
         "playlist references non existent track"},
        {withTree + "<NODE TYPE=\"FOLDER\" NAME=\"" + std::string(1025, 'n') + "\"><SUBNODES/></NODE>",
         "playlist path too long"},
        {"<SVL VERSION=\"14\"><PLAYLIST></PLAYLIST></SVL>", "MODE-attribute missing in V9 playlist"},
    };
    for (const Case& c : cases) {
        const auto result = readText(c.document);
        EXPECT_FALSE(result.ok) << c.document;
        EXPECT_EQ(result.error, c.error) << c.document;
        EXPECT_GT(result.line, 0u) << c.document;
    }
    // What came before a fault stays: the tracks the faulty documents
    // committed first are there.
    EXPECT_TRUE(readTrack(u"\\q\\t.mp3"));

    // The older playlist's list cannot be made where a folder holds its
    // name: the read stops instead of filling a list that is not there.
    ASSERT_TRUE(reader->createFolder(u"$OLD_PLAYLIST"));
    const auto result = readText("<SVL VERSION=\"9\"><PLAYLIST MODE=\"LIST\"><ENTRY><LOCATION DIR=\"/o/\" "
                                 "FILE=\"t.mp3\" VOLUME=\"\"/></ENTRY></PLAYLIST></SVL>");
    EXPECT_EQ(result.error, "could not create content list");
}

// What an XML parser must refuse never reaches the nodes as data: a
// document type (so no entity of any kind is expanded, nothing is loaded
// from outside), a truncated file, a second root, bytes that are no XML.
TEST_P(SvlReadTest, HostileXmlIsRefused) {
    // Nested entities that would expand to 10^10 bytes.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE SVL [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'j'; ++c) {
        laughs += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(c - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><SVL VERSION=\"14\"><HEAD COMPANY=\"&j;\"/></SVL>";
    const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE SVL SYSTEM \"file:///etc/passwd\">"
                                 "<SVL VERSION=\"14\"></SVL>";
    const std::string inline_ = "<!DOCTYPE SVL [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                "<SVL VERSION=\"14\"><HEAD COMPANY=\"&x;\"/></SVL>";
    const std::string documents[] = {
        laughs, external, inline_,
        "<SVL VERSION=\"14\"><COLLECTION ENTRIES=\"1\"><ENTRY TITLE=\"cut",
        "<SVL VERSION=\"14\"></SVL><SVL VERSION=\"14\"></SVL>",
        std::string("\xFF\xFE\x00<", 4),
        "",
    };
    for (const std::string& document : documents) {
        const auto result = readText(document);
        EXPECT_FALSE(result.ok) << document;
        EXPECT_FALSE(result.error.empty()) << document;
    }
    EXPECT_TRUE(reader->collection().entries().empty());
}

// A document of many batches: a node that gives up in the middle stops the
// parser however far ahead it ran, and a parser error comes only after every
// event before it; either way exactly the entries before the fault are
// taken, and the fault is placed on its own line.
TEST_P(SvlReadTest, FaultsInALongDocumentStopWhereTheyAre) {
    constexpr int kEntries = 20000;
    constexpr int kFault = 12345;
    std::vector<std::string> lines;
    for (int i = 0; i < kEntries; ++i)
        lines.push_back("<ENTRY><LOCATION DIR=\"/:l/:\" FILE=\"" + std::to_string(i) + ".mp3\" VOLUME=\"\"/></ENTRY>\n");
    const std::string head = "<SVL VERSION=\"14\"><COLLECTION>\n";
    const auto join = [&](int count) {
        std::string text = head;
        for (int i = 0; i < count; ++i) text += lines[static_cast<std::size_t>(i)];
        return text;
    };

    const std::string good = lines[kFault];
    lines[kFault] = "<ENTRY AUDIO_ID=\"not base64!\"></ENTRY>\n";
    auto result = readText(join(kEntries) + "</COLLECTION></SVL>");
    EXPECT_EQ(result.error, "could not read TrackID");
    EXPECT_EQ(result.line, static_cast<std::uint64_t>(kFault + 2));
    EXPECT_EQ(reader->collection().entries().size(), static_cast<std::size_t>(kFault));
    EXPECT_TRUE(readTrack(u"\\l\\" + HV::PAL::utf8ToUtf16(std::to_string(kFault - 1)) + u".mp3"));
    EXPECT_FALSE(readTrack(u"\\l\\" + HV::PAL::utf8ToUtf16(std::to_string(kFault + 1)) + u".mp3"));

    reader->clearAll();
    lines[kFault] = good;
    const std::string whole = join(kEntries);
    // Cut inside the start tag of the entry after the 15,000th.
    result = readText(whole.substr(0, join(15000).size() + 30));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(result.line, 15002u);
    EXPECT_EQ(reader->collection().entries().size(), 15000u);
}

INSTANTIATE_TEST_SUITE_P(Parser, SvlReadTest,
                         ::testing::Values(SIZE_MAX, std::size_t(0)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return info.param == 0 ? "OnItsOwnThread" : "OnTheCallingThread";
                         });

}  // namespace
