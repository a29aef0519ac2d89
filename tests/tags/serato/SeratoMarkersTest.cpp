// Serato markers: one table of marker sets, each encoded in the three
// carriers (GEOB frame, MP4 atom payload, Xiph comment text) and read back;
// the rows each carrier has of its own; and the merge into a cue list.
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/xiphcomment.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/Database/ModelTest.h"
#include "krn/Stream.h"
#include "platform/Text.h"
#include "tags/formats/mp4/Mp4SeratoMarkers.h"
#include "tags/id3v2/SeratoGeobMarkers.h"
#include "tags/serato/SeratoMarkers.h"
#include "tags/xiph/XiphSeratoMarkers.h"

namespace HV::DB {
namespace {

using Bytes = std::vector<std::uint8_t>;

// --- a marker set as Serato would store it ---------------------------------

struct LoopSlot {
    std::optional<std::uint32_t> start;  // none: the start flag says empty
    std::optional<std::uint32_t> end;    // none: the end flag says empty
};

// Five cue slots and nine loop slots, written in that order as the 14 entries the header counts.
struct Markers {
    std::array<std::optional<std::uint32_t>, 5> cues{};
    std::array<LoopSlot, 9> loops{};
};

// How the encoded payload is damaged.
enum class Cut {
    None,          // complete
    Header,        // shorter than the fixed header
    AfterEntries,  // `entries` complete entries, then half of the next
};

struct Case {
    const char* name;
    Markers markers;
    Cut cut;
    int entries;  // with Cut::AfterEntries
    // What each carrier's reader must return; in the table, only complete payloads with at least
    // one slot set expect true.
    bool expected;
};

// Position digits of `bits` bits, most significant first; the unused top
// bits of each byte are set, which a reader must ignore.
void putPosition(Bytes& out, std::uint32_t value, int count, int bits) {
    // Writes count digits of bits bits each, most significant first. 1000 in 4 digits of 7 bits is
    // 7*128 + 104, so 00 00 07 68, or with the top bits set 80 80 87 E8; these are the two forms
    // the PositionDigits test feeds the reader.
    for (int i = count - 1; i >= 0; --i) {
        std::uint8_t digit = static_cast<std::uint8_t>((value >> (bits * i)) & ((1u << bits) - 1));
        if (bits < 8) digit |= 0x80;
        out.push_back(digit);
    }
}

Bytes encodeObject(const Markers& m, SeratoMarkerLayout layout, Cut cut, int entries) {
    // The six header bytes. The malformed-object test shows that byte 1 (0x05) is checked, and so
    // is byte 5, the entry count 0x0E = 14.
    Bytes out = {0x02, 0x05, 0x00, 0x00, 0x00, 0x0E};
    // Five of the six header bytes, so the reader sees less than a whole header.
    if (cut == Cut::Header) return Bytes(out.begin(), out.begin() + 5);
    // p and b come from the layout. The GEOB entries in these tests use 4 digits of 7 bits in 22
    // bytes; the MP4 entries use 3 digits of 8 bits in 19 bytes.
    const int p = static_cast<int>(layout.positionBytes), b = static_cast<int>(layout.bitsPerByte);
    auto entry = [&](std::optional<std::uint32_t> start, std::optional<std::uint32_t> end) {
        Bytes e;
        // A flag of 0x00 marks a set position and 0x7F an empty one. Empty positions are filled
        // with 0x7F7F7F, so a reader has to go by the flag, not by the digits.
        e.push_back(start ? 0x00 : 0x7F);
        putPosition(e, start.value_or(0x7F7F7F), p, b);
        e.push_back(end ? 0x00 : 0x7F);
        putPosition(e, end.value_or(0x7F7F7F), p, b);
        // Colour, type and lock bytes: not read.
        while (e.size() < layout.entrySize) e.push_back(0xCC);
        return e;
    };
    std::vector<Bytes> all;
    // Cues come first, each with an always-empty end, then loops. So entry i maps to cue slot i+1
    // for i < 5, and to loop slot i-4 after that.
    for (const auto& c : m.cues) all.push_back(entry(c, std::nullopt));
    for (const auto& l : m.loops) all.push_back(entry(l.start, l.end));
    const int keep = cut == Cut::AfterEntries ? entries : static_cast<int>(all.size());
    for (int i = 0; i < keep; ++i) out.insert(out.end(), all[i].begin(), all[i].end());
    // Half of the entry at index entries follows the complete ones; entries must stay below 14 for
    // all[keep] to exist.
    if (cut == Cut::AfterEntries) out.insert(out.end(), all[keep].begin(), all[keep].begin() + layout.entrySize / 2);
    return out;
}

Bytes mp4Payload(const Bytes& object) {
    // The MP4 header is the 24-byte MIME type, two zero bytes, the 15-byte description and one
    // zero byte, 42 bytes before the object. The offsets 3, 25, 30 and 41 in the malformed rows
    // fall inside it.
    const std::string head = std::string("application/octet-stream") + std::string(2, '\0') + "Serato Markers_" +
                             std::string(1, '\0');
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), object.begin(), object.end());
    return out;
}

std::u16string encodeText(const Markers& m, Cut cut, int entries, const std::string& colour = "FFFFFF") {
    // 18 fixed digits plus six hex colour digits make 24 characters; the Header cut keeps 23 of
    // them.
    std::string header = "000000020000000500" + colour;
    if (cut == Cut::Header) return HV::PAL::utf8ToUtf16(header.substr(0, 23));
    std::vector<std::string> groups;
    for (const auto& c : m.cues)
        groups.push_back(c ? "(1," + std::to_string(*c) + ",0,0,0,0)" : "(0,-1,-1,0,0,0)");
    for (const auto& l : m.loops) {
        const std::string s = l.start ? std::to_string(*l.start) : "-1";
        const std::string e = l.end ? std::to_string(*l.end) : "-1";
        // A loop with only one end set still gets type 3 and -1 for the missing end, e.g.
        // (3,90000,-1,0,0,0); the reader must skip it, as expectedSet does.
        groups.push_back(l.start || l.end ? "(3," + s + "," + e + ",0,0,0)" : "(0,-1,-1,0,0,0)");
    }
    const int keep = cut == Cut::AfterEntries ? entries : static_cast<int>(groups.size());
    std::string text = header;
    for (int i = 0; i < keep; ++i) text += groups[i];
    // A group cut off before its closing bracket, matching the half entry of the binary form.
    if (cut == Cut::AfterEntries) text += "(1,20";
    return HV::PAL::utf8ToUtf16(text);
}

// --- the three carriers -------------------------------------------------

bool readGeob(SeratoMarkerSet& set, const Bytes& object) {
    TagLib::ID3v2::Tag tag;
    // The frame carries the MIME type and description the GEOB reader looks for, and no file name.
    auto* frame = new TagLib::ID3v2::GeneralEncapsulatedObjectFrame();
    frame->setMimeType("application/octet-stream");
    frame->setDescription("Serato Markers_");
    frame->setObject(TagLib::ByteVector(reinterpret_cast<const char*>(object.data()),
                                        static_cast<unsigned>(object.size())));
    tag.addFrame(frame);
    return readSeratoMarkersGeob(set, &tag);
}

bool readMp4(SeratoMarkerSet& set, Bytes payload, std::uint32_t length) {
    KRN::MemoryStream stream;
    // Big-endian is the byte order the MP4 reader uses. length is passed apart from the buffer, so
    // tests can claim more or fewer bytes than the stream holds.
    stream.setByteOrder(KRN::kByteOrderBigEndian);
    stream.memoryStorage().openBuffer(KRN::kStorageModeRead, payload.data(), static_cast<std::uint32_t>(payload.size()));
    return readSeratoMarkersMp4(set, stream, length);
}

bool readText(SeratoMarkerSet& set, const std::u16string& text) {
    TagLib::Ogg::XiphComment comment;
    // Stored as a UTF-8 field under SERATO_MARKERS, the name the text reader looks up.
    comment.addField("SERATO_MARKERS", TagLib::String(HV::PAL::utf16ToUtf8(text), TagLib::String::UTF8));
    return parseSeratoMarkersText(set, comment);
}

// --- expectations ---------------------------------------------------------

// The slots a reader must have set: those of complete entries (all entries
// unless the payload was cut), a loop only with both flags set.
SeratoMarkerSet expectedSet(const Case& c) {
    SeratoMarkerSet set;
    // A payload without its full header sets nothing.
    if (c.cut == Cut::Header) return set;
    // Every entry is complete unless the payload was cut. With 13 complete entries of
    // cuesAndLoops, the cut entry 13 is loop slot 9, so loop 9 (123456..130000) is not expected
    // while loops 1 and 4 are.
    const int complete = c.cut == Cut::AfterEntries ? c.entries : 14;
    for (int i = 0; i < 5 && i < complete; ++i)
        if (c.markers.cues[i]) set.setCue(i + 1, *c.markers.cues[i]);
    for (int i = 0; i < 9 && 5 + i < complete; ++i) {
        const LoopSlot& l = c.markers.loops[i];
        // A loop counts only with both ends. Loop slot 5 (start 90000, no end) never appears,
        // while slot 4 (5, 5) does, with length zero.
        if (l.start && l.end) set.setLoop(i + 1, *l.start, *l.end);
    }
    return set;
}

void expectSameCues(const std::map<std::int32_t, ContentEntryTrackCue>& actual,
                    const std::map<std::int32_t, ContentEntryTrackCue>& expected, const std::string& what) {
    // Sizes are compared first, so an extra slot in actual fails even when every expected slot
    // matches; equals decides each match.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (const auto& [slot, cue] : expected) {
        const auto found = actual.find(slot);
        ASSERT_NE(found, actual.end()) << what << " slot " << slot;
        EXPECT_TRUE(found->second.equals(cue))
            << what << " slot " << slot << ": start " << found->second.getStart() << " length "
            << found->second.getLength() << " type " << found->second.getType();
    }
}

Markers cuesOnly() {
    Markers m;
    // Slots 1, 3 and 5 are set; 16000000 stays below 2^24, the most that three 8-bit MP4 digits
    // can hold.
    m.cues = {1000u, std::nullopt, 250000u, std::nullopt, 16000000u};
    return m;
}

Markers cuesAndLoops() {
    Markers m;
    m.cues = {std::nullopt, 777u, std::nullopt, std::nullopt, 42u};
    m.loops[0] = {2000u, 6000u};
    m.loops[3] = {5u, 5u};                    // zero length
    m.loops[4] = {90000u, std::nullopt};      // start without end: not a loop
    m.loops[8] = {123456u, 130000u};
    return m;
}

// A complete payload with no slot set; each reader must return false for it.
Markers allEmpty() { return Markers{}; }

const Case kCases[] = {
    {"cues only", cuesOnly(), Cut::None, 0, true},
    {"cues and loops, a loop without end skipped", cuesAndLoops(), Cut::None, 0, true},
    {"every slot empty", allEmpty(), Cut::None, 0, false},
    {"shorter than the header", cuesOnly(), Cut::Header, 0, false},
    {"cut inside the third cue", cuesOnly(), Cut::AfterEntries, 2, false},
    {"cut inside the last loop", cuesAndLoops(), Cut::AfterEntries, 13, false},
    {"cut before any entry", cuesAndLoops(), Cut::AfterEntries, 0, false},
};

TEST(SeratoMarkersTable, EveryCarrierReadsTheSameSlots) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const SeratoMarkerSet expected = expectedSet(c);

        SeratoMarkerSet geob;
        EXPECT_EQ(readGeob(geob, encodeObject(c.markers, kSeratoGeobLayout, c.cut, c.entries)), c.expected);
        expectSameCues(geob.cues, expected.cues, "GEOB cues");
        expectSameCues(geob.loops, expected.loops, "GEOB loops");

        SeratoMarkerSet mp4;
        // 41 zero bytes are one short of the 42-byte MP4 header, which is the MP4 form of the
        // header cut.
        const Bytes payload = c.cut == Cut::Header
                                  ? Bytes(41, 0)
                                  : mp4Payload(encodeObject(c.markers, kSeratoMp4Layout, c.cut, c.entries));
        // The length passed equals the payload size, so only the payload's content decides the
        // result.
        EXPECT_EQ(readMp4(mp4, payload, static_cast<std::uint32_t>(payload.size())), c.expected);
        expectSameCues(mp4.cues, expected.cues, "MP4 cues");
        expectSameCues(mp4.loops, expected.loops, "MP4 loops");

        SeratoMarkerSet text;
        EXPECT_EQ(readText(text, encodeText(c.markers, c.cut, c.entries)), c.expected);
        expectSameCues(text.cues, expected.cues, "text cues");
        expectSameCues(text.loops, expected.loops, "text loops");
    }
}

TEST(SeratoMarkersTable, SetValuesAreNamedTypedAndUnconverted) {
    SeratoMarkerSet set;
    // The set holds the stored numbers as doubles with no scaling, names of the form "Serato Cue
    // n" or "Serato Loop n", and no hotcue (-1). A loop's length is end minus start, here 130000 -
    // 123456 = 6544.
    ASSERT_TRUE(readGeob(set, encodeObject(cuesAndLoops(), kSeratoGeobLayout, Cut::None, 0)));
    const ContentEntryTrackCue& cue = set.cues.at(2);
    EXPECT_EQ(cue.getName(), u"Serato Cue 2");
    EXPECT_EQ(cue.getType(), ContentEntryTrackCue::kTypeCue);
    EXPECT_EQ(cue.getStart(), 777.0);
    EXPECT_EQ(cue.getHotcue(), -1);
    const ContentEntryTrackCue& loop = set.loops.at(9);
    EXPECT_EQ(loop.getName(), u"Serato Loop 9");
    EXPECT_EQ(loop.getType(), ContentEntryTrackCue::kTypeLoop);
    EXPECT_EQ(loop.getStart(), 123456.0);
    EXPECT_EQ(loop.getLength(), 130000.0 - 123456.0);
    EXPECT_EQ(loop.getHotcue(), -1);
}

// --- rows of one carrier --------------------------------------------------

Bytes objectWithFirstCue(std::initializer_list<std::uint8_t> position, std::size_t entrySize) {
    Bytes out = {0x02, 0x05, 0x00, 0x00, 0x00, 0x0E};
    for (int slot = 0; slot < 14; ++slot) {
        // Every byte starts as 0x7F, so every flag reads empty; only the first entry gets flag
        // 0x00 followed by the given digits.
        Bytes e(entrySize, 0x7F);
        if (slot == 0) {
            e[0] = 0x00;
            std::copy(position.begin(), position.end(), e.begin() + 1);
        }
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

TEST(SeratoMarkersBinary, PositionDigits) {
    struct Row {
        const char* name;
        Bytes object;
        SeratoMarkerLayout layout;
    } rows[] = {
        {"7-bit digits", objectWithFirstCue({0x00, 0x00, 0x07, 0x68}, 22), kSeratoGeobLayout},
        {"7-bit digits, top bits set", objectWithFirstCue({0x80, 0x80, 0x87, 0xE8}, 22), kSeratoGeobLayout},
        {"8-bit digits", objectWithFirstCue({0x00, 0x03, 0xE8}, 19), kSeratoMp4Layout},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SeratoMarkerSet set;
        // Each row reads 1000 into cue 1 and nothing else, from 7-bit digits with or without their
        // top bits, and from 8-bit digits.
        ASSERT_TRUE(parseSeratoMarkers(set, row.object.data(), row.object.size(), row.layout));
        ASSERT_EQ(set.cues.size(), 1u);
        EXPECT_EQ(set.cues.at(1).getStart(), 1000.0);
        EXPECT_TRUE(set.loops.empty());
    }
}

TEST(SeratoMarkersBinary, MalformedObjectsAndHeaders) {
    const Bytes good = objectWithFirstCue({0x00, 0x00, 0x07, 0x68}, 22);
    Bytes count13 = good;
    // Entry count 13 instead of 14.
    count13[5] = 0x0D;
    Bytes version = good;
    // Version byte 0x06 instead of 0x05.
    version[1] = 0x06;

    SeratoMarkerSet set;
    EXPECT_FALSE(parseSeratoMarkers(set, count13.data(), count13.size(), kSeratoGeobLayout));
    EXPECT_FALSE(parseSeratoMarkers(set, version.data(), version.size(), kSeratoGeobLayout));
    // A size of zero is refused even though the pointer is valid.
    EXPECT_FALSE(parseSeratoMarkers(set, good.data(), 0, kSeratoGeobLayout));
    // An entry too small for its flags and positions is refused, not read past.
    EXPECT_FALSE(parseSeratoMarkers(set, good.data(), good.size(), SeratoMarkerLayout{9, 4, 7}));
    // None of the refused objects leaves a slot in the set.
    EXPECT_TRUE(set.empty());

    // The MP4 header must be exactly the MIME type, a zero u16, the
    // description and a zero byte.
    const Bytes object = objectWithFirstCue({0x00, 0x03, 0xE8}, 19);
    const Bytes payload = mp4Payload(object);
    struct Row {
        const char* name;
        std::size_t offset;
        std::uint8_t value;
    } rows[] = {{"MIME type", 3, 'X'}, {"u16", 25, 1}, {"description", 30, 'x'}, {"zero byte", 41, ' '}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bad = payload;
        bad[row.offset] = row.value;
        SeratoMarkerSet s;
        EXPECT_FALSE(readMp4(s, bad, static_cast<std::uint32_t>(bad.size())));
        EXPECT_TRUE(s.empty());
    }
    SeratoMarkerSet s;
    // The intact payload reads; the same bytes are then refused for lengths that disagree with
    // them.
    EXPECT_TRUE(readMp4(s, payload, static_cast<std::uint32_t>(payload.size())));
    // A length below the header, or beyond what the stream holds, is refused
    // before anything is read or allocated.
    EXPECT_FALSE(readMp4(s, payload, 41));
    EXPECT_FALSE(readMp4(s, payload, 0xFFFFFFFFu));
    EXPECT_FALSE(readMp4(s, payload, static_cast<std::uint32_t>(payload.size()) + 1));
}

TEST(SeratoMarkersGeob, OnlyTheSeratoObjectCounts) {
    const Bytes object = objectWithFirstCue({0x00, 0x00, 0x07, 0x68}, 22);
    // Builds a GEOB frame holding a valid object; only its MIME type, description and file name
    // vary between rows.
    auto geob = [&](const char* mime, const char* description, const char* fileName) {
        auto* frame = new TagLib::ID3v2::GeneralEncapsulatedObjectFrame();
        frame->setMimeType(mime);
        frame->setDescription(description);
        frame->setFileName(fileName);
        frame->setObject(TagLib::ByteVector(reinterpret_cast<const char*>(object.data()),
                                            static_cast<unsigned>(object.size())));
        return frame;
    };
    {
        // Another object first: the Serato one is still found.
        TagLib::ID3v2::Tag tag;
        tag.addFrame(geob("application/octet-stream", "Serato Overview", ""));
        tag.addFrame(geob("application/octet-stream", "Serato Markers_", ""));
        SeratoMarkerSet set;
        EXPECT_TRUE(readSeratoMarkersGeob(set, &tag));
        EXPECT_EQ(set.cues.size(), 1u);
    }
    struct Row {
        const char* name;
        const char* mime;
        const char* description;
        const char* fileName;
    } rows[] = {
        {"other MIME type", "application/x-serato", "Serato Markers_", ""},
        {"with a file name", "application/octet-stream", "Serato Markers_", "m.bin"},
        {"other description", "application/octet-stream", "Serato Markers2", ""},
    };
    // A frame that differs from the Serato one in MIME type, file name or description is not read,
    // so the set stays empty.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TagLib::ID3v2::Tag tag;
        tag.addFrame(geob(row.mime, row.description, row.fileName));
        SeratoMarkerSet set;
        EXPECT_FALSE(readSeratoMarkersGeob(set, &tag));
        EXPECT_TRUE(set.empty());
    }
    SeratoMarkerSet set;
    TagLib::ID3v2::Tag empty;
    EXPECT_FALSE(readSeratoMarkersGeob(set, &empty));
    // A tag without frames and a null tag both give false.
    EXPECT_FALSE(readSeratoMarkersGeob(set, nullptr));
}

TEST(SeratoMarkersText, HeaderColourAndPieces) {
    const std::string emptyCue = "(0,-1,-1,0,0,0)";
    // Builds 14 groups after the header: firstGroup for cue 1, three empty cues, fifthGroup for
    // cue 5, then nine empty loops.
    auto text = [&](const std::string& header, const std::string& firstGroup, const std::string& fifthGroup) {
        std::string t = header + firstGroup;
        for (int i = 0; i < 3; ++i) t += emptyCue;
        t += fifthGroup;
        for (int i = 0; i < 9; ++i) t += emptyCue;
        return HV::PAL::utf8ToUtf16(t);
    };
    // The plain header: the 18 fixed digits and the colour FFFFFF.
    const std::string plain = "000000020000000500FFFFFF";
    struct Row {
        const char* name;
        std::u16string text;
        bool expected;
        std::optional<double> firstCue;
    } rows[] = {
        {"uncoloured track", text(plain, "(1,1000,0,0,0,0)", emptyCue), true, 1000.0},
        {"coloured track", text("000000020000000500FF9999", "(1,1000,0,0,0,0)", emptyCue), true, 1000.0},
        {"colour in lower case", text("000000020000000500ff99aa", "(1,1000,0,0,0,0)", emptyCue), true, 1000.0},
        {"colour not hex", text("000000020000000500FF99G9", "(1,1000,0,0,0,0)", emptyCue), false, std::nullopt},
        {"fixed part differs", text("000000030000000500FFFFFF", "(1,1000,0,0,0,0)", emptyCue), false, std::nullopt},
        {"blanks and empty pieces", text(plain, "( 1 , 1000 ,,\t0 , ,0)", emptyCue), true, 1000.0},
        {"non-numeric piece dropped", text(plain, "(1,1000,0,x,0,0,0)", emptyCue), true, 1000.0},
        {"overflowing piece dropped", text(plain, "(1,1000,0,99999999999,0,0,0)", emptyCue), true, 1000.0},
        {"group left with five numbers", text(plain, "(1,abc,1000,0,0,0)", emptyCue), false, std::nullopt},
        {"fifth cue group of five numbers", text(plain, "(1,1000,0,0,0,0)", "(1,5,0,0,0)"), false, 1000.0},
        {"cue at -1 is empty", text(plain, "(1,-1,0,0,0,0)", emptyCue), false, std::nullopt},
        {"first number 0 is empty", text(plain, "(0,1000,0,0,0,0)", emptyCue), false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SeratoMarkerSet set;
        // The return value and cue 1 are checked separately. A five-number group in cue 5 makes
        // the parse fail, yet cue 1, read before it, is kept. A cue at -1 or a first number of 0
        // leaves every slot empty, so the parse returns false.
        EXPECT_EQ(parseSeratoMarkersText(set, row.text), row.expected);
        if (row.firstCue) {
            ASSERT_EQ(set.cues.count(1), 1u);
            EXPECT_EQ(set.cues.at(1).getStart(), *row.firstCue);
        } else {
            EXPECT_EQ(set.cues.count(1), 0u);
        }
    }
}

TEST(SeratoMarkersText, FirstNonEmptyValueOfTheField) {
    Markers m;
    m.loops[1] = {100u, 300u};
    TagLib::Ogg::XiphComment comment;
    // An empty first value. The second is added with replace set to false, so both values stay and
    // the reader has to pass over the empty one.
    comment.addField("SERATO_MARKERS", "");
    comment.addField("SERATO_MARKERS",
                     TagLib::String(HV::PAL::utf16ToUtf8(encodeText(m, Cut::None, 0)), TagLib::String::UTF8), false);
    SeratoMarkerSet set;
    ASSERT_TRUE(parseSeratoMarkersText(set, comment));
    ASSERT_EQ(set.loops.count(2), 1u);
    // Loop slot 2 runs from 100 to 300, so its length is 200.
    EXPECT_EQ(set.loops.at(2).getLength(), 200.0);

    TagLib::Ogg::XiphComment none;
    none.addField("TITLE", "x");
    SeratoMarkerSet other;
    // A comment with no SERATO_MARKERS field gives false.
    EXPECT_FALSE(parseSeratoMarkersText(other, none));
}

// --- the merge ----------------------------------------------------------

struct CueSpec {
    double start;
    // -1 means no hotcue, as the expectations show.
    std::int32_t hotcue;
};

class SeratoMergeTest : public ModelTest {
protected:
    // Inserts each cue with its hotcue, then clears the changed flags, so isChanged after the
    // merge shows only what the merge did.
    static ContentEntryTrackRef trackWith(const std::vector<CueSpec>& cues) {
        ContentEntryTrackRef track = makeTrack();
        for (const CueSpec& c : cues) {
            ContentEntryTrackCue cue;
            cue.setStart(c.start);
            cue.setHotcue(c.hotcue);
            track->insertCue(cue, false);
        }
        track->clearChanged();
        return track;
    }

    static std::vector<CueSpec> cuesOf(const ContentEntryTrack& track) {
        std::vector<CueSpec> out;
        // Cues come in the order the list holds them; each row's expected cues are written in that
        // order, start ascending.
        for (const ContentEntryTrackCue& c : track.getCueList().items()) out.push_back({c.getStart(), c.getHotcue()});
        return out;
    }
};

std::string describe(const std::vector<CueSpec>& cues) {
    std::string s;
    for (const CueSpec& c : cues) s += "(" + std::to_string(c.start) + "," + std::to_string(c.hotcue) + ")";
    return s;
}

TEST_F(SeratoMergeTest, Table) {
    struct Row {
        const char* name;
        std::vector<CueSpec> existing;
        std::vector<std::pair<int, double>> cues;                       // slot, start
        std::vector<std::pair<int, std::pair<double, double>>> loops;  // slot, start, end
        ECueImportMode mode;
        std::vector<CueSpec> expected;
    } rows[] = {
        {"a Serato cue within 100 replaces the existing cue",
         {{5000, 3}}, {{1, 5100}}, {}, kCueModeMerge, {{5100, 0}}},
        {"exactly 100 apart still replaces", {{5000, 3}}, {{1, 4900}}, {}, kCueModeMerge, {{4900, 0}}},
        {"100.5 apart both stay", {{5000, 3}}, {{1, 5100.5}}, {}, kCueModeMerge, {{5000, -1}, {5100.5, 0}}},
        {"cues only: existing cues lose their hotcues",
         {{1000, 2}, {9000, 5}}, {{1, 3000}}, {}, kCueModeMerge, {{1000, -1}, {3000, 0}, {9000, -1}}},
        {"with a loop the existing cues get free hotcues",
         {{1000, 2}, {9000, 5}}, {{1, 3000}}, {{1, {20000, 24000}}}, kCueModeMerge,
         {{1000, 1}, {3000, 0}, {9000, 2}, {20000, 3}}},
        {"the second of two cues 50 apart removes the first",
         {{50000, 0}}, {{1, 1000}, {2, 1050}}, {}, kCueModeMerge, {{1050, 1}, {50000, -1}}},
        {"a loop replaces a nearby cue", {{2000, 4}}, {}, {{1, {2050, 4000}}}, kCueModeMerge, {{2050, 0}}},
        {"an empty list is overwritten whatever the mode",
         {}, {{2, 500}, {4, 100}}, {{1, {50, 80}}}, kCueModeMerge, {{50, 0}, {100, 3}, {500, 1}}},
        {"overwrite clears the list",
         {{1000, 2}, {2000, 3}}, {{3, 7000}}, {}, kCueModeOverwrite, {{7000, 2}}},
        {"overwrite: hotcues run out after eight",
         {},
         {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}},
         {{1, {100, 110}}, {2, {200, 210}}, {3, {300, 310}}, {4, {400, 410}}},
         kCueModeOverwrite,
         {{10, 0}, {20, 1}, {30, 2}, {40, 3}, {50, 4}, {100, 5}, {200, 6}, {300, 7}, {400, -1}}},
        {"merge: hotcues run out after eight",
         {{90000, 0}, {91000, 1}, {92000, 2}, {93000, 3}, {94000, 4}, {95000, 5}, {96000, 6}},
         {},
         {{1, {100, 110}}, {2, {300, 310}}},
         kCueModeMerge,
         {{100, 0}, {300, -1}, {90000, 1}, {91000, 2}, {92000, 3}, {93000, 4}, {94000, 5}, {95000, 6}, {96000, 7}}},
    };
    // In these rows a Serato cue in slot n ends with hotcue n-1. A cue at most 100 from an
    // existing one replaces it (exactly 100 still does, 100.5 does not). An empty existing list is
    // overwritten even in merge mode, and cues past the eighth hotcue get -1.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ContentEntryTrackRef track = trackWith(row.existing);
        SeratoMarkerSet set;
        for (const auto& [slot, start] : row.cues) set.setCue(slot, start);
        for (const auto& [slot, range] : row.loops) set.setLoop(slot, range.first, range.second);
        ASSERT_TRUE(mergeSeratoMarkers(row.mode, set, track));
        const std::vector<CueSpec> got = cuesOf(*track);
        // Compared item by item in list order, so both the start and the hotcue of each cue must
        // match.
        bool same = got.size() == row.expected.size();
        for (std::size_t i = 0; same && i < got.size(); ++i)
            same = got[i].start == row.expected[i].start && got[i].hotcue == row.expected[i].hotcue;
        EXPECT_TRUE(same) << "got " << describe(got) << " expected " << describe(row.expected);
        // Every row changes the cue list, so the cues field is marked changed.
        EXPECT_TRUE(track->isChanged(kFieldCues));
    }
}

TEST_F(SeratoMergeTest, EmptySetAndMissingTrack) {
    ContentEntryTrackRef track = trackWith({{5000, 3}});
    SeratoMarkerSet empty;
    // An empty set returns true even in overwrite mode and leaves the list as it was: one cue,
    // hotcue 3, not marked changed.
    EXPECT_TRUE(mergeSeratoMarkers(kCueModeOverwrite, empty, track));
    ASSERT_EQ(track->getCueCount(), 1);
    EXPECT_EQ(track->getCueAt(0)->getHotcue(), 3);
    EXPECT_FALSE(track->isChanged(kFieldCues));

    SeratoMarkerSet set;
    set.setCue(1, 10);
    // A null track reference gives false.
    EXPECT_FALSE(mergeSeratoMarkers(kCueModeMerge, set, ContentEntryTrackRef()));
}

}  // namespace
}  // namespace HV::DB
