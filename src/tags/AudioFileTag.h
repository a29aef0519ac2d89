// The tag classes: one per audio format, each reading a file's tags into a
// track and writing the track back. The dispatcher (tags/formats) picks the
// class by the file's registered type and runs it on its own stack for one
// call. A read or write is told everything it needs in its request; no class
// reads a process-wide setting.
#pragma once

#include <cstdint>

#include "Base/Database/ContentEntryTrack.h"
#include "tags/serato/SeratoMarkers.h"

namespace HV::DB {

class CoverArtManager;

// Which fields a read takes.
enum class ETagReadScope : std::uint8_t {
    kAllFields,
    // Formats that know a short read stop after the title, album and
    // artist; the ID3v2 formats read everything.
    kTitleAlbumArtist
};

// Whether the container's analysis chunks (stripes, transients) are read
// into the side files.
enum class EContainerAnalysis : std::uint8_t { kLeftOut, kIncluded };

// Which of the track's fields a write puts into the tag.
enum class ETagFieldWrite : std::uint8_t {
    kAll,
    // The container (and the BPM) only: the text, number, date, comment,
    // lyrics and rating fields of the tag stay as they are.
    kContainerOnly
};

struct TagReadRequest {
    ETagReadScope scope = ETagReadScope::kAllFields;
    EContainerAnalysis analysis = EContainerAnalysis::kIncluded;
    // How Serato's markers meet the cues the track has.
    ECueImportMode cueMode = kCueModeMerge;
    // Where embedded pictures go, and where the container's artwork is
    // looked up; without a store no picture is taken.
    CoverArtManager* coverArt = nullptr;
};

struct TagWriteRequest {
    // The fields only, or with the container (with or without its analysis
    // chunks).
    ETagWriteMode mode = kTagWriteContainer;
    ETagFieldWrite fields = ETagFieldWrite::kAll;
    // Where the container's artwork comes from; without a store none is
    // written.
    CoverArtManager* coverArt = nullptr;
};

// Marks what a class is; carries nothing.
class FileTag {};

// A format's tags. read and write give kTagResultOk or kTagResultFailed;
// a write goes through the shared safe rewrite (tags/rewrite), so a failed
// write leaves the file as it was. Objects live on the dispatcher's stack
// for one call and are never deleted through this interface.
class AudioFileTag : public FileTag {
public:
    virtual ETagResult read(const ContentEntryTrackRef& track, const TagReadRequest& request) = 0;
    virtual ETagResult write(const ContentEntryTrackRef& track, const TagWriteRequest& request) = 0;

protected:
    AudioFileTag() = default;
    ~AudioFileTag() = default;
};

}  // namespace HV::DB
