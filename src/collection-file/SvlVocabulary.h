// The element and attribute names of the collection file, made once for the
// process. A name used by several element families exists once per family,
// so each family's list reads as the family's own vocabulary. The root's
// name and the head's attributes are built where they are written.
#pragma once

#include "krn/WString.h"

namespace SvlSax {

// Document: root, head, music folders, collection.
namespace DocumentNames {
extern const HV::KRN::WString kHead;
extern const HV::KRN::WString kCollection;
extern const HV::KRN::WString kEntries;
extern const HV::KRN::WString kMusicFolders;
extern const HV::KRN::WString kMusicFolder;
extern const HV::KRN::WString kDir;
extern const HV::KRN::WString kVersion;
// The older playlist form directly under the root.
extern const HV::KRN::WString kMode;
extern const HV::KRN::WString kBaseDir;
}  // namespace DocumentNames

// Playlist tree.
namespace PlaylistNames {
extern const HV::KRN::WString kPrimaryKey;
extern const HV::KRN::WString kKey;
extern const HV::KRN::WString kType;
extern const HV::KRN::WString kEntry;
extern const HV::KRN::WString kPlaylist;
extern const HV::KRN::WString kEntries;
extern const HV::KRN::WString kSubNodes;
extern const HV::KRN::WString kCount;
extern const HV::KRN::WString kNode;
extern const HV::KRN::WString kName;
extern const HV::KRN::WString kPlaylists;
extern const HV::KRN::WString kExtendedData;
extern const HV::KRN::WString kExtendedType;
extern const HV::KRN::WString kHistoryData;
// History data.
extern const HV::KRN::WString kStartTime;
extern const HV::KRN::WString kStartDate;
extern const HV::KRN::WString kDuration;
extern const HV::KRN::WString kDeck;
// Values of "TYPE" of a "NODE" and of a "PRIMARYKEY".
extern const HV::KRN::WString kFolderType;
extern const HV::KRN::WString kPlaylistType;
extern const HV::KRN::WString kUnknownType;
extern const HV::KRN::WString kTrackType;
}  // namespace PlaylistNames

// Track entry.
namespace TrackNames {
extern const HV::KRN::WString kEntry;
extern const HV::KRN::WString kArtist;
extern const HV::KRN::WString kTitle;
extern const HV::KRN::WString kModifiedDate;
extern const HV::KRN::WString kModifiedTime;
extern const HV::KRN::WString kAudioId;
extern const HV::KRN::WString kLocation;
extern const HV::KRN::WString kDir;
extern const HV::KRN::WString kFile;
extern const HV::KRN::WString kVolume;
extern const HV::KRN::WString kVolumeId;
extern const HV::KRN::WString kAlbum;
extern const HV::KRN::WString kTrack;
extern const HV::KRN::WString kOfTracks;
extern const HV::KRN::WString kAlbumTitle;
extern const HV::KRN::WString kInfo;
extern const HV::KRN::WString kBitrate;
extern const HV::KRN::WString kGenre;
extern const HV::KRN::WString kLabel;
extern const HV::KRN::WString kComment;
extern const HV::KRN::WString kLyrics;
extern const HV::KRN::WString kRating;
extern const HV::KRN::WString kRemixer;
extern const HV::KRN::WString kProducer;
extern const HV::KRN::WString kCoverArtId;
extern const HV::KRN::WString kMix;
extern const HV::KRN::WString kCatalogNo;
extern const HV::KRN::WString kKey;
extern const HV::KRN::WString kPlayCount;
extern const HV::KRN::WString kPlaytime;
extern const HV::KRN::WString kRanking;
extern const HV::KRN::WString kImportDate;
extern const HV::KRN::WString kLastPlayed;
extern const HV::KRN::WString kReleaseDate;
extern const HV::KRN::WString kFlags;
extern const HV::KRN::WString kFileSize;
extern const HV::KRN::WString kLastPlayedTime;
extern const HV::KRN::WString kBeatportId;
extern const HV::KRN::WString kSubgenre;
extern const HV::KRN::WString kColor;
extern const HV::KRN::WString kVinylTrack;
extern const HV::KRN::WString kIsrc;
extern const HV::KRN::WString kTempo;
extern const HV::KRN::WString kBpmTransientCoherence;
extern const HV::KRN::WString kBpm;
extern const HV::KRN::WString kBpmQuality;
extern const HV::KRN::WString kLoudness;
extern const HV::KRN::WString kPeakDb;
extern const HV::KRN::WString kPerceivedDb;
// A cue point or loop; the cue writes its own element under the same name.
extern const HV::KRN::WString kCueV2;
// Read only: older files give the genre as its ID3v1 number.
extern const HV::KRN::WString kGenreId;
// Older files carry it; nothing reads it.
extern const HV::KRN::WString kArtwork;
// The older cue and loop forms: "CUE" with POINT1..POINT5, "POINT" (LABEL,
// TYPE, POS) below it, "LOOPS" holding "LOOP" (START, END, REPEATS).
extern const HV::KRN::WString kCue;
extern const HV::KRN::WString kPoint;
extern const HV::KRN::WString kPointLabel;
extern const HV::KRN::WString kPointType;
extern const HV::KRN::WString kPointPos;
extern const HV::KRN::WString kLoops;
extern const HV::KRN::WString kLoop;
extern const HV::KRN::WString kLoopStart;
extern const HV::KRN::WString kLoopEnd;
extern const HV::KRN::WString kLoopRepeats;
}  // namespace TrackNames

}  // namespace SvlSax
