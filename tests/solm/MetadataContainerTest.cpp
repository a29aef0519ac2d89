/*
 * Tests the container that codes one track's metadata, cues, analysis side files, cover picture
 * and foreign chunks into a checksummed tree of chunks, and reads it back. Each test builds a
 * track (often the full one from makeFullTrack), writes it with containerbytes::writeContainer,
 * patches or cuts the bytes, and checks what readContainer accepts and what it leaves in the
 * track. Chunks are walked as a 12-byte header (id, size at +4, child count at +8) followed by
 * data at +12; after patching a summed byte, fixChecksum has to be called or the read fails on the
 * checksum. The fixture's folder_ and store_ hold the side files and the picture store, and
 * several tests swap store_ for a fresh CoverArtManager so that a picture reaches the decoding
 * path.
 */
#include "solm/MetadataContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "Base/Database/ModelTest.h"
#include "common/Command.h"
#include "common/Libraries.h"
#include "common/PictureFixtures.h"
#include "common/Scratch.h"
#include "krn/Logger.h"
#include "platform/Text.h"
#include "solm/ContainerTest.h"
#include "solm/MetadataChunkHandlers.h"

namespace HV::DB {
namespace {

using bytes::Bytes;
using containerbytes::chunk;
using containerbytes::text;
using bytes::word;
using KRN::WString;

// Lower-case hex of the bytes, high nibble first, so {0xAB, 0x01} gives "ab01"; used to compare
// against the script's text output.
std::string hexOf(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : bytes) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
    return hex;
}

// The golden bytes made by the independent struct script in tools/.
std::string goldenHex(const char* which) {
    // Runs the Python script with the case name as its argument; only its standard output is used,
    // and the exit code is not checked here.
    const command::Result r = command::run("/usr/bin/python3 " +
                                           command::quote(std::string(MIRAFOLD_SOURCE_DIR) + "/tools/make-solm-golden.py") +
                                           " " + which);
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Fills an audio id with i * 3 + seed, truncated to 8 bits, so each byte differs and a zero id
// (which writes no AUID) is avoided.
AudioId makeAudioId(std::uint8_t seed) {
    AudioId id{};
    // With seed 1 the bytes run 1, 4, 7, 10, and so on.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 3 + seed);
    return id;
}

// Every field the container carries, set to a value that is written.
ContentEntryTrackRef makeFullTrack() {
    // Starts from the helper's container track so that the coding settings match the ones
    // readContainer uses.
    ContentEntryTrackRef t = containerbytes::containerTrack();
    // Non-ASCII text checks that strings are stored as UTF-16 units and not as bytes.
    t->setTitle(u"Title \u00e9\u00df");
    t->setArtist(u"Artist \U0001F3B5");  // a surrogate pair: counts are UTF-16 units
    t->setAlbum(u"Album");
    t->setGenre(u"Genre");
    t->setLabel(u"Label");
    t->setComment(u"Comment\nwith a line break");
    t->setLyrics(u"Lyrics");
    t->setRating(u"Rating");
    t->setRemixer(u"Remixer");
    t->setProducer(u"Producer");
    t->setMix(u"Mix");
    t->setCatalogNo(u"CAT-001");
    t->setComposer(u"Composer");
    t->setGrouping(u"Grouping");
    t->setKey(u"Am");
    t->setBeatportId(u"123456");
    t->setSubgenre(u"Subgenre");
    t->setVinylTrack(u"A1");
    t->setIsrc(u"USABC1234567");
    t->setPeakDb(-3.5f);
    t->setPerceivedDb(-7.25f);
    t->setBpmTransientCoherence(0.5f);
    t->setBpm(128.25f);
    t->setBpmQuality(0.75f);
    t->setBitrate(320000);
    t->setPlaytime(245);
    t->setRanking(204);
    t->setTrackNumber(3);
    t->setOfTracks(12);
    t->setColor(5);
    // A known flag combined with the top bit, so both a named bit and an unnamed high bit must
    // survive the round trip.
    t->setFlags(kFlagBpmLocked | 0x80000000u);
    // The modified date goes in already packed, while the import and release dates use the year,
    // month and day setters.
    t->setModifiedDate(packDate(2011, 2, 3));
    t->setImportDate(2010, 5, 3);
    t->setReleaseDate(1999, 12, 31);
    t->setAudioId(makeAudioId(1));
    // Cues and loops of every kind, a type outside the named ones, a hotcue
    // that holds no slot, equal starts in insertion order.
    t->insertCue(makeCue(u"Drop", ContentEntryTrackCue::kTypeCue, 64.0, 0.0, -1, -1, 2), true);
    // Inserted in a different order from their starts, so the list's own ordering is what gets
    // written.
    t->insertCue(makeCue(u"Fade in", ContentEntryTrackCue::kTypeFadeIn, 0.0, 8.0, -1, -1), true);
    t->insertCue(makeCue(u"Fade out", ContentEntryTrackCue::kTypeFadeOut, 230.5, 14.5, -1, -1), true);
    t->insertCue(makeCue(u"Loop \u00fc", ContentEntryTrackCue::kTypeLoop, 96.125, 3.75, 4, 7), false);
    // Type 9 and a last argument of -2 are values outside the named ones, and they must still
    // round-trip unchanged.
    t->insertCue(makeCue(u"Other", 9, 64.0, 1.0, 0, -2), false);
    return t;
}

// The fixture adds side files and a cover picture to the fixture base, which supplies folder_ and
// store_.
class MetadataContainerTest : public ContainerTest {
protected:
    // Side files and a stored picture for the track's audio id and cover.
    void addAnalysisAndPicture(const ContentEntryTrackRef& track) {
        // 4096 stripe bytes with i * 31 mod 256, giving a pattern that is not constant and is long
        // enough to be worth a chunk.
        stripes_.resize(4096);
        for (std::size_t i = 0; i < stripes_.size(); ++i) stripes_[i] = static_cast<std::uint8_t>(i * 31);
        transients_.arrays[0] = {1, 2, 3};
        // An all-ones 64-bit value checks that transient values are carried at full width.
        transients_.arrays[1] = {0xFFFFFFFFFFFFFFFFull};
        // The side files are keyed by the track's audio id, so the id must be set before this is
        // called.
        ASSERT_TRUE(AnalysisFileStore::writeStripes(stripes_, track->getAudioId()));
        ASSERT_TRUE(AnalysisFileStore::writeTransients(transients_, track->getAudioId()));
        const Bytes png = VUI::Fixtures::patternPng(300, 200, 5);
        WString id;
        // storePicture fills id with the store's id for the PNG, and that id becomes the track's
        // cover id.
        ASSERT_TRUE(store_->storePicture(id, png.data(), png.size()));
        track->setCoverArtId(id);
    }

    // The values written to the side files, kept so tests can compare what is read back against
    // them.
    StripeData stripes_;
    TransientsData transients_;
    // Name of the current fresh store's folder, which the noNewPicture check looks inside.
    std::string fresh_;
};

// The writer's bytes must equal those produced by a separate script, so the layout is checked from
// outside the code under test.
TEST_F(MetadataContainerTest, GoldenBytesMatchTheIndependentScript) {
    const std::string empty = goldenHex("empty");
    // The empty container is 84 bytes, which is 168 hex characters; a shorter string means the
    // script produced nothing.
    ASSERT_EQ(empty.size(), 2u * 84) << "tools/make-solm-golden.py did not run";
    EXPECT_EQ(hexOf(containerbytes::writeContainer(containerbytes::containerTrack())), empty);

    ContentEntryTrackRef oneCue = containerbytes::containerTrack();
    // A single cue with no slot (-1) is enough to exercise the CUEP entry layout.
    oneCue->insertCue(makeCue(u"Unnamed", 0, 1000.0, 0.0, -1, -1), true);
    EXPECT_EQ(hexOf(containerbytes::writeContainer(oneCue)), goldenHex("cue"));
}

// Containers the script builds byte by byte (the fuzz seeds) read into the
// values it put in.
TEST_F(MetadataContainerTest, ContainersBuiltByTheScriptRead) {
    // The script writes its seed files into the fixture's folder; only exit code 0 is accepted
    // before they are read.
    ASSERT_EQ(command::run("/usr/bin/python3 " +
                           command::quote(std::string(MIRAFOLD_SOURCE_DIR) + "/tools/make-solm-golden.py") + " seeds " +
                           command::quote(folder_.native("seeds")))
                  .exitCode,
              0);
    // Loads one seed file from the folder as raw bytes.
    const auto seed = [&](const char* name) {
        const std::string bytes = scratch::readBytes(folder_.native(std::string("seeds/") + name + ".solm"));
        return Bytes(bytes.begin(), bytes.end());
    };

    ContentEntryTrackRef full = containerbytes::containerTrack();
    // The full seed carries values of its own, which differ from makeFullTrack's.
    ASSERT_TRUE(containerbytes::readContainer(seed("full"), full));
    EXPECT_EQ(full->getTitle(), u"Title");
    EXPECT_EQ(full->getBpm(), 128.0f);
    EXPECT_EQ(full->getBpmQuality(), 0.75f);
    EXPECT_EQ(full->getBitrate(), 320000);
    EXPECT_EQ(full->getColor(), 3);
    EXPECT_EQ(full->getImportDatePacked(), packDate(2010, 5, 3));
    ASSERT_EQ(full->getCueCount(), 2);
    EXPECT_EQ(full->getCueAt(0)->getName(), u"Intro");
    // A hotcue stored as -1 in the file is given the first free slot, 0, on read.
    EXPECT_EQ(full->getCueAt(0)->getHotcue(), 0);  // -1 in the file: assigned
    EXPECT_EQ(full->getCueAt(1)->getType(), ContentEntryTrackCue::kTypeLoop);
    EXPECT_EQ(full->getCueAt(1)->getLength(), 4.0);
    EXPECT_EQ(full->getCueAt(1)->getRepeats(), 2);
    // A hotcue slot that is stored (3) is kept as it is.
    EXPECT_EQ(full->getCueAt(1)->getHotcue(), 3);
    AudioId id{};
    // The seed's audio id uses i * 7, and this rebuilds it for the comparison.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(full->getAudioId(), id);
    StripeData stripes;
    // Reading the container wrote the stripe and transient side files under that id.
    ASSERT_TRUE(AnalysisFileStore::readStripes(stripes, id));
    EXPECT_EQ(stripes, (StripeData{1, 2, 3, 4}));
    TransientsData transients;
    ASSERT_TRUE(AnalysisFileStore::readTransients(transients, id));
    EXPECT_EQ(transients.arrays[0], std::vector<std::uint64_t>{0});
    EXPECT_TRUE(transients.arrays[1].empty());
    // The 2 x 2 picture was unknown to the store: stored under its own id.
    EXPECT_TRUE(CoverArtManager::isValidId(full->getCoverArtId()));
    EXPECT_TRUE(store_->hasCoverArt(full->getCoverArtId()));
    // Foreign chunks are stored by parent id and then by their own id; XTRA sat under DATA.
    EXPECT_EQ(full->unknownChunks().at(ChunkId::kData).count(KRN::fourCharCode("XTRA")), 1u);

    ContentEntryTrackRef old = containerbytes::containerTrack();
    ASSERT_TRUE(containerbytes::readContainer(seed("version-1"), old));
    ASSERT_EQ(old->getCueCount(), 1);
    EXPECT_EQ(old->getCueAt(0)->getType(), ContentEntryTrackCue::kTypeCue);
    EXPECT_EQ(old->getCueAt(0)->getHotcue(), 0);

    // These seeds only have to read: empty, a single cue, a root that is not SOLM, and a header
    // with no CHKS.
    for (const char* name : {"empty", "one-cue", "foreign-root", "no-checksum"}) {
        // Each read gets a new track because only the result matters here.
        EXPECT_TRUE(containerbytes::readContainer(seed(name), containerbytes::containerTrack())) << name;
    }
}

// A full write-then-read round trip, and then a second write, which must give the identical bytes.
TEST_F(MetadataContainerTest, RoundTripKeepsEveryFieldCuesAnalysisPictureAndForeignChunks) {
    ContentEntryTrackRef track = makeFullTrack();
    addAnalysisAndPicture(track);
    // A chunk of a newer writer under DATA (its id sorts before every leaf,
    // yet it is written after them) and one under the header.
    const Bytes future = chunk("AAAA", {1, 2, 3, 4, 5, 6, 7});
    // A foreign chunk under the header, holding one word.
    const Bytes headerExtra = chunk("XHDR", word(0xDEADBEEF));
    track->setUnknownChunks({{ChunkId::kData, {{KRN::fourCharCode("AAAA"), future}}},
                             {ChunkId::kHeader, {{KRN::fourCharCode("XHDR"), headerExtra}}}});

    // Writing must not mark any field as changed; the bits are sampled before and after the write.
    const std::uint64_t changedBefore = track->changedBits();
    const Bytes bytes = containerbytes::writeContainer(track);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(track->changedBits(), changedBefore) << "writing leaves the track alone";
    // The foreign chunk's bytes must be the final bytes of the whole container, in other words the
    // last child of DATA and after every known leaf.
    EXPECT_TRUE(std::equal(future.begin(), future.end(), bytes.end() - static_cast<std::ptrdiff_t>(future.size())))
        << "the foreign chunk ends DATA, unchanged";
    // walk lists every chunk with its offset, id, size and child count.
    const auto chunks = containerbytes::walk(bytes);
    // 38 leaves carry values (PCNT, LPDT, LPTM are never written) + AAAA.
    EXPECT_EQ(containerbytes::findChunk(chunks, ChunkId::kData)->count, 39u);
    // The header holds four children, one of them the foreign XHDR.
    EXPECT_EQ(containerbytes::findChunk(chunks, ChunkId::kHeader)->count, 4u);

    // The side files come back from the container alone.
    std::filesystem::remove_all(folder_.fsPath("Stripes"));
    // Once both side-file folders are removed, only the container can restore them, so the later
    // reads prove they came from it.
    std::filesystem::remove_all(folder_.fsPath("Transients"));
    ContentEntryTrackRef back = containerbytes::containerTrack();
    ASSERT_TRUE(containerbytes::readContainer(bytes, back));

    // equals leaves out some fields, so those are checked one by one below.
    EXPECT_TRUE(back->equals(track));
    EXPECT_TRUE(back->getCueList().equals(track->getCueList()));
    EXPECT_EQ(back->getCoverArtId(), track->getCoverArtId());
    // Fields equals leaves out.
    EXPECT_EQ(back->getBpmTransientCoherence(), 0.5f);
    EXPECT_EQ(back->getFlags(), track->getFlags());
    EXPECT_EQ(back->getColor(), 5);
    EXPECT_EQ(back->getModifiedDate(), packDate(2011, 2, 3));
    EXPECT_EQ(back->getBeatportId(), u"123456");
    EXPECT_EQ(back->getSubgenre(), u"Subgenre");
    EXPECT_EQ(back->getVinylTrack(), u"A1");
    EXPECT_EQ(back->getIsrc(), u"USABC1234567");
    StripeData stripes;
    TransientsData transients;
    EXPECT_TRUE(AnalysisFileStore::readStripes(stripes, track->getAudioId()));
    EXPECT_TRUE(AnalysisFileStore::readTransients(transients, track->getAudioId()));
    EXPECT_EQ(stripes, stripes_);
    EXPECT_EQ(transients.arrays, transients_.arrays);
    EXPECT_EQ(back->unknownChunks(), track->unknownChunks());

    // Written again, the container is the same byte for byte.
    EXPECT_EQ(containerbytes::writeContainer(back), bytes);
}

// Cues and the foreign-chunk store are replaced only by a read that succeeds.
TEST_F(MetadataContainerTest, ReplacedCuesAndUnknownChunksOnlyOnSuccess) {
    ContentEntryTrackRef track = containerbytes::containerTrack();
    // A cue that is already present, so an emptied list can be seen.
    track->insertCue(makeCue(u"Old", 0, 5.0, 0.0, -1, -1), true);
    track->setUnknownChunks({{ChunkId::kData, {{KRN::fourCharCode("KEEP"), chunk("KEEP", {})}}}});
    // Kept so it can be restored, and compared after the failed read.
    const UnknownChunks before = track->unknownChunks();

    // A container with no cues empties the list.
    ASSERT_TRUE(containerbytes::readContainer(containerbytes::container({chunk("CUEP", word(0))}), track));
    EXPECT_EQ(track->getCueCount(), 0);
    EXPECT_TRUE(track->isChanged(kFieldCues));
    // The successful read carried no foreign chunks, so the old KEEP chunk is gone.
    EXPECT_TRUE(track->unknownChunks().empty());

    // A failed read keeps the store it had.
    track->setUnknownChunks(before);
    // ZZZZ is an empty foreign chunk, which would replace the store if the read succeeded.
    Bytes broken = containerbytes::container({chunk("CUEP", word(0)), chunk("ZZZZ", {})});
    // Thirteen bytes from the end lies before the final four unsummed bytes, so the flipped bit
    // breaks the checksum.
    broken[broken.size() - 13] ^= 1;  // inside the summed range
    EXPECT_FALSE(containerbytes::readContainer(broken, track));
    // The failed read left the store as restored, ZZZZ not included.
    EXPECT_EQ(track->unknownChunks(), before);
}

// Offsets of the id fields on the way to CHKS (the root, the header and
// CHKS itself). A damaged one of those turns the chunk into a foreign one, so
// the container reads as one without a checksum, which is accepted.
std::vector<std::size_t> idsLeadingToChecksum(const Bytes& bytes) {
    // Collects four byte offsets for each chunk whose id is root, header or CHKS.
    std::vector<std::size_t> at;
    for (const containerbytes::ChunkAt& c : containerbytes::walk(bytes)) {
        if (c.id == ChunkId::kRoot || c.id == ChunkId::kHeader || c.id == ChunkId::kChecksum) {
            for (std::size_t i = 0; i < 4; ++i) at.push_back(c.offset + i);
        }
    }
    return at;
}

// Any other changed byte of the summed range [8, len - 4) fails the read;
// the last four payload bytes lie outside it.
TEST_F(MetadataContainerTest, ChecksumCoversExactlyItsRange) {
    const Bytes empty = containerbytes::writeContainer(containerbytes::containerTrack());
    ASSERT_EQ(empty.size(), 84u);
    const std::vector<std::size_t> ids = idsLeadingToChecksum(empty);
    // Root id at 0, header id at 12 (after the root's 12-byte header) and CHKS id at 24 (after the
    // header's own header).
    ASSERT_EQ(ids, (std::vector<std::size_t>{0, 1, 2, 3, 12, 13, 14, 15, 24, 25, 26, 27}));
    for (std::size_t at = 0; at < empty.size(); ++at) {
        Bytes changed = empty;
        changed[at] ^= 0x01;
        // The title is preset so the test can see that no outcome writes one into the track.
        ContentEntryTrackRef track = containerbytes::containerTrack();
        track->setTitle(u"kept");
        const bool failed = !containerbytes::readContainer(changed, track);
        // Flipping a byte of one of these ids makes its chunk foreign, the checksum is then not
        // found, and the read succeeds.
        const bool idOnTheWay = std::count(ids.begin(), ids.end(), at) != 0;
        // The last four bytes, outside the sum, are the cue count: changed,
        // it claims cues the chunk does not hold.
        EXPECT_EQ(failed, !idOnTheWay) << at;
        // The title is unchanged in both outcomes, because the empty container carries no title.
        EXPECT_EQ(track->getTitle(), u"kept");
        if (at < 4) {
            // A changed root id keeps the whole root as a foreign chunk under parent 0.
            EXPECT_EQ(track->unknownChunks().count(0), 1u) << "a foreign root is kept under parent 0";
        }
    }
    // Outside the sum: a changed last title unit reads.
    Bytes titled = containerbytes::container({chunk("TIT2", text(u"ab"))});
    // Flips the low bit of the final byte, which is the high byte of 'b' (0x0062) stored
    // little-endian.
    titled.back() ^= 0x01;
    ContentEntryTrackRef retitled = containerbytes::containerTrack();
    ASSERT_TRUE(containerbytes::readContainer(titled, retitled));
    // The unit 0x0062 becomes 0x0162, and the read accepts it because those bytes lie outside the
    // sum.
    EXPECT_EQ(retitled->getTitle(), u"a\u0162");

    // The same on a large container, sampled.
    ContentEntryTrackRef full = makeFullTrack();
    // The side files and picture make a large container with many chunk types.
    addAnalysisAndPicture(full);
    const Bytes bytes = containerbytes::writeContainer(full);
    const std::vector<std::size_t> fullIds = idsLeadingToChecksum(bytes);
    // Every byte through offset 399 is tested, then one byte in 97 after that, to keep the run
    // short.
    for (std::size_t at = 8; at < bytes.size(); at += (at < 400 ? 1 : 97)) {
        Bytes changed = bytes;
        // The top bit is flipped this time, so sign and high-order bits are covered.
        changed[at] ^= 0x80;
        const bool idOnTheWay = std::count(fullIds.begin(), fullIds.end(), at) != 0;
        // Analysis is suppressed on read, so damaged stripe or transient bytes do not reach the
        // side files; failure is expected unless the byte is an id on the way to CHKS or one of
        // the last four bytes.
        EXPECT_EQ(!containerbytes::readContainer(changed, containerbytes::containerTrack(), kSuppressAnalysis),
                  !idOnTheWay && at < bytes.size() - 4)
            << at;
    }
}

// Reads the first length bytes of bytes in place; true when they were read.
bool readPrefix(Bytes& bytes, std::size_t length, const ContentEntryTrackRef& track) {
    // The stream reads straight out of bytes without a copy.
    KRN::MemoryStream stream;
    // The storage is told the length, so the reader sees only that many bytes even though the
    // vector is longer.
    stream.memoryStorage().openBuffer(KRN::kStorageModeRead, bytes.data(), static_cast<std::uint32_t>(length));
    // Reads with no suppression flags and the shared picture store.
    return MetadataContainer::read(stream, track, MetadataCoding{0, CoverArtManager::instance()});
}

TEST_F(MetadataContainerTest, CutOrZeroedContainersFailQuickly) {
    ContentEntryTrackRef full = makeFullTrack();
    addAnalysisAndPicture(full);
    // The full container is used, so each cut lands inside some leaf or header.
    Bytes bytes = containerbytes::writeContainer(full);
    const auto started = std::chrono::steady_clock::now();
    // Every strict prefix, from zero bytes up to one short of the whole, must be rejected.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        ASSERT_FALSE(readPrefix(bytes, length, containerbytes::containerTrack())) << length;
    }

    // A cut that a zero fill hides: the sizes still fit, the data does not.
    // Zeros from inside the first ids read as empty foreign chunks, which
    // carry nothing into the track.
    const Bytes smaller = containerbytes::writeContainer(makeFullTrack());
    // Offset 4 of the CHKS chunk; a fill that starts there or later leaves the CHKS id intact.
    const std::size_t checksumData = containerbytes::findChunk(containerbytes::walk(smaller), ChunkId::kChecksum)->offset + 4;
    // Starts after the root header's id and size, and stops before the last four unsummed bytes.
    for (std::size_t from = 8; from < smaller.size() - 4; ++from) {
        Bytes zeroed = smaller;
        // Zeroes everything from the starting offset to the end.
        std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(from), zeroed.end(), 0);
        // Skips cuts where the fill changed nothing in the summed range, because the original
        // bytes there were already zero.
        if (std::equal(zeroed.begin(), zeroed.end() - 4, smaller.begin())) continue;
        ContentEntryTrackRef track = containerbytes::containerTrack();
        const bool failed = !containerbytes::readContainer(zeroed, track);
        // With the CHKS id intact the checksum is checked against the zeroed data, so the read
        // must fail.
        if (from >= checksumData) {
            EXPECT_TRUE(failed) << from;
        }
        EXPECT_TRUE(track->getTitle().empty()) << from;
        EXPECT_EQ(track->getCueCount(), 0) << from;
    }
    // A guard against a hang, not a timing requirement.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

// Sets each chunk's size, and then its child count, to 0xFFFFFFFF with a correct checksum, and
// requires the read to fail.
TEST_F(MetadataContainerTest, EveryChunkSizeOrChildCountOfAllOnes) {
    ContentEntryTrackRef full = makeFullTrack();
    addAnalysisAndPicture(full);
    // A foreign leaf holding one word, added so that a foreign chunk's count can be patched too.
    full->setUnknownChunks({{ChunkId::kData, {{KRN::fourCharCode("ZZZZ"), chunk("ZZZZ", word(7))}}}});
    const Bytes bytes = containerbytes::writeContainer(full);
    const auto chunks = containerbytes::walk(bytes);
    ASSERT_GT(chunks.size(), 40u);
    // Taken from the unpatched walk, because an all-ones size can stop walk from finding CHKS in
    // the patched bytes.
    const std::size_t checksumChunk = containerbytes::findChunk(chunks, ChunkId::kChecksum)->offset;
    for (const containerbytes::ChunkAt& c : chunks) {
        for (std::size_t field : {std::size_t{4}, std::size_t{8}}) {
            Bytes patched = bytes;
            // Offset 4 is the size field and offset 8 is the child count.
            bytes::putWord(patched, c.offset + field, 0xFFFFFFFFu);
            // Re-sums using the known CHKS offset, so the damage is seen by the tree checks and
            // not by the checksum.
            containerbytes::fixChecksum(patched, checksumChunk);
            // A foreign chunk is kept as it is: its count means nothing here.
            const bool foreignCount = c.id == KRN::fourCharCode("ZZZZ") && field == 8;
            ContentEntryTrackRef track = containerbytes::containerTrack();
            // Failure is expected in every case except the foreign chunk's count.
            EXPECT_EQ(!containerbytes::readContainer(patched, track, kSuppressAnalysis), !foreignCount)
                << KRN::fourCharCodeText(c.id) << (field == 4 ? " size" : " count");
            if (foreignCount) {
                // The foreign chunk is stored with the patched count still in place, at offset 8
                // of its bytes.
                EXPECT_EQ(bytes::wordAt(track->unknownChunks().at(ChunkId::kData).at(c.id), 8), 0xFFFFFFFFu);
            }
        }
    }
}

// Counts inside the leaves, checked against what the chunk holds; the
// checksum is made right again so the handlers see them.
TEST_F(MetadataContainerTest, HostileCountsInsideLeaves) {
    ContentEntryTrackRef full = makeFullTrack();
    addAnalysisAndPicture(full);
    const Bytes bytes = containerbytes::writeContainer(full);
    const auto chunks = containerbytes::walk(bytes);
    // Data offset of the named leaf, which is its offset plus the 12-byte header, or 0 if the leaf
    // is missing.
    const auto dataOf = [&](const char (&name)[5]) {
        auto c = containerbytes::findChunk(chunks, KRN::fourCharCode(name));
        EXPECT_TRUE(c.has_value()) << name;
        return c ? c->offset + 12 : 0;
    };

    // Each case has a patch to the written bytes, whether the read must fail, and an optional
    // check on the track afterwards.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> patch;
        bool fails;
        std::function<void(const ContentEntryTrackRef&)> check;
    };
    // Success with no cues shows that the count was read as nothing and the list replaced.
    const auto noCues = [](const ContentEntryTrackRef& t) { EXPECT_EQ(t->getCueCount(), 0); };
    // The id of a picture that was not taken names nothing: the track gets none.
    const auto noNewPicture = [&](const ContentEntryTrackRef& t) {
        // Nothing was stored in the fresh store's cover folder, so the dimensions were rejected
        // before any pixels were decoded.
        EXPECT_TRUE(std::filesystem::is_empty(folder_.fsPath(fresh_ + "/Coverart")));
        EXPECT_EQ(t->getCoverArtId(), u"");
    };
    // Offsets inside leaves: CUEP starts with the cue count; TRNS has a format byte, a block count
    // at +1 and an element count at +5; ARTW has a version byte, width at +1, height at +5 and the
    // id's length at +9.
    const Case cases[] = {
        {"cue count -1", [&](Bytes& b) { bytes::putWord(b, dataOf("CUEP"), 0xFFFFFFFFu); }, false, noCues},
        // More cues than the chunk holds: the read fails, so the caller keeps
        // the cues it had rather than an empty list.
        {"cue count 0x7FFFFFFF", [&](Bytes& b) { bytes::putWord(b, dataOf("CUEP"), 0x7FFFFFFFu); }, true, nullptr},
        {"cue count one more than written", [&](Bytes& b) { bytes::putWord(b, dataOf("CUEP"), bytes::wordAt(b, dataOf("CUEP")) + 1); },
         true, nullptr},
        {"cue name length", [&](Bytes& b) { bytes::putWord(b, dataOf("CUEP") + 8, 0xFFFFFFFFu); }, true, nullptr},
        {"title length", [&](Bytes& b) { bytes::putWord(b, dataOf("TIT2"), 0xFFFFFFFFu); }, true, nullptr},
        {"title one unit too long", [&](Bytes& b) { bytes::putWord(b, dataOf("TIT2"), bytes::wordAt(b, dataOf("TIT2")) + 1); },
         true, nullptr},
        {"audio id count", [&](Bytes& b) { bytes::putWord(b, dataOf("AUID"), 0xFFFFFFFFu); }, false,
         [](const ContentEntryTrackRef& t) { EXPECT_FALSE(t->hasAudioId()); }},
        {"stripe length", [&](Bytes& b) { bytes::putWord(b, dataOf("STRP"), 0xFFFFFFFFu); }, false,
         [&](const ContentEntryTrackRef& t) { EXPECT_FALSE(AnalysisFileStore::hasStripes(t->getAudioId())); }},
        {"transients element count", [&](Bytes& b) { bytes::putWord(b, dataOf("TRNS") + 5, 0xFFFFFFFFu); }, true, nullptr},
        {"transients block count -1", [&](Bytes& b) { bytes::putWord(b, dataOf("TRNS") + 1, 0xFFFFFFFFu); }, false,
         nullptr},
        {"transients format", [&](Bytes& b) { b[dataOf("TRNS")] = 2; }, true, nullptr},
        {"artwork width and height", [&](Bytes& b) {
             // An all-ones width and height: the read succeeds but stores no picture.
             bytes::putWord(b, dataOf("ARTW") + 1, 0xFFFFFFFFu);
             bytes::putWord(b, dataOf("ARTW") + 5, 0xFFFFFFFFu);
         }, false, noNewPicture},
        {"artwork 65536 x 65536", [&](Bytes& b) {
             // 65536 by 65536 is also turned down without any decoding, while the read still
             // succeeds.
             bytes::putWord(b, dataOf("ARTW") + 1, 65536);
             bytes::putWord(b, dataOf("ARTW") + 5, 65536);
         }, false, noNewPicture},
        {"artwork id length", [&](Bytes& b) { bytes::putWord(b, dataOf("ARTW") + 9, 0xFFFFFFFFu); }, true, nullptr},
        {"version 4", [&](Bytes& b) { bytes::putWord(b, dataOf("VRSN"), 4); }, true, nullptr},
    };

    // Numbers the fresh folders so that no case sees an earlier case's picture.
    int round = 0;
    for (const Case& c : cases) {
        // A store that does not know the picture yet, so ARTW reaches its pixels.
        CoverArtManager::destroy();
        fresh_ = "fresh" + std::to_string(++round);
        std::filesystem::create_directory(folder_.fsPath(fresh_));
        store_ = CoverArtManager::create();
        // The store's folder name ends in a backslash, in the form init is given everywhere in
        // these tests.
        ASSERT_TRUE(store_->init(KRN::FileName(folder_.path(fresh_) + u"\\")));
        std::filesystem::remove_all(folder_.fsPath("Stripes"));
        // An empty Stripes folder lets the "stripe length" check tell that no stripe file was
        // written.
        std::filesystem::create_directory(folder_.fsPath("Stripes"));
        Bytes patched = bytes;
        c.patch(patched);
        // The checksum is corrected so the handlers reach the patched count.
        containerbytes::fixChecksum(patched);
        ContentEntryTrackRef track = containerbytes::containerTrack();
        // A cue is present beforehand; the failing cases leave it, and the succeeding ones replace
        // it.
        track->insertCue(makeCue(u"before", 0, 1.0, 0.0, -1, -1), true);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(!containerbytes::readContainer(patched, track), c.fails) << c.what;
        // Every case must finish within five seconds, so a huge count must not be followed as a
        // loop bound or an allocation.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
        if (c.check) c.check(track);
    }
}

// A newer writer may give a leaf children. Wherever a leaf's data is passed
// over rather than read (a picture the store already holds, a left-out
// picture or analysis), the children are still found after it: the
// container reads, with its cues.
TEST_F(MetadataContainerTest, ChildrenAfterDataThatIsPassedOver) {
    ContentEntryTrackRef track = makeFullTrack();
    addAnalysisAndPicture(track);
    const Bytes written = containerbytes::writeContainer(track);
    const Bytes child = chunk("NEWC", {7, 7, 7});
    // written with child as the last child of leaf; every size on the way
    // grows by the child's.
    const auto withChild = [&](std::uint32_t leaf) {
        // Each call starts from a copy of the unpatched bytes.
        Bytes b = written;
        const auto chunks = containerbytes::walk(b);
        const std::optional<containerbytes::ChunkAt> at = containerbytes::findChunk(chunks, leaf);
        EXPECT_TRUE(at.has_value());
        if (!at) return b;
        // The child goes right after the leaf's data, which ends at offset + 12 + size.
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at->offset + 12 + at->size), child.begin(), child.end());
        // Adds the child's length to the size word of the chunk at offset.
        const auto grow = [&](std::size_t offset) { bytes::putWord(b, offset + 4, bytes::wordAt(b, offset + 4) + child.size()); };
        grow(at->offset);
        // The leaf now counts one more child than it had.
        bytes::putWord(b, at->offset + 8, at->count + 1);
        grow(containerbytes::findChunk(chunks, ChunkId::kData)->offset);
        // Sizes grow on the leaf, on DATA and on the root at 0; the header is left as it is
        // because the leaf sits under DATA.
        grow(0);
        // The summed range has changed, so the checksum is computed again.
        containerbytes::fixChecksum(b);
        return b;
    };
    const struct {
        const char* what;
        std::uint32_t leaf;
        std::uint32_t suppression;
        bool freshStore;
    } cases[] = {
        {"picture the store holds", ChunkId::kArtwork, 0, false},
        {"picture the store does not hold", ChunkId::kArtwork, 0, true},
        {"picture left out", ChunkId::kArtwork, kSuppressArtwork, false},
        {"stripes read", ChunkId::kStripes, 0, false},
        {"stripes left out", ChunkId::kStripes, kSuppressAnalysis, false},
        {"transients left out", ChunkId::kTransients, kSuppressAnalysis, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        // Only the case that needs a store without the picture rebuilds it; the other cases keep
        // the picture added earlier.
        if (c.freshStore) {
            CoverArtManager::destroy();
            fresh_ = "children" + std::to_string(++round);
            std::filesystem::create_directory(folder_.fsPath(fresh_));
            store_ = CoverArtManager::create();
            ASSERT_TRUE(store_->init(KRN::FileName(folder_.path(fresh_) + u"\\")));
        }
        ContentEntryTrackRef back = containerbytes::containerTrack();
        // Each case is read with its own suppression flags.
        ASSERT_TRUE(containerbytes::readContainer(withChild(c.leaf), back, c.suppression)) << c.what;
        EXPECT_TRUE(back->getCueList().equals(track->getCueList())) << c.what;
        EXPECT_EQ(back->getTitle(), track->getTitle()) << c.what;
        // The new child is kept under its leaf's id, and it is the only foreign chunk.
        EXPECT_EQ(back->unknownChunks(), (UnknownChunks{{c.leaf, {{KRN::fourCharCode("NEWC"), child}}}})) << c.what;
        // The cover id is missing only when artwork was suppressed on read.
        EXPECT_EQ(back->getCoverArtId().empty(), c.suppression == kSuppressArtwork) << c.what;
    }
}

TEST_F(MetadataContainerTest, MalformedTreesFailAndForeignChunksAreKept) {
    // TIT2 data here is a unit count and one UTF-16 unit, 6 bytes in all.
    const Bytes title = chunk("TIT2", text(u"T"));
    struct Case {
        const char* what;
        Bytes bytes;
        bool fails;
    };
    Bytes overrun = containerbytes::container({title});
    // A size of 7 claims one byte more than the 6 the title holds.
    bytes::putWord(overrun, containerbytes::findChunk(containerbytes::walk(overrun), KRN::fourCharCode("TIT2"))->offset + 4, 7);
    containerbytes::fixChecksum(overrun);
    Bytes tooManyChildren = containerbytes::container({title});
    // DATA claims two children but holds only the title.
    bytes::putWord(tooManyChildren, containerbytes::findChunk(containerbytes::walk(tooManyChildren), ChunkId::kData)->offset + 8, 2);
    containerbytes::fixChecksum(tooManyChildren);
    const Bytes noLeaves = containerbytes::container({});
    // The cases are malformed trees plus two that are accepted as valid.
    const Case cases[] = {
        {"child overruns its parent", overrun, true},
        {"count beyond the children present", tooManyChildren, true},
        {"data of a known leaf shorter than its value", containerbytes::container({chunk("BITR", {1, 2})}), true},
        {"header without checksum", chunk("SOLM", {}, {chunk(" HDR", {}, {chunk("VRSN", word(3))})}), false},
        {"empty input", {}, true},
        {"header only", Bytes(noLeaves.begin(), noLeaves.begin() + 12), true},
    };
    for (const Case& c : cases) {
        // Each case checks only whether the read succeeds or fails.
        EXPECT_EQ(!containerbytes::readContainer(c.bytes, containerbytes::containerTrack()), c.fails) << c.what;
    }

    // Foreign chunks: the first of an id under a parent wins; a known id
    // where it is not permitted is foreign too.
    const Bytes first = chunk("ZZZZ", {1});
    const Bytes second = chunk("ZZZZ", {2, 2});
    // TIT2 under the header is not allowed there, so it is kept as foreign; the second ZZZZ under
    // DATA is dropped.
    Bytes foreign = chunk("SOLM", {}, {chunk(" HDR", {}, {chunk("TIT2", text(u"misplaced")), chunk("VRSN", word(3))}),
                                       chunk("DATA", {}, {title, first, second})});
    ContentEntryTrackRef track = containerbytes::containerTrack();
    ASSERT_TRUE(containerbytes::readContainer(foreign, track));
    // Only the title under DATA is applied.
    EXPECT_EQ(track->getTitle(), u"T");
    const UnknownChunks expected = {{ChunkId::kHeader, {{KRN::fourCharCode("TIT2"), chunk("TIT2", text(u"misplaced"))}}},
                                    {ChunkId::kData, {{KRN::fourCharCode("ZZZZ"), first}}}};
    EXPECT_EQ(track->unknownChunks(), expected);

    // A root that is not SOLM: success, nothing stored, never written back.
    ContentEntryTrackRef other = containerbytes::containerTrack();
    other->setTitle(u"kept");
    const Bytes root = chunk("ABCD", {9, 9, 9});
    ASSERT_TRUE(containerbytes::readContainer(root, other));
    EXPECT_EQ(other->getTitle(), u"kept");
    // The whole foreign root is stored under parent 0.
    EXPECT_EQ(other->unknownChunks(), (UnknownChunks{{0, {{KRN::fourCharCode("ABCD"), root}}}}));
    other->setTitle(u"");
    // With the title cleared the write equals an empty track's, so the stored foreign root is not
    // emitted.
    EXPECT_EQ(containerbytes::writeContainer(other), containerbytes::writeContainer(containerbytes::containerTrack()));
}

// A chunk with data counts once, the first time: a repeated checksum is not
// summed again and a repeated picture writes no thumbnails again, so a small
// container cannot cost without bound.
TEST_F(MetadataContainerTest, RepeatedChunksCountOnce) {
    const Bytes firstTitle = chunk("TIT2", text(u"first"));
    const Bytes secondTitle = chunk("TIT2", text(u"second"));
    ContentEntryTrackRef track = containerbytes::containerTrack();
    // Two TIT2 leaves: the first is applied and the second is ignored.
    ASSERT_TRUE(containerbytes::readContainer(containerbytes::container({firstTitle, secondTitle}), track));
    EXPECT_EQ(track->getTitle(), u"first");

    // The second checksum is wrong; only the first is checked.
    Bytes checksums = chunk("SOLM", {}, {chunk(" HDR", {}, {chunk("CHKS", word(0)), chunk("CHKS", word(12345)),
                                                           chunk("VRSN", word(3))}),
                                         chunk("DATA", {}, {firstTitle})});
    // Corrects the checksum that the reader checks, which is the first CHKS.
    containerbytes::fixChecksum(checksums);
    track = containerbytes::containerTrack();
    ASSERT_TRUE(containerbytes::readContainer(checksums, track));
    EXPECT_EQ(track->getTitle(), u"first");

    // Two pictures the store does not know: only the first is decoded.
    ContentEntryTrackRef pictured = containerbytes::containerTrack();
    // Uses only the picture and side files, so the artwork leaf can be cut out on its own.
    addAnalysisAndPicture(pictured);
    const Bytes written = containerbytes::writeContainer(pictured);
    const std::optional<containerbytes::ChunkAt> artwork = containerbytes::findChunk(containerbytes::walk(written), ChunkId::kArtwork);
    ASSERT_TRUE(artwork.has_value());
    // A copy of the whole ARTW chunk, header included.
    const Bytes firstPicture(written.begin() + static_cast<std::ptrdiff_t>(artwork->offset),
                             written.begin() + static_cast<std::ptrdiff_t>(artwork->offset + 12 + artwork->size));
    // Another id and other pixels: after the header (12 bytes), the version,
    // width and height (9) come the id's unit count and its 32 units.
    Bytes secondPicture = firstPicture;
    // 12 + 9 + 4 + 64 = 89, the first byte after the id's 32 UTF-16 units.
    const std::size_t idEnd = 12 + 9 + 4 + 32 * 2;
    ASSERT_GT(secondPicture.size(), idEnd);
    // The low byte of the last id unit, since units are stored little-endian.
    std::uint8_t& lastIdUnit = secondPicture[idEnd - 2];
    lastIdUnit = lastIdUnit == 'A' ? 'B' : 'A';
    // Inverts every pixel byte, so the second picture is not the same image.
    for (std::size_t i = idEnd; i < secondPicture.size(); ++i) secondPicture[i] ^= 0xFF;
    // Reads the leaves into a fresh store and counts the regular files it ends up with.
    const auto thumbnailsAfterReading = [&](const std::vector<Bytes>& leaves, WString& id) {
        CoverArtManager::destroy();
        // The folder is named by the leaf count, so the one-picture and two-picture runs never
        // share a store.
        fresh_ = "fresh" + std::to_string(leaves.size());
        std::filesystem::create_directory(folder_.fsPath(fresh_));
        store_ = CoverArtManager::create();
        EXPECT_TRUE(store_->init(KRN::FileName(folder_.path(fresh_) + u"\\")));
        ContentEntryTrackRef read = containerbytes::containerTrack();
        EXPECT_TRUE(containerbytes::readContainer(containerbytes::container(leaves), read));
        id = read->getCoverArtId();
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.fsPath(fresh_)))
            files += entry.is_regular_file() ? 1 : 0;
        return files;
    };
    WString once, twice;
    const std::size_t onePicture = thumbnailsAfterReading({firstPicture}, once);
    EXPECT_GT(onePicture, 0u);
    EXPECT_FALSE(once.empty());
    // The same file count shows the second picture wrote no thumbnails.
    EXPECT_EQ(thumbnailsAfterReading({firstPicture, secondPicture}, twice), onePicture);
    // The track keeps the first picture's id.
    EXPECT_EQ(twice, once);
}

TEST_F(MetadataContainerTest, FileSizeBoundsEveryChunk) {
    // 600 units take 1200 bytes, so the container is over 1 KiB and under 2 KiB.
    const Bytes bytes = containerbytes::container({chunk("TIT2", text(std::u16string(600, u'x')))});
    ASSERT_GT(bytes.size(), 1024u);
    const struct {
        std::int32_t fileSizeKiB;
        bool fails;
    } cases[] = {{-1, true}, {0, true}, {1, true}, {2, false}};
    for (const auto& c : cases) {
        // The file-size limit is given to the track helper and checked against the chunk sizes.
        EXPECT_EQ(!containerbytes::readContainer(bytes, containerbytes::containerTrack(c.fileSizeKiB)), c.fails) << c.fileSizeKiB;
    }
}

TEST_F(MetadataContainerTest, OlderCueLayoutsAndLaterCueVersions) {
    // Builds an older cue entry with no per-entry header and no hotcue: name, display order, type,
    // start, length and repeats.
    const auto oldEntry = [](std::uint32_t type, double start, std::int32_t repeats) {
        Bytes e = text(u"Old");
        bytes::appendWord(e, 4);     // display order
        bytes::appendWord(e, type);
        std::uint64_t bits;
        // The double's bits go in as two words, low word first.
        std::memcpy(&bits, &start, 8);
        bytes::appendWord(e, static_cast<std::uint32_t>(bits));
        bytes::appendWord(e, static_cast<std::uint32_t>(bits >> 32));
        bytes::appendWord(e, 0);
        bytes::appendWord(e, 0);     // length 0.0
        bytes::appendWord(e, static_cast<std::uint32_t>(repeats));
        return e;
    };
    // A CUEP whose count word is set separately from the entries it carries, so the two can
    // disagree.
    const auto cues = [](std::uint32_t count, const std::vector<Bytes>& entries) {
        Bytes data = word(count);
        for (const Bytes& e : entries) bytes::appendBytes(data, e);
        return chunk("CUEP", data);
    };

    // Version 1 stored the type one higher and had no hotcue: assigned after.
    ContentEntryTrackRef v1 = containerbytes::containerTrack();
    // The last argument writes version 1; the reader sorts by start, so the 2.0 loop comes first.
    ASSERT_TRUE(containerbytes::readContainer(containerbytes::container({cues(2, {oldEntry(1, 9.0, 3), oldEntry(6, 2.0, -1)})}, 1), v1));
    ASSERT_EQ(v1->getCueCount(), 2);
    // Stored type 6 minus one gives the loop type, and stored type 1 gives a plain cue.
    EXPECT_EQ(v1->getCueAt(0)->getType(), ContentEntryTrackCue::kTypeLoop);
    EXPECT_EQ(v1->getCueAt(0)->getStart(), 2.0);
    EXPECT_EQ(v1->getCueAt(1)->getType(), ContentEntryTrackCue::kTypeCue);
    EXPECT_EQ(v1->getCueAt(1)->getRepeats(), 3);
    EXPECT_EQ(v1->getCueAt(1)->getDisplayOrder(), 4);
    // Both hotcues are assigned in list order, 0 and then 1.
    EXPECT_EQ(v1->getCueAt(0)->getHotcue(), 0);
    EXPECT_EQ(v1->getCueAt(1)->getHotcue(), 1);

    // Version 2: the type as stored.
    ContentEntryTrackRef v2 = containerbytes::containerTrack();
    ASSERT_TRUE(containerbytes::readContainer(containerbytes::container({cues(1, {oldEntry(1, 9.0, 3)})}, 2), v2));
    // Under version 2, stored type 1 is kept as it is and means fade-in.
    EXPECT_EQ(v2->getCueAt(0)->getType(), ContentEntryTrackCue::kTypeFadeIn);

    // A cue of a later layout ends the list; what came before is kept and
    // the rest of the chunk is skipped.
    ContentEntryTrackRef track = containerbytes::containerTrack();
    ContentEntryTrackRef source = containerbytes::containerTrack();
    source->insertCue(makeCue(u"one", 0, 1.0, 0.0, -1, 3), false);
    source->insertCue(makeCue(u"two", 0, 2.0, 0.0, -1, 4), false);
    Bytes bytes = containerbytes::writeContainer(source);
    auto cuep = containerbytes::findChunk(containerbytes::walk(bytes), ChunkId::kCuePoints);
    // Past the 12-byte header, the 4-byte count and the first entry, which is 46 bytes with the
    // three-unit name "one".
    const std::size_t secondEntry = cuep->offset + 12 + 4 + (4 + 4 + 6 + 4 + 4 + 8 + 8 + 4 + 4);
    // Writing 2 into the first word of the second entry marks it as a later layout.
    bytes::putWord(bytes, secondEntry, 2);
    containerbytes::fixChecksum(bytes);
    ASSERT_TRUE(containerbytes::readContainer(bytes, track));
    ASSERT_EQ(track->getCueCount(), 1);
    EXPECT_EQ(track->getCueAt(0)->getName(), u"one");

    // Negative start and length in the file are ignored.
    ContentEntryTrackRef negative = containerbytes::containerTrack();
    // Removes the two cues from the highest index down, so neither index shifts.
    source->removeCueAt(1);
    source->removeCueAt(0);
    // A default cue, with start and length both 0.
    ContentEntryTrackCue cue;
    source->insertCue(cue, false);
    bytes = containerbytes::writeContainer(source);
    cuep = containerbytes::findChunk(containerbytes::walk(bytes), ChunkId::kCuePoints);
    // Past the header, the count, the entry's first word, its name (4 + 14 bytes), display order
    // and type, which brings it to the start double.
    const std::size_t start = cuep->offset + 12 + 4 + 4 + (4 + 14) + 4 + 4;
    // Setting the top byte of a little-endian double to 0xC0 gives -2.0.
    bytes[start + 7] = 0xC0;   // -2.0
    bytes[start + 15] = 0xC0;  // length -2.0
    containerbytes::fixChecksum(bytes);
    ASSERT_TRUE(containerbytes::readContainer(bytes, negative));
    EXPECT_EQ(negative->getCueAt(0)->getStart(), 0.0);
    EXPECT_EQ(negative->getCueAt(0)->getLength(), 0.0);
}

// When a value is worth a chunk.
// A write keeps no more cues than a read takes back.
TEST_F(MetadataContainerTest, CueCountIsCappedOnWrite) {
    ContentEntryTrackRef track = containerbytes::containerTrack();
    // Inserts one cue more than the limit, each with its own start.
    for (std::int32_t i = 0; i <= kMaxContainerCues; ++i)
        track->insertCue(makeCue(u"c", ContentEntryTrackCue::kTypeCue, i, 0.0, -1, -1), false);
    ASSERT_EQ(track->getCueCount(), kMaxContainerCues + 1);
    const Bytes bytes = containerbytes::writeContainer(track);
    const auto cues = containerbytes::findChunk(containerbytes::walk(bytes), ChunkId::kCuePoints);
    ASSERT_TRUE(cues.has_value());
    // The written count word is clamped to the limit.
    EXPECT_EQ(bytes::wordAt(bytes, cues->offset + 12), static_cast<std::uint32_t>(kMaxContainerCues));
    ContentEntryTrackRef read = containerbytes::containerTrack();
    ASSERT_TRUE(containerbytes::readContainer(bytes, read));
    EXPECT_EQ(read->getCueCount(), kMaxContainerCues);
}

// Checks, value by value, whether a leaf is written at all.
TEST_F(MetadataContainerTest, WriteConditions) {
    struct Case {
        const char* what;
        std::function<void(ContentEntryTrack&)> set;
        std::uint32_t id;
        bool present;
    };
    // Zero track numbers, a -1 ranking, colour or playtime, a peak of 0, a bpm of -1, zero flags,
    // an empty title and a zero audio id write no leaf; 0 for ranking, colour and playtime does.
    const Case cases[] = {
        {"track 0", [](ContentEntryTrack& t) { t.setTrackNumber(0); }, KRN::fourCharCode("TRCK"), false},
        {"of tracks 0", [](ContentEntryTrack& t) { t.setOfTracks(0); }, KRN::fourCharCode("TNMO"), false},
        {"track 1", [](ContentEntryTrack& t) { t.setTrackNumber(1); }, KRN::fourCharCode("TRCK"), true},
        {"ranking 0", [](ContentEntryTrack& t) { t.setRanking(0); }, KRN::fourCharCode("RANK"), true},
        {"ranking -1", [](ContentEntryTrack& t) { t.setRanking(-1); }, KRN::fourCharCode("RANK"), false},
        {"colour 0", [](ContentEntryTrack& t) { t.setColor(0); }, KRN::fourCharCode("COLR"), true},
        {"colour -1", [](ContentEntryTrack& t) { t.setColor(-1); }, KRN::fourCharCode("COLR"), false},
        {"peak -3.5", [](ContentEntryTrack& t) { t.setPeakDb(-3.5f); }, KRN::fourCharCode("PKDB"), true},
        {"peak 0", [](ContentEntryTrack& t) { t.setPeakDb(0.0f); }, KRN::fourCharCode("PKDB"), false},
        {"bpm -1", [](ContentEntryTrack& t) { t.setBpm(-1.0f); }, KRN::fourCharCode("HBPM"), false},
        {"bpm 0.5", [](ContentEntryTrack& t) { t.setBpm(0.5f); }, KRN::fourCharCode("HBPM"), true},
        {"playtime 0", [](ContentEntryTrack& t) { t.setPlaytime(0); }, KRN::fourCharCode("TLEN"), true},
        {"playtime -1", [](ContentEntryTrack& t) { t.setPlaytime(-1); }, KRN::fourCharCode("TLEN"), false},
        {"bitrate -1", [](ContentEntryTrack& t) { t.setBitrate(-1); }, KRN::fourCharCode("BITR"), true},
        {"flags 0", [](ContentEntryTrack& t) { t.setFlags(0); }, KRN::fourCharCode("FLGS"), false},
        {"play count", [](ContentEntryTrack& t) { t.setPlayCount(9); }, KRN::fourCharCode("PCNT"), false},
        {"last played", [](ContentEntryTrack& t) { t.setLastPlayed(2010, 1, 1); }, KRN::fourCharCode("LPDT"), false},
        {"last played time", [](ContentEntryTrack& t) { t.setLastPlayedTime(9); }, KRN::fourCharCode("LPTM"), false},
        {"modified date", [](ContentEntryTrack& t) { t.setModifiedDate(packDate(2010, 1, 1)); }, KRN::fourCharCode("FMOD"), true},
        {"empty title", [](ContentEntryTrack& t) { t.setTitle(u""); }, KRN::fourCharCode("TIT2"), false},
        {"key", [](ContentEntryTrack& t) { t.setKey(u"C#m"); }, KRN::fourCharCode("TKEY"), true},
        {"zero audio id", [](ContentEntryTrack& t) { t.setAudioId(AudioId{}); }, KRN::fourCharCode("AUID"), false},
        {"no cues", [](ContentEntryTrack&) {}, KRN::fourCharCode("CUEP"), true},
        {"cover id without a stored picture", [](ContentEntryTrack& t) { t.setCoverArtId(u"013\\NM4G3XDQMJORTBHO4GBSC234O0RD"); },
         KRN::fourCharCode("ARTW"), false},
    };
    for (const Case& c : cases) {
        ContentEntryTrackRef track = containerbytes::containerTrack();
        // Each case changes one field on a new track.
        c.set(*track);
        // Only whether the leaf is present is checked, never its value.
        const auto chunks = containerbytes::walk(containerbytes::writeContainer(track));
        EXPECT_EQ(containerbytes::findChunk(chunks, c.id) != std::nullopt, c.present) << c.what;
    }
}

TEST_F(MetadataContainerTest, SuppressionLeavesOutAnalysisOrArtwork) {
    ContentEntryTrackRef track = makeFullTrack();
    addAnalysisAndPicture(track);
    const struct {
        std::uint32_t flags;
        bool analysis;
        bool artwork;
    } cases[] = {{0, true, true}, {kSuppressAnalysis, false, true}, {kSuppressArtwork, true, false},
                 {kSuppressAnalysis | kSuppressArtwork, false, false}};
    for (const auto& c : cases) {
        // Suppression flags on write leave out the stripe and transient leaves, or the artwork
        // leaf, on their own.
        const auto chunks = containerbytes::walk(containerbytes::writeContainer(track, c.flags));
        EXPECT_EQ(containerbytes::findChunk(chunks, ChunkId::kStripes) != std::nullopt, c.analysis) << c.flags;
        EXPECT_EQ(containerbytes::findChunk(chunks, ChunkId::kTransients) != std::nullopt, c.analysis) << c.flags;
        EXPECT_EQ(containerbytes::findChunk(chunks, ChunkId::kArtwork) != std::nullopt, c.artwork) << c.flags;
    }

    // Reading with the flags leaves the side files alone.
    const Bytes bytes = containerbytes::writeContainer(track);
    // Removing the Stripes folder means any stripe file found afterwards came from this read.
    std::filesystem::remove_all(folder_.fsPath("Stripes"));
    ASSERT_TRUE(containerbytes::readContainer(bytes, containerbytes::containerTrack(), kSuppressAnalysis));
    // Reading with analysis suppressed wrote no stripe file.
    EXPECT_FALSE(AnalysisFileStore::hasStripes(track->getAudioId()));
}

TEST_F(MetadataContainerTest, WriteIntoABlockThatCannotGrowFails) {
    ContentEntryTrackRef track = makeFullTrack();
    // Length of the normal write, used to size the blocks.
    const std::size_t needed = containerbytes::writeContainer(track).size();
    for (const std::size_t room : {std::size_t{0}, std::size_t{40}, needed - 1}) {
        // One spare byte in the vector, so the stream limit, not the vector, is what stops the
        // write.
        Bytes block(room + 1);
        KRN::MemoryStream stream;
        // The stream is told room bytes and cannot grow past them.
        stream.memoryStorage().openBuffer(KRN::kStorageModeReadWrite, block.data(), static_cast<std::uint32_t>(room));
        EXPECT_FALSE(MetadataContainer::write(stream, track, MetadataCoding{0, store_})) << room;
    }
    // A block of exactly the needed length holds the whole write.
    Bytes block(needed);
    KRN::MemoryStream exact;
    exact.memoryStorage().openBuffer(KRN::kStorageModeReadWrite, block.data(), static_cast<std::uint32_t>(needed));
    EXPECT_TRUE(MetadataContainer::write(exact, track, MetadataCoding{0, store_}));
    // The exact-fit write produces the same bytes as the normal write.
    EXPECT_EQ(block, containerbytes::writeContainer(track));
}

TEST_F(MetadataContainerTest, SchemaLifeCycleChecksAreLogged) {
    // Log output goes to a file in the folder, so the failed checks can be read back.
    const libraries::LogScope log(KRN::FileName(folder_.path("checks.log")));
    ASSERT_TRUE(log.open());
    const WString prefix = u"ERROR: RTCheck failed: ..\\Base\\Database\\AudioFileTags\\MetadataCodec (";

    // This build logs a failed check, whose text the next line compares.
    buildMetadataSchema();
    EXPECT_EQ(log.lastText(), prefix + u"129) !");
    // 3 + 3 + 41 = 47 schema entries.
    EXPECT_EQ(metadataSchema().size(), 3u + 3u + 41u);

    clearMetadataSchema();
    EXPECT_FALSE(isMetadataSchemaBuilt());
    // Without a schema nothing is coded.
    ContentEntryTrackRef track = containerbytes::containerTrack();
    bool failed = false;
    // The third argument reports the failure, and the write returns no bytes.
    EXPECT_TRUE(containerbytes::writeContainer(track, 0, &failed).empty());
    EXPECT_TRUE(failed);
    EXPECT_FALSE(containerbytes::readContainer(containerbytes::container({}), track));
    // Clearing again logs a different failed check.
    clearMetadataSchema();
    EXPECT_EQ(log.lastText(), prefix + u"189) !");

    // Rebuilt so that later tests find a built schema.
    buildMetadataSchema();
    EXPECT_TRUE(isMetadataSchemaBuilt());
}

}  // namespace
}  // namespace HV::DB
