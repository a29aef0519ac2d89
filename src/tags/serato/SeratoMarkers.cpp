/*
 * Reads Serato cue and loop markers from a marker object and merges them into a track's cues.
 * parseSeratoMarkers checks the object header, then walks fixed-size entries, cue slots first and
 * loop slots after, whose layout comes from a SeratoMarkerLayout, filling a SeratoMarkerSet
 * through setCue and setLoop. mergeSeratoMarkers then either replaces the track's cues with the
 * set, or, when the track already has cues and the mode is not overwrite, drops an existing cue
 * near each Serato one before adding it.
 */
#include "tags/serato/SeratoMarkers.h"

#include <cmath>
#include <cstring>

#include "krn/NumberText.h"

namespace HV::DB {

namespace {

constexpr std::uint8_t kObjectHeader[6] = {0x02, 0x05, 0x00, 0x00, 0x00, 0x0E};
// Serato cues closer than this to an existing cue take its place.
constexpr double kMergeDistance = 100.0;

ContentEntryTrackCue makeSlotCue(const char* nameFormat, std::int32_t slot, std::int32_t type) {
    ContentEntryTrackCue cue;
    // Every slot cue starts with no hotcue; only the merge gives cues a hotcue, taken from their
    // slot.
    cue.setName(HV::KRN::formatWithInt(nameFormat, slot));
    cue.setType(type);
    cue.setHotcue(ContentEntryTrackCue::kNoHotcue);
    return cue;
}

// P digits of B bits, most significant first.
std::uint64_t decodePosition(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t bits) {
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    std::uint64_t value = 0;
    // Each byte gives only its low bits. Example: bits 7 and bytes 01 00 00 02 give
    // ((1*128+0)*128+0)*128+2 = 2097154, the top bit of each byte masked away.
    for (std::uint32_t i = 0; i < count; ++i) value = (value << bits) | (bytes[i] & mask);
    return value;
}

// Whether cue a starts within the merge distance of b (inclusive).
bool startsNear(const ContentEntryTrackCue& a, const ContentEntryTrackCue& b) {
    return std::fabs(a.getStart() - b.getStart()) <= kMergeDistance;
}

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

void SeratoMarkerSet::clear() {
    cues.clear();
    loops.clear();
}

void SeratoMarkerSet::setCue(std::int32_t slot, double start) {
    ContentEntryTrackCue cue = makeSlotCue("Serato Cue %d", slot, ContentEntryTrackCue::kTypeCue);
    cue.setStart(start);
    // Assigning by slot means a second cue for the same slot replaces the first.
    cues[slot] = cue;
}

void SeratoMarkerSet::setLoop(std::int32_t slot, double start, double end) {
    ContentEntryTrackCue cue = makeSlotCue("Serato Loop %d", slot, ContentEntryTrackCue::kTypeLoop);
    cue.setStart(start);
    // The loop is kept as its start and a length of end minus start.
    cue.setLength(end - start);
    loops[slot] = cue;
}

bool parseSeratoMarkers(SeratoMarkerSet& set, const std::uint8_t* data, std::size_t size,
                        const SeratoMarkerLayout& layout) {
    const std::uint32_t entrySize = layout.entrySize;
    const std::uint32_t positionBytes = layout.positionBytes;
    const std::uint32_t bitsPerByte = layout.bitsPerByte;
    // An entry holds two flags and two positions; a position fits 64 bits.
    if (positionBytes == 0 || bitsPerByte == 0 || bitsPerByte > 8 || positionBytes * bitsPerByte > 64 ||
        entrySize < 2 + 2 * positionBytes)
        return false;
    if (!data || size < sizeof kObjectHeader || std::memcmp(data, kObjectHeader, sizeof kObjectHeader) != 0)
        return false;

    bool any = false;
    std::size_t pos = sizeof kObjectHeader;
    // Cue entries follow the header back to back; pos advances by entrySize even for a skipped
    // slot, so each slot keeps its place and the loop entries start after all cue slots.
    for (std::int32_t slot = 1; slot <= SeratoMarkerSet::kCueSlots; ++slot, pos += entrySize) {
        // pos only moves on after an entry was checked to fit, so pos never passes size and the
        // subtraction cannot wrap; a short entry fails the whole parse, though slots read before
        // it stay in set.
        if (size - pos < entrySize) return false;
        const std::uint8_t* entry = data + pos;
        // A nonzero flag byte skips the entry: it sets no cue and does not count toward any.
        if (entry[0] != 0) continue;
        set.setCue(slot, static_cast<double>(decodePosition(entry + 1, positionBytes, bitsPerByte)));
        any = true;
    }
    for (std::int32_t slot = 1; slot <= SeratoMarkerSet::kLoopSlots; ++slot, pos += entrySize) {
        if (size - pos < entrySize) return false;
        const std::uint8_t* entry = data + pos;
        if (entry[0] != 0) continue;
        const double start = static_cast<double>(decodePosition(entry + 1, positionBytes, bitsPerByte));
        // A loop needs both flags zero; its end position sits right after its own flag, which
        // follows the start position.
        if (entry[1 + positionBytes] != 0) continue;
        const double end = static_cast<double>(decodePosition(entry + 2 + positionBytes, positionBytes, bitsPerByte));
        set.setLoop(slot, start, end);
        any = true;
    }
    // False when no entry was taken, so an object whose slots were all skipped counts as holding
    // no markers.
    return any;
}

bool mergeSeratoMarkers(ECueImportMode mode, const SeratoMarkerSet& set, ContentEntryTrackRef track) {
    if (!track) return false;
    // An empty set succeeds without touching the track.
    if (set.empty()) return true;
    ContentEntryTrack& t = *track;

    // With no cues yet or in overwrite mode, every cue is removed from the back and Serato cue
    // slot 1 becomes hotcue 0, slot 2 hotcue 1 and so on; loops go in without a hotcue.
    if (t.getCueCount() == 0 || mode == kCueModeOverwrite) {
        while (t.getCueCount() > 0) t.removeCueAt(t.getCueCount() - 1);
        t.markChanged(kFieldCues);
        for (const auto& [slot, entry] : set.cues) {
            ContentEntryTrackCue cue = entry;
            cue.setHotcue(slot - 1);
            t.insertCue(cue, false);
        }
        for (const auto& [slot, entry] : set.loops) t.insertCue(entry, true);
        return true;
    }

    // Existing cues first lose their hotcue, so after the merge only the Serato cues hold hotcues.
    for (std::int32_t i = 0; i < t.getCueCount(); ++i) {
        ContentEntryTrackCue cue = *t.getCueAt(i);
        cue.setHotcue(ContentEntryTrackCue::kNoHotcue);
        t.replaceCueAt(i, cue);
    }
    for (const auto& [slot, entry] : set.cues) {
        ContentEntryTrackCue cue = entry;
        cue.setHotcue(slot - 1);
        // Only the first cue within the merge distance is removed: an existing cue at 1000 gives
        // way to a Serato cue at 1080 or 1100, but not to one at 1101.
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
