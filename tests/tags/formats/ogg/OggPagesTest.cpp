// The page reader at the edges of a page (a file that ends inside its
// header, its lacing values or its body, bytes that are no page), the
// checksum test over every byte of a real page, and the packet reader's
// bound on pages that end no packet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Scratch.h"
#include "tags/TagFileTest.h"
#include "tags/formats/ogg/OggPages.h"
#include "tags/rewrite/RewritePlan.h"

namespace HV::DB {
namespace {

// The first page of the tone fixture, as stored.
std::vector<std::uint8_t> firstPage() {
    const std::string tone = scratch::readBytes(audio::fixture("ogg/tone.ogg"));
    MemoryByteSource source(tone.data(), tone.size());
    ogg::Page page;
    EXPECT_EQ(ogg::readPage(source, 0, page), ogg::EPageRead::kPage);
    return std::vector<std::uint8_t>(tone.begin(), tone.begin() + static_cast<std::ptrdiff_t>(page.end()));
}

TEST(OggPagesTest, APageIsReadOnlyWhenTheFileHoldsItWhole) {
    const std::vector<std::uint8_t> page = firstPage();
    ASSERT_GT(page.size(), ogg::kPageHeaderBytes + 1u);
    const std::size_t lacing = page[26];
    const auto cut = [&](std::size_t count) { return std::vector<std::uint8_t>(page.begin(), page.begin() + count); };
    std::vector<std::uint8_t> otherMagic = page, otherVersion = page;
    otherMagic[3] = 'X';
    otherVersion[4] = 1;
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint64_t offset;
        ogg::EPageRead result;
    } rows[] = {
        {"no bytes", {}, 0, ogg::EPageRead::kNone},
        {"three bytes of the magic", cut(3), 0, ogg::EPageRead::kNone},
        {"the magic alone", cut(4), 0, ogg::EPageRead::kCut},
        {"the header less a byte", cut(ogg::kPageHeaderBytes - 1), 0, ogg::EPageRead::kCut},
        {"the header less a byte, another magic", std::vector<std::uint8_t>(otherMagic.begin(), otherMagic.begin() + 26), 0,
         ogg::EPageRead::kNone},
        {"the header without its lacing values", cut(ogg::kPageHeaderBytes + lacing - 1), 0, ogg::EPageRead::kCut},
        {"the page less its last byte", cut(page.size() - 1), 0, ogg::EPageRead::kCut},
        {"another magic", otherMagic, 0, ogg::EPageRead::kNone},
        {"another version", otherVersion, 0, ogg::EPageRead::kNone},
        {"at the end of the file", page, page.size(), ogg::EPageRead::kNone},
        {"past the end of the file", page, page.size() + 1, ogg::EPageRead::kNone},
        {"the page whole", page, 0, ogg::EPageRead::kPage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MemoryByteSource source(row.bytes.data(), row.bytes.size());
        ogg::Page read;
        EXPECT_EQ(ogg::readPage(source, row.offset, read), row.result);
        if (row.result == ogg::EPageRead::kPage) {
            EXPECT_EQ(read.end(), page.size());
            EXPECT_EQ(read.lacing.size(), lacing);
        }
    }
}

TEST(OggPagesTest, TheChecksumHoldsForThePageAsStoredOnly) {
    const std::vector<std::uint8_t> page = firstPage();
    ASSERT_TRUE(ogg::checksumHolds(page));
    // Every byte changed, checksum field included, fails the test; sealed
    // again, it holds.
    for (std::size_t at = 0; at < page.size(); ++at) {
        std::vector<std::uint8_t> changed = page;
        changed[at] ^= 0x20;
        EXPECT_FALSE(ogg::checksumHolds(changed)) << "byte " << at;
        ogg::sealPage(changed);
        EXPECT_TRUE(ogg::checksumHolds(changed)) << "byte " << at;
    }
    EXPECT_FALSE(ogg::checksumHolds(std::vector<std::uint8_t>(page.begin(), page.begin() + ogg::kPageHeaderBytes - 1)));
}

// A run of pages that end no packet is walked only as far as the largest
// packet could reach: a file of empty pages cannot keep the reader going for
// its whole length.
TEST(OggPagesTest, PagesThatEndNoPacketStopTheReader) {
    const std::vector<std::uint8_t> first = firstPage();
    for (const std::uint64_t empty : {std::uint64_t{100}, ogg::kMaxPacketPages + 1}) {
        SCOPED_TRACE(empty);
        std::vector<std::uint8_t> bytes = first;
        ogg::Page page;
        page.serial = static_cast<std::uint32_t>(first[14] | first[15] << 8 | first[16] << 16 | first[17] << 24);
        page.granule = 0;
        for (std::uint64_t i = 0; i < empty; ++i) {
            page.sequence = static_cast<std::uint32_t>(i + 1);
            const std::vector<std::uint8_t> made = ogg::makePage(page, nullptr);
            bytes.insert(bytes.end(), made.begin(), made.end());
        }
        MemoryByteSource source(bytes.data(), bytes.size());
        ogg::PacketReader reader(source);
        ogg::Packet packet;
        std::string why;
        ASSERT_EQ(reader.next(packet, true, why), ogg::PacketReader::EResult::kPacket) << why;
        const bool bounded = empty > ogg::kMaxPacketPages;
        EXPECT_EQ(reader.next(packet, true, why),
                  bounded ? ogg::PacketReader::EResult::kBad : ogg::PacketReader::EResult::kEnd);
        EXPECT_EQ(why, bounded ? "the page at offset " + std::to_string(first.size() + 27 * ogg::kMaxPacketPages) +
                                     " is more than " + std::to_string(ogg::kMaxPacketPages) +
                                     " pages past the end of the last packet"
                               : "");
    }
}

}  // namespace
}  // namespace HV::DB
