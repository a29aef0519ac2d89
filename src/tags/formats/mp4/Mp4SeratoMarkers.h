// Serato's markers in an MP4 file: the payload of the marker atom holds a
// small header and then the markers object with 8-bit position digits.
#pragma once

#include <cstdint>

#include "tags/serato/SeratoMarkers.h"

namespace HV::KRN {
class Stream;
}

namespace HV::DB {

// The entry layout of the object in this carrier.
constexpr SeratoMarkerLayout kSeratoMp4Layout{19, 3, 8};

// length bytes of a marker atom's payload at the stream's position: the MIME
// type "application/octet-stream" (24 bytes), a u16 0, "Serato Markers_", a
// zero byte, then length - 42 bytes of object in the 8-bit layout. A length
// below 42, or one larger than what the stream still holds, is false before
// anything is allocated.
bool readSeratoMarkersMp4(SeratoMarkerSet& set, HV::KRN::Stream& stream, std::uint32_t length);

}  // namespace HV::DB
