// The 'ilst' items this program manages: how each is read into a track and
// written from one. Reading and writing share these rules, so a write can
// tell whether an item already says what it would write.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "tags/formats/mp4/Mp4Atoms.h"

namespace HV::DB::mp4 {

// The fields the managed items carry, in the order new items are written.
enum class EItemField : std::uint8_t {
    kReleaseDate,  // '©day'
    kTitle,        // '©nam'
    kAlbum,        // '©alb'
    kArtist,       // '©ART'
    kGenre,        // '©gen', and 'gnre' (read only)
    kComment,      // '©cmt'
    kTrackNumber,  // 'trkn': number and count
    kBpm,          // 'tmpo'
    kLabel,        // '----' com.apple.iTunes "publisher"
    kKey,          // '----' "initialkey"
    kRanking,      // '----' "rating wmp"
    kRemixer,      // '----' "mixartist"
    kNone          // not managed
};
constexpr std::size_t kItemFieldCount = static_cast<std::size_t>(EItemField::kNone);

// Longest text value taken from an item; a longer one is cut at a character
// boundary.
constexpr std::uint32_t kMaxItemText = 64 * 1024;

// The field an item of the 'ilst' carries, by its type and, for a '----'
// item, its mean and name as the reader requires them.
EItemField itemField(ByteSource& source, const Atom& item);

// Reads a managed item into the track's field, as the tag's value. An item
// that holds no value of the layout the reader decodes (a sub-atom that
// overruns it, a 'data' sub-atom of another size or of a text coding the
// reader does not know) leaves the track as it is and gives false.
bool readItem(ByteSource& source, const Atom& item, EItemField field, ContentEntryTrack& track);
// Whether readItem would take a value from the item. A write never replaces
// an item that does not decode, nor adds one of its field beside it.
bool itemDecodes(ByteSource& source, const Atom& item, EItemField field);

// What a '©day' text says: the year at its start (0 without one), and the
// month and day when "-MM-DD" follows as a valid date (whole); else
// January 1st, a date known by its year alone.
struct ItemDate {
    std::int32_t year = 0;
    std::int32_t month = 1;
    std::int32_t day = 1;
    bool whole = false;
};
ItemDate dateOf(const HV::KRN::WString& text);

// Appends the item the track's field is written as; nothing when the field
// holds no value to write.
void renderItem(const ContentEntryTrack& track, EItemField field, std::vector<std::uint8_t>& out);

// Whether two tracks hold the same values in the fields an item carries.
bool sameItemField(const ContentEntryTrack& a, const ContentEntryTrack& b, EItemField field);

// The text of a text item: the last 'data' sub-atom's value up to its first
// NUL, at most kMaxItemText bytes, as UTF-8 or, by its type indicator, as
// UTF-16 big-endian; false when a sub-atom overruns the item or a 'data'
// sub-atom is of no text coding the reader knows (no value then). An item
// without 'data' gives the empty text.
bool readItemText(ByteSource& source, std::uint64_t offset, std::uint64_t length, HV::KRN::WString& text);

// The title, artist and album of a key-indexed item list: a 'meta' whose
// handler is 'mdta', whose 'keys' atom names each item of its 'ilst' by its
// number ("com.apple.quicktime.title", or "title" as ffmpeg writes it).
// Empty where the list gives none; of two items for one field the later
// wins.
struct KeyedTexts {
    HV::KRN::WString title;
    HV::KRN::WString artist;
    HV::KRN::WString album;
};
void readKeyedItems(ByteSource& source, const Atom& meta, KeyedTexts& out);

}  // namespace HV::DB::mp4
