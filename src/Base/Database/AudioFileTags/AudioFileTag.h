// The tag dispatcher: the one way from a track to its audio file's tags. It
// finds the file of the track's location, picks the tag class by the file's
// registered type and lets an object of that class, made on its own stack,
// read the tags into the track or write the track into them. Only the
// track's readTags and writeTags call it, under the process-wide tag lock.
//
// Results: kTagResultOk, kTagResultFailed (file missing, or the class
// failed) and kTagResultUnsupported (no tag class for the type; nothing is
// opened).
#pragma once

#include <cstdint>
#include <string>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/TrackTagAccess.h"

namespace HV::KRN {
struct FileType;
}

namespace HV::DB {

// Marks what a class is; carries nothing.
class FileTag {};

// A tag class reads a file's tags into a track and writes them back. Its
// objects live on the dispatcher's stack for one call and are never deleted
// through this interface.
class AudioFileTag : public FileTag {
public:
    // titleArtistOnly: classes that know a short read stop after the title,
    // album and artist; the ID3v2 classes ignore it. withAnalysis: the
    // container's analysis chunks are read too.
    virtual std::int32_t read(const ContentEntryTrackRef& track, std::int32_t titleArtistOnly,
                              bool withAnalysis) = 0;
    // writeContainer: the container is written (with its analysis chunks
    // when withAnalysis); containerOnly: the text and rating frames are left
    // as they are.
    virtual std::int32_t write(const ContentEntryTrackRef& track, bool writeContainer, bool withAnalysis,
                               bool containerOnly) = 0;

protected:
    AudioFileTag() = default;
    ~AudioFileTag() = default;
};

// Which tag library a class rests on; nothing reads these.
class TagLibId3v2FileTag {};
class TagLibXiphCommentTag {};

// MP3 files: the ID3v2 codec on an MPEG file.
class ID3Tag final : public AudioFileTag, public TagLibId3v2FileTag {
public:
    std::int32_t read(const ContentEntryTrackRef& track, std::int32_t titleArtistOnly, bool withAnalysis) override;
    std::int32_t write(const ContentEntryTrackRef& track, bool writeContainer, bool withAnalysis,
                       bool containerOnly) override;
};

// AIFF files: the ID3v2 codec on the tag of the "ID3 " chunk.
class AIFFTag final : public AudioFileTag, public TagLibId3v2FileTag {
public:
    std::int32_t read(const ContentEntryTrackRef& track, std::int32_t titleArtistOnly, bool withAnalysis) override;
    std::int32_t write(const ContentEntryTrackRef& track, bool writeContainer, bool withAnalysis,
                       bool containerOnly) override;
};

// The tag class of each audio type of the program's file-type table.
enum class ETagClass {
    None,     // a type without a tag class: the dispatcher answers kTagResultUnsupported
    Id3,      // MP3: ID3Tag
    Mp4Qt,    // MP4/AAC (mp4, M4A): MP4QtTag
    Wav,      // WAV: WavTag
    Flac,     // FLAC: FLACTag
    Wma,      // Windows Media Audio: WMATag
    Vorbis,   // Ogg Vorbis: VorbisTag
    Aiff      // AIFF (aif, aiff): AIFFTag
};

// The class for a registered file type; None for a null type, a type outside
// the table's audio slots, or when the table is not registered.
ETagClass tagClassForType(const HV::KRN::FileType* type);

// Says at the spot why a tag read or write gave up, naming the file, on the
// trace channel of the tag classes ("+tags").
extern const char kTagTraceChannel[];
void traceTagGiveUp(const char* what, const HV::KRN::WString& path, const std::string& why);

// The dispatcher's read and write (ETagResult: ok, failed, unsupported).
std::int32_t readAudioFileTags(const ContentEntryTrackRef& track, std::int32_t titleArtistOnly);
std::int32_t writeAudioFileTags(const ContentEntryTrackRef& track, bool writeContainer, bool withAnalysis);

// The model's way to the tag formats: reads and writes go through the
// dispatcher, cover art is asked of the cover-art store.
class AudioFileTagAccess final : public TrackTagAccess {
public:
    ETagResult readTags(const ContentEntryTrackRef& track) override;
    ETagResult writeTags(const ContentEntryTrackRef& track, ETagWriteMode mode) override;
    bool hasCoverArt(const HV::KRN::WString& id) override;
};

}  // namespace HV::DB
