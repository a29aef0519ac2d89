// The entry of one audio file: 48 numbered fields (TrackFields.h), each with
// a change bit, so that a collection can copy only what changed and the track
// knows whether its file's tags still hold what it holds. Setters mark a field
// only when its value really changes; a field in the tag mask also clears
// tagsInSync.
//
// Where the members are defined:
//   ContentEntryTrack.cpp  fields, change tracking, clear, copyTo, equals,
//                          setLocation, mergeTagFields, containerPadding
//   TrackTexts.cpp         getPropertyText, updateAnalysisText and the
//                          side-file checks
//   TrackFilter.cpp        matchesFilter, matchesCondition (filter conditions)
//   TrackFileChecks.cpp    the file checks, the file's times and size, the
//                          search for a moved file, readTags and writeTags,
//                          the tag jobs
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Base/Database/AudioIdDigest.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/OutOfLine.h"
#include "Base/Database/TrackFields.h"
#include "krn/FileName.h"
#include "krn/WString.h"
#include "vui/PropertyValue.h"

namespace HV::KRN {
class CriticalSection;
}

namespace HV::DB {

class EntryJobQueue;
class TrackTagAccess;

// kFieldTitle = 6, kFieldKey = 21, kFieldCues = 47, ...
enum ETrackField : std::int32_t {
#define MF_TRACK_FIELD_ENUM(n, Name, Kind, Default, Mask, Eq) kField##Name = n,
    MF_TRACK_FIELDS(MF_TRACK_FIELD_ENUM)
#undef MF_TRACK_FIELD_ENUM
    kTrackFieldCount
};
static_assert(kTrackFieldCount == 48, "the track has 48 numbered fields");

// The fields the audio file's tags carry: 4-22, 24-28, 30-33, 35, 38, 47.
constexpr std::uint64_t kTagFieldMask = std::uint64_t{0}
#define MF_TRACK_FIELD_MASK(n, Name, Kind, Default, Mask, Eq) | ((Mask) ? (std::uint64_t{1} << (n)) : 0)
    MF_TRACK_FIELDS(MF_TRACK_FIELD_MASK)
#undef MF_TRACK_FIELD_MASK
    ;

// Status bits (kFieldStatus).
constexpr std::uint32_t kStatusFileFound = 1u << 0;
constexpr std::uint32_t kStatusHasStripes = 1u << 1;
constexpr std::uint32_t kStatusHasTransients = 1u << 2;
constexpr std::uint32_t kStatusFileChecked = 1u << 4;
constexpr std::uint32_t kStatusStripesLooked = 1u << 5;
constexpr std::uint32_t kStatusTransientsLooked = 1u << 6;

// FLAGS bits (kFieldFlags).
constexpr std::uint32_t kFlagTagReadRequested = 1u << 0;
constexpr std::uint32_t kFlagTagWriteRequested = 1u << 1;
constexpr std::uint32_t kFlagBpmLocked = 1u << 4;

// Results of readTags and writeTags (the tag dispatcher gives the first
// three).
enum ETagResult : std::int32_t {
    kTagResultOk = 0,
    kTagResultFailed = 1,        // file missing, size unknown, or the codec failed
    kTagResultUnsupported = 2,   // no tag class for the file's type
    kTagResultAudioCd = 3,       // writeTags: an audio-CD track has no tags to write
    kTagResultFileChanged = 4    // writeTags: the file changed since the track saw it
};

// What writeTags asks of the codec. The import sets the container mode
// before each write.
enum ETagWriteMode : std::int32_t {
    kTagWriteFields = 0,                  // the tag fields only
    kTagWriteContainer = 1,               // and the container, without analysis
    kTagWriteContainerWithAnalysis = 2    // and the container with its analysis chunks
};

// When a write writeTags answers Ok for is settled on the track.
enum class ETagWriteSettle {
    Now,        // by writeTags: the file holds the new tags when it returns
    ByCaller    // by settleTagWrite, once the caller knows the write's outcome
};

// The display properties of a track (the columns of a track list), as
// getPropertyText takes them.
enum ETrackProperty : std::int32_t {
    kPropertyTitle = 2,
    kPropertyArtist = 3,
    kPropertyPlaytime = 4,
    kPropertyBpm = 5,
    kPropertyTrackNumber = 6,
    kPropertyAlbum = 7,
    kPropertyLabel = 8,
    kPropertyGenre = 9,
    kPropertyKey = 10,
    kPropertyComment = 11,
    kPropertyLyrics = 12,
    kPropertyRating = 13,
    kPropertyPath = 14,
    kPropertyAnalysis = 15,
    kPropertyRemixer = 16,
    kPropertyProducer = 17,
    kPropertyMix = 18,
    kPropertyCatalogNo = 19,
    kPropertyReleaseDate = 20,
    kPropertyBitrate = 21,
    kPropertyRanking = 22,
    kPropertyPlayCount = 23,
    kPropertyEmpty1 = 24,  // a column this program shows empty
    kPropertyEmpty2 = 25,  // a column this program shows empty
    kPropertyLastPlayed = 26,
    kPropertyImportDate = 27
};

// Packed date: year << 16 | month << 8 | day when 1 <= day <= 31,
// 1 <= month <= 12 and 1 <= year <= 3000, else 0 (no date).
std::int32_t packDate(std::int32_t year, std::int32_t month, std::int32_t day);
void unpackDate(std::int32_t packed, std::int32_t& year, std::int32_t& month, std::int32_t& day);

// The metadata-container chunks the container schema does not know:
// parent chunk id -> child chunk id -> the child's complete bytes.
using UnknownChunks = std::map<std::uint32_t, std::map<std::uint32_t, std::vector<std::uint8_t>>>;

namespace detail {
enum class ETrackFieldKind { None, Int, UInt, Date, Float, FloatQuality, FloatGain, Text, RareText, AudioId, Location, Cues };
struct TrackNoValue {};
template <ETrackFieldKind K> struct TrackFieldStorage;
template <> struct TrackFieldStorage<ETrackFieldKind::None> { using Type = TrackNoValue; };
template <> struct TrackFieldStorage<ETrackFieldKind::Int> { using Type = std::int32_t; };
template <> struct TrackFieldStorage<ETrackFieldKind::UInt> { using Type = std::uint32_t; };
template <> struct TrackFieldStorage<ETrackFieldKind::Date> { using Type = std::int32_t; };
template <> struct TrackFieldStorage<ETrackFieldKind::Float> { using Type = float; };
template <> struct TrackFieldStorage<ETrackFieldKind::FloatQuality> { using Type = float; };
template <> struct TrackFieldStorage<ETrackFieldKind::FloatGain> { using Type = float; };
template <> struct TrackFieldStorage<ETrackFieldKind::Text> { using Type = HV::KRN::WString; };
template <> struct TrackFieldStorage<ETrackFieldKind::RareText> { using Type = OutOfLine<HV::KRN::WString>; };
// Most tracks never get an audio id (it comes with an analysed file's
// container): its 256 bytes are kept out of line.
template <> struct TrackFieldStorage<ETrackFieldKind::AudioId> { using Type = OutOfLine<AudioId>; };
// The VOLUMEID text; the location index itself is the entry's.
template <> struct TrackFieldStorage<ETrackFieldKind::Location> { using Type = OutOfLine<HV::KRN::WString>; };
template <> struct TrackFieldStorage<ETrackFieldKind::Cues> { using Type = ContentEntryTrackCueList; };
}  // namespace detail

class ContentEntryTrack;
using ContentEntryTrackRef = HV::KRN::RefPtr<ContentEntryTrack>;

class ContentEntryTrack : public ContentEntry {
public:
    ~ContentEntryTrack() override;

    // Start-up, before any track exists: sets up the process-wide tag lock
    // that serialises every tag read and write. The tag mask itself is
    // kTagFieldMask, fixed at compile time. A second call does nothing.
    static void initTagFieldMask();
    static HV::KRN::CriticalSection& tagLock();

    // The entry with a new reference when it is a track; empty otherwise,
    // also for an empty entry.
    static ContentEntryTrackRef fromEntry(const ContentEntryRef& entry);

    // --- ContentEntry ---
    EContentEntryTypes getType() const override { return kContentEntryTrack; }
    bool matchesFilter(const FilterCondition* first) const override;
    // Copies every field in number order through the target's own setters,
    // so the target's change bits show what really changed there; with
    // onlyChanged only the fields marked here (kFieldEntry marked: all of
    // them). The foreign chunks are not copied (see takeUnknownChunksFrom).
    bool copyTo(const ContentEntryRef& target, bool onlyChanged) const override;
    // Clears kStatusFileChecked, so the next check looks at the file again;
    // true.
    bool invalidateFileCheck() override;
    bool isFileChecked() const override { return (fieldStatus_ & kStatusFileChecked) != 0; }
    bool isFileFound() const override { return (fieldStatus_ & kStatusFileFound) != 0; }
    void clearChanged() override { changed_ = 0; }
    bool isChanged(std::int32_t field) const override;
    // Compares path, texts, dates, numbers, audio id, key and cues (the
    // inEquals column of TrackFields.h); a NaN never equals.
    bool equals(const ContentEntryRef& other) const override;
    // Whether one field holds the same value in both tracks, compared as
    // equals compares it; false for a field equals does not compare.
    bool sameField(const ContentEntryTrack& other, ETrackField field) const;

    // Numbers, floats, flags, status and cues to their defaults, location
    // index 0, analysis text rebuilt, change bits and tagsInSync cleared.
    // Texts, the audio id, the VOLUMEID text and the alternative file name
    // are kept.
    void clear();

    // Sets the change bit of the field (kFieldEntry to kFieldCues; other
    // numbers are ignored); a tag-mask field also clears tagsInSync.
    void markChanged(std::int32_t field);
    std::uint64_t changedBits() const { return changed_; }

    bool tagsInSync() const { return tagsInSync_; }
    void setTagsInSync(bool inSync) { tagsInSync_ = inSync; }

    // --- field accessors, generated from TrackFields.h ---
    // Text fields: getTitle/setTitle, ..., getIsrc/setIsrc. Number fields:
    // getBitrate/setBitrate, ... (the generic store). Dates: getImportDate
    // (year, month, day), getImportDatePacked, setImportDate(year, month, day).
    // Floats: getBpm/setBpm, ... (setBpmQuality stores values above 1.0 as
    // 1.0; setPeakDb and setPerceivedDb always rebuild the analysis text).
    // Every setter returns true when it marked the field.
    //
    // Naming: getKey/setKey are the musical key (kFieldKey, KEY). Everywhere
    // else in the collection model "key" means an entry's path-registry id,
    // which a track gives by getLocationIndex.
#define MF_TRACK_ASSIGN(Kind, Name, value) \
    assignField<detail::ETrackFieldKind::Kind>(kField##Name, field##Name##_, value)
#define MF_TRACK_ACCESSORS_None(n, Name)
#define MF_TRACK_ACCESSORS_Int(n, Name)                                                           \
    std::int32_t get##Name() const { return field##Name##_; }                                     \
    bool set##Name(std::int32_t value) { return MF_TRACK_ASSIGN(Int, Name, value); }
#define MF_TRACK_ACCESSORS_UInt(n, Name)                                                          \
    std::uint32_t get##Name() const { return field##Name##_; }                                    \
    bool set##Name(std::uint32_t value) { return MF_TRACK_ASSIGN(UInt, Name, value); }
#define MF_TRACK_ACCESSORS_Date(n, Name)                                                          \
    void get##Name(std::int32_t& year, std::int32_t& month, std::int32_t& day) const {            \
        unpackDate(field##Name##_, year, month, day);                                             \
    }                                                                                             \
    std::int32_t get##Name##Packed() const { return field##Name##_; }                             \
    bool set##Name(std::int32_t year, std::int32_t month, std::int32_t day) {                     \
        return MF_TRACK_ASSIGN(Date, Name, packDate(year, month, day));                           \
    }
#define MF_TRACK_ACCESSORS_Float(n, Name)                                                         \
    float get##Name() const { return field##Name##_; }                                            \
    bool set##Name(float value) { return MF_TRACK_ASSIGN(Float, Name, value); }
#define MF_TRACK_ACCESSORS_FloatQuality(n, Name)                                                  \
    float get##Name() const { return field##Name##_; }                                            \
    bool set##Name(float value) { return MF_TRACK_ASSIGN(FloatQuality, Name, value); }
#define MF_TRACK_ACCESSORS_FloatGain(n, Name)                                                     \
    float get##Name() const { return field##Name##_; }                                            \
    bool set##Name(float value) { return MF_TRACK_ASSIGN(FloatGain, Name, value); }
#define MF_TRACK_ACCESSORS_Text(n, Name)                                                          \
    const HV::KRN::WString& get##Name() const { return field##Name##_; }                          \
    bool set##Name(const HV::KRN::WString& value) { return MF_TRACK_ASSIGN(Text, Name, value); }
#define MF_TRACK_ACCESSORS_RareText(n, Name)                                                      \
    const HV::KRN::WString& get##Name() const { return field##Name##_.get(); }                    \
    bool set##Name(const HV::KRN::WString& value) { return storeOutOfLine(kField##Name, field##Name##_, value); }
#define MF_TRACK_ACCESSORS_AudioId(n, Name)                                                       \
    const AudioId& get##Name() const { return field##Name##_.get(); }                             \
    bool set##Name(const AudioId& value) { return storeOutOfLine(kField##Name, field##Name##_, value); }
#define MF_TRACK_ACCESSORS_Location(n, Name)                                                      \
    const HV::KRN::WString& getVolumeId() const { return field##Name##_.get(); }
#define MF_TRACK_ACCESSORS_Cues(n, Name)                                                          \
    const ContentEntryTrackCueList& getCueList() const { return field##Name##_; }
#define MF_TRACK_ACCESSORS(n, Name, Kind, Default, Mask, Eq) MF_TRACK_ACCESSORS_##Kind(n, Name)
    MF_TRACK_FIELDS(MF_TRACK_ACCESSORS)
#undef MF_TRACK_ACCESSORS
#undef MF_TRACK_ACCESSORS_None
#undef MF_TRACK_ACCESSORS_Int
#undef MF_TRACK_ACCESSORS_UInt
#undef MF_TRACK_ACCESSORS_Date
#undef MF_TRACK_ACCESSORS_Float
#undef MF_TRACK_ACCESSORS_FloatQuality
#undef MF_TRACK_ACCESSORS_FloatGain
#undef MF_TRACK_ACCESSORS_Text
#undef MF_TRACK_ACCESSORS_RareText
#undef MF_TRACK_ACCESSORS_AudioId
#undef MF_TRACK_ACCESSORS_Location
#undef MF_TRACK_ACCESSORS_Cues
#undef MF_TRACK_ASSIGN

    bool hasAudioId() const { return !isNullAudioId(fieldAudioId_.get()); }

    // The generic store by number, for readers that go by field number: Int
    // and UInt fields only (an unsigned field takes the value's bits), marked
    // when the value changes. False, nothing stored, for any other field.
    bool setIntField(std::int32_t field, std::int32_t value);
    // Int, UInt (as bits) and Date (packed) fields; false for others.
    bool getIntField(std::int32_t field, std::int32_t& out) const;

    // Status (kFieldStatus). All mark the field when the status changes.
    bool setFileFound(bool found);  // true
    void setStatusBits(std::uint32_t bits);
    void clearStatusBits(std::uint32_t bits);

    // Moves the location (kFieldLocation): registers the path, resets FILESIZE to -1
    // and gives an empty TITLE the file's name. An empty fileName or the
    // current path changes nothing. A non-empty volumeId becomes VOLUMEID.
    // Always true.
    bool setLocation(const HV::KRN::WString& volumeId, const HV::KRN::FileName& fileName);

    // --- cue list (kFieldCues); every change marks the field ---
    std::int32_t insertCue(const ContentEntryTrackCue& cue, bool withHotcues) {
        const std::int32_t index = fieldCues_.insert(cue, withHotcues);
        markChanged(kFieldCues);
        return index;
    }
    void assignHotcues() {
        fieldCues_.assignHotcues();
        markChanged(kFieldCues);
    }
    // False, nothing marked, for an index outside the list.
    bool replaceCueAt(std::int32_t index, const ContentEntryTrackCue& cue) {
        if (!fieldCues_.replaceAt(index, cue)) return false;
        markChanged(kFieldCues);
        return true;
    }
    const ContentEntryTrackCue* getCueAt(std::int32_t index) const { return fieldCues_.at(index); }
    bool removeCueAt(std::int32_t index) {
        if (!fieldCues_.removeAt(index)) return false;
        markChanged(kFieldCues);
        return true;
    }
    std::int32_t getCueCount() const { return fieldCues_.count(); }
    // A default cue appended as the list stands: not sorted in, no hot cue
    // given, the field not marked. For a reader that fills the cue in place
    // (the collection file's, whose cues come in list order); the reference
    // holds until the list next changes.
    ContentEntryTrackCue& appendDefaultCue() { return fieldCues_.appendDefault(); }
    // The VOLUMEID text alone, marked when it changes.
    bool setVolumeId(const HV::KRN::WString& volumeId) {
        return storeOutOfLine(kFieldLocation, fieldLocation_, volumeId);
    }

    // --- texts (TrackTexts.cpp) ---
    // The display text of an ETrackProperty (kPropertyPlayCount as an
    // integer); "unknown property" for any other number.
    HV::VUI::PropertyValue getPropertyText(std::int32_t property) const;
    // "No" without an audio id; otherwise looks for the side files once
    // (kStatusStripesLooked, kStatusTransientsLooked) and lists "Stripe",
    // "Transients", "Gain (...)".
    void updateAnalysisText();
    const HV::KRN::WString& getAnalysisText() const { return analysisText_; }
    // Side-file checks: without force, a look done before is reused.
    bool checkStripesFile(bool force);
    bool checkTransientsFile(bool force);

    // --- filter conditions (TrackFilter.cpp) ---
    bool matchesCondition(const FilterCondition& condition) const;

    // --- members the file checks and tag codecs use ---
    // The FileName given to the factory: the alternative location when a
    // missing file is looked for. Copied with kFieldLocation.
    const HV::KRN::FileName& getAlternativeFileName() const { return fileName_.get(); }
    const HV::KRN::WString& getRelocationBase() const { return relocationBase_.get(); }
    bool isAudioCdTrack() const { return audioCd_; }
    // Marks a track that stands for a track of an audio CD (its fields come
    // from the disc's table, its tags are never written). Nothing in this
    // program makes one.
    void setAudioCdTrack(bool audioCd) { audioCd_ = audioCd; }

    // --- the file and its tags (TrackFileChecks.cpp) ---
    // The mode every writeTags of the process uses; kTagWriteFields at start.
    static ETagWriteMode tagWriteMode();
    static void setTagWriteMode(ETagWriteMode mode);
    // The tag formats every readTags and writeTags of the process goes
    // through; not owned, and it must outlive every call. Without one no file
    // type has tags: reads and writes answer kTagResultUnsupported and no
    // cover art counts as stored.
    static void setTagAccess(TrackTagAccess* access);
    static TrackTagAccess* tagAccess();
    // Folders a moved file is looked for in, below the relocation base.
    // Empty; nothing in this program fills the list.
    static std::vector<HV::KRN::WString>& relocationFolders();

    // Reads the file's tags into the track under the tag lock (ETagResult).
    // Checks the file first when it was not found yet and learns its size
    // when unknown; an empty TITLE becomes the file's name whatever the
    // result. On success the read-request flag is cleared, the file's times
    // are stored and the tags are in sync.
    ETagResult readTags();
    // Writes the track into the file's tags under the tag lock (ETagResult).
    // Refused with kTagResultFileChanged when the file changed since the
    // track last stored its times. On success the write is settled (with
    // settle Now, or later by settleTagWrite): the write-request flag is
    // cleared, the file's new times and size are stored and the tags are in
    // sync.
    ETagResult writeTags(ETagWriteSettle settle = ETagWriteSettle::Now);
    // The outcome of a write writeTags answered Ok for without settling it,
    // since its last step (the new file written and put in place) may have
    // been handed to another thread: written, the write is settled; not
    // written, the track stays as a failed write leaves it and the warning
    // of a failed write is logged.
    void settleTagWrite(bool written);
    // Whether the file exists, looking for it elsewhere when it moved
    // (relocateFile). Sets kStatusFileFound and kStatusFileChecked. async only
    // queues a file-check job with the host and answers true.
    bool checkFileExists(bool async);
    // Looks for a file that is no longer at its path: in the alternative
    // folder (with the path's leading folders dropped one by one), on the
    // volumes, in the relocation folders. A candidate that is not an
    // absolute path is never taken, so a vanished file is never replaced by
    // a file of the same name in the working folder. When the file is found
    // somewhere new, the track moves there and reads its tags again.
    bool relocateFile(const HV::KRN::FileName* alternative);
    // Whether the file's last-write time is not after the time the track
    // stored; an older day counts only while the track's cover art (if any)
    // is in the store.
    bool isFileUnchanged() const;
    // MODIFIED_DATE and MODIFIED_TIME from the file's last-write time (UTC);
    // nothing when the file cannot be asked.
    void storeFileTimes();
    // FILESIZE in KiB, when the file is found.
    void storeFileSize();
    // Reads the tags unless the file is unchanged since the track last saw
    // it; async queues a tag-read job (urgent kind with urgent) instead.
    // Always true.
    bool runTagReadJob(bool async, bool urgent, std::int32_t priority);
    // Set the read or write request flag and queue the job with the host.
    void requestTagRead();
    void requestTagWrite();

    // The foreign-chunk store. copyTo and clone leave it out; a tag reader
    // that decoded the container into a copy moves the copy's store here
    // with takeUnknownChunksFrom, so unknown chunks survive a rewrite.
    const UnknownChunks& unknownChunks() const { return unknownChunks_.get(); }
    void setUnknownChunks(UnknownChunks chunks) {
        if (chunks.empty()) {
            unknownChunks_.reset();
        } else {
            unknownChunks_.set(std::move(chunks));
        }
    }
    // Takes other's store (other's becomes empty); nothing when other is this.
    void takeUnknownChunksFrom(ContentEntryTrack& other);

    // Tag merge after a file's tags were read: the base is containerCopy when
    // containerFound, else snapshot. Field by field, a value the tags hold wins
    // over the base's: a text that differs from the base's (by low bytes, see
    // narrowTextsEqual), a number that is set, a release date that differs;
    // the last-played and import dates only when year, month and day all
    // differ; a BPM only when the base has none, or it is not locked and
    // differs when rounded; with a container, the cover-art id only fills an
    // empty one. The result is a clone of the base. Empty when the base or
    // fromTags is empty.
    static ContentEntryTrackRef mergeTagFields(const ContentEntryTrackRef& snapshot,
                                               const ContentEntryTrackRef& containerCopy,
                                               const ContentEntryTrackRef& fromTags,
                                               bool containerFound);

private:
    friend ContentEntryRef createContentEntry(EContentEntryTypes, const HV::KRN::FileName&, void*,
                                              ContentCollection*);
    ContentEntryTrack(ContentCollection* collection, void* host, const HV::KRN::FileName& fileName);

    template <class T>
    bool storeOutOfLine(ETrackField field, OutOfLine<T>& member, const T& value) {
        if (member.get() == value) return false;
        member.set(value);
        markChanged(field);
        return true;
    }

    template <class T>
    bool storeValue(ETrackField field, T& member, const T& value) {
        // != so that a NaN on either side counts as a change.
        if (!(member != value)) return false;
        member = value;
        markChanged(field);
        return true;
    }

    // The one setter rule per kind, used by the named setters and by copyTo.
    template <detail::ETrackFieldKind K, class T>
    bool assignField(ETrackField field, T& member, const T& value) {
        using Kind = detail::ETrackFieldKind;
        if constexpr (K == Kind::FloatQuality) {
            return storeValue(field, member, value > 1.0f ? 1.0f : value);
        } else if constexpr (K == Kind::FloatGain) {
            const bool marked = storeValue(field, member, value);
            updateAnalysisText();
            return marked;
        } else if constexpr (K == Kind::Date) {
            std::int32_t year = 0, month = 0, day = 0;
            unpackDate(value, year, month, day);
            return storeValue(field, member, packDate(year, month, day));
        } else {
            return storeValue(field, member, value);
        }
    }

    // Generated from TrackFields.h: one member per field, fieldTitle_,
    // fieldKey_, ...
#define MF_TRACK_MEMBER(n, Name, Kind, Default, Mask, Eq) \
    detail::TrackFieldStorage<detail::ETrackFieldKind::Kind>::Type field##Name##_{};
    MF_TRACK_FIELDS(MF_TRACK_MEMBER)
#undef MF_TRACK_MEMBER

    std::uint64_t changed_ = 0;
    bool tagsInSync_ = false;
    HV::KRN::WString analysisText_;
    // Rarely set, so out of line: each would otherwise add its full size to
    // every track of a large collection.
    OutOfLine<HV::KRN::FileName> fileName_;
    OutOfLine<HV::KRN::WString> relocationBase_;  // never set in this program
    OutOfLine<UnknownChunks> unknownChunks_;
    bool audioCd_ = false;  // never set in this program

    // The fields of an audio-CD track from the disc's table; false when its
    // name gives no track number.
    bool readAudioCdFields();
    // A title from the file's name, for a track whose tags give none.
    void setTitleFromName(const HV::KRN::FileName& file);
    // The host's job queue; null without a host.
    EntryJobQueue* jobQueue() const;

    friend struct TrackFieldOps;
};

// Whether a text from the tags differs from the stored one for the tag merge:
// equal when both have the same length and every code unit has the same low
// byte, so a text cut to Latin-1 by an old tag matches its Unicode original.
bool narrowTextsEqual(const HV::KRN::WString& a, const HV::KRN::WString& b);

// Zero bytes a writer appends after a new container of newSize bytes, from
// the track's stored container size S (kFieldContainerSize): 512 when S < 0 or
// S < newSize, S - newSize when S > newSize, and -1 (none) when equal.
// Never feed the -1 to an unsigned count.
std::int32_t containerPadding(const ContentEntryTrack& track, std::int32_t newSize);

}  // namespace HV::DB
