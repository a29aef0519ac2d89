// Serato's markers in a Xiph comment (Ogg Vorbis, FLAC): the field
// "SERATO_MARKERS" holds the slots of the markers object as text.
#pragma once

#include "krn/WString.h"
#include "tags/serato/SeratoMarkers.h"

namespace TagLib::Ogg {
class XiphComment;
}

namespace HV::DB {

// The field that holds the markers as text.
constexpr char kXiphSeratoMarkersField[] = "SERATO_MARKERS";

// The first non-empty value of the comment field "SERATO_MARKERS".
bool parseSeratoMarkersText(SeratoMarkerSet& set, const TagLib::Ogg::XiphComment& comment);
// One value of that field: a 24-character header "000000020000000500" plus
// the track colour as six hex digits, then five cue and nine loop groups
// "(a,b,c,d,e,f)". A missing group, or one without exactly six numbers,
// makes the text malformed.
bool parseSeratoMarkersText(SeratoMarkerSet& set, const HV::KRN::WString& text);

}  // namespace HV::DB
