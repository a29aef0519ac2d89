// The Serato library files: "database V2" (every track of the library) and
// the crate files (one playlist each). Both are sequences of big-endian
// records {tag: 4 bytes, length: u32, payload}; a payload is a text
// (UTF-16BE, no terminator, even length above 0) or again a sequence of
// records. The first record is 'vrsn' with the file kind's version text.
//
// A track path in these files is a text with '/' separators and no volume,
// relative to the root of the volume that holds the library file. On Linux
// that root is the mount point of the file system holding the file; ':' and
// '\' are ordinary name characters (names from HFS+ or exFAT volumes), and a
// path that could point outside its volume or at another file than the one
// named (empty, a NUL, a lone surrogate, a "." or ".." component) is skipped.
//
// The files are walked through a buffered file storage, so that a database
// of any size costs the buffer only; every length is checked against its
// record and the bytes that remain before anything is read. A
// track record is walked inside its own length: a sub-record that would run
// past it is skipped with the rest of the record (a path read before it
// stays), a path of odd length is skipped, and the walk goes on with the next
// record. A record that runs past the end of the file ends the walk after
// what it holds; the tracks read so far stay.
#pragma once

#include <cstdint>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "krn/FileName.h"
#include "krn/FourCharCode.h"
#include "krn/Stream.h"
#include "krn/WString.h"

namespace HV::Importer {

// Results of both readers.
enum ESeratoReadResult : std::int32_t {
    kSeratoTracksFound = 0,   // read to the end, at least one track
    kSeratoWrongVersion = 1,  // the first record is 'vrsn' with another text
    kSeratoNoTracks = 2,      // read to the end without a track
    kSeratoReadFailed = 3     // no target, unreadable file, no readable version record, no entry made
};

// Record tags, as big-endian words.
constexpr std::uint32_t kSeratoTagVersion = KRN::fourCharCode("vrsn");
constexpr std::uint32_t kSeratoTagTrack = KRN::fourCharCode("otrk");
constexpr std::uint32_t kSeratoTagFilePath = KRN::fourCharCode("pfil");   // the track path in the database
constexpr std::uint32_t kSeratoTagCratePath = KRN::fourCharCode("ptrk");  // the track path in a crate

extern const char16_t kSeratoDatabaseFileName[];  // "database V2"
extern const char16_t kSeratoDatabaseVersion[];   // "2.0/Serato Scratch LIVE Database"
extern const char16_t kSeratoCrateVersion[];      // "1.0/Serato ScratchLive Crate"

// Reads "database V2" in the Serato folder: every 'pfil' path of an 'otrk'
// record becomes a track entry committed to the manager's collection (a path
// named twice keeps one entry; while "$COLLECTION" is open each new track is
// appended to it). Tracks committed before a failure stay.
std::int32_t readSeratoDatabase(const KRN::FileName& folder, const DB::ContentCollectionMgrRef& manager);

// Reads a crate file: the 'ptrk' path that opens each 'otrk' record becomes a
// track entry appended to the playlist, the rest of the record passed over
// (duplicates kept; a track the collection lacks is committed to it by the
// playlist). Without append the playlist is emptied first.
std::int32_t readSeratoCrate(const KRN::FileName& crate, const DB::ContentListRef& playlist, bool append);

// Reads a text of byteLength bytes in the stream's byte order into out
// (emptied first). False, with out empty, for a length that is odd, 0 or
// above 2^31 - 1, or longer than what the storage still holds; nothing is
// allocated before that check.
bool readSeratoString(KRN::Stream& stream, std::uint32_t byteLength, KRN::WString& out);

// Turns a Serato track path into the full path on the volume that holds the
// reference file (the library file that named it): the volume root, then the
// path's components; empty components (a leading or doubled '/') are
// dropped. False, with out empty, when the path is skipped: nothing left, a
// NUL, a lone surrogate, a "." or ".." component, or parts longer than a
// FileName holds.
bool seratoPathToFileName(const KRN::WString& text, const KRN::FileName& reference, KRN::FileName& out);
// The same on a volume root already known (backslash form, as
// PAL::volumeRootOf gives it); the readers look the root up once per file.
bool seratoPathOnVolume(const KRN::WString& text, const KRN::WString& volumeRoot, KRN::FileName& out);

// A new track entry at path, in no collection; empty when none can be made.
DB::ContentEntryTrackRef makeTrackAt(const KRN::FileName& path);

// What a record walk reads from: the file (named in trace lines) and the
// root its track paths are relative to.
struct SeratoSource {
    KRN::FileName file;
    KRN::WString volumeRoot;
};

// The record walks over bytes in a stream, positioned at the first record;
// they set the stream's byte order to big-endian. The file readers run them
// over the file's storage.
std::int32_t readSeratoDatabaseStream(KRN::Stream& stream, const SeratoSource& source,
                                      DB::ContentCollectionMgr& manager);
std::int32_t readSeratoCrateStream(KRN::Stream& stream, const SeratoSource& source,
                                   const DB::ContentListRef& playlist);

}  // namespace HV::Importer
