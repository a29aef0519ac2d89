/*
 * Writes a track entry as an ENTRY element and reads one back. On writing, ENTRY puts out its own
 * attributes, then adds each child part only when its test holds (LOCATION, ALBUM, INFO, TEMPO,
 * LOUDNESS), then adds each cue. On reading, the entry node clears the track, reads its attributes
 * and makes a node for each child element; TrackPartReadNode uses its EPart to choose which group
 * of setters it fills. Each read node deletes itself. When the ENTRY element ends, the entry node
 * applies the version and commit rules and commits the track to the manager or the list. Attribute
 * texts are read into one buffer per thread.
 */
#include "collection-file/SvlTrackEntry.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "Base/Database/ContentEntry.h"
#include "Base/Database/EntryJobQueue.h"
#include "Base/Database/Id3v1Genres.h"
#include "Base/Database/TrackTexts.h"
#include "collection-file/SaxSerializationHelper.h"
#include "collection-file/SvlReadHelpers.h"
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
    // Keeps a reference to the attributes, so the writer must not outlive them.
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
    // A single text buffer shared by integer, real and date; each call overwrites it before
    // handing it to setAttribute.
    TextValue value_;
};

}  // namespace

// ---------------------------------------------------------------------------
// ENTRY

const WString& ContentEntryTrackWriteWrapper::elementName() const { return N::kEntry; }

// Each attribute is written only when set: the dates and time when above 0, the audio id when
// hasAudioId holds, and the texts when not empty. A cleared track therefore gives an ENTRY with no
// attributes.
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

// The children go out in a fixed order: LOCATION, ALBUM, INFO, TEMPO, LOUDNESS, then the cues.
// Each part wrapper is built on the stack and written at once, so it never outlives this call.
void ContentEntryTrackWriteWrapper::writeChildren(SaxWriter& writer) {
    const ContentEntryTrack& track = *track_;
    // A location index of 0 means the track has no LOCATION child.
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

// These are the same three tests writeAttributes uses, so a written ALBUM always has at least one
// attribute.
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
    // The bitrate is written whenever it is not 0, negative values included.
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
        // For example, "a\b" is written as "a/b"; readInfo turns '/' and ':' back into '\'.
        std::replace(id.begin(), id.end(), u'\\', u'/');
        out.text(N::kCoverArtId, id);
    }
    out.textIfAny(N::kMix, t.getMix());
    out.textIfAny(N::kCatalogNo, t.getCatalogNo());
    out.textIfAny(N::kKey, t.getKey());
    // A play count of 0 is left out.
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
    // A transient coherence above 0 on its own does not produce a TEMPO element, because only the
    // bpm and the quality decide it.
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
    // The same tests as applies, so a peak of -0.0 is left out and a NaN is written.
    if (track_.getPeakDb() != 0.0f) out.real(N::kPeakDb, track_.getPeakDb());
    if (track_.getPerceivedDb() != 0.0f) out.real(N::kPerceivedDb, track_.getPerceivedDb());
}

}  // namespace SvlSax

// ---------------------------------------------------------------------------
// Read side

namespace SvlSax {

namespace {

using HV::XML::textToDouble;
using HV::XML::textToFloat;
using HV::XML::textToInt;

// The one buffer per thread that withText reads every attribute into. It is
// kept out of the template: a thread_local there would be one buffer per
// caller's lambda, each holding on to the longest text it saw.
WString& attributeBuffer() {
    // This buffer grows to the longest attribute the thread has read and keeps that size.
    thread_local WString text;
    return text;
}

// Calls set(text) when the element has the attribute. The text lives in
// the thread's one attribute buffer, so a value costs no allocation of its
// own; set must not call withText again, which would overwrite it.
template <class Set>
void withText(const SaxNodeAttributes& attributes, const WString& name, Set&& set) {
    WString& text = attributeBuffer();
    if (attributes.getAttribute(name, text)) set(text);
}

// The older cue forms give no display order and no repeats.
ContentEntryTrackCue olderFormCue(const WString& name, std::int32_t type) {
    // Callers then set the start, and where needed the length and the hotcue.
    ContentEntryTrackCue cue;
    cue.setName(name);
    cue.setType(type);
    cue.setDisplayOrder(-1);
    cue.setRepeats(0);
    return cue;
}

}  // namespace

// --- ENTRY ------------------------------------------------------------------

const WString& ContentEntryTrackReadWrapper::elementName() const { return N::kEntry; }

void ContentEntryTrackReadWrapper::readAttributes(SaxNodeAttributes& attributes) {
    ContentEntryTrack& track = *track_;
    // Clearing comes first, so any attribute this element lacks leaves its field at the cleared
    // value rather than at a value from an earlier read.
    track.clear();
    withText(attributes, N::kModifiedDate, [&](const WString& text) { track.setModifiedDate(packedDateFromText(text)); });
    withText(attributes, N::kModifiedTime, [&](const WString& text) { track.setModifiedTime(textToInt(text)); });
    withText(attributes, N::kAudioId, [&](const WString& text) {
        // Some writers dropped the final "==" of the 256 bytes' text.
        HV::DB::AudioId id{};
        // The text is tried as it stands, then with "==" appended. If both fail, the error stops
        // the read.
        if (!HV::XML::textToBinary(text, id.data(), id.size()) &&
            !HV::XML::textToBinary(text + u"==", id.data(), id.size()))
            throw std::runtime_error("could not read TrackID");
        track.setAudioId(id);
    });
    withText(attributes, N::kTitle, [&](const WString& text) { track.setTitle(text); });
    withText(attributes, N::kArtist, [&](const WString& text) { track.setArtist(text); });
}

// Picks the child node by element name. Part nodes share the track and this node's version.
SaxNodeRead* ContentEntryTrackReadWrapper::createChild(const WString& name) {
    using EPart = TrackPartReadNode::EPart;
    ContentEntryTrack& track = *track_;
    if (name == N::kLocation) return new TrackPartReadNode(EPart::kLocation, track, version_);
    if (name == N::kAlbum) return new TrackPartReadNode(EPart::kAlbum, track, version_);
    if (name == N::kInfo) return new TrackPartReadNode(EPart::kInfo, track, version_);
    if (name == N::kTempo) return new TrackPartReadNode(EPart::kTempo, track, version_);
    if (name == N::kLoudness) return new TrackPartReadNode(EPart::kLoudness, track, version_);
    // The cue reads itself in place; it belongs to the list, not to the
    // reader. The file has the cues in list order already.
    if (name == N::kCueV2) return &track.appendDefaultCue();
    // The version-9 cue form: its attributes hold POINT1 to POINT5, and each child it has is read
    // as a POINT.
    if (name == N::kCue) return new TrackPartReadNode(EPart::kCueV9, track, version_);
    if (name == N::kLoops) return new LoopsV9ReadWrapper(track);
    return new SaxSerializationHelper::SaxDummyReadNode(name);
}

void ContentEntryTrackReadWrapper::endElement() {
    ContentEntryTrack& track = *track_;
    // Files up to kLastQualityLockVersion use a quality of 1.0 or more to mean "locked". For
    // example, a quality of 1.0 sets the lock flag and 0.5 clears it; both end with a quality of
    // 1.0. This runs at the end of the element, after TEMPO has set the quality.
    if (version_ <= kLastQualityLockVersion) {
        const bool locked = track.getBpmQuality() >= 1.0f;
        track.setFlags(locked ? track.getFlags() | HV::DB::kFlagBpmLocked : track.getFlags() & ~HV::DB::kFlagBpmLocked);
        track.setBpmQuality(1.0f);
    }
    std::uint32_t flags = 0;
    // A commit stamp also forces the quality to 1.0.
    if (stampOnCommit_) {
        track.setBpmQuality(1.0f);
        flags = HV::DB::kCommitStampModification;
    }
    // A manager with a pending entry takes precedence over the list. With neither, the track is
    // not committed.
    if (manager_ && pending_ != nullptr) {
        manager_->commitEntry(*pending_, track_, flags);
    } else if (list_) {
        // Commits the track when the collection does not hold it yet.
        list_->insertEntry(track_, -1, false, true, false, nullptr, flags);
    }
    // The node owns itself. Nothing may touch its members after this line.
    delete this;
}

// Deletes the node without committing the track.
void ContentEntryTrackReadWrapper::release() { delete this; }

HV::DB::ContentEntryTrackRef ContentEntryTrackReadWrapper::newTrack(const HV::KRN::FileName& baseFolder,
                                                                    const HV::DB::ContentCollectionMgr& manager) {
    // A new track entry based on baseFolder, made with the manager's host.
    return ContentEntryTrack::fromEntry(HV::DB::createContentEntry(HV::DB::kContentEntryTrack, baseFolder,
                                                                   HV::DB::asHostPointer(manager.host()), nullptr));
}

// --- LOCATION, ALBUM, INFO, TEMPO, LOUDNESS and the older cue forms ----------

const WString& TrackPartReadNode::elementName() const {
    switch (part_) {
    case EPart::kLocation: return N::kLocation;
    case EPart::kAlbum: return N::kAlbum;
    case EPart::kInfo: return N::kInfo;
    case EPart::kTempo: return N::kTempo;
    case EPart::kLoudness: return N::kLoudness;
    case EPart::kCueV9: return N::kCue;
    case EPart::kPointV9: return N::kPoint;
    case EPart::kLoopV9: return N::kLoop;
    }
    // Reached only for a part value outside the enum.
    return N::kEntry;
}

void TrackPartReadNode::readAttributes(SaxNodeAttributes& attributes) {
    switch (part_) {
    case EPart::kLocation: readLocation(attributes); break;
    case EPart::kAlbum: readAlbum(attributes); break;
    case EPart::kInfo: readInfo(attributes); break;
    case EPart::kTempo: readTempo(attributes); break;
    case EPart::kLoudness: readLoudness(attributes); break;
    case EPart::kCueV9: readCueV9(attributes); break;
    case EPart::kPointV9: readPointV9(attributes); break;
    case EPart::kLoopV9: readLoopV9(attributes); break;
    }
}

SaxNodeRead* TrackPartReadNode::createChild(const WString& name) {
    // Only the version-9 cue has children, and each is read as a POINT whatever its name.
    if (part_ == EPart::kCueV9) return new TrackPartReadNode(EPart::kPointV9, track_, version_);
    return new SaxSerializationHelper::SaxDummyReadNode(name);
}

void TrackPartReadNode::readLocation(SaxNodeAttributes& attributes) {
    const std::optional<WString> volume = attributeText(attributes, N::kVolume);
    const std::optional<WString> dir = attributeText(attributes, N::kDir);
    const std::optional<WString> file = attributeText(attributes, N::kFile);
    HV::KRN::FileName path;
    // A path is built only when all three parts are present; otherwise it stays empty and the
    // location is kept.
    if (volume && dir && file) HV::DB::locationFromSvlParts(*volume, *dir, *file, path, version_);
    // A missing VolumeId sets an empty id.
    track_.setVolumeId(attributeText(attributes, N::kVolumeId).value_or(WString()));
    // An empty path changes nothing.
    track_.setLocation(WString(), path);
}

void TrackPartReadNode::readAlbum(SaxNodeAttributes& attributes) {
    withText(attributes, N::kOfTracks, [&](const WString& text) { track_.setOfTracks(textToInt(text)); });
    withText(attributes, N::kTrack, [&](const WString& text) { track_.setTrackNumber(textToInt(text)); });
    withText(attributes, N::kAlbumTitle, [&](const WString& text) { track_.setAlbum(text); });
}

// In this order, whatever the file's: a GENRE overrides what GENRE_ID gave.
void TrackPartReadNode::readInfo(SaxNodeAttributes& attributes) {
    ContentEntryTrack& t = track_;
    // Each of the three helpers takes a setter and passes it the text read as an int, as it
    // stands, or as year, month and day. The setters' bool results are ignored.
    const auto number = [&](const WString& name, bool (ContentEntryTrack::*set)(std::int32_t)) {
        withText(attributes, name, [&](const WString& text) { (t.*set)(textToInt(text)); });
    };
    const auto text = [&](const WString& name, bool (ContentEntryTrack::*set)(const WString&)) {
        withText(attributes, name, [&](const WString& value) { (t.*set)(value); });
    };
    const auto date = [&](const WString& name, bool (ContentEntryTrack::*set)(std::int32_t, std::int32_t, std::int32_t)) {
        withText(attributes, name, [&](const WString& value) {
            std::int32_t year = 0;
            std::int32_t month = 0;
            std::int32_t day = 0;
            // For example, "2009/3" reaches the setter as 2009, 3, 0.
            dateFromText(value, year, month, day);
            (t.*set)(year, month, day);
        });
    };
    number(N::kBitrate, &ContentEntryTrack::setBitrate);
    withText(attributes, N::kGenreId,
             [&](const WString& value) { t.setGenre(HV::DB::id3v1GenreName(textToInt(value))); });
    text(N::kGenre, &ContentEntryTrack::setGenre);
    text(N::kLabel, &ContentEntryTrack::setLabel);
    text(N::kComment, &ContentEntryTrack::setComment);
    text(N::kLyrics, &ContentEntryTrack::setLyrics);
    text(N::kRating, &ContentEntryTrack::setRating);
    text(N::kRemixer, &ContentEntryTrack::setRemixer);
    text(N::kProducer, &ContentEntryTrack::setProducer);
    withText(attributes, N::kCoverArtId, [&](const WString& value) {
        // The file spells the id's separator '/' (older ones ':').
        WString id = value;
        std::replace(id.begin(), id.end(), u':', u'\\');
        // For example, "a:b/c" is stored as "a\b\c".
        std::replace(id.begin(), id.end(), u'/', u'\\');
        t.setCoverArtId(id);
    });
    text(N::kMix, &ContentEntryTrack::setMix);
    text(N::kCatalogNo, &ContentEntryTrack::setCatalogNo);
    text(N::kKey, &ContentEntryTrack::setKey);
    number(N::kPlayCount, &ContentEntryTrack::setPlayCount);
    number(N::kPlaytime, &ContentEntryTrack::setPlaytime);
    number(N::kRanking, &ContentEntryTrack::setRanking);
    date(N::kImportDate, &ContentEntryTrack::setImportDate);
    date(N::kLastPlayed, &ContentEntryTrack::setLastPlayed);
    date(N::kReleaseDate, &ContentEntryTrack::setReleaseDate);
    // The flag bits as the signed number the file holds.
    withText(attributes, N::kFlags,
             [&](const WString& value) { t.setFlags(static_cast<std::uint32_t>(textToInt(value))); });
    number(N::kFileSize, &ContentEntryTrack::setFileSize);
    number(N::kLastPlayedTime, &ContentEntryTrack::setLastPlayedTime);
    text(N::kBeatportId, &ContentEntryTrack::setBeatportId);
    text(N::kSubgenre, &ContentEntryTrack::setSubgenre);
    number(N::kColor, &ContentEntryTrack::setColor);
    text(N::kVinylTrack, &ContentEntryTrack::setVinylTrack);
    text(N::kIsrc, &ContentEntryTrack::setIsrc);
}

void TrackPartReadNode::readTempo(SaxNodeAttributes& attributes) {
    withText(attributes, N::kBpmTransientCoherence,
             [&](const WString& text) { track_.setBpmTransientCoherence(textToFloat(text)); });
    withText(attributes, N::kBpm, [&](const WString& text) { track_.setBpm(textToFloat(text)); });
    // A percentage in the file; the setter caps the fraction at 1.0.
    withText(attributes, N::kBpmQuality,
             [&](const WString& text) { track_.setBpmQuality(textToFloat(text) * 0.01f); });
}

void TrackPartReadNode::readLoudness(SaxNodeAttributes& attributes) {
    withText(attributes, N::kPeakDb, [&](const WString& text) { track_.setPeakDb(textToFloat(text)); });
    withText(attributes, N::kPerceivedDb, [&](const WString& text) { track_.setPerceivedDb(textToFloat(text)); });
}

// POINT1 to POINT3: a cue, a fade-in and a fade-out; POINT4 and POINT5: the
// start and end of one loop, made when both are there and not negative.
void TrackPartReadNode::readCueV9(SaxNodeAttributes& attributes) {
    static const WString kPointNames[] = {u"POINT1", u"POINT2", u"POINT3", u"POINT4", u"POINT5"};
    static const WString kCueNames[] = {u"Cue", u"Fade In", u"Fade Out"};
    // -1 marks a loop end that is still unread, and stays when its attribute is absent.
    double loopStart = -1.0;
    double loopEnd = -1.0;
    for (std::int32_t k = 0; k < 5; ++k) {
        WString text;
        if (!attributes.getAttribute(kPointNames[k], text)) continue;
        const double value = textToDouble(text);
        if (k < 3) {
            // The point's index is the cue type: POINT1 gives type 0, named "Cue".
            ContentEntryTrackCue cue = olderFormCue(kCueNames[k], k);
            cue.setStart(value);   // a negative start is ignored
            track_.insertCue(cue, true);
        } else if (k == 3) {
            loopStart = value;
        } else {
            loopEnd = value;
        }
    }
    // For example, POINT4 10.0 and POINT5 14.5 give a loop starting at 10.0 with a length of 4.5.
    if (loopStart >= 0.0 && loopEnd >= 0.0) {
        ContentEntryTrackCue loop = olderFormCue(u"Loop", ContentEntryTrackCue::kTypeLoop);
        loop.setStart(loopStart);
        loop.setLength(loopEnd - loopStart);   // a negative length is ignored: 0
        track_.insertCue(loop, true);
    }
}

void TrackPartReadNode::readPointV9(SaxNodeAttributes& attributes) {
    // The attributes are checked in the order label, type, position, and the first one missing
    // throws its own text.
    const WString label = requiredAttribute(attributes, N::kPointLabel, "missing label in old style cue point");
    const WString typeText = requiredAttribute(attributes, N::kPointType, "missing type in old style cue point");
    const std::int32_t type = textToInt(typeText);
    // Only types 0 to 4 are accepted.
    if (type < 0 || type > 4) throw std::runtime_error("unknown type in old style cue point");
    const WString position = requiredAttribute(attributes, N::kPointPos, "missing position in old style cue point");
    ContentEntryTrackCue cue = olderFormCue(label, type);
    cue.setStart(textToDouble(position));
    cue.setHotcue(ContentEntryTrackCue::kNoHotcue);
    track_.insertCue(cue, true);
}

void TrackPartReadNode::readLoopV9(SaxNodeAttributes& attributes) {
    ContentEntryTrackCue loop = olderFormCue(u"Loop", ContentEntryTrackCue::kTypeLoop);
    const double start = textToDouble(requiredAttribute(attributes, N::kLoopStart, "missing loop start in old loop"));
    loop.setStart(start);
    const double end = textToDouble(requiredAttribute(attributes, N::kLoopEnd, "missing loop end in old loop"));
    loop.setLength(end - start);
    const std::int32_t repeats =
        textToInt(requiredAttribute(attributes, N::kLoopRepeats, "missing #repeats in old loop"));
    // Negative repeat counts become 0.
    loop.setRepeats(repeats > 0 ? repeats : 0);
    // The loop takes the next hotcue slot: with 2 cues already on the track it gets hotcue 2. Once
    // every slot is used, no hotcue is set.
    if (track_.getCueCount() < ContentEntryTrackCue::kHotcueSlots) loop.setHotcue(track_.getCueCount());
    track_.insertCue(loop, true);
}

// --- LOOPS --------------------------------------------------------------------

const WString& LoopsV9ReadWrapper::elementName() const { return N::kLoops; }

// LOOPS itself has no attributes to read.
void LoopsV9ReadWrapper::readAttributes(SaxNodeAttributes& /*attributes*/) {}

SaxNodeRead* LoopsV9ReadWrapper::createChild(const WString& /*name*/) {
    // Each child of LOOPS is read as a version-9 loop, with version 0.
    return new TrackPartReadNode(TrackPartReadNode::EPart::kLoopV9, track_, 0);
}

}  // namespace SvlSax
