// Serato's cue points and loops, read from the three places Serato keeps
// them, and their merge into a track's cue list.
//
// Carriers of the same markers object:
//   - an ID3v2 general encapsulated object "Serato Markers_" (MP3, AIFF, the
//     ID3 chunk of WAV): positions in 7-bit digits;
//   - the payload of an MP4 marker atom: a small header, then the object with
//     8-bit digits;
//   - the Xiph comment field "SERATO_MARKERS": the same slots as text.
//
// This program only reads Serato's markers; it never writes them. Positions
// are taken over unchanged (Serato's milliseconds) as cue starts and lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "krn/WString.h"

namespace TagLib {
namespace ID3v2 {
class Tag;
}
namespace Ogg {
class XiphComment;
}
}  // namespace TagLib

namespace HV::KRN {
class Stream;
}

namespace HV::DB {

// How Serato's markers meet the cues a track already has.
enum ECueImportMode : std::int32_t {
    kCueModeOfRun = 0,      // as an argument: the run's mode (cueImportMode())
    kCueModeOverwrite = 1,  // the markers replace the cue list
    kCueModeMerge = 2       // the markers join the cue list
};

// The run's cue mode: merge until a run sets it. Main thread only.
ECueImportMode cueImportMode();
void setCueImportMode(ECueImportMode mode);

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
// the bits each position byte carries.
struct SeratoMarkerLayout {
    std::uint32_t entrySize;
    std::uint32_t positionBytes;
    std::uint32_t bitsPerByte;
};
constexpr SeratoMarkerLayout kSeratoGeobLayout{22, 4, 7};
constexpr SeratoMarkerLayout kSeratoMp4Layout{19, 3, 8};

// The object 02 05, a u32 big-endian count of 14, then five cue and nine loop
// entries. Slots read before a fault stay in the set. True when the whole
// object was well formed and at least one slot was set.
bool parseSeratoMarkers(SeratoMarkerSet& set, const std::uint8_t* data, std::size_t size,
                        std::uint32_t entrySize, std::uint32_t positionBytes, std::uint32_t bitsPerByte);

// The first GEOB frame shown as [application/octet-stream] "Serato Markers_",
// parsed with the 7-bit layout. False without one.
bool readSeratoMarkersGeob(SeratoMarkerSet& set, const TagLib::ID3v2::Tag* tag);

// length bytes of a marker atom's payload at the stream's position: the MIME
// type "application/octet-stream" (24 bytes), a u16 0, "Serato Markers_", a
// zero byte, then length - 42 bytes of object in the 8-bit layout. A length
// below 42, or one larger than what the stream still holds, is false before
// anything is allocated.
bool readSeratoMarkersMp4(SeratoMarkerSet& set, HV::KRN::Stream& stream, std::uint32_t length);

// The first non-empty value of the comment field "SERATO_MARKERS".
bool parseSeratoMarkersText(SeratoMarkerSet& set, const TagLib::Ogg::XiphComment& comment);
// One value of that field: a 24-character header "000000020000000500" plus
// the track colour as six hex digits, then five cue and nine loop groups
// "(a,b,c,d,e,f)". A missing group, or one without exactly six numbers,
// makes the text malformed.
bool parseSeratoMarkersText(SeratoMarkerSet& set, const HV::KRN::WString& text);

// Merges the set into the track's cue list. mode kCueModeOfRun takes the
// run's mode. False without a track; an empty set changes nothing (true).
// Overwrite, and any mode on an empty list: the list is cleared, the cues go
// in with hotcue slot - 1, then the loops with free hotcues. Merge: every
// existing cue loses its hotcue; then each cue and each loop, in slot order,
// replaces the first cue of the list that starts within 100 of it.
bool mergeSeratoMarkers(std::int32_t mode, const SeratoMarkerSet& set, ContentEntryTrackRef track);

}  // namespace HV::DB
