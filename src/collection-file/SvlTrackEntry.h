// The "ENTRY" element of one track under "COLLECTION" and its children:
// "LOCATION", "ALBUM", "INFO", "TEMPO", "LOUDNESS" and one "CUE_V2" per cue
// (the cue writes itself). An attribute or child whose condition fails is
// left out altogether, never written empty.
//
// Number texts go through the locale-independent conversions: ints in
// decimal, floats with 9 and doubles with 17 significant digits.
#pragma once

#include <utility>

#include "Base/Database/ContentEntryTrack.h"
#include "collection-file/SaxNode.h"
#include "krn/WString.h"

namespace SvlSax {

// "ENTRY": MODIFIED_DATE, MODIFIED_TIME, AUDIO_ID, TITLE, ARTIST, then the
// children in the order above.
class ContentEntryTrackWriteWrapper : public SaxNodeWrite {
public:
    explicit ContentEntryTrackWriteWrapper(HV::DB::ContentEntryTrackRef track) : track_(std::move(track)) {}
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;
    void writeChildren(SaxWriter& writer) override;

private:
    HV::DB::ContentEntryTrackRef track_;
};

// The children borrow the track for their own write.

// "LOCATION": DIR, FILE, VOLUME (each location-encoded) and VOLUMEID, all
// four always. The path is the registry's for the track's key.
class TrackLocationWriteWrapper : public SaxNodeWrite {
public:
    explicit TrackLocationWriteWrapper(const HV::DB::ContentEntryTrack& track) : track_(track) {}
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;

private:
    const HV::DB::ContentEntryTrack& track_;
};

// "ALBUM": OF_TRACKS, TRACK (each above 0), TITLE (not empty).
class TrackAlbumWriteWrapper : public SaxNodeWrite {
public:
    explicit TrackAlbumWriteWrapper(const HV::DB::ContentEntryTrack& track) : track_(track) {}
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;
    // Whether the element carries anything for this track.
    static bool applies(const HV::DB::ContentEntryTrack& track);

private:
    const HV::DB::ContentEntryTrack& track_;
};

// "INFO": the 26 info attributes, each under its own condition; written only
// when one of them holds (hasInfoFields).
class TrackInfoWriteWrapper : public SaxNodeWrite {
public:
    explicit TrackInfoWriteWrapper(const HV::DB::ContentEntryTrack& track) : track_(track) {}
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;

private:
    const HV::DB::ContentEntryTrack& track_;
};

// "TEMPO": BPM_TRANSIENTCOHERENCE, BPM, BPM_QUALITY (the fraction as a
// percentage), each when above 0; written when the BPM or its quality is.
class TrackTempoWriteWrapper : public SaxNodeWrite {
public:
    explicit TrackTempoWriteWrapper(const HV::DB::ContentEntryTrack& track) : track_(track) {}
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;
    static bool applies(const HV::DB::ContentEntryTrack& track);

private:
    const HV::DB::ContentEntryTrack& track_;
};

// "LOUDNESS": PEAK_DB, PERCEIVED_DB, each when unequal to 0 (a NaN is, -0.0
// is not).
class TrackLoudnessWriteWrapper : public SaxNodeWrite {
public:
    explicit TrackLoudnessWriteWrapper(const HV::DB::ContentEntryTrack& track) : track_(track) {}
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;
    static bool applies(const HV::DB::ContentEntryTrack& track);

private:
    const HV::DB::ContentEntryTrack& track_;
};

}  // namespace SvlSax
