// Serato's markers in an ID3v2 tag (MP3, AIFF, the ID3 chunk of WAV): a
// general encapsulated object "Serato Markers_" whose positions are 7-bit
// digits.
#pragma once

#include "tags/serato/SeratoMarkers.h"

namespace TagLib::ID3v2 {
class Tag;
}

namespace HV::DB {

// The entry layout of the object in this carrier.
constexpr SeratoMarkerLayout kSeratoGeobLayout{22, 4, 7};

// The first GEOB frame shown as [application/octet-stream] "Serato Markers_",
// parsed with the 7-bit layout. False without one.
bool readSeratoMarkersGeob(SeratoMarkerSet& set, const TagLib::ID3v2::Tag* tag);

}  // namespace HV::DB
