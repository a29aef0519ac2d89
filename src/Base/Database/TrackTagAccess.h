// How the collection model reaches the tags of audio files. The model reads
// a track's tags, writes them back and asks whether a cover-art id is still
// stored; the tag formats and the cover-art store live in libraries built on
// the model. The program hands the model their implementation at start-up
// (ContentEntryTrack::setTagAccess), as it hands the manager its
// collection-file writer, so the model never links a tag library.
#pragma once

#include "Base/Database/ContentEntryTrack.h"
#include "krn/WString.h"

namespace HV::DB {

class TrackTagAccess {
public:
    // The file's tags into the track: kTagResultOk, kTagResultFailed (file
    // missing, or the format's reader failed) or kTagResultUnsupported (no
    // tag format for the file's type; nothing is opened).
    virtual ETagResult readTags(const ContentEntryTrackRef& track) = 0;
    // The track into the file's tags, as much as the mode says; the same
    // results.
    virtual ETagResult writeTags(const ContentEntryTrackRef& track, ETagWriteMode mode) = 0;
    // Whether the cover art of the id is still stored.
    virtual bool hasCoverArt(const HV::KRN::WString& id) = 0;

protected:
    TrackTagAccess() = default;
    ~TrackTagAccess() = default;
};

}  // namespace HV::DB
