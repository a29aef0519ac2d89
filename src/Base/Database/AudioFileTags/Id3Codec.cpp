/*
 * Reads and writes the ID3v2 tags of MP3 and AIFF files through TagLib and maps them to and from a
 * track's fields. On reading, readId3File opens the file and readId3Tags copies frame values into
 * the track. It then decodes the container PRIV frame into a clone, merges snapshot, container
 * copy and track through mergeTagFields, and finally takes cover art and Serato markers. On
 * writing, writeId3File starts a FileReplacement, and saveIntoCopy applies the track to the
 * temporary copy with applyTrack, saves it, reopens it and checks it against the original. The
 * file is committed only when every check passes and aborted otherwise.
 */
#include "Base/Database/AudioFileTags/Id3Codec.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/privateframe.h>
#include <taglib/tdebuglistener.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tstringlist.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Base/Database/AudioFileTags/AudioFileCompare.h"
#include "Base/Database/AudioFileTags/AudioFileTag.h"
#include "Base/Database/AudioFileTags/Id3v1Genres.h"
#include "Base/Database/AudioFileTags/SeratoMarkers.h"
#include "Base/Database/AudioFileTags/TagText.h"
#include "coverart/CoverArtManager.h"
#include "krn/Assert.h"
#include "krn/FileSystem.h"
#include "krn/Localisation.h"
#include "krn/Stream.h"
#include "platform/SafeReplace.h"
#include "platform/Text.h"
#include "solm/MetadataContainer.h"

namespace HV::DB {

using HV::KRN::WString;
using TagLib::ID3v2::Frame;
using TagLib::ID3v2::FrameList;

namespace {

// Passed as the flags of MetadataContainer's read and write when analysis is not wanted; 0 is
// passed otherwise.
constexpr std::uint32_t kNoAnalysis = kSuppressAnalysis;

// TagLib's own diagnostics go to the trace file, never to the console.
class TraceDebugListener : public TagLib::DebugListener {
public:
    // to8Bit(true) gives UTF-8; the prefix tells TagLib's own lines apart from the tag classes'
    // give-up traces on the same channel.
    void printMessage(const TagLib::String& message) override {
        HV::KRN::trace(kTagTraceChannel, "TagLib: " + message.to8Bit(true));
    }
};

// Only the first call installs the listener: the local static's initialiser runs once per process.
// The listener is static so that it outlives every TagLib file.
void routeTagLibDiagnostics() {
    static TraceDebugListener listener;
    static const bool installed = (TagLib::setDebugListener(&listener), true);
    (void)installed;
}

// UTF-8 form of a tag text, used to parse a genre number with strtoll.
std::string narrow(const WString& text) { return HV::PAL::utf16ToUtf8(text); }

// --- frames -----------------------------------------------------------------

const FrameList* framesOf(const TagLib::ID3v2::Tag& id3, const char* id) {
    // Null both when the id is missing and when its list is empty, so callers may take front()
    // without another test.
    const TagLib::ID3v2::FrameListMap& map = id3.frameListMap();
    const auto found = map.find(id);
    return found == map.end() || found->second.isEmpty() ? nullptr : &found->second;
}

// The text of the first frame of the id when that frame is a text frame.
bool firstText(const TagLib::ID3v2::Tag& id3, const char* id, TagLib::String& out) {
    // Only the first frame of the id is looked at; when it is not a text frame the result is false
    // even if a later frame is.
    const FrameList* frames = framesOf(id3, id);
    if (!frames) return false;
    const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frames->front());
    if (!text) return false;
    out = text->toString();
    return true;
}

// Unlike firstText, this scans every frame of the id and returns the first one of the wanted
// class.
template <class FrameType>
FrameType* firstFrame(const TagLib::ID3v2::Tag& id3, const char* id) {
    const FrameList* frames = framesOf(id3, id);
    if (!frames) return nullptr;
    for (Frame* frame : *frames) {
        if (auto* typed = dynamic_cast<FrameType*>(frame)) return typed;
    }
    return nullptr;
}

// The PRIV frames that carry a container, in tag order.
std::vector<TagLib::ID3v2::PrivateFrame*> containerFrames(const TagLib::ID3v2::Tag& id3) {
    std::vector<TagLib::ID3v2::PrivateFrame*> found;
    if (const FrameList* frames = framesOf(id3, "PRIV")) {
        for (Frame* frame : *frames) {
            auto* priv = dynamic_cast<TagLib::ID3v2::PrivateFrame*>(frame);
            // Only PRIV frames whose owner equals kContainerFrameOwner count; other private frames
            // are never read, removed or checked here.
            if (priv && priv->owner() == kContainerFrameOwner) found.push_back(priv);
        }
    }
    return found;
}

// Readers use only the first container frame in tag order; any later ones are ignored.
TagLib::ID3v2::PrivateFrame* containerFrame(const TagLib::ID3v2::Tag& id3) {
    const std::vector<TagLib::ID3v2::PrivateFrame*> frames = containerFrames(id3);
    return frames.empty() ? nullptr : frames.front();
}

// Every frame of the id goes first, so an empty value leaves the id absent rather than an empty
// frame. The tag takes ownership of the frame it is given.
void replaceTextFrame(TagLib::ID3v2::Tag& id3, const char* id, const WString& value) {
    id3.removeFrames(id);
    if (value.empty()) return;
    // Latin-1; TagLib widens the encoding when a text needs more.
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::Latin1);
    frame->setText(toTagLibString(value));
    id3.addFrame(frame);
}

// Removes nothing, so callers clear the id first (TRCK, TDRC, TBPM); the value is read as UTF-8.
void addTextFrame(TagLib::ID3v2::Tag& id3, const char* id, const std::string& value) {
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::Latin1);
    frame->setText(TagLib::String(value, TagLib::String::UTF8));
    id3.addFrame(frame);
}

// The list is gathered before removal, so the loop never walks the map it changes; true makes
// removeFrame delete the frame.
void removeContainerFrames(TagLib::ID3v2::Tag& id3) {
    for (TagLib::ID3v2::PrivateFrame* frame : containerFrames(id3)) id3.removeFrame(frame, true);
}

// All three numbers are always passed; a pattern uses as many as it names. For example, ("%i/%i",
// 3, 12) gives "3/12". Output longer than 63 characters is cut.
std::string format(const char* pattern, std::int32_t a, std::int32_t b = 0, std::int32_t c = 0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
    return buffer;
}

// --- the container --------------------------------------------------------

// The container of the track and the zero fill that keeps its frame's size
// from one write to the next. False when the container could not be made.
bool buildContainer(const ContentEntryTrackRef& track, bool withAnalysis, TagLib::ByteVector& out) {
    HV::KRN::MemoryStream stream;
    if (!stream.memoryStorage().openNew(HV::KRN::kStorageModeReadWrite, 1024, 1024)) return false;
    // A nonzero result from write counts as failure. Without withAnalysis, the analysis chunks are
    // left out.
    if (MetadataContainer::write(stream, track, withAnalysis ? 0 : kNoAnalysis)) return false;
    // The position after the write is the container's length; zero or less means nothing was
    // written and no frame is made.
    const std::int32_t size = stream.tell();
    if (size <= 0) return false;
    // A padding of zero or less adds no fill.
    const std::int32_t padding = containerPadding(*track, size);
    if (padding > 0 && !writeZeroFill(stream, padding)) return false;
    // The bytes written, never the block's size: the rest of the block was
    // never written.
    const std::int32_t end = stream.tell();
    // Copies [0, end), that is the container followed by its zero fill.
    out = TagLib::ByteVector(reinterpret_cast<const char*>(stream.memoryStorage().data()),
                             static_cast<unsigned int>(end));
    return true;
}

// --- writing --------------------------------------------------------------

struct WriteOptions {
    bool writeContainer;
    bool withAnalysis;
    bool containerOnly;
};

// The frames of the track into the tag; `container` receives the private
// frame's data when one is written. False when the container could not be
// made (nothing is saved then).
bool applyTrack(TagLib::Tag& tag, TagLib::ID3v2::Tag& id3, const ContentEntryTrackRef& trackRef,
                const WriteOptions& options, TagLib::ByteVector& container, bool& hasContainer) {
    const ContentEntryTrack& track = *trackRef;
    // containerOnly skips only this block: the BPM and the container frame below are still
    // written.
    if (!options.containerOnly) {
        tag.setTitle(toTagLibString(track.getTitle()));
        replaceTextFrame(id3, "TIT1", track.getGrouping());
        tag.setAlbum(toTagLibString(track.getAlbum()));
        tag.setArtist(toTagLibString(track.getArtist()));
        replaceTextFrame(id3, "TPUB", track.getLabel());
        replaceTextFrame(id3, "TCOM", track.getComposer());
        replaceTextFrame(id3, "TPE4", track.getRemixer());
        replaceTextFrame(id3, "TIPL", track.getProducer());

        // For example, track 3 of 12 gives "3/12", and track 3 with no count gives "3". A number
        // of 0 or less leaves no TRCK, and setTrack(0) clears the generic track field too.
        id3.removeFrames("TRCK");
        if (track.getTrackNumber() > 0) {
            addTextFrame(id3, "TRCK",
                         track.getOfTracks() > 0 ? format("%i/%i", track.getTrackNumber(), track.getOfTracks())
                                                 : format("%i", track.getTrackNumber()));
        } else {
            tag.setTrack(0);
        }

        const WString& key = track.getKey();
        // A key equal to the localised "off" is stored as "o", and reading maps "o" back to "off".
        // An empty key removes TKEY.
        const bool off = !key.empty() && key == HV::KRN::LocalisationTable::application().translate("off");
        replaceTextFrame(id3, "TKEY", off ? WString(u"o") : key);

        // Every comment frame goes, including those with a description. The one added has language
        // "eng" and an empty description, which is the frame reading looks for.
        id3.removeFrames("COMM");
        if (!track.getComment().empty()) {
            auto* comment = new TagLib::ID3v2::CommentsFrame(TagLib::String::Latin1);
            comment->setLanguage("eng");
            comment->setDescription(TagLib::String());
            comment->setText(toTagLibString(track.getComment()));
            id3.addFrame(comment);
        } else {
            tag.setComment(TagLib::String());
        }

        // All lyrics frames are removed; an empty lyrics text leaves none.
        id3.removeFrames("USLT");
        if (!track.getLyrics().empty()) {
            auto* lyrics = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::Latin1);
            lyrics->setDescription(TagLib::String());
            lyrics->setText(toTagLibString(track.getLyrics()));
            id3.addFrame(lyrics);
        }

        tag.setGenre(toTagLibString(track.getGenre()));

        // For example, 2001-03-07 gives "2001-03-07", a year-only date gives "2001" and a date
        // with no valid year gives "0". The TDRC frames are replaced only when a packed date
        // exists.
        if (track.getReleaseDatePacked() > 0) {
            id3.removeFrames("TDRC");
            std::int32_t year = 0, month = 0, day = 0;
            track.getReleaseDate(year, month, day);
            const std::string text = year > 0 && month > 0 && day > 0 ? format("%i-%.2i-%.2i", year, month, day)
                                     : year > 0                       ? format("%i", year)
                                                                      : std::string("0");
            addTextFrame(id3, "TDRC", text);
        } else {
            tag.setYear(0);
        }

        id3.removeFrames("POPM");
        // A ranking below 0 leaves no POPM. A ranking of 300 is stored as 255, and the counter is
        // written as 0.
        if (track.getRanking() >= 0) {
            auto* rating = new TagLib::ID3v2::PopularimeterFrame();
            rating->setEmail(kRatingFrameEmail);
            // The frame holds one byte; a container may carry any number.
            rating->setRating(std::min(track.getRanking(), 255));
            rating->setCounter(0);
            id3.addFrame(rating);
        }
    }

    // Only a positive BPM replaces TBPM; a BPM of 0 leaves any TBPM in the file as it is.
    if (track.getBpm() > 0.0f) {
        id3.removeFrames("TBPM");
        // Rounded half up; clamped so a huge value cannot overflow.
        const double rounded = static_cast<double>(track.getBpm()) + 0.5;
        const std::int32_t bpm = rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())
                                     ? std::numeric_limits<std::int32_t>::max()
                                     : static_cast<std::int32_t>(rounded);
        addTextFrame(id3, "TBPM", format("%i", bpm));
    }

    // Every container frame goes first, so at most one is written, and with writeContainer false
    // the tag ends with none.
    removeContainerFrames(id3);
    hasContainer = false;
    if (options.writeContainer) {
        // On failure the container frames are already gone from the in-memory tag, but the caller
        // saves nothing.
        if (!buildContainer(trackRef, options.withAnalysis, container)) return false;
        auto* priv = new TagLib::ID3v2::PrivateFrame();
        priv->setOwner(kContainerFrameOwner);
        priv->setData(container);
        id3.addFrame(priv);
        hasContainer = true;
    }
    return true;
}

// Whether the saved copy carries exactly the container frame written (or
// none when none was written).
bool containerFrameAsWritten(const TagLib::ID3v2::Tag* id3, bool hasContainer, const TagLib::ByteVector& container) {
    const std::vector<TagLib::ID3v2::PrivateFrame*> frames =
        id3 ? containerFrames(*id3) : std::vector<TagLib::ID3v2::PrivateFrame*>();
    // When a frame was written, exactly one must be found with identical bytes: a duplicate or a
    // changed byte fails. When none was written, none may be found.
    return hasContainer ? (frames.size() == 1 && frames.front()->data() == container) : frames.empty();
}

// Saves the track into the copy at copyPath and checks the result against
// the original. The TagLib file is closed before the checks read the copy.
bool saveIntoCopy(std::int32_t kind, const ContentEntryTrackRef& track, const WriteOptions& options,
                  const HV::KRN::FileName& original, const HV::KRN::FileName& copy) {
    const std::string native = HV::PAL::toNative(copy.path());
    const WString& path = original.path();
    TagLib::ByteVector container;
    bool hasContainer = false;
    // With no old tag both the size and the offset stay 0, so the new tag counts as inserted at
    // the start of the file.
    std::uint64_t oldTagSize = 0;
    // Where the ID3v2 tag stands, or goes when there is none: the new tag
    // takes the old one's place.
    std::uint64_t tagOffset = 0;

    if (kind == kId3FileMpeg) {
        {
            // false: no audio properties are read for a write.
            TagLib::MPEG::File file(native.c_str(), false);
            if (!file.isValid() || !file.isOpen() || file.readOnly()) {
                traceTagGiveUp("MP3 write", path, "not a readable MPEG file");
                return false;
            }
            if (file.hasID3v2Tag()) {
                // The size of the whole tag as its header gives it.
                oldTagSize = file.ID3v2Tag()->header()->completeTagSize();
                // The tag TagLib found is the first "ID3" of the file: it
                // looks for one only in front of the first audio frame.
                const long at = file.find(TagLib::ID3v2::Header::fileIdentifier(), 0);
                if (at < 0) {
                    traceTagGiveUp("MP3 write", path, "the ID3v2 tag cannot be located");
                    return false;
                }
                tagOffset = static_cast<std::uint64_t>(at);
            }
            TagLib::Tag* tag = file.tag();
            // true creates an empty tag in memory when the file has none; the tag offset then
            // stays 0.
            TagLib::ID3v2::Tag* id3 = file.ID3v2Tag(true);
            if (!tag || !id3) return false;
            if (!applyTrack(*tag, *id3, track, options, container, hasContainer)) {
                traceTagGiveUp("MP3 write", path, "the container could not be built");
                return false;
            }
            // The ID3v2 tag alone; other tags stay as they are, none is added.
            if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                           TagLib::File::DoNotDuplicate)) {
                traceTagGiveUp("MP3 write", path, "TagLib could not save");
                return false;
            }
        }
        // The inner scope has closed the saved file, so this object reads what is on disk in the
        // copy.
        TagLib::MPEG::File check(native.c_str(), false);
        if (!check.isValid() || !containerFrameAsWritten(check.ID3v2Tag(false), hasContainer, container)) {
            traceTagGiveUp("MP3 write", path, "the saved copy does not carry the container as written");
            return false;
        }
        // A tag that vanished on saving counts as 0 bytes.
        const std::uint64_t newTagSize = check.hasID3v2Tag() ? check.ID3v2Tag()->header()->completeTagSize() : 0;
        // For example, an old tag of 4096 bytes at 0 and a new one of 5120 bytes: old bytes [4096,
        // end) must equal new bytes [5120, end), and both files must have as many bytes behind the
        // tag.
        if (!differsOnlyInRunAt(original, copy, tagOffset, oldTagSize, newTagSize)) {
            traceTagGiveUp("MP3 write", path, "the saved copy differs outside the ID3v2 tag");
            return false;
        }
        return true;
    }

    {
        TagLib::RIFF::AIFF::File file(native.c_str(), false);
        if (!file.isValid() || !file.isOpen() || file.readOnly()) {
            traceTagGiveUp("AIFF write", path, "not a readable AIFF file");
            return false;
        }
        // An AIFF file's tag is its ID3v2 tag, so one object serves as both the generic tag and
        // the ID3 tag.
        TagLib::ID3v2::Tag* id3 = file.tag();
        if (!id3) return false;
        if (!applyTrack(*id3, *id3, track, options, container, hasContainer)) {
            traceTagGiveUp("AIFF write", path, "the container could not be built");
            return false;
        }
        if (!file.save(TagLib::ID3v2::v4)) {
            traceTagGiveUp("AIFF write", path, "TagLib could not save");
            return false;
        }
    }
    // The ID3 chunk may appear under either spelling of its id. Apart from it, the form type,
    // every other chunk, its order and the trailing bytes must be unchanged.
    if (!sameIffChunksExcept(original, copy, {makeChunkId("ID3 "), makeChunkId("id3 ")})) {
        traceTagGiveUp("AIFF write", path, "a chunk other than the ID3 chunk changed in the saved copy");
        return false;
    }
    TagLib::RIFF::AIFF::File check(native.c_str(), false);
    if (!check.isValid() || !containerFrameAsWritten(check.tag(), hasContainer, container)) {
        traceTagGiveUp("AIFF write", path, "the saved copy does not carry the container as written");
        return false;
    }
    return true;
}

// --- reading --------------------------------------------------------------

bool takeText(const TagLib::String& text, WString& out) {
    // An empty text gives false so that the caller leaves its field as it was; any other text is
    // cleaned before use.
    if (text.isEmpty()) return false;
    out = cleanTagText(fromTagLibString(text));
    return true;
}

std::int32_t clampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Only the first APIC frame is used.
void takeCoverArt(const TagLib::ID3v2::Tag& id3, ContentEntryTrack& track, const WString& path) {
    const auto* picture = firstFrame<TagLib::ID3v2::AttachedPictureFrame>(id3, "APIC");
    CoverArtManager* store = CoverArtManager::instance();
    if (!picture || !store) return;
    const TagLib::ByteVector bytes = picture->picture();
    WString id;
    // The new store id replaces the track's only when the store accepts the bytes.
    if (store->storePicture(id, bytes.data(), bytes.size())) {
        track.setCoverArtId(id);
        return;
    }
    // Some writers put the MIME type in front of the picture bytes.
    TagLib::ByteVector retry = picture->mimeType().data(TagLib::String::Latin1);
    retry.append('\0');
    retry.append(bytes);
    if (store->storePicture(id, retry.data(), retry.size())) track.setCoverArtId(id);
    else traceTagGiveUp("ID3 read", path, "the cover-art store refused the APIC picture");
}

}  // namespace

// For example, "3/12" gives 3 and 12, while "7" gives 7 with a count of 0.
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

// Picks the fullest date among the TDRC texts, using it only when its year agrees with the year
// TagLib reports. Otherwise it falls back to 1 January of that year, and gives false when neither
// is there.
bool readReleaseDate(const TagLib::StringList& texts, std::uint32_t tagYear, std::int32_t& year,
                     std::int32_t& month, std::int32_t& day) {
    auto inRange = [](std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; };
    std::int32_t ry = 0, rm = 0, rd = 0;
    for (const TagLib::String& text : texts) {
        const WString units = fromTagLibString(text);
        WString fields[3];
        std::size_t field = 0;
        for (char16_t c : units) {
            // A time part ends the date: "2001-03-07T10:00" gives the fields "2001", "03" and
            // "07".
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
        // A year must lie in 1001..2999. The first valid year is kept, but a later text with a
        // valid month (or day) that the kept one lacks replaces it whole. For example, "1999" then
        // "2001-05" gives 2001-05.
        if (!inRange(fy, 1001, 2999)) continue;
        if (!inRange(ry, 1001, 2999)) ry = fy, rm = 0, rd = 0;
        if (!inRange(fm, 1, 12)) continue;
        if (!inRange(rm, 1, 12)) ry = fy, rm = fm, rd = 0;
        if (inRange(fd, 1, 31) && !inRange(rd, 1, 31)) ry = fy, rm = fm, rd = fd;
    }
    // A date whose year differs from tagYear is dropped in favour of tagYear alone; a missing
    // month or day becomes 1.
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
    const std::string digits = narrow(text);
    std::int32_t number = 0;
    // Eleven characters hold "-2147483648", the longest int32 in decimal; longer texts are never
    // genre numbers.
    bool isNumber = !digits.empty() && digits.size() <= 11;
    if (isNumber) {
        char* end = nullptr;
        const long long value = std::strtoll(digits.c_str(), &end, 10);
        isNumber = end == digits.c_str() + digits.size() && value >= std::numeric_limits<std::int32_t>::min() &&
                   value <= std::numeric_limits<std::int32_t>::max();
        number = static_cast<std::int32_t>(value);
    }
    // Only a text that is exactly the number's decimal form ("17", not
    // "017" or " 17").
    if (isNumber && std::to_string(number) == digits) {
        // A number without a genre name gives an empty name and falls through to the text itself.
        const WString name = id3v1GenreName(number);
        if (!name.empty()) return name;
    }
    return cleanTagText(text);
}

bool readBpmText(const WString& text, std::uint32_t& bpm) {
    // Leading space, tab, newline, vertical tab, form feed and carriage return are skipped.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    if (i == text.size() || text[i] < u'0' || text[i] > u'9') return false;
    std::uint64_t value = 0;
    // Stops at the first non-digit, so "128.5" and "128 BPM" both give 128. A value past the
    // uint32 range gives false.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    bpm = static_cast<std::uint32_t>(value);
    return true;
}

bool readId3Tags(TagLib::Tag& tag, TagLib::ID3v2::Tag& id3, const TagLib::AudioProperties* properties,
                 const ContentEntryTrackRef& trackRef, bool withAnalysis) {
    if (!trackRef) return false;
    ContentEntryTrack& track = *trackRef;
    const WString& path = track.getFileName().path();

    // Cover art the store no longer holds is forgotten.
    if (!track.getCoverArtId().empty()) {
        CoverArtManager* store = CoverArtManager::instance();
        if (!store || !store->hasCoverArt(track.getCoverArtId())) track.setCoverArtId(WString());
    }
    // The track as it was before any tag value, the first input of the merge.
    const ContentEntryTrackRef snapshot = ContentEntryTrack::fromEntry(track.clone());
    if (!snapshot) return false;

    WString text;
    TagLib::String frameText;
    // Each text field changes only when the tag text is non-empty.
    if (takeText(tag.title(), text)) track.setTitle(text);
    if (firstText(id3, "TIT1", frameText) && takeText(frameText, text)) track.setGrouping(text);
    if (takeText(tag.album(), text)) track.setAlbum(text);
    if (takeText(tag.artist(), text)) track.setArtist(text);
    if (properties) {
        if (properties->lengthInSeconds() >= 0) track.setPlaytime(properties->lengthInSeconds());
        // TagLib reports kbit/s; the value is stored in bit/s, clamped to int32.
        if (properties->bitrate() > 0) track.setBitrate(clampToInt32(std::int64_t{properties->bitrate()} * 1000));
    }
    if (firstText(id3, "TPUB", frameText) && takeText(frameText, text)) track.setLabel(text);
    if (firstText(id3, "TCOM", frameText) && takeText(frameText, text)) track.setComposer(text);
    if (firstText(id3, "TPE4", frameText) && takeText(frameText, text)) track.setRemixer(text);
    if (firstText(id3, "TIPL", frameText) && takeText(frameText, text)) track.setProducer(text);

    if (firstText(id3, "TRCK", frameText)) {
        std::int32_t number = 0, count = 0;
        readTrackNumbers(frameText, number, count);
        // A negative number from the text leaves that field as it was.
        if (number >= 0) track.setTrackNumber(number);
        if (count >= 0) track.setOfTracks(count);
    }

    // Unlike the other text fields, the genre is set without an emptiness test.
    track.setGenre(genreFromTagText(fromTagLibString(tag.genre())));

    // The first comment without a description; a frame with an empty text
    // leaves the field as it was.
    const TagLib::ID3v2::CommentsFrame* comment = nullptr;
    if (const FrameList* frames = framesOf(id3, "COMM")) {
        for (Frame* frame : *frames) {
            const auto* c = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame);
            if (c && c->description().isEmpty()) {
                comment = c;
                break;
            }
        }
    }
    // With no description-less comment frame the comment is cleared.
    if (!comment) track.setComment(WString());
    else if (takeText(comment->text(), text)) track.setComment(text);
    const auto* lyrics = firstFrame<TagLib::ID3v2::UnsynchronizedLyricsFrame>(id3, "USLT");
    // The first lyrics frame of any description is used; with none the lyrics are cleared.
    if (!lyrics) track.setLyrics(WString());
    else if (takeText(lyrics->text(), text)) track.setLyrics(text);

    std::uint32_t bpm = 0;
    // A TBPM of 0 or an unparsable one leaves the BPM as it was; a taken BPM gets a quality of
    // 1.0.
    if (firstText(id3, "TBPM", frameText) && readBpmText(fromTagLibString(frameText), bpm) && bpm != 0) {
        track.setBpm(static_cast<float>(bpm));
        track.setBpmQuality(1.0f);
    }

    if (firstText(id3, "TKEY", frameText) && takeText(frameText, text)) {
        track.setKey(text == u"o" ? WString(u"off") : text);
    }

    if (const auto* rating = firstFrame<TagLib::ID3v2::PopularimeterFrame>(id3, "POPM")) {
        // The rating is the frame's one byte; the play count is the counter, clamped to int32.
        track.setRanking(rating->rating());
        track.setPlayCount(clampToInt32(rating->counter()));
    }

    TagLib::StringList dates;
    if (const FrameList* frames = framesOf(id3, "TDRC")) {
        // Every TDRC frame's text goes to readReleaseDate, which chooses among them.
        for (Frame* frame : *frames) dates.append(frame->toString());
    }
    std::int32_t year = 0, month = 0, day = 0;
    if (readReleaseDate(dates, tag.year(), year, month, day)) track.setReleaseDate(year, month, day);

    // The container is decoded into a copy made now, after the tag values;
    // without a container the merge does not look at the copy.
    ContentEntryTrackRef containerCopy;
    bool containerRead = false;
    std::int32_t containerSize = 0;
    if (const TagLib::ID3v2::PrivateFrame* priv = containerFrame(id3)) {
        // The copy starts from the tag values, so the container's fields overwrite them only in
        // the copy.
        containerCopy = ContentEntryTrack::fromEntry(track.clone());
        if (!containerCopy) return false;
        TagLib::ByteVector data = priv->data();
        HV::KRN::MemoryStream stream;
        // A read result of 0 counts as success; a buffer that cannot be opened or a failed read
        // makes the container count as absent.
        if (stream.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, data.data(), data.size()) &&
            !MetadataContainer::read(stream, containerCopy, withAnalysis ? 0 : kNoAnalysis)) {
            containerRead = true;
            containerSize = clampToInt32(data.size());
        } else {
            traceTagGiveUp("ID3 read", path, "the SOLVANE4 container did not read; it counts as absent");
        }
    }

    const ContentEntryTrackRef merged =
        ContentEntryTrack::mergeTagFields(snapshot, containerCopy, trackRef, containerRead);
    // The merged entry is copied back into the track; a failed merge or copy fails the read.
    if (!merged || !merged->copyTo(trackRef, false)) return false;
    if (containerRead) {
        // The size is that of the frame's whole data, zero fill included.
        track.setContainerSize(containerSize);
        // Chunks of newer writers travel on with the track.
        track.takeUnknownChunksFrom(*containerCopy);
    }

    // The file's own picture, unless a container that was read gave one.
    if (!containerRead || containerCopy->getCoverArtId().empty()) takeCoverArt(id3, track, path);

    SeratoMarkerSet markers;
    // Markers from the tag's GEOB frames are merged in only when some were read.
    if (readSeratoMarkersGeob(markers, &id3)) mergeSeratoMarkers(kCueModeOfRun, markers, trackRef);
    return true;
}

namespace {

// The track's file when the kind is one of the two and the file exists;
// null (traced) otherwise. The name lives in the path registry.
const HV::KRN::FileName* fileToOpen(std::int32_t kind, const ContentEntryTrackRef& track, const char* what) {
    // A track without a location gives null without a trace.
    if (!track || track->getLocationIndex() == 0) return nullptr;
    if (kind != kId3FileMpeg && kind != kId3FileAiff) return nullptr;
    const HV::KRN::FileName& file = track->getFileName();
    if (!HV::KRN::fileExists(file)) {
        traceTagGiveUp(what, file.path(), "the file does not exist");
        return nullptr;
    }
    // Diagnostics are routed before any TagLib file is opened.
    routeTagLibDiagnostics();
    return &file;
}

}  // namespace

bool readId3File(std::int32_t kind, const ContentEntryTrackRef& track, bool withAnalysis) {
    const HV::KRN::FileName* found = fileToOpen(kind, track, "ID3 read");
    if (!found) return false;
    const HV::KRN::FileName& file = *found;
    const std::string native = HV::PAL::toNative(file.path());

    if (kind == kId3FileMpeg) {
        // true with Average reads the audio properties needed for playtime and bitrate.
        TagLib::MPEG::File mpeg(native.c_str(), true, TagLib::AudioProperties::Average);
        if (!mpeg.isValid() || !mpeg.isOpen() || !mpeg.tag() || !mpeg.audioProperties()) {
            traceTagGiveUp("MP3 read", file.path(), "not a readable MPEG file");
            return false;
        }
        // true makes an empty tag in memory when the file has none, so a file without ID3v2 still
        // yields its generic fields and properties. Nothing is saved on this path.
        TagLib::ID3v2::Tag* id3 = mpeg.ID3v2Tag(true);
        return id3 && readId3Tags(*mpeg.tag(), *id3, mpeg.audioProperties(), track, withAnalysis);
    }
    TagLib::RIFF::AIFF::File aiff(native.c_str(), true, TagLib::AudioProperties::Average);
    if (!aiff.isValid() || !aiff.isOpen() || !aiff.tag() || !aiff.audioProperties()) {
        traceTagGiveUp("AIFF read", file.path(), "not a readable AIFF file");
        return false;
    }
    return readId3Tags(*aiff.tag(), *aiff.tag(), aiff.audioProperties(), track, withAnalysis);
}

bool writeId3File(std::int32_t kind, const ContentEntryTrackRef& track, bool writeContainer, bool withAnalysis,
                  bool containerOnly) {
    const HV::KRN::FileName* found = fileToOpen(kind, track, "ID3 write");
    if (!found) return false;
    const HV::KRN::FileName& file = *found;

    // TagLib edits files in place; it edits a copy here, which replaces the
    // file only once it is complete and checked.
    HV::PAL::FileReplacement replacement;
    if (!replacement.begin(file.path(), true)) {
        traceTagGiveUp("ID3 write", file.path(), "the file may not be replaced (read-only, or no room for a copy)");
        return false;
    }
    // TagLib works only on this temporary copy; the user's file is untouched until commit.
    const HV::KRN::FileName copy(replacement.temporaryPath());
    const WriteOptions options{writeContainer, withAnalysis, containerOnly};
    if (!saveIntoCopy(kind, track, options, file, copy)) {
        // Any failed check discards the copy and leaves the original as it was.
        replacement.abort();
        return false;
    }
    if (!replacement.commit()) {
        traceTagGiveUp("ID3 write", file.path(), "the checked copy could not replace the file");
        return false;
    }
    return true;
}

}  // namespace HV::DB
