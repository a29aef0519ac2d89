/*
 * Defines, as UTF-16 string constants, the element and attribute names that SvlVocabulary.h
 * declares, grouped in one namespace per element family. Several texts appear in more than one
 * constant: "ENTRY" is in both PlaylistNames and TrackNames, "TITLE" is both kTitle and
 * kAlbumTitle, and "LABEL" is both kLabel and kPointLabel. Each constant is a namespace-scope
 * object built during this unit's dynamic initialisation, so another unit's static initializer
 * cannot count on it being constructed yet.
 */
#include "collection-file/SvlVocabulary.h"

namespace SvlSax {

using HV::KRN::WString;

namespace DocumentNames {
const WString kHead = u"HEAD";
const WString kCollection = u"COLLECTION";
const WString kEntries = u"ENTRIES";
const WString kMusicFolders = u"MUSICFOLDERS";
const WString kMusicFolder = u"MUSICFOLDER";
const WString kDir = u"DIR";
const WString kVersion = u"VERSION";
const WString kMode = u"MODE";
const WString kBaseDir = u"BASE_DIR";
}  // namespace DocumentNames

namespace PlaylistNames {
const WString kPrimaryKey = u"PRIMARYKEY";
const WString kKey = u"KEY";
const WString kType = u"TYPE";
const WString kEntry = u"ENTRY";
const WString kPlaylist = u"PLAYLIST";
const WString kEntries = u"ENTRIES";
const WString kSubNodes = u"SUBNODES";
const WString kCount = u"COUNT";
const WString kNode = u"NODE";
const WString kName = u"NAME";
const WString kPlaylists = u"PLAYLISTS";
const WString kExtendedData = u"EXTENDEDDATA";
const WString kExtendedType = u"EXTENDEDTYPE";
// The only name in this list written in mixed case; it has to be used exactly as spelled.
const WString kHistoryData = u"HistoryData";
const WString kStartTime = u"STARTTIME";
const WString kStartDate = u"STARTDATE";
const WString kDuration = u"DURATION";
const WString kDeck = u"DECK";
const WString kFolderType = u"FOLDER";
// Same text as kPlaylist: that one names the element, this one is a value of a TYPE attribute.
const WString kPlaylistType = u"PLAYLIST";
const WString kUnknownType = u"???";
const WString kTrackType = u"TRACK";
}  // namespace PlaylistNames

namespace TrackNames {
const WString kEntry = u"ENTRY";
const WString kArtist = u"ARTIST";
const WString kTitle = u"TITLE";
const WString kModifiedDate = u"MODIFIED_DATE";
const WString kModifiedTime = u"MODIFIED_TIME";
const WString kAudioId = u"AUDIO_ID";
const WString kLocation = u"LOCATION";
const WString kDir = u"DIR";
const WString kFile = u"FILE";
const WString kVolume = u"VOLUME";
const WString kVolumeId = u"VOLUMEID";
const WString kAlbum = u"ALBUM";
const WString kTrack = u"TRACK";
const WString kOfTracks = u"OF_TRACKS";
// Same text as kTitle; kTitle is used on "ENTRY" and this one on "ALBUM".
const WString kAlbumTitle = u"TITLE";
const WString kInfo = u"INFO";
const WString kBitrate = u"BITRATE";
const WString kGenre = u"GENRE";
const WString kLabel = u"LABEL";
const WString kComment = u"COMMENT";
// The lyrics attribute is named KEY_LYRICS, with the prefix.
const WString kLyrics = u"KEY_LYRICS";
const WString kRating = u"RATING";
const WString kRemixer = u"REMIXER";
const WString kProducer = u"PRODUCER";
const WString kCoverArtId = u"COVERARTID";
const WString kMix = u"MIX";
const WString kCatalogNo = u"CATALOG_NO";
// Same text as PlaylistNames::kKey, but it is a separate object in the track family.
const WString kKey = u"KEY";
const WString kPlayCount = u"PLAYCOUNT";
const WString kPlaytime = u"PLAYTIME";
const WString kRanking = u"RANKING";
const WString kImportDate = u"IMPORT_DATE";
const WString kLastPlayed = u"LAST_PLAYED";
const WString kReleaseDate = u"RELEASE_DATE";
const WString kFlags = u"FLAGS";
const WString kFileSize = u"FILESIZE";
const WString kLastPlayedTime = u"LASTPLAYEDTIME";
const WString kBeatportId = u"BEATPORT_ID";
const WString kSubgenre = u"SUBGENRE";
const WString kColor = u"COLOR";
const WString kVinylTrack = u"VINYLTRACK";
const WString kIsrc = u"ISRC";
const WString kTempo = u"TEMPO";
const WString kBpmTransientCoherence = u"BPM_TRANSIENTCOHERENCE";
const WString kBpm = u"BPM";
const WString kBpmQuality = u"BPM_QUALITY";
const WString kLoudness = u"LOUDNESS";
const WString kPeakDb = u"PEAK_DB";
const WString kPerceivedDb = u"PERCEIVED_DB";
const WString kCueV2 = u"CUE_V2";
const WString kGenreId = u"GENRE_ID";
const WString kArtwork = u"ARTWORK";
const WString kCue = u"CUE";
const WString kPoint = u"POINT";
// Same texts as kLabel and PlaylistNames::kType; these two belong to "POINT".
const WString kPointLabel = u"LABEL";
const WString kPointType = u"TYPE";
const WString kPointPos = u"POS";
const WString kLoops = u"LOOPS";
const WString kLoop = u"LOOP";
const WString kLoopStart = u"START";
const WString kLoopEnd = u"END";
const WString kLoopRepeats = u"REPEATS";
}  // namespace TrackNames

}  // namespace SvlSax
