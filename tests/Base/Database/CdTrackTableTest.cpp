/*
 * Tests a per-drive table of CD track lengths and CD-Text that is either read from a drive's table
 * of contents or handed in whole, then looked up by a path's drive letter. A FakeDisc sits behind
 * the platform's CD request hook and answers the header and entry requests as a Linux drive would,
 * so readDisc runs without hardware. The fixture installs the hook only for the span of one
 * readDisc call and resets the table after each test, so letters and tables never carry over
 * between tests. Lookups through an unbound letter, or on a drive whose last read failed, come
 * back empty.
 */
#include "Base/Database/CdTrackTable.h"

#include <gtest/gtest.h>

#include <linux/cdrom.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Scratch.h"
#include "platform/CdRom.h"
#include "platform/Text.h"

namespace HV::DB {
namespace {

using KRN::WString;

// CD addresses count frames at 75 per second, so kMinute is 4500 frames; every length below is
// built from these two.
constexpr std::uint32_t kSecond = 75;  // frames
constexpr std::uint32_t kMinute = 60 * kSecond;

// A disc as a drive reports it, answering the two CD-ROM requests.
struct FakeDisc {
    std::uint8_t first = 1;
    std::uint8_t last = 0;
    // Entry i answers for track number first + i, giving its start frame and whether it is flagged
    // as data.
    std::vector<std::pair<std::uint32_t, bool>> tracks;  // start frame, data track
    std::uint32_t leadOut = 0;
    // When non-zero, the header request fails with this errno, as a drive without a disc answers;
    // entry requests are unaffected.
    int headerError = 0;  // errno of a refused header request

    // Behaves like ioctl: returns 0 after filling the argument, or -1 with errno set for a refused
    // or unknown request.
    int answer(unsigned long request, void* argument) const {
        if (request == CDROMREADTOCHDR) {
            if (headerError != 0) {
                errno = headerError;
                return -1;
            }
            auto* header = static_cast<cdrom_tochdr*>(argument);
            header->cdth_trk0 = first;
            header->cdth_trk1 = last;
            return 0;
        }
        if (request == CDROMREADTOCENTRY) {
            auto* entry = static_cast<cdrom_tocentry*>(argument);
            // Only LBA addressing is answered, so the test fails if the reader asks for addresses
            // in any other format.
            if (entry->cdte_format != CDROM_LBA) {
                errno = EINVAL;
                return -1;
            }
            // The lead-out is asked for by its special track number and carries only a start
            // frame, where the final track area stops.
            if (entry->cdte_track == CDROM_LEADOUT) {
                entry->cdte_ctrl = 0;
                entry->cdte_addr.lba = static_cast<int>(leadOut);
                return 0;
            }
            // For a track below first this unsigned difference wraps, but the first half of the
            // next check already rejects it; numbers past the list give EIO.
            const std::size_t index = entry->cdte_track - first;
            if (entry->cdte_track < first || index >= tracks.size()) {
                errno = EIO;
                return -1;
            }
            // The data flag becomes the control field's data bit, which is how a reader tells data
            // tracks from audio.
            entry->cdte_ctrl = tracks[index].second ? CDROM_DATA_TRACK : 0;
            entry->cdte_addr.lba = static_cast<int>(tracks[index].first);
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }
};

// Audio tracks of the given lengths (frames) one after the other.
FakeDisc audioDisc(const std::vector<std::uint32_t>& lengths) {
    FakeDisc disc;
    // Tracks are laid end to end from frame 0; for lengths {4500, 4500} they start at 0 and 4500,
    // last is 2 and leadOut is 9000.
    std::uint32_t at = 0;
    for (std::uint32_t length : lengths) {
        disc.tracks.push_back({at, false});
        at += length;
    }
    disc.last = static_cast<std::uint8_t>(lengths.size());
    disc.leadOut = at;
    return disc;
}

class CdTrackTableTest : public ::testing::Test {
protected:
    // Clears the hook and the whole table, so each test starts with no drive letters and no discs.
    void TearDown() override {
        PAL::setCdRequestHandlerForTest(nullptr);
        CdTrackTable::reset();
    }
    // Reads the fake disc into the drive.
    static bool insert(int drive, const FakeDisc& disc) {
        // The disc is captured by copy, so the caller's FakeDisc may change or go out of scope
        // afterwards.
        PAL::setCdRequestHandlerForTest([disc](unsigned long request, void* argument) {
            return disc.answer(request, argument);
        });
        const bool read = CdTrackTable::readDisc(drive, u"\\dev\\sr0");
        // Removing the hook at once means later reads in the same test reach the real path
        // handling, which the NoCd cases rely on.
        PAL::setCdRequestHandlerForTest(nullptr);
        return read;
    }
    static std::vector<std::int32_t> seconds(const WString& path) {
        std::vector<std::int32_t> out;
        std::int32_t s = 0;
        // Walks indices from 0 until trackSeconds refuses one, so the result is every track length
        // in seconds, in track order.
        for (std::int32_t i = 0; CdTrackTable::trackSeconds(path, i, s); ++i) out.push_back(s);
        return out;
    }
};

TEST_F(CdTrackTableTest, WithoutADriveEveryLookupIsEmpty) {
    // Seeded with a sentinel so the last check proves failed lookups leave the output untouched.
    std::int32_t s = -7;
    for (const WString& path : {WString(u"D:\\Track01.cda"), WString(u"\\home\\me\\a.mp3"), WString()}) {
        EXPECT_EQ(CdTrackTable::trackCount(path), 0);
        EXPECT_FALSE(CdTrackTable::trackSeconds(path, 0, s));
        EXPECT_EQ(CdTrackTable::trackText(path, 0, 0), u"");
        EXPECT_EQ(CdTrackTable::discText(path, 0), u"");
    }
    EXPECT_EQ(s, -7);
    // A drive with a letter but no disc.
    CdTrackTable::setDriveLetter(0, 'd');
    EXPECT_EQ(CdTrackTable::trackCount(u"D:\\Track01.cda"), 0);
}

TEST_F(CdTrackTableTest, TwoDiscsInTwoDrives) {
    // 3:20.37 is 200.49 s; 0:59.38 is 59.51 s, rounded up.
    ASSERT_TRUE(insert(0, audioDisc({3 * kMinute + 20 * kSecond + 37, 59 * kSecond + 38, 4 * kMinute})));
    CdTrackTable::setDriveLetter(0, 'E');
    // A disc with a data session after its audio: the last audio track ends
    // at the gap between the sessions, not at the data track.
    FakeDisc extra = audioDisc({2 * kMinute, kMinute});
    // 11400 frames (152 s) lie between the audio lead-out and the data track; the expected 60 s
    // for track 2 shows they are not counted, while the data track runs to the new lead-out, 45000
    // frames or 600 s.
    const std::uint32_t dataStart = extra.leadOut + 11400;
    extra.tracks.push_back({dataStart, true});
    extra.last = 3;
    extra.leadOut = dataStart + 10 * kMinute;
    ASSERT_TRUE(insert(1, extra));
    CdTrackTable::setDriveLetter(1, 'F');

    EXPECT_EQ(CdTrackTable::trackCount(u"E:\\Track01.cda"), 3);
    EXPECT_EQ(seconds(u"E:\\x"), (std::vector<std::int32_t>{200, 60, 240}));
    EXPECT_EQ(seconds(u"e:\\x"), (std::vector<std::int32_t>{200, 60, 240})) << "letters match in either case";
    // A bare letter and colon is enough to name the drive; G has no drive bound, so it counts
    // nothing.
    EXPECT_EQ(CdTrackTable::trackCount(u"F:"), 3);
    EXPECT_EQ(seconds(u"F:"), (std::vector<std::int32_t>{120, 60, 600}));
    EXPECT_EQ(CdTrackTable::trackCount(u"G:"), 0);
    EXPECT_EQ(CdTrackTable::trackCount(u"\\E:"), 0) << "a Linux path never names a drive";

    // A data track first (a mixed-mode disc) keeps its place and length.
    FakeDisc mixed = audioDisc({5 * kMinute, 3 * kMinute});
    mixed.tracks[0].second = true;
    // Reading drive 0 again replaces its earlier table while letter E stays bound to it.
    ASSERT_TRUE(insert(0, mixed));
    EXPECT_EQ(seconds(u"E:"), (std::vector<std::int32_t>{300, 180}));
}

TEST_F(CdTrackTableTest, NinetyNineTracksAtMost) {
    CdTrackTable::setDriveLetter(0, 'D');
    std::vector<std::uint32_t> lengths;
    // Track i lasts i seconds, so index 98, the 99th track, must report 99.
    for (std::uint32_t i = 1; i <= 99; ++i) lengths.push_back(i * kSecond);
    ASSERT_TRUE(insert(0, audioDisc(lengths)));
    EXPECT_EQ(CdTrackTable::trackCount(u"D:"), 99);
    std::int32_t s = 0;
    ASSERT_TRUE(CdTrackTable::trackSeconds(u"D:", 98, s));
    EXPECT_EQ(s, 99);
    EXPECT_FALSE(CdTrackTable::trackSeconds(u"D:", 99, s));
    EXPECT_FALSE(CdTrackTable::trackSeconds(u"D:", -1, s));

    // A drive that reports more tracks than a CD can hold: the table keeps
    // the first 99.
    lengths.assign(120, kSecond);
    ASSERT_TRUE(insert(0, audioDisc(lengths)));
    EXPECT_EQ(CdTrackTable::trackCount(u"D:"), 99);
    EXPECT_FALSE(CdTrackTable::trackSeconds(u"D:", 99, s));

    // A table handed in with a larger count is cut the same way.
    auto toc = std::make_unique<CdTrackTable::Toc>();
    // setToc clamps the count the same way, so neither the count nor the index checks reach past
    // 99.
    toc->trackCount = 500;
    CdTrackTable::setToc(0, std::move(toc));
    EXPECT_EQ(CdTrackTable::trackCount(u"D:"), 99);
    EXPECT_FALSE(CdTrackTable::trackSeconds(u"D:", 99, s));
}

TEST_F(CdTrackTableTest, CdTextByTrackAndKind) {
    CdTrackTable::setDriveLetter(1, 'D');
    auto toc = std::make_unique<CdTrackTable::Toc>();
    toc->trackCount = 99;
    // Kind k starts at k * 99: its slot 0 is the disc's text and track index i sits at k * 99 + i
    // + 1, so text[1 * 99 + 98] is kind 1 of track index 97.
    toc->cdText = std::make_unique<std::array<std::string, 16 * 99>>();
    auto& text = *toc->cdText;
    text[0] = "Disc Title";
    text[15 * 99] = "Disc kind 15";
    text[1] = "First \xC3\xA9";     // UTF-8
    text[1 * 99 + 98] = "Track 98 performer";
    text[3 * 99 + 3] = "Third remixer";
    CdTrackTable::setToc(1, std::move(toc));

    struct Case {
        std::int32_t index, kind;
        const char16_t* text;
    };
    // Each case is a track index, a text kind and the expected text; any index or kind out of
    // range gives an empty string.
    const Case cases[] = {
        {0, 0, u"First \u00E9"}, {97, 1, u"Track 98 performer"}, {2, 3, u"Third remixer"},
        {98, 1, u""},   // the last track has no entry of its own
        {-1, 0, u""},  {0, 16, u""}, {0, -1, u""}, {1, 0, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CdTrackTable::trackText(u"D:\\", c.index, c.kind), c.text) << c.index << "/" << c.kind;
    EXPECT_EQ(CdTrackTable::discText(u"D:\\", 0), u"Disc Title");
    EXPECT_EQ(CdTrackTable::discText(u"D:\\", 15), u"Disc kind 15");
    EXPECT_EQ(CdTrackTable::discText(u"D:\\", 16), u"");

    // A disc read from a drive has no CD-Text.
    ASSERT_TRUE(insert(1, audioDisc({kMinute})));
    // Reading the drive replaces the handed-in table, dropping its CD-Text with it.
    EXPECT_EQ(CdTrackTable::discText(u"D:\\", 0), u"");
    EXPECT_EQ(CdTrackTable::trackCount(u"D:\\"), 1);
}

// Without a drive, or without a disc in it, there is no CD; a table read
// before is dropped.
TEST_F(CdTrackTableTest, NoCd) {
    scratch::Folder folder;
    scratch::writeBytes(folder.native("not-a-drive"), "x");
    CdTrackTable::setDriveLetter(0, 'D');

    FakeDisc empty;
    empty.headerError = ENOMEDIUM;
    // first above last makes the header describe no tracks, and readDisc is expected to refuse it.
    FakeDisc backwards = audioDisc({kMinute, kMinute});
    backwards.first = 5;
    backwards.last = 4;

    struct Case {
        const char* what;
        std::function<bool()> read;
    };
    const Case cases[] = {
        {"no device at the path", [&] { return CdTrackTable::readDisc(0, folder.path("sr9")); }},
        {"a file that is no CD device", [&] { return CdTrackTable::readDisc(0, folder.path("not-a-drive")); }},
        {"a drive without disc", [&] { return insert(0, empty); }},
        {"a table that runs backwards", [&] { return insert(0, backwards); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a drive holding a one-track table, so the count falling to 0 shows
        // the failed read dropped the old table.
        ASSERT_TRUE(insert(0, audioDisc({kMinute})));
        ASSERT_EQ(CdTrackTable::trackCount(u"D:"), 1);
        EXPECT_FALSE(c.read());
        EXPECT_EQ(CdTrackTable::trackCount(u"D:"), 0);
    }

    PAL::CdToc toc;
    // readCdToc tells failures apart: a missing path or a file that is no CD device counts as no
    // drive, while a header refused with ENOMEDIUM counts as no disc.
    EXPECT_EQ(PAL::readCdToc(folder.path("sr9"), toc), PAL::CdTocResult::NoDrive);
    EXPECT_EQ(PAL::readCdToc(folder.path("not-a-drive"), toc), PAL::CdTocResult::NoDrive);
    PAL::setCdRequestHandlerForTest([&](unsigned long r, void* a) { return empty.answer(r, a); });
    EXPECT_EQ(PAL::readCdToc(u"\\dev\\sr0", toc), PAL::CdTocResult::NoDisc);
}

}  // namespace
}  // namespace HV::DB
