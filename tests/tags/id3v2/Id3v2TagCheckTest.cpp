// Which ID3v2 tags TagLib reads whole: the headers that are tags at all, and
// the tags a write would damage because TagLib skips part of them.
#include "tags/id3v2/Id3v2TagCheck.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace HV::DB {
namespace {

using Bytes = std::vector<std::uint8_t>;

// a is taken by value, so the result is a new sequence and neither operand changes.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The characters of s without any terminator.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A 28-bit value in four 7-bit bytes, highest first, e.g. 300 = 2*128 + 44 gives 00 00 02 2C. Bits
// above 28 are lost.
Bytes syncsafe(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n >> 21 & 0x7F), static_cast<std::uint8_t>(n >> 14 & 0x7F),
            static_cast<std::uint8_t>(n >> 7 & 0x7F), static_cast<std::uint8_t>(n & 0x7F)};
}

// Big-endian 32 bits.
Bytes be32(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

// Frames as each version lays them out.
Bytes frame22(const std::string& id, const Bytes& data) {
    // Version 2.2: a three-letter id, the low three bytes of the size as a 24-bit big-endian size,
    // and no flags.
    const Bytes size = be32(static_cast<std::uint32_t>(data.size()));
    return text(id) + Bytes(size.begin() + 1, size.end()) + data;
}
// Version 2.3: a four-letter id, a plain 32-bit size and two flag bytes, high byte first.
Bytes frame23(const std::string& id, const Bytes& data, std::uint16_t flags = 0) {
    return text(id) + be32(static_cast<std::uint32_t>(data.size())) +
           Bytes{static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags)} + data;
}
// Version 2.4: as 2.3, but the size is syncsafe.
Bytes frame24(const std::string& id, const Bytes& data, std::uint16_t flags = 0) {
    return text(id) + syncsafe(static_cast<std::uint32_t>(data.size())) +
           Bytes{static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags)} + data;
}

// Text with the leading encoding byte 0, ISO-8859-1 in ID3v2.
Bytes latin1(const std::string& s) { return Bytes{0} + text(s); }

// The ten-byte header is "ID3", the version, revision 0, the flags, and the syncsafe size of body
// plus padding; the padding follows as zeros.
Bytes tag(std::uint8_t version, const Bytes& body, std::uint8_t flags = 0, std::size_t padding = 0) {
    return text("ID3") + Bytes{version, 0, flags} + syncsafe(static_cast<std::uint32_t>(body.size() + padding)) + body +
           Bytes(padding, 0);
}

// The rows expect a header to be rejected for versions 1 and 5, revision 255, the 2.3 flag 0x10 it
// leaves undefined, a size byte with its top bit set, audio after "ID3", fewer than ten bytes, or
// another magic.
TEST(Id3v2TagCheck, HeadersThatAreTags) {
    struct Row {
        const char* name;
        Bytes bytes;
        bool valid;
        std::uint32_t bodySize;
    } rows[] = {
        {"version 2.4", text("ID3") + Bytes{4, 0, 0} + syncsafe(300), true, 300},
        {"version 2.2 with unsynchronisation", text("ID3") + Bytes{2, 0, 0x80} + syncsafe(5), true, 5},
        {"version 2.3, every flag it defines", text("ID3") + Bytes{3, 0, 0xE0} + syncsafe(5), true, 5},
        {"version 5", text("ID3") + Bytes{5, 0, 0} + syncsafe(5), false, 0},
        {"version 1", text("ID3") + Bytes{1, 0, 0} + syncsafe(5), false, 0},
        {"revision 255", text("ID3") + Bytes{3, 0xFF, 0} + syncsafe(5), false, 0},
        {"a flag 2.3 leaves undefined", text("ID3") + Bytes{3, 0, 0x10} + syncsafe(5), false, 0},
        {"a size byte with its top bit", text("ID3") + Bytes{3, 0, 0, 0, 0, 0x80, 0}, false, 0},
        // "ID3" followed by MPEG audio, as some files start.
        {"ID3 and then audio", text("ID3") + Bytes{0xFF, 0xFB, 0x90, 0x64, 0, 0, 0}, false, 0},
        {"nine bytes", text("ID3") + Bytes{3, 0, 0, 0, 0, 0}, false, 0},
        {"another magic", text("TAG") + Bytes{3, 0, 0, 0, 0, 0, 5}, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Id3v2Header header;
        EXPECT_EQ(parseId3v2Header(row.bytes.data(), row.bytes.size(), header), row.valid);
        if (row.valid) {
            EXPECT_EQ(header.bodySize, row.bodySize);
        }
    }
    // In 2.4 the flag 0x10 marks a footer, so the complete size is header 10 + body 20 + footer 10
    // = 40.
    Id3v2Header footer;
    const Bytes withFooter = text("ID3") + Bytes{4, 0, 0x10} + syncsafe(20);
    ASSERT_TRUE(parseId3v2Header(withFooter.data(), withFooter.size(), footer));
    EXPECT_EQ(footer.completeSize(), 10u + 20u + 10u);
}

TEST(Id3v2TagCheck, TagsTagLibReadsWholeAndTagsItDoesNot) {
    const Bytes title23 = frame23("TIT2", latin1("Title"));
    const Bytes artist23 = frame23("TPE1", latin1("Artist"));
    const Bytes title24 = frame24("TIT2", latin1("Title"));
    // A PRIV frame whose data holds 0xFF bytes, to exercise unsynchronisation.
    const Bytes withFf = frame23("PRIV", text("owner") + Bytes{0, 0xFF, 0xE0, 0xFF, 0x00});
    Bytes unsynchronised;
    // A 0x00 is put after every 0xFF, and the tag is marked with the flag 0x80.
    for (std::size_t i = 0; i < withFf.size(); ++i) {
        unsynchronised.push_back(withFf[i]);
        if (withFf[i] == 0xFF) unsynchronised.push_back(0x00);
    }
    // The UTF-16 little-endian byte-order mark.
    const Bytes bom = {0xFF, 0xFE};
    // why is the exact reason expected; an empty one means TagLib reads the tag whole.
    struct Row {
        const char* name;
        Bytes tag;
        const char* why;  // empty: read whole
    } rows[] = {
        {"version 2.3 with padding", tag(3, title23 + artist23, 0, 64), ""},
        {"version 2.4", tag(4, title24), ""},
        {"version 2.2", tag(2, frame22("TT2", latin1("Title")) + frame22("COM", Bytes{0} + text("eng") + Bytes{0} + text("c"))), ""},
        {"version 2.3 unsynchronised", tag(3, unsynchronised, 0x80), ""},
        {"version 2.4 with an extended header", tag(4, syncsafe(6) + Bytes{1, 0} + title24, 0x40), ""},
        {"version 2.3 compressed frame", tag(3, frame23("TIT2", Bytes{0, 0, 0, 9, 0x78, 0x9C}, 0x0080)), ""},
        {"UTF-16 with byte-order marks, empty description",
         tag(3, frame23("COMM", Bytes{1} + text("eng") + Bytes{0, 0} + bom + Bytes{'x', 0})), ""},
        {"UTF-16 title without byte-order mark", tag(3, frame23("TIT2", Bytes{1, 'N', 0, 'o', 0})),
         "a UTF-16 text without byte-order mark (TIT2)"},
        {"UTF-16 comment text without byte-order mark",
         tag(3, frame23("COMM", Bytes{1} + text("eng") + Bytes{0, 0} + Bytes{'x', 0})),
         "a UTF-16 text without byte-order mark (COMM)"},
        {"version 2.3 extended header", tag(3, be32(6) + Bytes{0, 0, 0, 0, 0, 0} + title23, 0x40),
         "an extended header in a version 2.3 tag"},
        {"version 2.4 extended header larger than the tag", tag(4, syncsafe(100) + Bytes{1, 0} + title24, 0x40),
         "an extended header that does not fit the tag"},
        {"footer", tag(4, title24, 0x10) + text("3DI") + Bytes{4, 0, 0x10} + syncsafe(static_cast<std::uint32_t>(title24.size())),
         "the ID3v2 tag has a footer"},
        {"compressed version 2.2 tag", tag(2, frame22("TT2", latin1("T")), 0x40), "a compressed version 2.2 tag"},
        {"frame of size 0", tag(3, title23 + frame23("TALB", {}) + artist23), "a frame of size 0 (TALB)"},
        {"frame past the tag", tag(3, title23 + text("TPE1") + be32(500) + Bytes{0, 0, 0}),
         "a frame runs past the ID3v2 tag (TPE1)"},
        {"frame header cut", tag(3, title23 + text("TPE1")), "a frame header runs past the ID3v2 tag"},
        {"junk after the padding starts", tag(3, title23 + Bytes{0, 0, 0xFF, 0xFB, 0x90}),
         "bytes inside the ID3v2 tag that are neither a frame nor padding"},
        {"a frame id of other characters", tag(3, title23 + frame23("tpe1", latin1("x"))),
         "bytes inside the ID3v2 tag that are neither a frame nor padding"},
        {"version 2.3 encrypted frame", tag(3, title23 + frame23("TPE1", Bytes{0x80, 1, 2}, 0x0040)),
         "an encrypted frame (TPE1)"},
        {"version 2.3 grouped frame", tag(3, title23 + frame23("TPE1", Bytes{7} + latin1("x"), 0x0020)),
         "a grouped frame (TPE1)"},
        {"version 2.4 grouped frame", tag(4, title24 + frame24("TPE1", Bytes{7} + latin1("x"), 0x0040)),
         "a grouped frame (TPE1)"},
        {"version 2.4 encrypted frame", tag(4, title24 + frame24("TPE1", Bytes{0x80} + latin1("x"), 0x0004)),
         "an encrypted frame (TPE1)"},
        {"version 2.4 frame size not syncsafe", tag(4, text("TIT2") + Bytes{0, 0, 0x80, 0, 0, 0} + latin1("T")),
         "a frame size that is not syncsafe (TIT2)"},
        {"ID3 and then audio", text("ID3") + Bytes{0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0}, "not a valid ID3v2 header"},
        {"version 2.4 frame too short for its data length", tag(4, title24 + frame24("TPE1", Bytes{0, 0, 0, 1}, 0x0001)),
         "a frame too short for its data length (TPE1)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string why;
        // A tag is read whole exactly when the row expects no reason, and a tag that is read whole
        // must leave why empty.
        EXPECT_EQ(id3v2TagReadWhole(row.tag.data(), row.tag.size(), why), row.why[0] == '\0');
        EXPECT_EQ(why, row.why);
    }

    // A size that runs past the bytes there are.
    Bytes cut = tag(3, title23 + artist23);
    // The last five bytes are cut, so the size in the header runs past the bytes there are.
    cut.resize(cut.size() - 5);
    std::string why;
    EXPECT_FALSE(id3v2TagReadWhole(cut.data(), cut.size(), why));
    EXPECT_EQ(why, "the ID3v2 tag runs past the file");
}

// zlib's stream of count zero bytes.
Bytes deflatedZeros(std::size_t count) {
    // count zeros compressed at level 9; compressBound gives the largest size the output can take,
    // and out is then cut to the size written. Zeros compress to very little, so a frame can claim
    // a large inflated size while staying small.
    const Bytes zeros(count, 0);
    uLongf size = compressBound(static_cast<uLong>(count));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, zeros.data(), static_cast<uLong>(count), 9), Z_OK);
    out.resize(size);
    return out;
}

// What TagLib would make of a tag is bounded before it sees the tag: the
// tag's size, its frames, their data once inflated, and the data of the
// frames it parses into texts and lists.
TEST(Id3v2TagCheck, BoundsOfWhatAReadTakes) {
    const Bytes title23 = frame23("TIT2", latin1("Title"));
    // A compressed frame of version 2.3: the inflated size, then zlib's
    // stream; 2.4: the data length indicator.
    const auto compressed23 = [](const std::string& id, std::size_t inflated) {
        // Version 2.3: the flag 0x0080 marks compression, and the data starts with the big-endian
        // inflated size.
        return frame23(id, be32(static_cast<std::uint32_t>(inflated)) + deflatedZeros(inflated), 0x0080);
    };
    const auto compressed24 = [](const std::string& id, std::size_t inflated) {
        // Version 2.4: 0x0009 is compression (0x0008) with a data length indicator (0x0001), given
        // as a syncsafe size.
        return frame24(id, syncsafe(static_cast<std::uint32_t>(inflated)) + deflatedZeros(inflated), 0x0009);
    };
    Bytes manyFrames;
    const Bytes small = frame23("TXXX", Bytes{0});
    // The <= makes kMaxId3v2Frames + 1 frames of 11 bytes each, one past the bound.
    for (std::size_t i = 0; i <= kMaxId3v2Frames; ++i) manyFrames.insert(manyFrames.end(), small.begin(), small.end());
    Bytes claimsMore = tag(4, title23);
    const Bytes big = syncsafe(kMaxId3v2TagBytes);
    // The size bytes at offset 6 of a small real tag are overwritten, so the tag claims
    // kMaxId3v2TagBytes plus its 10 header bytes. The row expects walk to succeed and withinBounds
    // to report that total.
    std::copy(big.begin(), big.end(), claimsMore.begin() + 6);
    // An 8 MiB picture, larger than the 1 MiB the texts and lists may hold, which must not count
    // against their bound.
    const std::size_t pictureBytes = 8u << 20;
    // Compressed frames whose zlib streams each run on to the end of the
    // tag: empty stored blocks, and at the end of each frame a stored block
    // of the 16 bytes that follow it (the next frame's header, its inflated
    // size and the start of its own stream). Each inflates to little, but
    // TagLib would inflate the rest of the tag once for each of them.
    Bytes runningOn;
    constexpr std::size_t kRunningFrames = 100, kRunningFrameBytes = 20000;
    const Bytes emptyBlock{0, 0, 0, 0xFF, 0xFF};
    for (std::size_t i = 0; i < kRunningFrames; ++i) {
        Bytes data = be32(100) + Bytes{0x78, 0x01};
        // Blocks are added while room for two remains: from 6 bytes, growing 5 at a time, the data
        // stops at 19991 bytes. With the last five bytes, each frame holds about 20006 bytes, and
        // the tag about 2 MB.
        while (data.size() + 2 * emptyBlock.size() <= kRunningFrameBytes)
            data.insert(data.end(), emptyBlock.begin(), emptyBlock.end());
        // The last frame has no next frame, so it gets no block that reaches past its end.
        if (i + 1 < kRunningFrames) data = data + Bytes{0, 16, 0, 0xEF, 0xFF};
        const Bytes frame = frame23("PRIV", data, 0x0080);
        runningOn.insert(runningOn.end(), frame.begin(), frame.end());
    }

    // Each stream runs on from its frame to the end of the tag, so the bytes inflated add up to
    // about 20006 * (100 + 99 + ... + 1), about 101 million bytes. That is over 64 MiB, although
    // the tag itself is about 2 MB.
    struct Row {
        const char* name;
        Bytes tag;
        std::string why;  // empty: within the bounds
    } rows[] = {
        {"a plain tag", tag(3, title23, 0, 64), ""},
        {"a picture larger than the texts may be", tag(3, title23 + frame23("APIC", Bytes(pictureBytes, 1))), ""},
        {"a compressed text within the bounds", tag(3, compressed23("TXXX", 512u << 10)), ""},
        {"a tag that claims more than it may hold", claimsMore,
         "the ID3v2 tag claims " + std::to_string(kMaxId3v2TagBytes + 10) + " bytes, more than the 64 MiB a tag may hold"},
        {"too many frames", tag(3, manyFrames), "the ID3v2 tag holds more than 65536 frames"},
        {"a compressed picture that inflates past the bound", tag(3, compressed23("APIC", kMaxId3v2TagBytes + 1)),
         "the ID3v2 tag's frames hold more than 64 MiB once inflated (APIC)"},
        {"version 2.4 compressed pictures that add up past the bound",
         tag(4, compressed24("APIC", 40u << 20) + compressed24("APIC", 40u << 20)),
         "the ID3v2 tag's frames hold more than 64 MiB once inflated (APIC)"},
        {"compressed frames whose streams run on over the tag", tag(3, runningOn),
         "the ID3v2 tag's compressed frames run over more than 64 MiB of it together (PRIV)"},
        {"a text frame larger than the texts may be", tag(3, frame23("TXXX", Bytes(kMaxId3v2ParsedBytes + 1, 'a'))),
         "the ID3v2 tag's texts and lists hold more than 1 MiB (TXXX)"},
        {"a compressed lyrics frame that inflates past the texts' bound",
         tag(3, title23 + compressed23("USLT", kMaxId3v2ParsedBytes + 1)),
         "the ID3v2 tag's texts and lists hold more than 1 MiB (USLT)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Id3v2Layout layout;
        // walk must succeed for every row, even those that break a bound; withinBounds then judges
        // the layout and gives the message expected.
        ASSERT_TRUE(layout.walk(row.tag.data(), row.tag.size()));
        std::string why;
        EXPECT_EQ(layout.withinBounds(why), row.why.empty());
        EXPECT_EQ(why, row.why);
    }
}

}  // namespace
}  // namespace HV::DB
