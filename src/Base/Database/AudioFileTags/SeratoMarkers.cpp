/*
 * Reads Serato cue and loop markers from an ID3v2 GEOB frame, an MP4 atom payload or a Xiph
 * comment text into a SeratoMarkerSet, then merges that set into a track's cue list. The two
 * binary carriers check their own wrapper and hand the bytes, with their layout, to
 * parseSeratoMarkers. The text carrier splits bracketed number groups with nextGroup and
 * readPieceNumber. Every reader fills slots through setCue and setLoop, so a set is read first and
 * merged afterwards by mergeSeratoMarkers, which follows the process-wide mode in g_cueImportMode
 * unless the caller names a mode.
 */
#include "Base/Database/AudioFileTags/SeratoMarkers.h"

#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/xiphcomment.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Base/Database/AudioFileTags/TagText.h"
#include "krn/NumberText.h"
#include "krn/Stream.h"

namespace HV::DB {

using HV::KRN::WString;

namespace {

// Shared by every caller in the process; it starts as merge and changes only through
// setCueImportMode.
ECueImportMode g_cueImportMode = kCueModeMerge;

// Bytes 02 05, then a big-endian 32-bit count whose low byte 0x0E is 14, the five cue slots plus
// the nine loop slots read below.
constexpr std::uint8_t kObjectHeader[6] = {0x02, 0x05, 0x00, 0x00, 0x00, 0x0E};
// Must equal the GEOB frame's string form exactly; frames that print differently are skipped.
constexpr char kGeobText[] = "[application/octet-stream] \"Serato Markers_\"";
constexpr char kMimeType[] = "application/octet-stream";     // 24 bytes
constexpr char kDescription[] = "Serato Markers_";             // 15 bytes
constexpr std::uint32_t kMp4HeaderSize = 24 + 2 + 15 + 1;      // 42
constexpr char kTextField[] = "SERATO_MARKERS";
// 18 fixed characters; with the six colour digits they fill kTextHeaderSize (24).
constexpr char kTextHeaderFixed[] = "000000020000000500";      // then six hex digits of colour
constexpr std::size_t kTextHeaderSize = 24;
constexpr std::size_t kNumbersPerGroup = 6;
// Serato cues closer than this to an existing cue take its place.
constexpr double kMergeDistance = 100.0;

// Builds a cue without a hotcue whose name is nameFormat formatted with the slot number; callers
// then set the start and, for loops, the length.
ContentEntryTrackCue makeSlotCue(const char* nameFormat, std::int32_t slot, std::int32_t type) {
    ContentEntryTrackCue cue;
    cue.setName(HV::KRN::formatWithInt(nameFormat, slot));
    cue.setType(type);
    cue.setHotcue(ContentEntryTrackCue::kNoHotcue);
    return cue;
}

// P digits of B bits, most significant first.
std::uint64_t decodePosition(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t bits) {
    // Masking drops any bits above the digit width. With 4 bytes of 7 bits, 00 00 01 7F gives (1
    // << 7) | 0x7F = 255. The caller's check of count * bits <= 64 keeps the shifts in range.
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < count; ++i) value = (value << bits) | (bytes[i] & mask);
    return value;
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

bool isHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A decimal integer with blanks around it; an empty (or all-blank) piece is 0.
// False when anything else is in the piece or the value leaves 32 bits.
bool readPieceNumber(const char16_t* begin, const char16_t* end, std::int32_t& out) {
    while (begin < end && isBlank(*begin)) ++begin;
    while (end > begin && isBlank(end[-1])) --end;
    // An empty piece counts as 0, so "(1,,3)" yields 1, 0, 3 rather than a short group.
    if (begin == end) {
        out = 0;
        return true;
    }
    bool negative = false;
    if (*begin == u'-' || *begin == u'+') {
        negative = *begin == u'-';
        ++begin;
    }
    if (begin == end) return false;
    std::int64_t value = 0;
    for (; begin < end; ++begin) {
        if (*begin < u'0' || *begin > u'9') return false;
        value = value * 10 + (*begin - u'0');
        // One past INT32_MAX is allowed so that -2147483648 can be read; the range check after
        // negation then rejects +2147483648. Stopping here also keeps value from growing on long
        // digit runs.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

// The numbers of the next "(...)" group from pos on; pos moves past its ")".
// False when there is no complete group.
bool nextGroup(const WString& text, std::size_t& pos, std::vector<std::int32_t>& numbers) {
    numbers.clear();
    const std::size_t open = text.find(u'(', pos);
    if (open == WString::npos) return false;
    // The first ')' after the '(' closes the group; any text between pos and the '(' is skipped.
    const std::size_t close = text.find(u')', open + 1);
    if (close == WString::npos) return false;
    const char16_t* piece = text.data() + open + 1;
    const char16_t* const groupEnd = text.data() + close;
    for (;;) {
        const char16_t* comma = piece;
        while (comma < groupEnd && *comma != u',') ++comma;
        std::int32_t value = 0;
        // A piece that is not a number is dropped and leaves the group short, which the text
        // parser treats as malformed.
        if (readPieceNumber(piece, comma, value)) numbers.push_back(value);
        if (comma == groupEnd) break;
        piece = comma + 1;
    }
    // pos advances only when a complete group was found.
    pos = close + 1;
    return true;
}

// Whether cue a starts within the merge distance of b (inclusive).
bool startsNear(const ContentEntryTrackCue& a, const ContentEntryTrackCue& b) {
    // Inclusive: starts 1000 and 1100 are near, 1000 and 1100.5 are not.
    return std::fabs(a.getStart() - b.getStart()) <= kMergeDistance;
}

// Removes at most one cue, the first near one in list order; any later near cues stay.
void removeFirstNear(ContentEntryTrack& track, const ContentEntryTrackCue& entry) {
    for (std::int32_t i = 0; i < track.getCueCount(); ++i) {
        const ContentEntryTrackCue* cue = track.getCueAt(i);
        if (cue && startsNear(*cue, entry)) {
            track.removeCueAt(i);
            return;
        }
    }
}

}  // namespace

ECueImportMode cueImportMode() { return g_cueImportMode; }

void setCueImportMode(ECueImportMode mode) { g_cueImportMode = mode; }

void SeratoMarkerSet::clear() {
    cues.clear();
    loops.clear();
}

void SeratoMarkerSet::setCue(std::int32_t slot, double start) {
    ContentEntryTrackCue cue = makeSlotCue("Serato Cue %d", slot, ContentEntryTrackCue::kTypeCue);
    cue.setStart(start);
    cues[slot] = cue;
}

void SeratoMarkerSet::setLoop(std::int32_t slot, double start, double end) {
    ContentEntryTrackCue cue = makeSlotCue("Serato Loop %d", slot, ContentEntryTrackCue::kTypeLoop);
    cue.setStart(start);
    cue.setLength(end - start);
    loops[slot] = cue;
}

bool parseSeratoMarkers(SeratoMarkerSet& set, const std::uint8_t* data, std::size_t size,
                        std::uint32_t entrySize, std::uint32_t positionBytes, std::uint32_t bitsPerByte) {
    // An entry holds two flags and two positions; a position fits 64 bits.
    if (positionBytes == 0 || bitsPerByte == 0 || bitsPerByte > 8 || positionBytes * bitsPerByte > 64 ||
        entrySize < 2 + 2 * positionBytes)
        return false;
    // A null or short buffer, or a different header, returns before any slot is stored.
    if (!data || size < sizeof kObjectHeader || std::memcmp(data, kObjectHeader, sizeof kObjectHeader) != 0)
        return false;

    bool any = false;
    std::size_t pos = sizeof kObjectHeader;
    // pos never passes size: each entry is checked to fit before it is read, so size - pos cannot
    // wrap. The GEOB layout needs 6 + 14 * 22 = 314 bytes and the MP4 layout 6 + 14 * 19 = 272.
    for (std::int32_t slot = 1; slot <= SeratoMarkerSet::kCueSlots; ++slot, pos += entrySize) {
        if (size - pos < entrySize) return false;
        const std::uint8_t* entry = data + pos;
        // A nonzero first byte skips the slot; a cue entry reads only this flag and the first
        // position.
        if (entry[0] != 0) continue;
        set.setCue(slot, static_cast<double>(decodePosition(entry + 1, positionBytes, bitsPerByte)));
        any = true;
    }
    for (std::int32_t slot = 1; slot <= SeratoMarkerSet::kLoopSlots; ++slot, pos += entrySize) {
        if (size - pos < entrySize) return false;
        const std::uint8_t* entry = data + pos;
        if (entry[0] != 0) continue;
        const double start = static_cast<double>(decodePosition(entry + 1, positionBytes, bitsPerByte));
        // A loop also needs a zero flag before its end position; when that flag is nonzero the
        // loop is skipped even though its start was decoded.
        if (entry[1 + positionBytes] != 0) continue;
        const double end = static_cast<double>(decodePosition(entry + 2 + positionBytes, positionBytes, bitsPerByte));
        set.setLoop(slot, start, end);
        any = true;
    }
    // A well-formed object in which every slot was skipped also returns false.
    return any;
}

bool readSeratoMarkersGeob(SeratoMarkerSet& set, const TagLib::ID3v2::Tag* tag) {
    if (!tag) return false;
    const TagLib::ID3v2::FrameListMap& frames = tag->frameListMap();
    const auto found = frames.find("GEOB");
    if (found == frames.end()) return false;
    for (TagLib::ID3v2::Frame* frame : found->second) {
        const auto* object = dynamic_cast<const TagLib::ID3v2::GeneralEncapsulatedObjectFrame*>(frame);
        // dynamic_cast skips frames under the GEOB id that are not encapsulated-object frames.
        if (!object || object->toString() != TagLib::String(kGeobText, TagLib::String::UTF8)) continue;
        const TagLib::ByteVector bytes = object->object();
        // Only the first matching frame is parsed, and its result is returned even when false, so
        // later matching frames are never tried.
        return parseSeratoMarkers(set, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                  kSeratoGeobLayout.entrySize, kSeratoGeobLayout.positionBytes,
                                  kSeratoGeobLayout.bitsPerByte);
    }
    return false;
}

bool readSeratoMarkersMp4(SeratoMarkerSet& set, HV::KRN::Stream& stream, std::uint32_t length) {
    if (length < kMp4HeaderSize || !stream.storage()) return false;
    if (stream.storage()->remaining() < length) return false;

    // Fixed-size buffers without terminators; memcmp compares only the bytes read, so the
    // terminating nulls of kMimeType and kDescription are never compared.
    char mime[24];
    char description[15];
    if (stream.read(mime, sizeof mime) != sizeof mime || std::memcmp(mime, kMimeType, sizeof mime) != 0)
        return false;
    std::uint8_t zero16[2];
    if (stream.read(zero16, 2) != 2 || zero16[0] != 0 || zero16[1] != 0) return false;
    if (stream.read(description, sizeof description) != sizeof description ||
        std::memcmp(description, kDescription, sizeof description) != 0)
        return false;
    std::uint8_t zero8 = 1;
    if (stream.read(&zero8, 1) != 1 || zero8 != 0) return false;

    // A length of exactly 42 leaves an empty object; no read happens, and the parser rejects it as
    // shorter than its six-byte header.
    std::vector<std::uint8_t> object(length - kMp4HeaderSize);
    if (!object.empty() && stream.read(object.data(), static_cast<std::uint32_t>(object.size())) != object.size())
        return false;
    return parseSeratoMarkers(set, object.data(), object.size(), kSeratoMp4Layout.entrySize,
                              kSeratoMp4Layout.positionBytes, kSeratoMp4Layout.bitsPerByte);
}

bool parseSeratoMarkersText(SeratoMarkerSet& set, const TagLib::Ogg::XiphComment& comment) {
    const TagLib::Ogg::FieldListMap& fields = comment.fieldListMap();
    const auto found = fields.find(kTextField);
    if (found == fields.end()) return false;
    for (const TagLib::String& value : found->second) {
        if (value.isEmpty()) continue;
        // The result of that value is returned as it is, so later values are not tried even when
        // it fails.
        return parseSeratoMarkersText(set, fromTagLibString(value));
    }
    return false;
}

bool parseSeratoMarkersText(SeratoMarkerSet& set, const WString& text) {
    if (text.size() < kTextHeaderSize) return false;
    // sizeof counts the terminating null, so fixedSize is 18.
    const std::size_t fixedSize = sizeof kTextHeaderFixed - 1;
    for (std::size_t i = 0; i < fixedSize; ++i) {
        // Each ASCII header byte is widened to char16_t for the comparison.
        if (text[i] != static_cast<char16_t>(kTextHeaderFixed[i])) return false;
    }
    // The last six characters carry the track's colour.
    for (std::size_t i = fixedSize; i < kTextHeaderSize; ++i) {
        if (!isHexDigit(text[i])) return false;
    }

    bool any = false;
    std::size_t pos = kTextHeaderSize;
    std::vector<std::int32_t> n;
    // Groups are consumed strictly in order: five cue groups, then nine loop groups. A missing or
    // short group returns false, and the slots stored before it stay in set.
    for (std::int32_t slot = 1; slot <= SeratoMarkerSet::kCueSlots; ++slot) {
        if (!nextGroup(text, pos, n) || n.size() != kNumbersPerGroup) return false;
        // A cue is stored when its first number is nonzero and its second, used as the start, is
        // not -1; (1,5000,0,0,0,0) puts the slot's cue at 5000.
        if (n[0] != 0 && n[1] != -1) {
            set.setCue(slot, n[1]);
            any = true;
        }
    }
    for (std::int32_t slot = 1; slot <= SeratoMarkerSet::kLoopSlots; ++slot) {
        if (!nextGroup(text, pos, n) || n.size() != kNumbersPerGroup) return false;
        // A loop needs a first number of exactly 3 and neither start (second) nor end (third)
        // equal to -1; (3,1000,3000,0,0,0) gives start 1000 and length 2000.
        if (n[0] == 3 && n[1] != -1 && n[2] != -1) {
            // In double: the difference of two 32-bit values may not fit 32 bits.
            set.setLoop(slot, n[1], n[2]);
            any = true;
        }
    }
    return any;
}

bool mergeSeratoMarkers(std::int32_t mode, const SeratoMarkerSet& set, ContentEntryTrackRef track) {
    if (!track) return false;
    // An empty set returns before the mode is resolved, so the track is left as it is.
    if (set.empty()) return true;
    if (mode == kCueModeOfRun) mode = cueImportMode();
    ContentEntryTrack& t = *track;

    // A track without cues takes this path in any mode, since there is nothing to merge with.
    if (t.getCueCount() == 0 || mode == kCueModeOverwrite) {
        while (t.getCueCount() > 0) t.removeCueAt(t.getCueCount() - 1);
        t.markChanged(kFieldCues);
        for (const auto& [slot, entry] : set.cues) {
            ContentEntryTrackCue cue = entry;
            // Slot 1 becomes hotcue 0 and slot 5 hotcue 4; loops are inserted with the second
            // argument true instead of being given a hotcue.
            cue.setHotcue(slot - 1);
            t.insertCue(cue, false);
        }
        for (const auto& [slot, entry] : set.loops) t.insertCue(entry, true);
        return true;
    }

    // Clearing every existing hotcue first keeps the imported hotcues from sharing a number with
    // an old cue. Each cue is copied, changed and written back with replaceCueAt.
    for (std::int32_t i = 0; i < t.getCueCount(); ++i) {
        ContentEntryTrackCue cue = *t.getCueAt(i);
        cue.setHotcue(ContentEntryTrackCue::kNoHotcue);
        t.replaceCueAt(i, cue);
    }
    for (const auto& [slot, entry] : set.cues) {
        ContentEntryTrackCue cue = entry;
        cue.setHotcue(slot - 1);
        // An existing cue at 1000 is replaced by an imported one at 1080. The search also covers
        // cues inserted by earlier iterations of these loops.
        removeFirstNear(t, cue);
        t.insertCue(cue, false);
    }
    for (const auto& [slot, entry] : set.loops) {
        removeFirstNear(t, entry);
        t.insertCue(entry, true);
    }
    return true;
}

}  // namespace HV::DB
