#include "tags/ContainerCoding.h"
#include "tags/xiph/XiphComment.h"

#include <taglib/audioproperties.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include "krn/FileName.h"
#include "krn/Stream.h"
#include "solm/Base91.h"
#include "solm/MetadataContainer.h"
#include "tags/filetag/TagReadMerge.h"
#include "tags/TagText.h"
#include "tags/TagTrace.h"
#include "tags/xiph/XiphCommentBytes.h"
#include "tags/xiph/XiphSeratoMarkers.h"

namespace HV::DB {

using HV::KRN::WString;
using TagLib::Ogg::XiphComment;

namespace {

std::string formatNumber(std::int64_t value) { return std::to_string(value); }

// A value as it reaches a text field: cleaned; false for an empty value,
// which leaves the field as it was.
bool takeText(const TagLib::String& value, WString& out) {
    if (value.isEmpty()) return false;
    out = cleanFieldText(fromTagLibString(value));
    return true;
}

void replaceField(XiphComment& comment, const char* key, const WString& value) {
    comment.removeFields(key);
    if (!value.empty()) comment.addField(key, toTagLibString(value), false);
}

void replaceNumber(XiphComment& comment, const char* key, bool present, std::int64_t value) {
    comment.removeFields(key);
    if (present) comment.addField(key, TagLib::String(formatNumber(value)), false);
}

// --- the rows ------------------------------------------------------------------

using TrackText = const WString& (ContentEntryTrack::*)() const;
using TrackTextSetter = bool (ContentEntryTrack::*)(const WString&);
using TagText = TagLib::String (TagLib::Tag::*)() const;
using TagTextSetter = void (TagLib::Tag::*)(const TagLib::String&);

// One track field (or none) and its comment fields.
struct XiphField {
    ETrackField field;
    void (*toTrack)(const XiphComment& comment, ContentEntryTrack& track);
    void (*toComment)(const ContentEntryTrack& track, XiphComment& comment);
};

template <TagText Get, TrackTextSetter Set>
void readTagText(const XiphComment& comment, ContentEntryTrack& track) {
    WString text;
    if (takeText((comment.*Get)(), text)) (track.*Set)(text);
}

template <TrackText Get, TagTextSetter Set>
void writeTagText(const ContentEntryTrack& track, XiphComment& comment) {
    (comment.*Set)(toTagLibString((track.*Get)()));
}

constexpr char kComment[] = "COMMENT";
constexpr char kRemixer[] = "MIXARTIST";
constexpr char kKey[] = "INITIALKEY";

template <const char* Key, TrackTextSetter Set>
void readFieldText(const XiphComment& comment, ContentEntryTrack& track) {
    WString text;
    if (takeText(firstFieldValue(comment, Key), text)) (track.*Set)(text);
}

template <const char* Key, TrackText Get>
void writeFieldText(const ContentEntryTrack& track, XiphComment& comment) {
    replaceField(comment, Key, (track.*Get)());
}

// The label: ORGANIZATION, else PUBLISHER; written as ORGANIZATION only.
void readLabel(const XiphComment& comment, ContentEntryTrack& track) {
    TagLib::String value = firstFieldValue(comment, "ORGANIZATION");
    if (value.isEmpty()) value = firstFieldValue(comment, "PUBLISHER");
    WString text;
    if (takeText(value, text)) track.setLabel(text);
}

void writeLabel(const ContentEntryTrack& track, XiphComment& comment) {
    comment.removeFields("PUBLISHER");
    replaceField(comment, "ORGANIZATION", track.getLabel());
}

void readTrackNumber(const XiphComment& comment, ContentEntryTrack& track) {
    track.setTrackNumber(clampToInt32(comment.track()));
}

void writeTrackNumber(const ContentEntryTrack& track, XiphComment& comment) {
    comment.setTrack(track.getTrackNumber() > 0 ? static_cast<unsigned int>(track.getTrackNumber()) : 0);
}

// The release date from YEAR, else from DATE, which is what the writer
// writes (other programs write DATE too).
bool releaseDateOf(const XiphComment& comment, std::int32_t& year, std::int32_t& month, std::int32_t& day,
                   bool& whole) {
    TagLib::String value = firstFieldValue(comment, "YEAR");
    if (value.isEmpty()) value = firstFieldValue(comment, "DATE");
    if (value.isEmpty()) return false;
    whole = readFieldDate(value, year, month, day);
    return true;
}

void readDate(const XiphComment& comment, ContentEntryTrack& track) {
    std::int32_t year = 0, month = 0, day = 0;
    bool whole = false;
    if (releaseDateOf(comment, year, month, day, whole)) track.setReleaseDate(year, month, day);
}

// DATE holds the whole date, so a month and day the container carries are
// not lost to a year alone on the next read; YEAR goes, as it would keep a
// date that no longer holds.
void writeDate(const ContentEntryTrack& track, XiphComment& comment) {
    comment.removeFields("YEAR");
    comment.removeFields("DATE");
    std::int32_t year = 0, month = 0, day = 0;
    track.getReleaseDate(year, month, day);
    if (track.getReleaseDatePacked() <= 0 || year <= 0) return;
    char text[32];
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    } else {
        std::snprintf(text, sizeof text, "%d", year);
    }
    comment.addField("DATE", text, false);
}

void readBpm(const XiphComment& comment, ContentEntryTrack& track) {
    const TagLib::String value = firstFieldValue(comment, "BPM");
    if (!value.isEmpty()) track.setBpm(static_cast<float>(scanFieldNumber(value)));
}

// Rounded to the nearest integer, a half to the even one.
void writeBpm(const ContentEntryTrack& track, XiphComment& comment) {
    const double bpm = std::nearbyint(static_cast<double>(track.getBpm()));
    replaceNumber(comment, "BPM", track.getBpm() > 0.0f,
                  static_cast<std::int64_t>(std::min(bpm, double{std::numeric_limits<std::int32_t>::max()})));
}

void readRanking(const XiphComment& comment, ContentEntryTrack& track) {
    const TagLib::String value = firstFieldValue(comment, "RATING WMP");
    if (!value.isEmpty()) track.setRanking(scanFieldNumber(value));
}

void writeRanking(const ContentEntryTrack& track, XiphComment& comment) {
    replaceNumber(comment, "RATING WMP", track.getRanking() >= 0, track.getRanking());
}

// Title, album and artist first: a short read stops after them.
constexpr std::size_t kTitleAlbumArtistRows = 3;

const std::vector<XiphField>& xiphFields() {
    using T = ContentEntryTrack;
    using Tag = TagLib::Tag;
    static const std::vector<XiphField> fields = {
        {kFieldTitle, readTagText<&Tag::title, &T::setTitle>, writeTagText<&T::getTitle, &Tag::setTitle>},
        {kFieldAlbum, readTagText<&Tag::album, &T::setAlbum>, writeTagText<&T::getAlbum, &Tag::setAlbum>},
        {kFieldArtist, readTagText<&Tag::artist, &T::setArtist>, writeTagText<&T::getArtist, &Tag::setArtist>},
        {kFieldLabel, readLabel, writeLabel},
        {kFieldTrackNumber, readTrackNumber, writeTrackNumber},
        {kFieldComment, readFieldText<kComment, &T::setComment>, writeFieldText<kComment, &T::getComment>},
        {kFieldGenre, readTagText<&Tag::genre, &T::setGenre>, writeTagText<&T::getGenre, &Tag::setGenre>},
        {kFieldReleaseDate, readDate, writeDate},
        {kFieldRemixer, readFieldText<kRemixer, &T::setRemixer>, writeFieldText<kRemixer, &T::getRemixer>},
        {kFieldKey, readFieldText<kKey, &T::setKey>, writeFieldText<kKey, &T::getKey>},
        {kFieldBpm, readBpm, writeBpm},
        {kFieldRanking, readRanking, writeRanking},
    };
    return fields;
}

// Whether a write of the row would leave what the program reads from the
// comment as it is: the comment gives the track's value already, or what
// the row would write reads as what the comment gives now.
bool fieldUnchanged(const XiphField& row, const XiphComment& comment, const ContentEntryTrack& track) {
    const ContentEntryTrackRef now = blankTrack();
    const ContentEntryTrackRef after = blankTrack();
    if (!now || !after) return false;
    row.toTrack(comment, *now);
    if (now->sameField(track, row.field)) return true;
    XiphComment written;
    row.toComment(track, written);
    row.toTrack(written, *after);
    return now->sameField(*after, row.field);
}

// --- the container -------------------------------------------------------------

// The memory blocks of the coders are made as large as the coded bytes can
// be, so that they never grow: a block grows by a fixed step, copying all it
// holds each time, which for a container of megabytes takes minutes.
constexpr std::uint32_t kCodingStep = 1024;

// The container a field value carries, decoded; false when there is none
// that reads.
bool decodeContainerText(const TagLib::String& value, std::vector<std::uint8_t>& bytes) {
    std::string text = value.to8Bit(false);
    text.resize(std::min(text.size(), text.find('\0')));
    if (text.empty() || text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    const auto size = static_cast<std::uint32_t>(text.size());
    HV::KRN::MemoryStream input, output;
    // Two characters carry at most 14 bits: fewer bytes than characters.
    if (!input.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, text.data(), size) ||
        !output.memoryStorage().openNew(HV::KRN::kStorageModeReadWrite, size, kCodingStep)) {
        return false;
    }
    Base91State state;
    const std::int32_t count = decodeBase91(input, output, state);
    if (count <= 0) return false;
    const std::uint8_t* data = output.memoryStorage().data();
    bytes.assign(data, data + count);
    return true;
}

bool encodeContainerText(const std::vector<std::uint8_t>& bytes, std::string& text) {
    // Two characters carry at least 13 bits; one or two more end the text,
    // and a zero byte follows it.
    const std::uint64_t characters = (std::uint64_t{bytes.size()} * 16 + 12) / 13 + 3;
    if (characters > std::numeric_limits<std::uint32_t>::max()) return false;
    const auto size = static_cast<std::uint32_t>(bytes.size());
    HV::KRN::MemoryStream input, output;
    if (!input.memoryStorage().openNew(HV::KRN::kStorageModeReadWrite, size, kCodingStep) ||
        !output.memoryStorage().openNew(HV::KRN::kStorageModeReadWrite, static_cast<std::uint32_t>(characters),
                                        kCodingStep) ||
        input.write(bytes.data(), size) != bytes.size()) {
        return false;
    }
    Base91State state;
    const std::int32_t count = encodeBase91(input, output, state);
    if (count < 0) return false;
    text.assign(reinterpret_cast<const char*>(output.memoryStorage().data()), static_cast<std::size_t>(count));
    return true;
}

}  // namespace

bool xiphCommentBounded(ByteSource& source, std::uint64_t offset, std::uint64_t size, std::string& why) {
    // The keys whose values a read takes: those of the rows, the container's
    // and Serato's markers'.
    static const std::set<std::string> kRead = {
        "TITLE", "ALBUM", "ARTIST", "ORGANIZATION", "PUBLISHER", "TRACKNUMBER", "COMMENT", "GENRE", "YEAR",
        "DATE", kRemixer, kKey, "BPM", "RATING WMP", kXiphContainerField, kXiphSeratoMarkersField,
    };
    std::uint64_t taken = 0;
    return walkXiphFields(source, offset, size, [&](const std::string& key, std::uint64_t valueBytes) {
        if (kRead.count(key) == 0) return true;
        taken += valueBytes;
        if (taken <= kMaxXiphReadValueBytes) return true;
        why = "the values of the fields a read takes into the track take more than " +
              std::to_string(kMaxXiphReadValueBytes >> 20) + " MiB (from " + key + " on)";
        return false;
    }, why);
}

TagLib::String firstFieldValue(const XiphComment& comment, const char* key) {
    const TagLib::Ogg::FieldListMap& fields = comment.fieldListMap();
    const auto found = fields.find(key);
    if (found == fields.end()) return TagLib::String();
    for (const TagLib::String& value : found->second) {
        if (!value.isEmpty()) return value;
    }
    return TagLib::String();
}

WString cleanFieldText(const WString& text) {
    WString out = text;
    for (char16_t& c : out) {
        if (c < 0x20) c = u' ';
    }
    if (out.find_first_not_of(u' ') == WString::npos) out.clear();
    return out;
}

std::int32_t scanFieldNumber(const TagLib::String& value) {
    const std::string text = value.to8Bit(false);
    errno = 0;
    const long long number = std::strtoll(text.c_str(), nullptr, 0);
    return clampToInt32(number);
}

bool readFieldDate(const TagLib::String& value, std::int32_t& year, std::int32_t& month, std::int32_t& day) {
    const std::string text = value.to8Bit(false);
    year = scanFieldNumber(value);
    month = 1;
    day = 1;
    // Only the ISO form: four digits, then "-MM" and "-DD".
    const auto digits = [&](std::size_t at, std::size_t count, std::int32_t& out) {
        if (text.size() < at + count) return false;
        std::int32_t v = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            v = v * 10 + (text[i] - '0');
        }
        out = v;
        return true;
    };
    std::int32_t y = 0, m = 0, d = 0;
    if (!digits(0, 4, y) || text.size() < 7 || text[4] != '-' || !digits(5, 2, m) || m < 1 || m > 12) return false;
    year = y;
    month = m;
    if (text.size() >= 10 && text[7] == '-' && digits(8, 2, d) && d >= 1 && d <= 31) day = d;
    return true;
}

bool readXiphComment(const char* format, const XiphComment& comment, const TagLib::AudioProperties* properties,
                     const ContentEntryTrackRef& trackRef, const TagReadRequest& request) {
    if (!trackRef) return false;
    ContentEntryTrack& track = *trackRef;
    TagReadMerge merge(format, trackRef, request);
    if (!merge.begin()) return false;

    const std::vector<XiphField>& rows = xiphFields();
    for (std::size_t i = 0; i < kTitleAlbumArtistRows; ++i) rows[i].toTrack(comment, track);
    if (request.scope == ETagReadScope::kTitleAlbumArtist) return true;
    for (std::size_t i = kTitleAlbumArtistRows; i < rows.size(); ++i) {
        if (rows[i].field != kFieldReleaseDate) rows[i].toTrack(comment, track);
    }
    // A year alone does not replace a full date of the container with the
    // same year.
    std::int32_t year = 0, month = 0, day = 0;
    bool whole = false;
    if (releaseDateOf(comment, year, month, day, whole)) {
        if (whole) track.setReleaseDate(year, month, day);
        else merge.tagYear(year);
    }
    if (properties && properties->bitrate() > 0) track.setBitrate(clampToInt32(std::int64_t{properties->bitrate()} * 1000));

    std::vector<std::uint8_t> bytes;
    if (decodeContainerText(firstFieldValue(comment, kXiphContainerField), bytes)) {
        merge.container(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    // A text that breaks off gives no markers, not the slots before the break.
    SeratoMarkerSet markers;
    if (!parseSeratoMarkersText(markers, comment)) markers = SeratoMarkerSet();
    return merge.finish(markers);
}

bool writeXiphComment(XiphComment& comment, const ContentEntryTrackRef& track, const TagWriteRequest& request,
                      std::string& containerText) {
    containerText.clear();
    if (!track) return false;
    if (request.fields == ETagFieldWrite::kAll) {
        for (const XiphField& row : xiphFields()) {
            if (!fieldUnchanged(row, comment, *track)) row.toComment(*track, comment);
        }
    }
    if (request.mode == kTagWriteFields) {
        comment.removeFields(kXiphContainerField);
        return true;
    }
    std::vector<std::uint8_t> bytes;
    const MetadataCoding coding = writeCoding(request);
    if (!containerBytes(track, coding, bytes) || !encodeContainerText(bytes, containerText)) {
        containerText.clear();
        return false;
    }
    comment.addField(kXiphContainerField, TagLib::String(containerText, TagLib::String::Latin1), true);
    return true;
}

}  // namespace HV::DB
