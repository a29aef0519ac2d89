// The tag dispatcher: the one way from a track to its audio file's tags. It
// finds the file of the track's location, picks the format by the file's
// registered type and lets an object of the format's class, made on its own
// stack, read the tags into the track or write the track into them.
//
// Results: kTagResultOk, kTagResultFailed (file missing, or the format
// failed) and kTagResultUnsupported (no format for the type; nothing is
// opened).
#pragma once

#include "Base/Database/TrackTagAccess.h"
#include "tags/AudioFileTag.h"

namespace HV::KRN {
struct FileType;
}

namespace HV::DB {

// One row of the formats' table: the program's file type (a slot of
// ContentFileTypes) and the format's class.
struct TagFormat {
    int slot;
    const char* name;  // the format in traces ("MP3")
    ETagResult (*read)(const ContentEntryTrackRef& track, const TagReadRequest& request);
    ETagResult (*write)(const ContentEntryTrackRef& track, const TagWriteRequest& request);
};

// The format of a registered file type; null for a null type, a type without
// a format, or when the program's table is not registered.
const TagFormat* tagFormatForType(const HV::KRN::FileType* type);

ETagResult readAudioFileTags(const ContentEntryTrackRef& track, const TagReadRequest& request);
ETagResult writeAudioFileTags(const ContentEntryTrackRef& track, const TagWriteRequest& request);

// The collection model's way to the tag formats: every read and write goes
// through the dispatcher with the run's cue mode and the cover-art store the
// program gave.
class AudioFileTagAccess final : public TrackTagAccess {
public:
    explicit AudioFileTagAccess(CoverArtManager* coverArt = nullptr) : coverArt_(coverArt) {}

    // How Serato's markers meet a track's cues; merge until a run says.
    void setCueImportMode(ECueImportMode mode) { cueMode_ = mode; }
    ECueImportMode cueImportMode() const { return cueMode_; }

    ETagResult readTags(const ContentEntryTrackRef& track) override;
    ETagResult writeTags(const ContentEntryTrackRef& track, ETagWriteMode mode) override;
    bool hasCoverArt(const HV::KRN::WString& id) override;

private:
    CoverArtManager* coverArt_;
    ECueImportMode cueMode_ = kCueModeMerge;
};

}  // namespace HV::DB
