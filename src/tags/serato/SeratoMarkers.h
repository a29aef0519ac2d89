// Serato's cue points and loops, as one set of slots read from any of the
// places Serato keeps them, and their merge into a track's cue list.
//
// The same markers object travels in three carriers, each read beside the
// format that has it: an ID3v2 general encapsulated object "Serato
// Markers_" (MP3, AIFF, the ID3 chunk of WAV; positions in 7-bit digits,
// tags/id3v2), the payload of an MP4 marker atom (8-bit digits,
// tags/formats/mp4) and the Xiph comment field "SERATO_MARKERS" (the same
// slots as text, tags/xiph).
//
// This program only reads Serato's markers; it never writes them. Positions
// are taken over unchanged (Serato's milliseconds) as cue starts and lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"

namespace HV::DB {

// How Serato's markers meet the cues a track already has; each run says
// which it uses.
enum ECueImportMode : std::int32_t {
    kCueModeOverwrite = 1,  // the markers replace the cue list
    kCueModeMerge = 2       // the markers join the cue list
};

// The slots read from one markers object or text: cues 1-5 and loops 1-9,
// each a complete cue value ("Serato Cue n" of type cue, "Serato Loop n" of
// type loop with its length), hotcue -1.
struct SeratoMarkerSet {
    static constexpr std::int32_t kCueSlots = 5;
    static constexpr std::int32_t kLoopSlots = 9;

    std::map<std::int32_t, ContentEntryTrackCue> cues;
    std::map<std::int32_t, ContentEntryTrackCue> loops;

    bool empty() const { return cues.empty() && loops.empty(); }
    void clear();
    // A start or length below 0 is not stored (the cue keeps 0.0).
    void setCue(std::int32_t slot, double start);
    void setLoop(std::int32_t slot, double start, double end);
};

// Entry layout of a markers object: bytes per entry, bytes per position and
// the bits each position byte carries. Each carrier has its own.
struct SeratoMarkerLayout {
    std::uint32_t entrySize;
    std::uint32_t positionBytes;
    std::uint32_t bitsPerByte;
};

// The object 02 05, a u32 big-endian count of 14, then five cue and nine loop
// entries. Slots read before a fault stay in the set. True when the whole
// object was well formed and at least one slot was set.
bool parseSeratoMarkers(SeratoMarkerSet& set, const std::uint8_t* data, std::size_t size,
                        const SeratoMarkerLayout& layout);

// Merges the set into the track's cue list. False without a track; an empty
// set changes nothing (true). Overwrite, and either mode on an empty list:
// the list is cleared, the cues go in with hotcue slot - 1, then the loops
// with free hotcues. Merge: every existing cue loses its hotcue; then each
// cue and each loop, in slot order, replaces the first cue of the list that
// starts within 100 of it.
bool mergeSeratoMarkers(ECueImportMode mode, const SeratoMarkerSet& set, ContentEntryTrackRef track);

}  // namespace HV::DB
