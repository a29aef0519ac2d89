// The ID3v2 tag of MP3 and AIFF files, read and written through TagLib: the
// track's texts, numbers and dates as frames, the SOLM container in a private
// frame, embedded pictures to the cover-art store and Serato's markers to the
// cue list.
//
// A write never edits the user's file in place. TagLib saves a copy made
// beside the file; the copy is checked (the audio outside the tag byte for
// byte, the container frame as written) and only then renamed over the file.
// A failed write leaves the file exactly as it was. Only the ID3v2 tag is
// written: an ID3v1 or APE tag the file has stays as it is, and none is
// added.
#pragma once

#include <cstdint>

#include "Base/Database/ContentEntryTrack.h"
#include "krn/WString.h"

namespace TagLib {
class AudioProperties;
class String;
class StringList;
class Tag;
namespace ID3v2 {
class Tag;
}
}  // namespace TagLib

namespace HV::DB {

enum EId3FileKind : std::int32_t {
    kId3FileMpeg = 0,  // MP3: TagLib's MPEG file
    kId3FileAiff = 2   // AIFF: TagLib's AIFF file, tag in the "ID3 " chunk
};

// Owner of the private frame that carries the container.
constexpr char kContainerFrameOwner[] = "SOLVANE4";
// E-mail field of the rating frame this program writes: an address that
// names the program and can never be delivered to anyone.
constexpr char kRatingFrameEmail[] = "ratings@mirafold.invalid";

// Writes the track's fields and, with writeContainer, its container (without
// the analysis chunks unless withAnalysis). containerOnly leaves the text,
// number, date, comment, lyrics and rating frames as they are; the BPM frame
// and the container frame are written either way. True only when the file
// was replaced by the checked copy.
bool writeId3File(std::int32_t kind, const ContentEntryTrackRef& track, bool writeContainer, bool withAnalysis,
                  bool containerOnly);

// Reads the file's tag into the track: tag values win over the container,
// the container over what the track held; pictures go to the cover-art
// store; Serato's markers merge into the cue list with the run's cue mode.
// True when the file was opened and read, with or without a container.
bool readId3File(std::int32_t kind, const ContentEntryTrackRef& track, bool withAnalysis);

// The reading steps on a tag already opened: `tag` gives the title, artist,
// album, comment, genre and year (for an MP3 TagLib's union of its tags),
// `id3` every frame; `properties` may be null. The track's FILESIZE bounds
// the container. Used by readId3File and, from memory, by the fuzz target.
bool readId3Tags(TagLib::Tag& tag, TagLib::ID3v2::Tag& id3, const TagLib::AudioProperties* properties,
                 const ContentEntryTrackRef& track, bool withAnalysis);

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
