#include "tags/id3v2/Id3v2Fields.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/popularimeterframe.h>
#include <taglib/tstringlist.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "Base/Database/ContentEntry.h"
#include "krn/FileName.h"
#include "krn/Localisation.h"
#include "krn/NumberText.h"
#include "Base/Database/Id3v1Genres.h"
#include "tags/filetag/TagReadMerge.h"
#include "tags/id3v2/Id3v2Frames.h"
#include "tags/TagText.h"

namespace HV::DB {

using HV::KRN::WString;
using TagLib::ID3v2::Frame;
using TagLib::ID3v2::FrameList;

namespace {

using TrackText = const WString& (ContentEntryTrack::*)() const;
using TrackTextSetter = bool (ContentEntryTrack::*)(const WString&);
using TagText = TagLib::String (TagLib::Tag::*)() const;
using TagTextSetter = void (TagLib::Tag::*)(const TagLib::String&);

// A text as it reaches a field: cleaned; false for an empty frame text,
// which leaves the field as it was.
bool takeText(const TagLib::String& text, WString& out) {
    if (text.isEmpty()) return false;
    out = cleanTagText(fromTagLibString(text));
    return true;
}

std::string format(const char* pattern, std::int32_t a, std::int32_t b = 0, std::int32_t c = 0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
    return buffer;
}

// The frames to change are taken into a vector first: a copy of TagLib's
// list would share its ownership of the frames.

// Removes the frames of the id whose description is empty.
template <class FrameType>
void removeFramesWithoutDescription(TagLib::ID3v2::Tag& id3, const char* id) {
    const FrameList* frames = framesOf(id3, id);
    if (!frames) return;
    const std::vector<Frame*> copy(frames->begin(), frames->end());
    for (Frame* frame : copy) {
        const auto* typed = dynamic_cast<const FrameType*>(frame);
        if (typed && typed->description().isEmpty()) id3.removeFrame(frame, true);
    }
}

// Every other frame of the id goes behind `first`, in its order.
void moveBehind(TagLib::ID3v2::Tag& id3, const char* id, Frame* first) {
    const FrameList* frames = framesOf(id3, id);
    if (!frames) return;
    const std::vector<Frame*> copy(frames->begin(), frames->end());
    for (Frame* frame : copy) {
        if (frame == first) continue;
        id3.removeFrame(frame, false);
        id3.addFrame(frame);
    }
}

// --- rows over the generic tag and over plain text frames -------------------

template <TagText Get, TrackTextSetter Set>
void readTagText(const Id3v2Tags& tags, ContentEntryTrack& track) {
    WString text;
    if (takeText((tags.tag.*Get)(), text)) (track.*Set)(text);
}

template <TrackText Get, TagTextSetter Set>
void writeTagText(const ContentEntryTrack& track, Id3v2Tags& tags) {
    (tags.tag.*Set)(toTagLibString((track.*Get)()));
}

template <TagText TagGet, TagTextSetter TagSet, TrackText TrackGet, TrackTextSetter TrackSet>
Id3v2Field tagTextRow(const char* frame, ETrackField field) {
    return {frame, EId3v2FieldWrite::kWithFields, readTagText<TagGet, TrackSet>, writeTagText<TrackGet, TagSet>, field};
}

// The frame ids of the plain text rows; a template argument must name an
// object, not a string literal.
constexpr char kGrouping[] = "TIT1";
constexpr char kLabel[] = "TPUB";
constexpr char kComposer[] = "TCOM";
constexpr char kRemixer[] = "TPE4";
constexpr char kProducer[] = "TIPL";

template <const char* Frame, TrackTextSetter Set>
void readTextFrame(const Id3v2Tags& tags, ContentEntryTrack& track) {
    TagLib::String frameText;
    WString text;
    if (firstText(tags.id3, Frame, frameText) && takeText(frameText, text)) (track.*Set)(text);
}

template <const char* Frame, TrackText Get>
void writeTextFrame(const ContentEntryTrack& track, Id3v2Tags& tags) {
    replaceTextFrame(tags.id3, Frame, (track.*Get)());
}

template <const char* Frame, TrackText Get, TrackTextSetter Set>
Id3v2Field textFrameRow(ETrackField field) {
    return {Frame, EId3v2FieldWrite::kWithFields, readTextFrame<Frame, Set>, writeTextFrame<Frame, Get>, field};
}

// --- rows with rules of their own -------------------------------------------

// Without a TRCK frame, the track of the file's combined tag (an ID3v1 or
// APE tag).
void readTrackNumber(const Id3v2Tags& tags, ContentEntryTrack& track) {
    TagLib::String text;
    if (!firstText(tags.id3, "TRCK", text)) {
        if (!framesOf(tags.id3, "TRCK") && tags.tag.track() > 0) track.setTrackNumber(clampToInt32(tags.tag.track()));
        return;
    }
    std::int32_t number = 0, count = 0;
    readTrackNumbers(text, number, count);
    if (number >= 0) track.setTrackNumber(number);
    if (count >= 0) track.setOfTracks(count);
}

void writeTrackNumber(const ContentEntryTrack& track, Id3v2Tags& tags) {
    tags.id3.removeFrames("TRCK");
    if (track.getTrackNumber() > 0) {
        addTextFrame(tags.id3, "TRCK",
                     track.getOfTracks() > 0 ? format("%i/%i", track.getTrackNumber(), track.getOfTracks())
                                             : format("%i", track.getTrackNumber()));
    } else {
        tags.tag.setTrack(0);
    }
}

// The key "off" travels as "o".
void readKey(const Id3v2Tags& tags, ContentEntryTrack& track) {
    TagLib::String frameText;
    WString text;
    if (firstText(tags.id3, "TKEY", frameText) && takeText(frameText, text)) {
        track.setKey(text == u"o" ? WString(u"off") : text);
    }
}

void writeKey(const ContentEntryTrack& track, Id3v2Tags& tags) {
    const WString& key = track.getKey();
    const bool off = !key.empty() && key == HV::KRN::LocalisationTable::application().translate("off");
    replaceTextFrame(tags.id3, "TKEY", off ? WString(u"o") : key);
}

// The first comment without a description; a frame with an empty text
// leaves the field as it was, no such frame empties it. Without any
// comments frame, the comment of the file's combined tag (an ID3v1 or APE
// tag).
void readComment(const Id3v2Tags& tags, ContentEntryTrack& track) {
    const TagLib::ID3v2::CommentsFrame* comment = nullptr;
    if (const FrameList* frames = framesOf(tags.id3, "COMM")) {
        for (Frame* frame : *frames) {
            const auto* c = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame);
            if (c && c->description().isEmpty()) {
                comment = c;
                break;
            }
        }
    }
    WString text;
    if (comment) {
        if (takeText(comment->text(), text)) track.setComment(text);
    } else if (!framesOf(tags.id3, "COMM") && takeText(tags.tag.comment(), text)) {
        track.setComment(text);
    } else {
        track.setComment(WString());
    }
}

// The comments without a description give way to the one written; those
// with a description (other programs' notes) stay.
void writeComment(const ContentEntryTrack& track, Id3v2Tags& tags) {
    removeFramesWithoutDescription<TagLib::ID3v2::CommentsFrame>(tags.id3, "COMM");
    if (track.getComment().empty()) return;
    auto* comment = new TagLib::ID3v2::CommentsFrame(TagLib::String::Latin1);
    comment->setLanguage("eng");
    comment->setDescription(TagLib::String());
    comment->setText(toTagLibString(track.getComment()));
    tags.id3.addFrame(comment);
}

void readLyrics(const Id3v2Tags& tags, ContentEntryTrack& track) {
    const auto* lyrics = firstFrame<TagLib::ID3v2::UnsynchronizedLyricsFrame>(tags.id3, "USLT");
    WString text;
    if (!lyrics) track.setLyrics(WString());
    else if (takeText(lyrics->text(), text)) track.setLyrics(text);
}

// As the comment; the lyrics read are the first lyrics frame, so the one
// written goes in front of the described ones that stay.
void writeLyrics(const ContentEntryTrack& track, Id3v2Tags& tags) {
    removeFramesWithoutDescription<TagLib::ID3v2::UnsynchronizedLyricsFrame>(tags.id3, "USLT");
    if (track.getLyrics().empty()) return;
    auto* lyrics = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::Latin1);
    lyrics->setDescription(TagLib::String());
    lyrics->setText(toTagLibString(track.getLyrics()));
    tags.id3.addFrame(lyrics);
    moveBehind(tags.id3, "USLT", lyrics);
}

void readGenre(const Id3v2Tags& tags, ContentEntryTrack& track) {
    track.setGenre(genreFromTagText(fromTagLibString(tags.tag.genre())));
}

void writeGenre(const ContentEntryTrack& track, Id3v2Tags& tags) {
    tags.tag.setGenre(toTagLibString(track.getGenre()));
}

void readDate(const Id3v2Tags& tags, ContentEntryTrack& track) {
    TagLib::StringList dates;
    if (const FrameList* frames = framesOf(tags.id3, "TDRC")) {
        for (Frame* frame : *frames) dates.append(frame->toString());
    }
    std::int32_t year = 0, month = 0, day = 0;
    if (readReleaseDate(dates, tags.tag.year(), year, month, day)) track.setReleaseDate(year, month, day);
}

void writeDate(const ContentEntryTrack& track, Id3v2Tags& tags) {
    if (track.getReleaseDatePacked() > 0) {
        tags.id3.removeFrames("TDRC");
        std::int32_t year = 0, month = 0, day = 0;
        track.getReleaseDate(year, month, day);
        const std::string text = year > 0 && month > 0 && day > 0 ? format("%i-%.2i-%.2i", year, month, day)
                                 : year > 0                       ? format("%i", year)
                                                                  : std::string("0");
        addTextFrame(tags.id3, "TDRC", text);
    } else {
        tags.tag.setYear(0);
    }
}

void readRating(const Id3v2Tags& tags, ContentEntryTrack& track) {
    if (const auto* rating = firstFrame<TagLib::ID3v2::PopularimeterFrame>(tags.id3, "POPM")) {
        track.setRanking(rating->rating());
        track.setPlayCount(clampToInt32(rating->counter()));
    }
}

// Only this program's rating frame is replaced; other players' ratings and
// play counts stay, behind it, since the first rating frame is the one read.
// Its counter keeps the play count the tags gave when the track still holds
// it.
void writeRating(const ContentEntryTrack& track, Id3v2Tags& tags) {
    std::int32_t counter = 0;
    if (const auto* read = firstFrame<TagLib::ID3v2::PopularimeterFrame>(tags.id3, "POPM")) {
        if (clampToInt32(read->counter()) == track.getPlayCount()) counter = track.getPlayCount();
    }
    if (const TagLib::ID3v2::FrameList* frames = framesOf(tags.id3, "POPM")) {
        const std::vector<Frame*> copy(frames->begin(), frames->end());
        for (Frame* frame : copy) {
            const auto* rating = dynamic_cast<const TagLib::ID3v2::PopularimeterFrame*>(frame);
            if (rating && rating->email() == kRatingFrameEmail) tags.id3.removeFrame(frame, true);
        }
    }
    if (track.getRanking() < 0) return;
    auto* rating = new TagLib::ID3v2::PopularimeterFrame();
    rating->setEmail(kRatingFrameEmail);
    // The frame holds one byte; a container may carry any number.
    rating->setRating(std::min(track.getRanking(), 255));
    rating->setCounter(static_cast<unsigned int>(std::max(counter, 0)));
    tags.id3.addFrame(rating);
    moveBehind(tags.id3, "POPM", rating);
}

void readBpm(const Id3v2Tags& tags, ContentEntryTrack& track) {
    TagLib::String text;
    std::uint32_t bpm = 0;
    if (firstText(tags.id3, "TBPM", text) && readBpmText(fromTagLibString(text), bpm) && bpm != 0) {
        track.setBpm(static_cast<float>(bpm));
        track.setBpmQuality(1.0f);
    }
}

// A BPM of 0 leaves the frame as it is.
void writeBpm(const ContentEntryTrack& track, Id3v2Tags& tags) {
    if (track.getBpm() <= 0.0f) return;
    tags.id3.removeFrames("TBPM");
    // Rounded half up; clamped so a huge value cannot overflow.
    const double rounded = static_cast<double>(track.getBpm()) + 0.5;
    const std::int32_t bpm = rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())
                                 ? std::numeric_limits<std::int32_t>::max()
                                 : static_cast<std::int32_t>(rounded);
    addTextFrame(tags.id3, "TBPM", format("%i", bpm));
}

}  // namespace

const std::vector<Id3v2Field>& id3v2Fields() {
    using T = ContentEntryTrack;
    using Tag = TagLib::Tag;
    constexpr EId3v2FieldWrite kWithFields = EId3v2FieldWrite::kWithFields;
    static const std::vector<Id3v2Field> fields = {
        tagTextRow<&Tag::title, &Tag::setTitle, &T::getTitle, &T::setTitle>("TIT2", kFieldTitle),
        textFrameRow<kGrouping, &T::getGrouping, &T::setGrouping>(kFieldGrouping),
        tagTextRow<&Tag::album, &Tag::setAlbum, &T::getAlbum, &T::setAlbum>("TALB", kFieldAlbum),
        tagTextRow<&Tag::artist, &Tag::setArtist, &T::getArtist, &T::setArtist>("TPE1", kFieldArtist),
        textFrameRow<kLabel, &T::getLabel, &T::setLabel>(kFieldLabel),
        textFrameRow<kComposer, &T::getComposer, &T::setComposer>(kFieldComposer),
        textFrameRow<kRemixer, &T::getRemixer, &T::setRemixer>(kFieldRemixer),
        textFrameRow<kProducer, &T::getProducer, &T::setProducer>(kFieldProducer),
        {"TRCK", kWithFields, readTrackNumber, writeTrackNumber, kFieldTrackNumber, kFieldOfTracks},
        {"TKEY", kWithFields, readKey, writeKey, kFieldKey},
        {"COMM", kWithFields, readComment, writeComment, kFieldComment},
        {"USLT", kWithFields, readLyrics, writeLyrics, kFieldLyrics},
        {"TCON", kWithFields, readGenre, writeGenre, kFieldGenre},
        {"TDRC", kWithFields, readDate, writeDate, kFieldReleaseDate},
        {"POPM", kWithFields, readRating, writeRating, kFieldRanking, kFieldPlayCount},
        {"TBPM", EId3v2FieldWrite::kAlways, readBpm, writeBpm, kFieldBpm},
    };
    return fields;
}

namespace {

// Whether a and b hold the same values in the row's fields.
bool sameFields(const Id3v2Field& field, const ContentEntryTrack& a, const ContentEntryTrack& b) {
    return a.sameField(b, field.field) && (field.secondField == kFieldEntry || a.sameField(b, field.secondField));
}

}  // namespace

ContentEntryTrackRef id3v2FieldsOf(const Id3v2Tags& tags) {
    ContentEntryTrackRef track = blankTrack();
    if (track) {
        for (const Id3v2Field& field : id3v2Fields()) field.toTrack(tags, *track);
    }
    return track;
}

bool id3v2FieldUnchanged(const Id3v2Field& field, const ContentEntryTrack& fromTags, const ContentEntryTrack& track) {
    if (sameFields(field, fromTags, track)) return true;
    // A value written another way than the tags hold it (a BPM of 127.5
    // written as "128") but read the same needs no write either.
    TagLib::ID3v2::Tag written;
    Id3v2Tags writtenTags{written, written};
    field.toTag(track, writtenTags);
    const ContentEntryTrackRef after = blankTrack();
    if (!after) return false;
    field.toTrack(writtenTags, *after);
    return sameFields(field, fromTags, *after);
}

void readTrackNumbers(const TagLib::String& text, std::int32_t& track, std::int32_t& count) {
    const int slash = text.find("/");
    if (slash >= 0) {
        track = text.substr(0, static_cast<unsigned int>(slash)).toInt();
        count = text.substr(static_cast<unsigned int>(slash) + 1).toInt();
    } else {
        track = text.toInt();
        count = 0;
    }
}

bool readReleaseDate(const TagLib::StringList& texts, std::uint32_t tagYear, std::int32_t& year,
                     std::int32_t& month, std::int32_t& day) {
    auto inRange = [](std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; };
    std::int32_t ry = 0, rm = 0, rd = 0;
    for (const TagLib::String& text : texts) {
        const WString units = fromTagLibString(text);
        WString fields[3];
        std::size_t field = 0;
        for (char16_t c : units) {
            if (c == u'T' || c == u':') break;
            if (c == u'-') {
                if (field == 2) break;
                ++field;
                continue;
            }
            fields[field] += c;
        }
        const std::int32_t fy = toTagLibString(fields[0]).toInt();
        const std::int32_t fm = toTagLibString(fields[1]).toInt();
        const std::int32_t fd = toTagLibString(fields[2]).toInt();
        if (!inRange(fy, 1001, 2999)) continue;
        if (!inRange(ry, 1001, 2999)) ry = fy, rm = 0, rd = 0;
        if (!inRange(fm, 1, 12)) continue;
        if (!inRange(rm, 1, 12)) ry = fy, rm = fm, rd = 0;
        if (inRange(fd, 1, 31) && !inRange(rd, 1, 31)) ry = fy, rm = fm, rd = fd;
    }
    if (inRange(ry, 1001, 2999) && static_cast<std::uint32_t>(ry) == tagYear) {
        year = ry;
        month = inRange(rm, 1, 12) ? rm : 1;
        day = inRange(rd, 1, 31) ? rd : 1;
        return true;
    }
    if (tagYear > 0) {
        year = clampToInt32(tagYear);
        month = 1;
        day = 1;
        return true;
    }
    return false;
}

WString genreFromTagText(const WString& text) {
    // Only a text that is exactly the number's decimal form ("17", not "017",
    // " 17" or "+17").
    const HV::KRN::DecimalText number =
        HV::KRN::readDecimal(text, HV::KRN::EDecimalSign::kOptional, HV::KRN::ELeadingSpace::kKept);
    if (number.end == text.size() && number.fits(std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()) &&
        HV::KRN::toWString<int>(static_cast<int>(number.value)) == text) {
        const WString name = id3v1GenreName(static_cast<std::int32_t>(number.value));
        if (!name.empty()) return name;
    }
    return cleanTagText(text);
}

bool readBpmText(const WString& text, std::uint32_t& bpm) {
    const HV::KRN::DecimalText number =
        HV::KRN::readDecimal(text, HV::KRN::EDecimalSign::kNone, HV::KRN::ELeadingSpace::kSkipped);
    if (!number.fits(0, std::numeric_limits<std::uint32_t>::max())) return false;
    bpm = static_cast<std::uint32_t>(number.value);
    return true;
}

}  // namespace HV::DB
