// The Xiph comment codec shared by the formats whose tag is a Vorbis
// comment (Ogg Vorbis, FLAC): which comment fields carry which track fields,
// the SOLM container as basE91 text in the field "SOLVANE4", and Serato's
// markers from "SERATO_MARKERS". TagLib holds the comment and its fields;
// the format reads the comment out of its file and plans the new file
// around the rewritten one.
//
// A write changes only what changed: a field whose value the comment already
// gives (or would give the same after the write) is not touched, so another
// program's values of it stay. The comment's own bytes are spliced the same
// way (XiphCommentBytes.h): fields the write did not change stay byte for
// byte and in their order.
#pragma once

#include <cstdint>
#include <string>

#include <taglib/tstring.h>

#include "krn/WString.h"
#include "tags/AudioFileTag.h"

namespace TagLib {
class AudioProperties;
namespace Ogg {
class XiphComment;
}
}  // namespace TagLib

namespace HV::DB {

class ByteSource;

// The field that carries the container.
constexpr char kXiphContainerField[] = "SOLVANE4";

// The most bytes the values of the fields a read takes into a track (the
// text and number fields, the container, Serato's markers) may take
// together. A real file's are some KB, with a container of some hundred
// KB; a value taken into a track is held many times over on its way (by
// TagLib at four bytes a character, in the track, in the container written
// back and in its text), so these must be bounded well below what a comment
// may hold.
constexpr std::uint64_t kMaxXiphReadValueBytes = 4u << 20;

// Whether the comment of size bytes at offset is one a read or a write
// takes into memory: no more fields than a comment may hold, and the values
// a read takes within kMaxXiphReadValueBytes. False, with why, otherwise.
bool xiphCommentBounded(ByteSource& source, std::uint64_t offset, std::uint64_t size, std::string& why);

// The comment into the track: field values win over the container, the
// container over what the track held; Serato's markers merge into the cue
// list. A read of title, album and artist only stops after them (no
// container, no merge, no markers). properties may be null; format names
// the format in traces. False only when the track cannot be copied.
bool readXiphComment(const char* format, const TagLib::Ogg::XiphComment& comment, const TagLib::AudioProperties* properties,
                     const ContentEntryTrackRef& track, const TagReadRequest& request);

// The track into the comment, in memory: every field whose value would
// change (none for a container-only write), then the container as the
// request's mode says. containerText receives the field's text as written,
// empty when the write leaves no container. False when the container could
// not be made.
bool writeXiphComment(TagLib::Ogg::XiphComment& comment, const ContentEntryTrackRef& track,
                      const TagWriteRequest& request, std::string& containerText);

// The first non-empty value of the field; empty when there is none.
TagLib::String firstFieldValue(const TagLib::Ogg::XiphComment& comment, const char* key);

// Every unit below 0x20 becomes a blank; a text of blanks only becomes empty.
HV::KRN::WString cleanFieldText(const HV::KRN::WString& text);

// A number field's value as C's "%i" reads it (leading blanks, a sign, and a
// 0x or 0 prefix for hexadecimal or octal), stopping at the first character
// that does not belong; 0 when no number starts the text. Clamped to 32 bits.
std::int32_t scanFieldNumber(const TagLib::String& value);

// A release date from a YEAR or DATE value: "YYYY-MM-DD" and "YYYY-MM" give
// their month and day (1 where missing or out of range) and true; anything
// else the year scanFieldNumber reads, on January 1st, and false (a year
// alone).
bool readFieldDate(const TagLib::String& value, std::int32_t& year, std::int32_t& month, std::int32_t& day);

}  // namespace HV::DB
