// The numbered fields of a track, listed once. Every field-wide operation of
// ContentEntryTrack (its storage, defaults, clear, copyTo, equals, the tag
// mask and the generic store by number) is generated from this list, so no
// field can be forgotten in one of them.
//
// The numbers are the common vocabulary of the tag codecs, the metadata
// container, the collection file and the column store: never renumber.
//
// MF_TRACK_FIELDS(X) calls X(number, Name, Kind, default, inTagMask, inEquals)
//   Kind      what is stored and how it is set:
//     None          field 0, the whole entry: no storage
//     Int, UInt     32-bit value, set through the generic store
//     Date          packed date (year << 16 | month << 8 | day), set from a
//                   year, month and day; an out-of-range triple stores 0
//     Float         32-bit float; any old != new marks (a NaN always does)
//     FloatQuality  as Float, but a value above 1.0 is stored as 1.0
//     FloatGain     as Float, and the analysis text is rebuilt after every set
//     Text          UTF-16 text, compared code unit by code unit
//     RareText      as Text, for a text most tracks leave empty: kept out of
//                   line, so an empty one costs a pointer instead of a
//                   string
//     AudioId       the 256-byte audio id
//     Location      the location index (the entry's key) and the VOLUMEID text
//                   (out of line: nothing on Linux sets it)
//     Cues          the cue list
//   default   the value after construction and clear() for the number kinds;
//             texts, the audio id and the location are not touched by clear()
//   inTagMask the audio file's tags carry the field: marking it clears
//             tagsInSync
//   inEquals  ContentEntryTrack::equals compares the field
#pragma once

// clang-format off
#define MF_TRACK_FIELDS(X) \
    X( 0, Entry,                 None,          0,  0, 0) \
    X( 1, ModifiedDate,          Int,           0,  0, 0) \
    X( 2, ModifiedTime,          Int,           0,  0, 0) \
    X( 3, Status,                UInt,          0u, 0, 0) \
    X( 4, AudioId,               AudioId,       0,  1, 1) \
    X( 5, Location,              Location,      0,  1, 1) \
    X( 6, Title,                 Text,          0,  1, 1) \
    X( 7, Artist,                Text,          0,  1, 1) \
    X( 8, Album,                 Text,          0,  1, 1) \
    X( 9, Genre,                 Text,          0,  1, 1) \
    X(10, Label,                 Text,          0,  1, 1) \
    X(11, Comment,               Text,          0,  1, 1) \
    X(12, Lyrics,                RareText,      0,  1, 1) \
    X(13, Rating,                Text,          0,  1, 1) \
    X(14, Remixer,               RareText,      0,  1, 1) \
    X(15, Producer,              RareText,      0,  1, 1) \
    X(16, Mix,                   RareText,      0,  1, 1) \
    X(17, CatalogNo,             RareText,      0,  1, 1) \
    X(18, Composer,              Text,          0,  1, 1) \
    X(19, Grouping,              Text,          0,  1, 1) \
    X(20, CoverArtId,            Text,          0,  1, 1) \
    X(21, Key,                   Text,          0,  1, 1) \
    X(22, Bitrate,               Int,           0,  1, 1) \
    X(23, BpmTransientCoherence, Float,         0,  0, 0) \
    X(24, Bpm,                   Float,         0,  1, 1) \
    X(25, BpmQuality,            FloatQuality,  0,  1, 1) \
    X(26, PeakDb,                FloatGain,     0,  1, 1) \
    X(27, PerceivedDb,           FloatGain,     0,  1, 1) \
    X(28, Playtime,              Int,          -1,  1, 1) \
    X(29, PlayCount,             Int,           0,  0, 1) \
    X(30, Ranking,               Int,          -1,  1, 1) \
    X(31, OfTracks,              Int,           0,  1, 1) \
    X(32, TrackNumber,           Int,           0,  1, 1) \
    X(33, ImportDate,            Date,          0,  1, 1) \
    X(34, LastPlayed,            Date,          0,  0, 1) \
    X(35, ReleaseDate,           Date,          0,  1, 1) \
    X(36, Spare36,               Int,           0,  0, 0) \
    X(37, Flags,                 UInt,          0u, 0, 0) \
    X(38, Spare38,               Int,          -1,  1, 1) \
    X(39, FileSize,              Int,          -1,  0, 0) \
    X(40, LastPlayedTime,        Int,          -1,  0, 0) \
    X(41, BeatportId,            RareText,      0,  0, 0) \
    X(42, Subgenre,              RareText,      0,  0, 0) \
    X(43, Color,                 Int,          -1,  0, 0) \
    X(44, VinylTrack,            RareText,      0,  0, 0) \
    X(45, Isrc,                  RareText,      0,  0, 0) \
    X(46, ContainerSize,         Int,           0,  0, 0) \
    X(47, Cues,                  Cues,          0,  1, 1)
// clang-format on
