// The "ENTRY" element of one track under "COLLECTION" and its children:
// "LOCATION", "ALBUM", "INFO", "TEMPO", "LOUDNESS" and one "CUE_V2" per cue
// (the cue writes itself). An attribute or child whose condition fails is
// left out altogether, never written empty.
//
// Number texts go through the locale-independent conversions: ints in
// decimal, floats with 9 and doubles with 17 significant digits.
#pragma once

#include <cstdint>
#include <utility>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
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

// ---------------------------------------------------------------------------
// Read side. Malformed elements throw std::runtime_error with a fixed text;
// numbers that do not parse read as 0 and are never reported.

// "ENTRY" of a track: clears the track, reads MODIFIED_DATE,
// MODIFIED_TIME, AUDIO_ID, TITLE and ARTIST; the children fill the rest. At
// its end the track is committed: with a manager through the enclosing
// "COLLECTION"'s bracket, else appended to the list (the older playlist
// form), which commits it when the collection lacks it. Files of version 10
// and older kept the BPM lock in the quality: FLAGS bit 4 is set when the
// quality is 1.0 and the quality becomes 1.0. release() drops the track
// uncommitted.
class ContentEntryTrackReadWrapper : public SaxNodeRead {
public:
    ContentEntryTrackReadWrapper(HV::DB::ContentEntryTrackRef track, HV::DB::ContentCollectionMgrRef manager,
                                 HV::KRN::AtomicValue* pending, std::int32_t version, bool stampOnCommit,
                                 HV::DB::ContentListRef list)
        : track_(std::move(track)), manager_(std::move(manager)), pending_(pending), version_(version),
          stampOnCommit_(stampOnCommit), list_(std::move(list)) {}
    const HV::KRN::WString& elementName() const override;
    void readAttributes(SaxNodeAttributes& attributes) override;
    SaxNodeRead* createChild(const HV::KRN::WString& name) override;
    void endElement() override;
    void release() override;

    // A new track for an "ENTRY" to fill, hosted by manager: its file name
    // starts as baseFolder, which the entry's "LOCATION" replaces.
    static HV::DB::ContentEntryTrackRef newTrack(const HV::KRN::FileName& baseFolder,
                                                 const HV::DB::ContentCollectionMgr& manager);

    // Files up to this version hold the BPM lock as a quality of 100.
    static constexpr std::int32_t kLastQualityLockVersion = 10;

private:
    HV::DB::ContentEntryTrackRef track_;
    HV::DB::ContentCollectionMgrRef manager_;
    HV::KRN::AtomicValue* pending_;
    std::int32_t version_;
    bool stampOnCommit_;
    HV::DB::ContentListRef list_;
};

// The children of a track "ENTRY" that fill the track from their attributes
// alone: "LOCATION", "ALBUM", "INFO", "TEMPO", "LOUDNESS", "CUE" (the older
// form: POINT1 to POINT5), "POINT" and "LOOP". Each borrows the track its
// "ENTRY" holds.
class TrackPartReadNode : public SaxNodeRead {
public:
    enum class EPart { kLocation, kAlbum, kInfo, kTempo, kLoudness, kCueV9, kPointV9, kLoopV9 };
    TrackPartReadNode(EPart part, HV::DB::ContentEntryTrack& track, std::int32_t version)
        : part_(part), track_(track), version_(version) {}
    const HV::KRN::WString& elementName() const override;
    void readAttributes(SaxNodeAttributes& attributes) override;
    // "CUE" holds "POINT"s: any child of it is one.
    SaxNodeRead* createChild(const HV::KRN::WString& name) override;

private:
    void readLocation(SaxNodeAttributes& attributes);
    void readAlbum(SaxNodeAttributes& attributes);
    void readInfo(SaxNodeAttributes& attributes);
    void readTempo(SaxNodeAttributes& attributes);
    void readLoudness(SaxNodeAttributes& attributes);
    void readCueV9(SaxNodeAttributes& attributes);
    void readPointV9(SaxNodeAttributes& attributes);
    void readLoopV9(SaxNodeAttributes& attributes);

    EPart part_;
    HV::DB::ContentEntryTrack& track_;
    std::int32_t version_;
};

// "LOOPS" of the older form: every child is a "LOOP".
class LoopsV9ReadWrapper : public SaxNodeRead {
public:
    explicit LoopsV9ReadWrapper(HV::DB::ContentEntryTrack& track) : track_(track) {}
    const HV::KRN::WString& elementName() const override;
    void readAttributes(SaxNodeAttributes& attributes) override;
    SaxNodeRead* createChild(const HV::KRN::WString& name) override;

private:
    HV::DB::ContentEntryTrack& track_;
};

}  // namespace SvlSax
