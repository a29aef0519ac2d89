// The texts a track shows or writes: the encoding of a location's parts in
// the collection file, the duration and date formats and the INFO test. The
// track's own text members (getPropertyText, updateAnalysisText, the
// side-file checks) are declared in ContentEntryTrack.h and defined in
// TrackTexts.cpp.
#pragma once

#include <cstdint>

#include "krn/FileName.h"
#include "krn/WString.h"

namespace HV::DB {

class ContentEntryTrack;

// The version the collection-file writer always uses.
constexpr std::int32_t kLocationTextVersion = 14;

// The collection file keeps a location's parts with '/' as the separator.
// Versions 13 and 14: encode "/" -> "//", then "\" -> "/:", then the
// stand-in of a backslash inside a Linux name (U+F05C) -> "\"; decode the
// other way round: "\" -> U+F05C, "/:" -> "\", then "//" -> "/" (each one
// forward scan), so a Linux name with a backslash round-trips. Other
// versions, per unit: encode "/" -> "//", "\" -> "/"; decode "//" -> "/", a
// lone "/" -> "\". Decoding is not the inverse for a text that already held
// "/:".
HV::KRN::WString convertLocationText(bool encode, std::int32_t version, const HV::KRN::WString& text);

// The encoded "VOLUME", "DIR" and "FILE" texts of a path: its volume (empty
// for a Linux path), its directory without the volume and its name with
// extension, each encoded with version 14.
struct LocationTexts {
    HV::KRN::WString volume;
    HV::KRN::WString dir;
    HV::KRN::WString file;
};
LocationTexts encodeLocationParts(const HV::KRN::FileName& path);

// Read side: volume + dir (or "\" when dir is empty) + file, decoded with
// version, as a FileName. Always true.
bool locationFromSvlParts(const HV::KRN::WString& volume, const HV::KRN::WString& dir,
                          const HV::KRN::WString& file, HV::KRN::FileName& out, std::int32_t version);

// mm:ss below an hour, else hh:mm:ss, each part at least two characters
// padded with '0'; "---" for a negative time without forceHours. With
// forceHours a negative time is formatted from the signed parts (-65 gives
// 00:-1:-5). The seconds are cut toward zero. Always true.
bool formatDuration(float seconds, bool forceHours, HV::KRN::WString& out);

// "year/month/day" without padding; "---" and false when year is 0, month
// above 12 or day above 31 (compared unsigned). Note the argument order.
bool formatDate(std::int32_t day, std::int32_t month, std::int32_t year, HV::KRN::WString& out);
// The same for a packed date; 0 gives "---".
bool formatPackedDate(std::int32_t packed, HV::KRN::WString& out);

// True exactly when the collection file's "INFO" element of the track would
// carry at least one attribute.
bool hasInfoFields(const ContentEntryTrack& track);

}  // namespace HV::DB
