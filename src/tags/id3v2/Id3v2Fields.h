// The field map of the ID3v2 formats: which frame carries which track field,
// how a frame's value becomes the field (reading) and the field the frame
// (writing). One row per frame, read and write side by side, in the order
// the writer adds frames.
//
// The title, album, artist, comment, genre and year go through TagLib's
// generic tag, which for an MP3 file is the union of its tags (so a title
// only an ID3v1 tag holds is read); every other field through its ID3v2
// frames.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "krn/WString.h"

namespace TagLib {
class String;
class StringList;
class Tag;
namespace ID3v2 {
class Tag;
}
}  // namespace TagLib

namespace HV::DB {

// The tags a field is read from or written into.
struct Id3v2Tags {
    TagLib::Tag& tag;
    TagLib::ID3v2::Tag& id3;
};

// Which writes a row takes part in.
enum class EId3v2FieldWrite : std::uint8_t {
    kWithFields,  // left as it is by a container-only write
    kAlways
};

struct Id3v2Field {
    const char* frame;  // the frame's id, as other readers list it
    EId3v2FieldWrite write;
    void (*toTrack)(const Id3v2Tags& tags, ContentEntryTrack& track);
    void (*toTag)(const ContentEntryTrack& track, Id3v2Tags& tags);
    // The track's fields the row reads (kFieldEntry: none).
    ETrackField field;
    ETrackField secondField = kFieldEntry;
};

// Every row, in the order the writer adds frames.
const std::vector<Id3v2Field>& id3v2Fields();

// What the rows read from the tags, into a track that held nothing: a frame
// the tags lack leaves its field at its empty value. (The rows' fields are
// distinct, so one track holds them all.)
ContentEntryTrackRef id3v2FieldsOf(const Id3v2Tags& tags);

// Whether a write of the row would leave what the program reads from the
// tags as it is: the tags already give the track's values, or what the row
// would write reads as what the tags give now. `fromTags` is what
// id3v2FieldsOf gave for the tags. The row's frames then stay byte for
// byte: a write changes only what the program changed.
bool id3v2FieldUnchanged(const Id3v2Field& field, const ContentEntryTrack& fromTags, const ContentEntryTrack& track);

// E-mail field of the rating frame this program writes: an address that
// names the program and can never be delivered to anyone.
constexpr char kRatingFrameEmail[] = "ratings@mirafold.invalid";

// --- single rules of the reader ---

// "n/m": n and m read with TagLib's toInt; "n": n and 0.
void readTrackNumbers(const TagLib::String& text, std::int32_t& track, std::int32_t& count);

// The release date from the texts of all TDRC frames and TagLib's year():
// true with (year, month, day) when the date is to be set. A frame's year
// must lie in 1001..2999 and agree with year(); a missing month or day is 1.
// Otherwise, when year() > 0, (year(), 1, 1).
bool readReleaseDate(const TagLib::StringList& texts, std::uint32_t tagYear, std::int32_t& year,
                     std::int32_t& month, std::int32_t& day);

// The GENRE a genre text gives: the ID3v1 name when the text is exactly a
// genre number ("17" -> "Rock"), else the cleaned text.
HV::KRN::WString genreFromTagText(const HV::KRN::WString& text);

// The TBPM text as an unsigned decimal (leading blanks skipped, reading stops
// at the first character that is no digit); false for anything else, a sign
// included, and for a value above 32 bits.
bool readBpmText(const HV::KRN::WString& text, std::uint32_t& bpm);

}  // namespace HV::DB
