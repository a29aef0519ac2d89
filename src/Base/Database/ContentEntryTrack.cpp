/*
 * Implements a track entry whose fields are all declared once in the MF_TRACK_FIELDS list; each
 * field-wide operation (reset, copy, compare, integer get and set) is one expansion of that list
 * that dispatches on the field's kind through TrackFieldOps. markChanged records one bit per field
 * in a change mask, and a change to a tag field clears the in-sync state, so copyTo can copy only
 * what changed. setLocation ties the track to a path-registry id, which is the entry's key.
 * mergeTagFields folds values read from a file's tags into either the stored snapshot or the
 * container copy, and containerPadding sizes the room left when a container is rewritten.
 */
#include "Base/Database/ContentEntryTrack.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "Base/Database/PathRegistry.h"
#include "Base/Database/VolumeNameMaps.h"
#include "krn/Sync.h"
#include "platform/Text.h"

namespace HV::DB {

using HV::KRN::FileName;
using HV::KRN::WString;
using Kind = detail::ETrackFieldKind;

// Year in bits 16 and up, month in bits 8 to 15, day in bits 0 to 7; e.g. (2, 3, 4) gives 2<<16 |
// 3<<8 | 4 = 131844. Any part out of range, such as month 13 or day 0, gives 0, which the rest of
// the file treats as no date.
std::int32_t packDate(std::int32_t year, std::int32_t month, std::int32_t day) {
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1 || year > 3000) return 0;
    return year << 16 | month << 8 | day;
}

// The inverse of packDate; 0 unpacks to (0, 0, 0).
void unpackDate(std::int32_t packed, std::int32_t& year, std::int32_t& month, std::int32_t& day) {
    year = packed >> 16;
    month = (packed >> 8) & 255;
    day = packed & 255;
}

// The per-kind rules behind the field-wide operations. Each operation below
// is one expansion of MF_TRACK_FIELDS, so it covers every field.
struct TrackFieldOps {
    // clear(): number kinds to their default; the location index to 0; the
    // cue list emptied. Texts, the audio id and VOLUMEID are kept.
    template <Kind K, class T, class D>
    static void reset(ContentEntryTrack& track, T& member, D defaultValue) {
        // Branches are chosen at compile time per kind; a kind not named in any branch gets an
        // empty body and keeps its value.
        if constexpr (K == Kind::Int || K == Kind::UInt || K == Kind::Date || K == Kind::Float ||
                      K == Kind::FloatQuality || K == Kind::FloatGain) {
            member = static_cast<T>(defaultValue);
        } else if constexpr (K == Kind::Location) {
            track.setLocationIndex(0);
        } else if constexpr (K == Kind::Cues) {
            member.clear();
        }
    }

    // copyTo(): through the target's own setter for the kind (assignField),
    // so the target marks only what changes there.
    template <Kind K, class T>
    static void copy(const ContentEntryTrack& source, ContentEntryTrack& target, ETrackField field,
                     T ContentEntryTrack::*member) {
        if constexpr (K == Kind::None) {
            // kFieldEntry has no storage
        } else if constexpr (K == Kind::Location) {
            // The target's own setter registers the source's path and takes its volume id, so the
            // target marks the location only when its path differs; the FileName is then copied as
            // it is.
            target.setLocation((source.*member).get(), source.getFileName());
            target.fileName_ = source.fileName_;
        } else if constexpr (K == Kind::Cues) {
            target.*member = source.*member;
            target.markChanged(field);  // whatever the lists held
        } else {
            // assignField gets the target's member and the source's value, so both the comparison
            // and the change bit happen on the target.
            target.assignField<K>(field, target.*member, source.*member);
        }
    }

    template <Kind K, class T>
    static bool equal(const ContentEntryTrack& a, const ContentEntryTrack& b, T ContentEntryTrack::*member) {
        if constexpr (K == Kind::None) {
            return true;
        } else if constexpr (K == Kind::Location) {
            // Locations compare by path text, not by index, so two tracks on the same path compare
            // equal here even under different registry ids.
            return a.getPathText() == b.getPathText();
        } else if constexpr (K == Kind::Cues) {
            return (a.*member).equals(b.*member);
        } else {
            // == so that a NaN never equals.
            return a.*member == b.*member;
        }
    }

    template <Kind K, class T>
    static bool setInt(ContentEntryTrack& track, ETrackField field, T& member, std::int32_t value) {
        // Only Int and UInt kinds accept an integer; a UInt takes the value's bits, so -1 stores
        // 4294967295. Dates and floats return false and stay unchanged.
        if constexpr (K == Kind::Int) {
            track.storeValue(field, member, value);
            return true;
        } else if constexpr (K == Kind::UInt) {
            track.storeValue(field, member, static_cast<std::uint32_t>(value));
            return true;
        } else {
            return false;
        }
    }

    template <Kind K, class T>
    static bool getInt(const T& member, std::int32_t& out) {
        // A date reads out as its packed integer even though setInt refuses it; a UInt above
        // 2147483647 comes back negative.
        if constexpr (K == Kind::Int || K == Kind::Date) {
            out = member;
            return true;
        } else if constexpr (K == Kind::UInt) {
            out = static_cast<std::int32_t>(member);
            return true;
        } else {
            return false;
        }
    }
};

namespace {

// Whether every part of a FileName is as a new one has it.
bool isDefaultFileName(const FileName& name) {
    // Every part is checked, so a name with only a file type or a shortcut origin set still counts
    // as given.
    return name.isEmpty() && name.path().empty() && name.volume().empty() && name.directory().empty() &&
           name.name().empty() && name.extension().empty() && name.fileType() == nullptr &&
           name.shortcutOrigin() == nullptr;
}

}  // namespace

ContentEntryTrack::ContentEntryTrack(ContentCollection* collection, void* host, const FileName& fileName)
    : ContentEntry(collection, host) {
    // Only a name that differs from a new one is copied in; clear() then sets the location index
    // to 0, so the track holds a file name but no registry id until setLocation.
    if (!isDefaultFileName(fileName)) fileName_.set(fileName);
    clear();
}

ContentEntryTrack::~ContentEntryTrack() = default;

void ContentEntryTrack::initTagFieldMask() { tagLock().create(); }

HV::KRN::CriticalSection& ContentEntryTrack::tagLock() {
    // Never destroyed: a tag read may still end while static objects go.
    static HV::KRN::CriticalSection* const lock = new HV::KRN::CriticalSection();
    return *lock;
}

ContentEntryTrackRef ContentEntryTrack::fromEntry(const ContentEntryRef& entry) {
    // Empty for an empty pointer or a non-track entry; otherwise a new reference to the same
    // object, not a copy.
    if (!entry || entry->getType() != kContentEntryTrack) return ContentEntryTrackRef();
    return ContentEntryTrackRef(static_cast<ContentEntryTrack*>(entry.get()));
}

void ContentEntryTrack::clear() {
#define MF_TRACK_RESET(n, Name, K, Default, Mask, Eq) \
    TrackFieldOps::reset<Kind::K>(*this, field##Name##_, Default);
    MF_TRACK_FIELDS(MF_TRACK_RESET)
#undef MF_TRACK_RESET
    analysisText_.clear();
    audioCd_ = false;
    // Rebuilt after the resets and before clearChanged, so the track starts with no change marks
    // whatever the resets or the rebuild recorded.
    updateAnalysisText();
    clearChanged();
    // Set after clearChanged, so a cleared track never counts as matching its file's tags.
    tagsInSync_ = false;
}

void ContentEntryTrack::markChanged(std::int32_t field) {
    // Out-of-range fields are ignored; the mask has one bit per field, e.g. field 3 sets bit value
    // 8.
    if (field < 0 || field >= kTrackFieldCount) return;
    const std::uint64_t bit = std::uint64_t{1} << field;
    changed_ |= bit;
    // A change to any field in kTagFieldMask means the file's tags no longer match the track.
    if ((kTagFieldMask & bit) != 0) tagsInSync_ = false;
}

bool ContentEntryTrack::isChanged(std::int32_t field) const {
    if (field < 0 || field >= kTrackFieldCount) return false;
    // e.g. field 5 with changed_ = 0x20 gives true.
    return (changed_ >> field & 1u) != 0;
}

bool ContentEntryTrack::setIntField(std::int32_t field, std::int32_t value) {
    // Each case forwards to its kind's setInt; kinds without an integer form return false, and
    // unknown fields too.
    switch (field) {
#define MF_TRACK_SET_INT(n, Name, K, Default, Mask, Eq) \
    case n:                                             \
        return TrackFieldOps::setInt<Kind::K>(*this, kField##Name, field##Name##_, value);
        MF_TRACK_FIELDS(MF_TRACK_SET_INT)
#undef MF_TRACK_SET_INT
        default:
            return false;
    }
}

bool ContentEntryTrack::getIntField(std::int32_t field, std::int32_t& out) const {
    switch (field) {
#define MF_TRACK_GET_INT(n, Name, K, Default, Mask, Eq) \
    case n:                                             \
        return TrackFieldOps::getInt<Kind::K>(field##Name##_, out);
        MF_TRACK_FIELDS(MF_TRACK_GET_INT)
#undef MF_TRACK_GET_INT
        default:
            return false;
    }
}

bool ContentEntryTrack::setFileFound(bool found) {
    // Only kStatusFileFound is set or cleared; every other status bit stays.
    setStatus(found ? (fieldStatus_ | kStatusFileFound) : (fieldStatus_ & ~kStatusFileFound));
    return true;
}

void ContentEntryTrack::setStatusBits(std::uint32_t bits) { setStatus(fieldStatus_ | bits); }

void ContentEntryTrack::clearStatusBits(std::uint32_t bits) { setStatus(fieldStatus_ & ~bits); }

bool ContentEntryTrack::invalidateFileCheck() {
    // Only the checked bit goes; the found bit stays as it was.
    clearStatusBits(kStatusFileChecked);
    return true;
}

bool ContentEntryTrack::setLocation(const WString& volumeId, const FileName& fileName) {
    // An empty name changes nothing and still reports success.
    if (fileName.isEmpty() || fileName.path().empty()) return true;

    FileName path = fileName;
    if (volumeId.empty()) {
        // The volume-name maps are never filled on Linux, so both look-ups
        // find nothing here; they stay so that a filled map would still tie
        // VOLUMEID and the path's volume together.
        VolumeRecord record;
        // With a stored VOLUMEID the maps give the path's volume; without one, the path's volume
        // gives the VOLUMEID.
        if (!getVolumeId().empty()) {
            if (findVolumeRecordById(getVolumeId(), record)) path.setVolume(record.volume);
        } else if (findVolumeRecordByVolume(path.volume(), record)) {
            fieldLocation_.set(record.volumeId);
        }
    } else {
        fieldLocation_.set(volumeId);
    }

    PathRegistry& registry = PathRegistry::instance();
    const bool hadLocation = getLocationIndex() != 0;
    // The same path as already registered: nothing is marked and the file size is kept.
    if (hadLocation && registry.pathById(getLocationIndex()).path() == path.path()) return true;

    // The file size is reset to -1 whenever the path changes.
    setFileSize(-1);
    // The path compared above is the one registered, so a volume the maps
    // supplied is the one the track keeps.
    const std::uint32_t id = hadLocation ? registry.findOrInsert(path) : registry.insert(path);
    setLocationIndex(id);
    markChanged(kFieldLocation);

    // Only an empty title is filled, from the registered path's name, so a title already set
    // survives a move.
    if (fieldTitle_.empty()) setTitleFromName(registry.pathById(id));
    return true;
}

void ContentEntryTrack::setTitleFromName(const FileName& file) {
    setTitle(HV::PAL::nameAsText(file.getName(false)));
}

bool ContentEntryTrack::copyTo(const ContentEntryRef& target, bool onlyChanged) const {
    if (!ContentEntry::copyTo(target, onlyChanged)) return false;
    // A non-track target gets false, though the base copy has already given it both location
    // indices.
    const ContentEntryTrackRef track = fromEntry(target);
    if (!track) return false;
    // A copy into itself would change nothing but could mark; leave it.
    if (track.get() == this) return true;

    ContentEntryTrack& out = *track;
#define MF_TRACK_COPY(n, Name, K, Default, Mask, Eq)                                        \
    if (!onlyChanged || isChanged(n)) {                                                     \
        if ((n) == 0) onlyChanged = false;                                                  \
        TrackFieldOps::copy<Kind::K>(*this, out, kField##Name, &ContentEntryTrack::field##Name##_); \
    }
    // Fields are visited in list order; once field 0 is copied (because it changed or onlyChanged
    // was false), onlyChanged is dropped, so every later field is copied too.
    MF_TRACK_FIELDS(MF_TRACK_COPY)
#undef MF_TRACK_COPY
    out.tagsInSync_ = tagsInSync_;
    return true;
}

bool ContentEntryTrack::equals(const ContentEntryRef& other) const {
    const ContentEntryTrackRef track = fromEntry(other);
    // A non-track or empty other goes to the base check, which returns false for it.
    if (!track) return ContentEntry::equals(other);
    if (track.get() == this) return true;
    // The base check requires the same location index, so equal fields under different registry
    // ids still differ.
    if (!ContentEntry::equals(other)) return false;

    const ContentEntryTrack& b = *track;
#define MF_TRACK_EQUAL(n, Name, K, Default, Mask, Eq) \
    if ((Eq) && !TrackFieldOps::equal<Kind::K>(*this, b, &ContentEntryTrack::field##Name##_)) return false;
    // Only fields whose Eq flag is set take part.
    MF_TRACK_FIELDS(MF_TRACK_EQUAL)
#undef MF_TRACK_EQUAL
    return true;
}

bool ContentEntryTrack::sameField(const ContentEntryTrack& other, ETrackField field) const {
    switch (field) {
#define MF_TRACK_SAME(n, Name, K, Default, Mask, Eq) \
    case kField##Name: return TrackFieldOps::equal<Kind::K>(*this, other, &ContentEntryTrack::field##Name##_);
#define MF_TRACK_SAME_IF_COMPARED(n, Name, K, Default, Mask, Eq) MF_TRACK_SAME_##Eq(n, Name, K)
#define MF_TRACK_SAME_1(n, Name, K) MF_TRACK_SAME(n, Name, K, 0, 0, 1)
#define MF_TRACK_SAME_0(n, Name, K)
        // Token pasting on the Eq flag emits a case only for compared fields; a field with Eq 0
        // falls to default and reports false.
        MF_TRACK_FIELDS(MF_TRACK_SAME_IF_COMPARED)
#undef MF_TRACK_SAME_0
#undef MF_TRACK_SAME_1
#undef MF_TRACK_SAME_IF_COMPARED
#undef MF_TRACK_SAME
    default: return false;
    }
}

void ContentEntryTrack::takeUnknownChunksFrom(ContentEntryTrack& other) {
    if (&other == this) return;
    // The source is left without chunks; a move from itself is skipped above.
    unknownChunks_ = std::move(other.unknownChunks_);
    other.unknownChunks_.reset();
}

bool narrowTextsEqual(const WString& a, const WString& b) {
    // Only the low byte of each character counts, e.g. U+0141 and U+0041 compare equal since both
    // end in 0x41; texts of different length never do.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((a[i] & 0xFF) != (b[i] & 0xFF)) return false;
    }
    return true;
}

namespace {

// A text from the tags wins when it holds one and the base has none or a
// different one (compared by low bytes: a text an old tag cut to Latin-1 does
// not replace its Unicode original).
bool tagTextWins(const WString& fromTags, const WString& base) {
    return !fromTags.empty() && (base.empty() || !narrowTextsEqual(fromTags, base));
}

// The last-played and import dates from the tags replace the base's only when
// year, month and day all differ (a base without a date always takes them).
// Kept as it is: no tag reader sets these dates.
bool tagDateWinsEachPart(std::int32_t fromTags, std::int32_t base) {
    // Non-positive packed values mean no date.
    if (fromTags <= 0) return false;
    if (base <= 0) return true;
    std::int32_t fy = 0, fm = 0, fd = 0, by = 0, bm = 0, bd = 0;
    unpackDate(fromTags, fy, fm, fd);
    unpackDate(base, by, bm, bd);
    // e.g. base (2, 3, 4) against tags (5, 3, 9): the months match, so the base keeps its date.
    return fy != by && fm != bm && fd != bd;
}

void setPackedDate(ContentEntryTrack& track, bool (ContentEntryTrack::*setter)(std::int32_t, std::int32_t, std::int32_t),
                   std::int32_t packed) {
    std::int32_t year = 0, month = 0, day = 0;
    unpackDate(packed, year, month, day);
    (track.*setter)(year, month, day);
}

}  // namespace

ContentEntryTrackRef ContentEntryTrack::mergeTagFields(const ContentEntryTrackRef& snapshot,
                                                       const ContentEntryTrackRef& containerCopy,
                                                       const ContentEntryTrackRef& fromTags,
                                                       bool containerFound) {
    // The chosen base is changed in place, so the caller's snapshot or container copy holds the
    // merged values too; the result is a separate clone of it.
    const ContentEntryTrackRef& baseRef = containerFound ? containerCopy : snapshot;
    // Empty when the chosen base or the tag track is empty.
    if (!baseRef || !fromTags) return ContentEntryTrackRef();
    ContentEntryTrack& base = *baseRef;
    const ContentEntryTrack& tags = *fromTags;

#define MF_MERGE_TEXT(Name) \
    if (tagTextWins(tags.get##Name(), base.get##Name())) base.set##Name(tags.get##Name());

    MF_MERGE_TEXT(Title)
    MF_MERGE_TEXT(Artist)
    MF_MERGE_TEXT(Grouping)
    if (containerFound) {
        // With a container found, a cover-art id from the tags only fills an empty one; the
        // container's own id is never replaced.
        if (!tags.getCoverArtId().empty() && base.getCoverArtId().empty()) base.setCoverArtId(tags.getCoverArtId());
    } else {
        MF_MERGE_TEXT(CoverArtId)
    }
    MF_MERGE_TEXT(Album)
    MF_MERGE_TEXT(Label)
    MF_MERGE_TEXT(Producer)
    if (tags.getTrackNumber() > 0) base.setTrackNumber(tags.getTrackNumber());
    if (tags.getOfTracks() > 0) base.setOfTracks(tags.getOfTracks());
    MF_MERGE_TEXT(Key)
    MF_MERGE_TEXT(Rating)
    MF_MERGE_TEXT(Comment)
    MF_MERGE_TEXT(Genre)
    if (tags.getReleaseDatePacked() > 0 &&
        !(base.getReleaseDatePacked() > 0 && base.getReleaseDatePacked() == tags.getReleaseDatePacked())) {
        setPackedDate(base, &ContentEntryTrack::setReleaseDate, tags.getReleaseDatePacked());
    }
    // A ranking of 0 from the tags still applies; only negative values are skipped.
    if (tags.getRanking() >= 0) base.setRanking(tags.getRanking());
    if (tags.getPlayCount() > 0) base.setPlayCount(tags.getPlayCount());
    if (tags.getBpm() > 0.0f) {
        // Halves round to even, as the default rounding mode does.
        const bool keep = base.getBpm() > 0.0f &&
                          ((base.getFlags() & kFlagBpmLocked) != 0 ||
                           std::nearbyint(base.getBpm()) == std::nearbyint(tags.getBpm()));
        if (!keep) {
            base.setBpm(tags.getBpm());
            // A BPM taken from the tags gets quality 1.0.
            base.setBpmQuality(1.0f);
        }
    }
    MF_MERGE_TEXT(Subgenre)
    MF_MERGE_TEXT(Lyrics)
    MF_MERGE_TEXT(Remixer)
    MF_MERGE_TEXT(Mix)
    MF_MERGE_TEXT(CatalogNo)
    MF_MERGE_TEXT(Composer)
#undef MF_MERGE_TEXT
    if (tags.getBitrate() != 0) base.setBitrate(tags.getBitrate());
    if (tags.getPlayCount() > 0) base.setPlayCount(tags.getPlayCount());
    // 0 counts as a playtime; only negative values are skipped.
    if (tags.getPlaytime() >= 0) base.setPlaytime(tags.getPlaytime());
    if (tagDateWinsEachPart(tags.getLastPlayedPacked(), base.getLastPlayedPacked())) {
        setPackedDate(base, &ContentEntryTrack::setLastPlayed, tags.getLastPlayedPacked());
    }
    if (tagDateWinsEachPart(tags.getImportDatePacked(), base.getImportDatePacked())) {
        setPackedDate(base, &ContentEntryTrack::setImportDate, tags.getImportDatePacked());
    }
    // != so that a NaN counts; the gain setters rebuild the analysis text.
    if (tags.getPerceivedDb() != 0.0f) base.setPerceivedDb(tags.getPerceivedDb());
    if (tags.getPeakDb() != 0.0f) base.setPeakDb(tags.getPeakDb());

    // clone goes through the factory and copyTo, so the result is a new track with every field of
    // base.
    return fromEntry(base.clone());
}

std::int32_t containerPadding(const ContentEntryTrack& track, std::int32_t newSize) {
    const std::int64_t stored = track.getContainerSize();
    const std::int64_t size = newSize;
    // A stored size that is unknown (negative) or smaller than the new content gets a padding of
    // 512.
    if (stored < 0 || stored < size) return 512;
    // e.g. stored 4096 and new size 4000 give a padding of 96.
    if (stored > size) {
        // A negative newSize cannot come from a writer; never overflow for it.
        const std::int64_t padding = stored - size;
        return padding > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                                  : static_cast<std::int32_t>(padding);
    }
    // -1 when the new content fills the stored size exactly.
    return -1;
}

}  // namespace HV::DB
