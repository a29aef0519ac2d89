#include "collection-file/SvlTrackEntry.h"

#include <algorithm>

#include "Base/Database/TrackTexts.h"
#include "collection-file/SvlVocabulary.h"
#include "xml/XmlConversions.h"

namespace SvlSax {

using HV::DB::ContentEntryTrack;
using HV::DB::ContentEntryTrackCue;
using HV::KRN::WString;
using HV::XML::TextValue;
namespace N = TrackNames;

namespace {

// Small helpers over one reused value text, so an attribute costs no more
// than its conversion.
class AttributeWriter {
public:
    explicit AttributeWriter(SaxNodeAttributes& attributes) : attributes_(attributes) {}

    void text(const WString& name, const WString& value) { attributes_.setAttribute(name, value); }
    void textIfAny(const WString& name, const WString& value) {
        if (!value.empty()) attributes_.setAttribute(name, value);
    }
    void integer(const WString& name, std::int32_t value) {
        HV::XML::intToText(value_, value);
        attributes_.setAttribute(name, value_);
    }
    void real(const WString& name, float value) {
        HV::XML::floatToText(value_, value);
        attributes_.setAttribute(name, value_);
    }
    // A packed date as "year/month/day"; "---" for one that is not a date.
    void date(const WString& name, std::int32_t packed) {
        HV::DB::formatPackedDate(packed, value_.text());
        attributes_.setAttribute(name, value_);
    }

private:
    SaxNodeAttributes& attributes_;
    TextValue value_;
};

}  // namespace

// ---------------------------------------------------------------------------
// ENTRY

const WString& ContentEntryTrackWriteWrapper::elementName() const { return N::kEntry; }

void ContentEntryTrackWriteWrapper::writeAttributes(SaxNodeAttributes& attributes) {
    const ContentEntryTrack& track = *track_;
    AttributeWriter out(attributes);
    if (track.getModifiedDate() > 0) out.date(N::kModifiedDate, track.getModifiedDate());
    if (track.getModifiedTime() > 0) out.integer(N::kModifiedTime, track.getModifiedTime());
    // All 256 bytes as soon as one of them is not 0.
    if (track.hasAudioId()) out.text(N::kAudioId, HV::DB::audioIdToText(track.getAudioId()));
    out.textIfAny(N::kTitle, track.getTitle());
    out.textIfAny(N::kArtist, track.getArtist());
}

void ContentEntryTrackWriteWrapper::writeChildren(SaxWriter& writer) {
    const ContentEntryTrack& track = *track_;
    if (track.getLocationIndex() != 0) {
        TrackLocationWriteWrapper location(track);
        writer.write(location);
    }
    if (TrackAlbumWriteWrapper::applies(track)) {
        TrackAlbumWriteWrapper album(track);
        writer.write(album);
    }
    if (HV::DB::hasInfoFields(track)) {
        TrackInfoWriteWrapper info(track);
        writer.write(info);
    }
    if (TrackTempoWriteWrapper::applies(track)) {
        TrackTempoWriteWrapper tempo(track);
        writer.write(tempo);
    }
    if (TrackLoudnessWriteWrapper::applies(track)) {
        TrackLoudnessWriteWrapper loudness(track);
        writer.write(loudness);
    }
    // Each cue is its own node. Writing one only reads it; the list is the
    // track's, which this node holds a reference to.
    for (const ContentEntryTrackCue& cue : track.getCueList().items())
        writer.write(const_cast<ContentEntryTrackCue&>(cue));
}

// ---------------------------------------------------------------------------
// LOCATION

const WString& TrackLocationWriteWrapper::elementName() const { return N::kLocation; }

void TrackLocationWriteWrapper::writeAttributes(SaxNodeAttributes& attributes) {
    // An id the registry does not know gives its empty path: empty texts.
    const HV::DB::LocationTexts texts = HV::DB::encodeLocationParts(track_.getFileName());
    attributes.setAttribute(N::kDir, texts.dir);
    attributes.setAttribute(N::kFile, texts.file);
    attributes.setAttribute(N::kVolume, texts.volume);
    attributes.setAttribute(N::kVolumeId, track_.getVolumeId());
}

// ---------------------------------------------------------------------------
// ALBUM

const WString& TrackAlbumWriteWrapper::elementName() const { return N::kAlbum; }

bool TrackAlbumWriteWrapper::applies(const ContentEntryTrack& track) {
    return track.getOfTracks() > 0 || track.getTrackNumber() > 0 || !track.getAlbum().empty();
}

void TrackAlbumWriteWrapper::writeAttributes(SaxNodeAttributes& attributes) {
    AttributeWriter out(attributes);
    if (track_.getOfTracks() > 0) out.integer(N::kOfTracks, track_.getOfTracks());
    if (track_.getTrackNumber() > 0) out.integer(N::kTrack, track_.getTrackNumber());
    out.textIfAny(N::kAlbumTitle, track_.getAlbum());
}

// ---------------------------------------------------------------------------
// INFO

const WString& TrackInfoWriteWrapper::elementName() const { return N::kInfo; }

// The fields whose "none" is -1 (play time, ranking, file size, last-played
// time, colour) are written from 0 on; the others from above 0 or when not
// empty. hasInfoFields tests the same conditions.
void TrackInfoWriteWrapper::writeAttributes(SaxNodeAttributes& attributes) {
    const ContentEntryTrack& t = track_;
    AttributeWriter out(attributes);
    if (t.getBitrate() != 0) out.integer(N::kBitrate, t.getBitrate());
    out.textIfAny(N::kGenre, t.getGenre());
    out.textIfAny(N::kLabel, t.getLabel());
    out.textIfAny(N::kComment, t.getComment());
    out.textIfAny(N::kLyrics, t.getLyrics());
    out.textIfAny(N::kRating, t.getRating());
    out.textIfAny(N::kRemixer, t.getRemixer());
    out.textIfAny(N::kProducer, t.getProducer());
    if (!t.getCoverArtId().empty()) {
        // The id's own separator is '\'; the file spells it '/'.
        WString id = t.getCoverArtId();
        std::replace(id.begin(), id.end(), u'\\', u'/');
        out.text(N::kCoverArtId, id);
    }
    out.textIfAny(N::kMix, t.getMix());
    out.textIfAny(N::kCatalogNo, t.getCatalogNo());
    out.textIfAny(N::kKey, t.getKey());
    if (t.getPlayCount() > 0) out.integer(N::kPlayCount, t.getPlayCount());
    if (t.getPlaytime() >= 0) out.integer(N::kPlaytime, t.getPlaytime());
    if (t.getRanking() >= 0) out.integer(N::kRanking, t.getRanking());
    if (t.getImportDatePacked() > 0) out.date(N::kImportDate, t.getImportDatePacked());
    if (t.getLastPlayedPacked() > 0) out.date(N::kLastPlayed, t.getLastPlayedPacked());
    if (t.getReleaseDatePacked() > 0) out.date(N::kReleaseDate, t.getReleaseDatePacked());
    // The flag bits as the signed number the file has always held.
    if (t.getFlags() != 0) out.integer(N::kFlags, static_cast<std::int32_t>(t.getFlags()));
    if (t.getFileSize() >= 0) out.integer(N::kFileSize, t.getFileSize());
    if (t.getLastPlayedTime() >= 0) out.integer(N::kLastPlayedTime, t.getLastPlayedTime());
    out.textIfAny(N::kBeatportId, t.getBeatportId());
    out.textIfAny(N::kSubgenre, t.getSubgenre());
    if (t.getColor() >= 0) out.integer(N::kColor, t.getColor());
    out.textIfAny(N::kVinylTrack, t.getVinylTrack());
    out.textIfAny(N::kIsrc, t.getIsrc());
}

// ---------------------------------------------------------------------------
// TEMPO

const WString& TrackTempoWriteWrapper::elementName() const { return N::kTempo; }

// "Above 0" is false for a NaN.
bool TrackTempoWriteWrapper::applies(const ContentEntryTrack& track) {
    return track.getBpm() > 0.0f || track.getBpmQuality() > 0.0f;
}

void TrackTempoWriteWrapper::writeAttributes(SaxNodeAttributes& attributes) {
    AttributeWriter out(attributes);
    if (track_.getBpmTransientCoherence() > 0.0f)
        out.real(N::kBpmTransientCoherence, track_.getBpmTransientCoherence());
    if (track_.getBpm() > 0.0f) out.real(N::kBpm, track_.getBpm());
    // Held as a fraction, written as a percentage in single precision.
    if (track_.getBpmQuality() > 0.0f) out.real(N::kBpmQuality, track_.getBpmQuality() * 100.0f);
}

// ---------------------------------------------------------------------------
// LOUDNESS

const WString& TrackLoudnessWriteWrapper::elementName() const { return N::kLoudness; }

// "Unequal to 0" is true for a NaN and false for -0.0.
bool TrackLoudnessWriteWrapper::applies(const ContentEntryTrack& track) {
    return track.getPeakDb() != 0.0f || track.getPerceivedDb() != 0.0f;
}

void TrackLoudnessWriteWrapper::writeAttributes(SaxNodeAttributes& attributes) {
    AttributeWriter out(attributes);
    if (track_.getPeakDb() != 0.0f) out.real(N::kPeakDb, track_.getPeakDb());
    if (track_.getPerceivedDb() != 0.0f) out.real(N::kPerceivedDb, track_.getPerceivedDb());
}

}  // namespace SvlSax
