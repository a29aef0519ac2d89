#include "tags/ContainerCoding.h"
#include "tags/formats/wav/WavTag.h"
#include "tags/formats/wav/WavId3Chunk.h"
#include "tags/formats/wav/WavLayoutCheck.h"

#include <taglib/id3v2tag.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "krn/FourCharCode.h"
#include "platform/Text.h"
#include "solm/MetadataContainer.h"
#include "tags/id3v2/Id3v2Fields.h"
#include "tags/id3v2/SeratoGeobMarkers.h"
#include "tags/filetag/TagFileAccess.h"
#include "tags/filetag/TagReadMerge.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/rewrite/TagRewrite.h"
#include "tags/TagText.h"
#include "tags/TagTrace.h"

namespace HV::DB {

using HV::KRN::fourCharCode;
using HV::KRN::WString;

namespace {

constexpr std::uint32_t kRiff = fourCharCode("RIFF");
constexpr std::uint32_t kWave = fourCharCode("WAVE");
constexpr std::uint32_t kList = fourCharCode("LIST");
constexpr std::uint32_t kInfo = fourCharCode("INFO");
constexpr std::uint32_t kId3 = fourCharCode("id3 ");
constexpr std::uint32_t kId3UpperCase = fourCharCode("ID3 ");
constexpr std::uint32_t kFree = fourCharCode("free");
constexpr std::uint32_t kTrackNumber = fourCharCode("trkn");
constexpr std::uint32_t kContainerChunk = fourCharCode("HVSL");
constexpr std::uint32_t kContainerData = fourCharCode("HVCB");
constexpr std::uint32_t kData = fourCharCode("data");

constexpr std::uint32_t kHeaderBytes = 8;
// Most bytes of the INFO lists a write rebuilds in memory, all of them
// together; a file whose lists would take more is not rewritten.
constexpr std::uint32_t kMaxInfoList = 64u << 20;

constexpr char kNotWav[] = "not a WAV file: no RIFF form of type WAVE";
// Most chunks a writer lists on one level; real files hold a few dozen, and
// a hostile one cannot make the list take gigabytes.
constexpr std::size_t kMaxChunksPerLevel = std::size_t{1} << 16;

// The text items, in the order new ones are written.
enum class EItem : std::uint8_t { kTitle, kAlbum, kArtist, kGenre, kComment, kCount };
struct TextItem {
    std::uint32_t id;
    EItem item;
};
constexpr TextItem kTextItems[] = {
    {fourCharCode("INAM"), EItem::kTitle},  {fourCharCode("IPRD"), EItem::kAlbum},
    {fourCharCode("IART"), EItem::kArtist}, {fourCharCode("IGNR"), EItem::kGenre},
    {fourCharCode("ICMT"), EItem::kComment},
};
constexpr std::size_t kItemCount = static_cast<std::size_t>(EItem::kCount);

struct Chunk {
    std::uint64_t offset = 0;  // of the header
    std::uint32_t id = 0;
    std::uint32_t size = 0;    // of the payload
    std::uint64_t payload() const { return offset + kHeaderBytes; }
    // Header, payload and pad byte.
    std::uint64_t bytes() const { return kHeaderBytes + std::uint64_t{size} + (size & 1); }
};

bool readWord(ByteSource& source, std::uint64_t offset, std::uint32_t& value, bool littleEndian) {
    std::uint8_t b[4];
    if (!source.readAt(offset, b, sizeof b)) return false;
    value = littleEndian ? std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0]
                         : std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    return true;
}

bool readHeader(ByteSource& source, std::uint64_t offset, Chunk& chunk) {
    chunk.offset = offset;
    return readWord(source, offset, chunk.id, false) && readWord(source, offset + 4, chunk.size, true);
}

void putId(std::vector<std::uint8_t>& out, std::uint32_t id) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(id >> shift));
}

void putSize(std::vector<std::uint8_t>& out, std::uint32_t size) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
}

void setSize(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t size) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
}

// A chunk of the id around payload bytes, with its pad byte.
void putChunk(std::vector<std::uint8_t>& out, std::uint32_t id, const void* payload, std::size_t count) {
    putId(out, id);
    putSize(out, static_cast<std::uint32_t>(count));
    const auto* bytes = static_cast<const std::uint8_t*>(payload);
    out.insert(out.end(), bytes, bytes + count);
    if (count & 1) out.push_back(0);
}

// --- reading --------------------------------------------------------------

// What a chunk longer than what remains of its level does to the walk of
// that level.
enum class EOverrun : std::uint8_t {
    kFailsLevel,  // the chunks of a form or a list must fit it
    kEndsLevel    // bytes behind the form that are no whole chunk
};

// The chunks of [offset, offset + length) as the reader takes them, each
// handed to visit (false from visit fails the level): fewer than 8 bytes
// left end the level; a chunk longer than what remains fails it before it
// is handed on, or ends it as overrun says; a chunk of size 0 is the
// level's last.
template <class Visit>
bool readChunks(ByteSource& source, std::uint64_t offset, std::uint64_t length, Visit&& visit,
                std::string* why = nullptr, EOverrun overrun = EOverrun::kFailsLevel) {
    while (length >= kHeaderBytes) {
        Chunk chunk;
        if (!readHeader(source, offset, chunk)) return false;
        if (std::uint64_t{chunk.size} + kHeaderBytes > length) {
            if (overrun == EOverrun::kEndsLevel) return true;
            if (why && why->empty()) {
                *why = "the '" + HV::KRN::fourCharCodeText(chunk.id) + "' chunk at " + std::to_string(offset) +
                       " runs past its level or the file";
            }
            return false;
        }
        if (!visit(chunk)) return false;
        if (chunk.size == 0) return true;
        const std::uint64_t step = std::min(chunk.bytes(), length);
        offset += step;
        length -= step;
    }
    return true;
}

void setText(ContentEntryTrack& track, EItem item, const WString& text) {
    switch (item) {
        case EItem::kTitle: track.setTitle(text); break;
        case EItem::kAlbum: track.setAlbum(text); break;
        case EItem::kArtist: track.setArtist(text); break;
        case EItem::kGenre: track.setGenre(text); break;
        case EItem::kComment: track.setComment(text); break;
        default: break;
    }
}

const WString& textOf(const ContentEntryTrack& track, EItem item) {
    switch (item) {
        case EItem::kTitle: return track.getTitle();
        case EItem::kAlbum: return track.getAlbum();
        case EItem::kArtist: return track.getArtist();
        case EItem::kGenre: return track.getGenre();
        default: return track.getComment();
    }
}

const TextItem* textItemOf(std::uint32_t id) {
    for (const TextItem& t : kTextItems) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

bool readText(ByteSource& source, const Chunk& chunk, WString& text) {
    std::vector<std::uint8_t> bytes(std::min<std::size_t>(chunk.size, kMaxChunkTextBytes));
    if (!source.readAt(chunk.payload(), bytes.data(), static_cast<std::uint32_t>(bytes.size()))) return false;
    text = decodeChunkText(bytes.data(), bytes.size());
    return true;
}

// Where an INFO list's items begin: after its type, and after the length
// word some writers put there when it gives the number of bytes behind it.
std::uint64_t infoItemsAt(ByteSource& source, const Chunk& list) {
    std::uint32_t words = 0;
    if (list.size >= 8 && readWord(source, list.payload() + 4, words, true) && words == list.size - 8)
        return list.payload() + 8;
    return list.payload() + 4;
}

bool isInfoList(ByteSource& source, const Chunk& chunk) {
    std::uint32_t type = 0;
    return chunk.id == kList && chunk.size >= 4 && readWord(source, chunk.payload(), type, false) && type == kInfo;
}

// An ID3v2 tag in a chunk of its own: 'id3 ' as Serato and mutagen name it,
// 'ID3 ' as taggers over TagLib (kid3) do.
bool isId3Chunk(std::uint32_t id) { return id == kId3 || id == kId3UpperCase; }

// The walk a read makes of a WAV file: every top-level chunk; in each RIFF
// form among them (one of another type than WAVE fails the walk) its
// chunks; in each INFO list among those its items; in each container chunk
// among the items its HVCB chunks. Each level ends after a chunk of size 0,
// so a form appended behind the first is walked as the first is. The first
// chunk is the form and must be whole; behind it, bytes that are no whole
// chunk (an ID3v1 tag some taggers append, stray bytes) end the walk, and
// a write keeps them as they are. The visitor is handed each ID3 chunk of
// a form (id3), each item of an INFO list (item) and, for each HVCB chunk,
// its last 'data' chunk, or null when it has none (container); false from
// id3 or item fails the walk, and so does a container larger than a read
// takes into memory. why, when given, says where a chunk ran past its level
// or what was too large.
template <class Visitor>
bool walkAsRead(ByteSource& source, Visitor& visitor, std::string* why) {
    const auto container = [&](const Chunk& hvcb) {
        Chunk data;
        bool any = false;
        readChunks(source, hvcb.payload(), hvcb.size, [&](const Chunk& sub) {
            if (sub.id == kData) {
                data = sub;
                any = true;
            }
            return true;
        });
        if (any && data.size > kMaxTagValueBytes) {
            if (why) *why = "the container at " + std::to_string(data.offset) + " is larger than " +
                            std::to_string(kMaxTagValueBytes) + " bytes";
            return false;
        }
        visitor.container(any ? &data : nullptr);
        return true;
    };
    const auto item = [&](const Chunk& chunk) {
        if (!visitor.item(chunk)) return false;
        if (chunk.id != kContainerChunk || chunk.size == 0) return true;
        return readChunks(
            source, chunk.payload(), chunk.size,
            [&](const Chunk& sub) { return sub.id != kContainerData || container(sub); }, why);
    };
    const auto child = [&](const Chunk& chunk) {
        if (isId3Chunk(chunk.id)) return visitor.id3(chunk, why);
        if (!isInfoList(source, chunk)) return true;
        const std::uint64_t items = infoItemsAt(source, chunk);
        return readChunks(source, items, chunk.payload() + chunk.size - items, item, why);
    };
    const auto form = [&](const Chunk& riff) {
        std::uint32_t type = 0;
        if (riff.id != kRiff) return true;
        if (riff.size < 4 || !readWord(source, riff.payload(), type, false) || type != kWave) return false;
        return readChunks(source, riff.payload() + 4, riff.size - 4, child, why);
    };
    Chunk first;
    if (!readHeader(source, 0, first)) return false;
    const std::uint64_t firstBytes = std::min(first.bytes(), source.size());
    return readChunks(source, 0, firstBytes, form, why) &&
           (first.size == 0 ||
            readChunks(source, firstBytes, source.size() - firstBytes, form, why, EOverrun::kEndsLevel));
}

// The track number item's payload for the track's number and count:
// big-endian u16 each; none without a number.
std::vector<std::uint8_t> trackNumberPayload(const ContentEntryTrack& track) {
    const std::int32_t number = track.getTrackNumber();
    if (number <= 0) return {};
    const auto u16 = [](std::int32_t v) { return static_cast<std::uint16_t>(std::clamp(v, 0, 0xFFFF)); };
    const std::uint16_t n = u16(number), c = u16(track.getOfTracks());
    return {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(c >> 8),
            static_cast<std::uint8_t>(c)};
}

// What a read takes from the items of the INFO lists and from the ID3
// chunks, into a track. An item's value is set as it is found, so a later
// list's wins. The first ID3 chunk whose tag holds text frames fills in, at
// the end, what the items do not give, as an MP3's ID3v1 or APE tag fills
// in what its ID3v2 tag lacks: the title, album, artist, genre and comment
// where the last item of the field is empty or there is none, and the
// track number, release date, BPM and key, which no item carries. Taggers
// that write a WAV file's tags into an ID3 chunk alone (kid3, mutagen,
// Serato) are read so.
class TagValues {
public:
    TagValues(ByteSource& source, ContentEntryTrack& track) : source_(source), track_(track) {}

    // A text item's value into the track; true for an item that is none.
    bool item(const Chunk& chunk) {
        const TextItem* text = textItemOf(chunk.id);
        if (!text) return true;
        WString value;
        if (!readText(source_, chunk, value)) return false;
        setText(track_, text->item, value);
        const auto field = static_cast<std::size_t>(text->item);
        given_[field] = !value.empty();
        anyGiven_[field] = anyGiven_[field] || given_[field];
        return true;
    }

    // The tag of an ID3 chunk: Serato's markers into markers (when given),
    // and the values of the first tag with text frames (a chunk Serato made
    // may hold its objects alone). False, with why, for a chunk or a tag
    // larger than a read takes.
    bool id3(const Chunk& chunk, SeratoMarkerSet* markers, std::string* why) {
        const auto refuse = [&](const std::string& reason) {
            if (why) {
                *why = "the '" + HV::KRN::fourCharCodeText(chunk.id) + "' chunk at " + std::to_string(chunk.offset) +
                       reason;
            }
            return false;
        };
        if (chunk.size > kMaxTagValueBytes)
            return refuse(" is larger than " + std::to_string(kMaxTagValueBytes) + " bytes");
        std::vector<std::uint8_t> bytes;
        if (!readTagValue(source_, chunk.payload(), chunk.size, bytes)) return refuse(" cannot be read");
        TagLib::ID3v2::Tag tag;
        std::string tooLarge;
        if (!takeId3ChunkFrames(bytes.data(), bytes.size(), tag, tooLarge)) return refuse(": " + tooLarge);
        if (markers) readSeratoMarkersGeob(*markers, &tag);
        const TagLib::ID3v2::FrameList& frames = tag.frameList();
        const bool texts = std::any_of(frames.begin(), frames.end(),
                                       [](const TagLib::ID3v2::Frame* frame) { return frame->frameID() != "GEOB"; });
        if (!fromId3_ && texts) fromId3_ = id3v2FieldsOf(Id3v2Tags{tag, tag});
        return true;
    }

    // Fills in what the items did not give.
    void finish() {
        if (!fromId3_) return;
        const ContentEntryTrack& id3 = *fromId3_;
        for (const TextItem& t : kTextItems) {
            const WString& value = textOf(id3, t.item);
            const auto field = static_cast<std::size_t>(t.item);
            if (given_[field] || value.empty()) continue;
            setText(track_, t.item, value);
            onlyInId3_[field] = !anyGiven_[field];
        }
        if (id3.getTrackNumber() > 0) {
            track_.setTrackNumber(id3.getTrackNumber());
            track_.setOfTracks(id3.getOfTracks());
        }
        std::int32_t year = 0, month = 0, day = 0;
        id3.getReleaseDate(year, month, day);
        if (id3.getReleaseDatePacked() > 0) track_.setReleaseDate(year, month, day);
        if (id3.getBpm() > 0.0f) {
            track_.setBpm(id3.getBpm());
            track_.setBpmQuality(id3.getBpmQuality());
        }
        if (!id3.getKey().empty()) track_.setKey(id3.getKey());
    }

    // Whether the field's value came from an ID3 chunk, no item a read
    // sees holding any value of it; known after finish.
    bool onlyInId3(EItem item) const { return onlyInId3_[static_cast<std::size_t>(item)]; }

private:
    ByteSource& source_;
    ContentEntryTrack& track_;
    std::array<bool, kItemCount> given_{};       // by field: the last item's value is not empty
    std::array<bool, kItemCount> anyGiven_{};    // by field: some item's value is not empty
    std::array<bool, kItemCount> onlyInId3_{};   // by field: see onlyInId3
    ContentEntryTrackRef fromId3_;               // the values of the first ID3 tag with text frames
};

class WavRead {
public:
    WavRead(ByteSource& source, const ContentEntryTrackRef& track, const TagReadRequest& request)
        : source_(source), values_(source, *track), merge_(WavTag::kFormatName, track, request) {}

    bool run() {
        if (!merge_.begin() || !walkAsRead(source_, *this, &why_)) return false;
        values_.finish();
        return merge_.finish(markers_);
    }

    // Where the read failed, when a chunk ran past its level, or what was
    // too large.
    const std::string& why() const { return why_; }

    // The walk's visitor.
    bool item(const Chunk& chunk) { return values_.item(chunk); }
    bool id3(const Chunk& chunk, std::string* why) { return values_.id3(chunk, &markers_, why); }

    void container(const Chunk* data) {
        std::vector<std::uint8_t> bytes;
        if (!data || !readTagValue(source_, data->payload(), data->size, bytes)) {
            merge_.noContainer();
            return;
        }
        merge_.container(bytes.data(), data->size);
    }

private:
    ByteSource& source_;
    TagValues values_;
    TagReadMerge merge_;
    SeratoMarkerSet markers_;
    std::string why_;
};

// What a read of a file takes from its items and ID3 chunks, without taking
// it into a track: their values into a blank track, which of them only an
// ID3 chunk gives, the payload of the last track number item, and where the
// container it keeps lies.
struct ItemValues {
    explicit ItemValues(ByteSource& from) : source(from), texts(blankTrack()) {}

    // Walks the file as a read does; false, with why, when a read fails.
    bool take(std::string& why) {
        if (!texts) {
            why = "no memory for the item values";
            return false;
        }
        TagValues read(source, *texts);
        values = &read;
        std::string walked;
        const bool whole = walkAsRead(source, *this, &walked);
        values = nullptr;
        if (whole) {
            read.finish();
            for (const TextItem& t : kTextItems) onlyInId3[static_cast<std::size_t>(t.item)] = read.onlyInId3(t.item);
            return true;
        }
        why = walked.empty() ? "the file cannot be read" : walked;
        return false;
    }

    // The track number as the file gives it to a write: the last track
    // number item's, else the ID3 chunk's.
    std::vector<std::uint8_t> fileTrackNumber() const {
        return hasTrackNumber ? trackNumber : trackNumberPayload(*texts);
    }

    // The text field's value as a read takes it, when only an ID3 chunk
    // gives it and a text item would give it back whole (not cut at 1,023
    // bytes or at a NUL); else none.
    std::string id3OnlyText(EItem item) const {
        if (!onlyInId3[static_cast<std::size_t>(item)]) return {};
        const WString& value = textOf(*texts, item);
        const std::string utf8 = HV::PAL::utf16ToUtf8(value);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
        return decodeChunkText(bytes, utf8.size()) == value ? utf8 : std::string();
    }

    // The track number item's payload, when only an ID3 chunk gives the
    // number; else none.
    std::vector<std::uint8_t> id3OnlyTrackNumber() const {
        return hasTrackNumber ? std::vector<std::uint8_t>() : trackNumberPayload(*texts);
    }

    // The container bytes a read keeps: the last container chunk's; false
    // when it keeps none.
    bool container(std::vector<std::uint8_t>& out) {
        return hasData && readTagValue(source, lastData.payload(), lastData.size, out);
    }

    // The walk's visitor.
    bool item(const Chunk& chunk) {
        if (chunk.id != kTrackNumber) return values->item(chunk);
        hasTrackNumber = true;
        return readTagValue(source, chunk.payload(), chunk.size, trackNumber);
    }
    bool id3(const Chunk& chunk, std::string* why) { return values->id3(chunk, nullptr, why); }
    void container(const Chunk* data) {
        hasData = data != nullptr;
        if (data) lastData = *data;
    }

    ByteSource& source;
    const ContentEntryTrackRef texts;
    TagValues* values = nullptr;  // during take
    std::array<bool, kItemCount> onlyInId3{};  // by field, after take
    std::vector<std::uint8_t> trackNumber;
    bool hasTrackNumber = false;
    Chunk lastData;
    bool hasData = false;
};

// --- writing ------------------------------------------------------------------

// The chunks of [offset, offset + length) as a writer must have them: whole
// chunks that end, with their pad bytes, exactly at the level's end (the pad
// byte of a last odd chunk may be missing). False, with why, otherwise.
bool listChunks(ByteSource& source, std::uint64_t offset, std::uint64_t length, std::vector<Chunk>& out,
                std::string& why) {
    out.clear();
    while (length > 0) {
        Chunk chunk;
        if (length < kHeaderBytes || !readHeader(source, offset, chunk)) {
            why = "bytes that are no whole chunk end a level";
            return false;
        }
        if (std::uint64_t{chunk.size} + kHeaderBytes > length) {
            why = "the '" + HV::KRN::fourCharCodeText(chunk.id) + "' chunk at " + std::to_string(offset) +
                  " runs past its level or the file";
            return false;
        }
        if (out.size() == kMaxChunksPerLevel) {
            why = "a level holds more chunks than this program lists";
            return false;
        }
        out.push_back(chunk);
        const std::uint64_t step = std::min(chunk.bytes(), length);
        offset += step;
        length -= step;
    }
    return true;
}

// The RIFF form of the file: the chunk and its children; false, with why,
// when it cannot be walked safely.
bool riffForm(ByteSource& source, Chunk& riff, std::vector<Chunk>& children, std::string& why) {
    std::uint32_t form = 0;
    if (!readHeader(source, 0, riff) || riff.id != kRiff || riff.size < 4 ||
        !readWord(source, riff.payload(), form, false) || form != kWave) {
        why = kNotWav;
        return false;
    }
    if (std::uint64_t{riff.size} + kHeaderBytes > source.size()) {
        why = "the RIFF form runs past the end of the file";
        return false;
    }
    return listChunks(source, riff.payload() + 4, riff.size - 4, children, why);
}

bool isFree(const Chunk& chunk) { return chunk.id == kFree; }

bool isManagedItem(std::uint32_t id) {
    return textItemOf(id) != nullptr || id == kTrackNumber || id == kContainerChunk;
}

// The chunks of a RIFF form a write must keep, and the items of other
// programs in its INFO lists.
bool splitKept(ByteSource& source, const std::vector<Chunk>& chunks, std::vector<Chunk>& kept,
               std::vector<Chunk>& foreign, std::string& why) {
    for (const Chunk& chunk : chunks) {
        if (isFree(chunk)) continue;
        if (!isInfoList(source, chunk)) {
            kept.push_back(chunk);
            continue;
        }
        const std::uint64_t items = infoItemsAt(source, chunk);
        std::vector<Chunk> list;
        if (!listChunks(source, items, chunk.payload() + chunk.size - items, list, why)) return false;
        for (const Chunk& item : list) {
            if (!isFree(item) && !isManagedItem(item.id)) foreign.push_back(item);
        }
    }
    return true;
}

// An INFO list of the file: its place among the form's chunks, its items,
// and how many of them a read sees.
struct InfoList {
    std::size_t child;
    std::vector<Chunk> items;
    std::size_t seen;
};

// The write's steps inside the shared rewrite.
class WavRewrite final : public TagRewriteSteps {
public:
    WavRewrite(const ContentEntryTrackRef& track, const TagWriteRequest& request) : track_(track), request_(request) {}

    bool plan(RewritePlan& plan, std::string& why) override {
        ByteSource& source = plan.source();
        Chunk riff;
        std::vector<Chunk> children;
        if (!riffForm(source, riff, children, why)) return false;
        if (request_.mode != kTagWriteFields) {
            const MetadataCoding coding = writeCoding(request_);
            if (!containerBytes(track_, coding, container_)) {
                why = "the container could not be built";
                return false;
            }
        }
        // What a read sees: the chunks of the form up to the first of size 0,
        // and in each INFO list among them its items up to the first of size
        // 0. The write judges and puts its items where a read sees them.
        const std::size_t seenChildren = seenCount(children);
        std::vector<InfoList> lists;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (!isInfoList(source, children[i])) continue;
            InfoList list{i, {}, 0};
            const std::uint64_t at = infoItemsAt(source, children[i]);
            if (!listChunks(source, at, children[i].payload() + children[i].size - at, list.items, why)) return false;
            list.seen = i < seenChildren ? seenCount(list.items) : 0;
            lists.push_back(std::move(list));
        }
        if (!judgeItems(source, why)) return false;
        // The list the write's items go to: the last one a read sees.
        const InfoList* target = nullptr;
        for (const InfoList& list : lists) {
            if (list.child < seenChildren) target = &list;
        }

        // The new form: each INFO list rebuilt, every other chunk kept, 'free'
        // chunks left out; a new INFO list where a read finds it (at the end,
        // or in front of a chunk of size 0) when none is seen.
        struct Piece {
            const Chunk* kept;               // a chunk kept from the file, or
            std::vector<std::uint8_t> made;  // bytes made here
        };
        std::vector<Piece> pieces;
        const auto newList = [&]() {
            pieces.push_back({nullptr, {}});
            if (!infoList(source, nullptr, true, pieces.back().made, why)) return false;
            listsBytes_ += pieces.back().made.size();
            return true;
        };
        std::size_t nextList = 0;
        for (std::size_t i = 0; i < children.size(); ++i) {
            const Chunk& chunk = children[i];
            if (!target && i + 1 == seenChildren && chunk.size == 0 && !newList()) return false;
            if (isFree(chunk)) continue;
            if (nextList < lists.size() && lists[nextList].child == i) {
                const InfoList& list = lists[nextList++];
                pieces.push_back({nullptr, {}});
                if (!infoList(source, &list, &list == target, pieces.back().made, why)) return false;
                listsBytes_ += pieces.back().made.size();
                continue;
            }
            pieces.push_back({&chunk, {}});
        }
        if (!target && !(seenChildren > 0 && children[seenChildren - 1].size == 0) && !newList()) return false;

        std::uint64_t formBytes = 4;
        for (const Piece& piece : pieces) formBytes += piece.kept ? piece.kept->bytes() : piece.made.size();
        if (formBytes > 0xFFFFFFFFu) {
            why = "the new RIFF form would be too large";
            return false;
        }
        std::vector<std::uint8_t> header;
        putId(header, kRiff);
        putSize(header, static_cast<std::uint32_t>(formBytes));
        putId(header, kWave);
        plan.put(header.data(), header.size());
        const std::uint8_t pad = 0;
        for (const Piece& piece : pieces) {
            if (!piece.kept) {
                plan.put(piece.made.data(), piece.made.size());
                continue;
            }
            const Chunk& c = *piece.kept;
            const std::uint64_t inFile = std::min<std::uint64_t>(c.bytes(), source.size() - c.offset);
            plan.keep(c.offset, inFile);
            // The pad byte a last odd chunk went without.
            if (inFile < c.bytes()) plan.put(&pad, 1);
        }
        const std::uint64_t formEnd = std::min<std::uint64_t>(source.size(), riff.bytes());
        plan.keep(formEnd, source.size() - formEnd);
        return true;
    }

    const LayoutCheck& layoutCheck() const override { return check_; }

    // A read of the planned file takes the container as written, or none
    // when none was written, and gives each field the write set the value
    // written: a form behind the first, which the write keeps as it is,
    // must not give another.
    bool readBack(RewritePlan& plan, std::string& why) override {
        ItemValues back(plan);
        std::string unread;
        std::vector<std::uint8_t> found;
        const bool whole = back.take(unread);
        const bool any = whole && back.container(found);
        if (!whole || (container_.empty() ? any : !any || found != container_)) {
            why = "a read of the planned file does not take the container as written";
            return false;
        }
        if (request_.fields != ETagFieldWrite::kAll) return true;
        for (const TextItem& t : kTextItems) {
            if (!writtenAsRead(*back.texts, t.item)) {
                why = "a read of the planned file does not take the items as written";
                return false;
            }
        }
        return true;
    }

private:
    // How many of the chunks a read sees: up to and with the first of size 0.
    static std::size_t seenCount(const std::vector<Chunk>& chunks) {
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            if (chunks[i].size == 0) return i + 1;
        }
        return chunks.size();
    }

    // Which fields the write changes, and the values it writes for them:
    // those whose items, as a read takes them from every list it sees (in
    // every form of the file), do not already give what the write would;
    // and those whose value only an ID3 chunk gives, which go into the INFO
    // list as a read takes them, since readers that find an INFO list
    // (ffmpeg) no longer look at the ID3 chunk. The ID3 chunk stays as it
    // is, and a value an item gives is never replaced by the chunk's.
    bool judgeItems(ByteSource& source, std::string& why) {
        ItemValues file(source);
        if (!file.take(why)) return false;
        const bool fieldsToo = request_.fields == ETagFieldWrite::kAll;
        for (const TextItem& t : kTextItems) {
            const auto field = static_cast<std::size_t>(t.item);
            if (fieldsToo && !writtenAsRead(*file.texts, t.item)) {
                changed_[field] = true;
                written_[field] = HV::PAL::utf16ToUtf8(textOf(*track_, t.item));
                continue;
            }
            written_[field] = file.id3OnlyText(t.item);
            changed_[field] = !written_[field].empty();
        }
        trackNumber_ = trackNumberPayload(*track_);
        numberChanged_ = fieldsToo && trackNumber_ != file.fileTrackNumber();
        if (!numberChanged_) {
            trackNumber_ = file.id3OnlyTrackNumber();
            numberChanged_ = !trackNumber_.empty();
        }
        return true;
    }

    // A LIST of type INFO from a list of the file (null: a new one). Items a
    // read does not see, items the write leaves as they are and every item
    // of another program stay in place; changed items go. In the target list
    // the container is written where it was, and the changed items, then the
    // container when the list had none, are written where a read sees them:
    // at the end, or in front of an item of size 0. Another list loses its
    // container, which a read would take over the target's.
    bool infoList(ByteSource& source, const InfoList* list, bool target, std::vector<std::uint8_t>& out,
                  std::string& why) {
        const std::size_t start = out.size();
        putId(out, kList);
        putSize(out, 0);
        putId(out, kInfo);
        bool containerWritten = false;
        const std::size_t count = list ? list->items.size() : 0;
        const std::size_t seen = list ? list->seen : 0;
        // The write's items go in front of the item of size 0 that ends what
        // a read sees, if there is one.
        const std::size_t insertAt = seen > 0 && list->items[seen - 1].size == 0 ? seen - 1 : count;
        for (std::size_t j = 0; j <= count; ++j) {
            if (target && j == insertAt) {
                putChangedItems(out);
                if (!containerWritten && !containerChunk(source, nullptr, start, out, why)) return false;
                containerWritten = true;
            }
            if (j == count) break;
            const Chunk& item = list->items[j];
            if (isFree(item)) continue;
            if (j < seen) {
                const TextItem* t = textItemOf(item.id);
                if ((t && changed_[static_cast<std::size_t>(t->item)]) || (item.id == kTrackNumber && numberChanged_))
                    continue;
                if (item.id == kContainerChunk) {
                    if (!target || request_.mode == kTagWriteFields || containerWritten) continue;
                    if (!containerChunk(source, &item, start, out, why)) return false;
                    containerWritten = true;
                    continue;
                }
            }
            if (!copyChunk(source, item, out, why) || !listFits(out, start, why)) return false;
        }
        if (!listFits(out, start, why)) return false;
        setSize(out, start + 4, static_cast<std::uint32_t>(out.size() - start - kHeaderBytes));
        return true;
    }

    void putChangedItems(std::vector<std::uint8_t>& out) const {
        for (const TextItem& t : kTextItems) {
            const auto field = static_cast<std::size_t>(t.item);
            if (changed_[field] && !written_[field].empty())
                putChunk(out, t.id, written_[field].data(), written_[field].size());
        }
        if (numberChanged_ && !trackNumber_.empty()) putChunk(out, kTrackNumber, trackNumber_.data(), trackNumber_.size());
    }

    // Whether the file already gives what the write would give the field:
    // the track's value itself (which an ID3 chunk may give longer than an
    // item holds), or what an item of it reads back as.
    bool writtenAsRead(const ContentEntryTrack& fromFile, EItem item) const {
        if (textOf(fromFile, item) == textOf(*track_, item)) return true;
        const std::string utf8 = HV::PAL::utf16ToUtf8(textOf(*track_, item));
        const std::size_t kept = std::min(utf8.size(), kMaxChunkTextBytes);
        const WString written = decodeChunkText(reinterpret_cast<const std::uint8_t*>(utf8.data()), kept);
        return textOf(fromFile, item) == written;
    }

    // Whether the INFO list begun at listStart in out, with the lists
    // rebuilt before it, is still within kMaxInfoList; checked after each
    // chunk copied into it, so a file's items, in one list or in many,
    // cannot make the rebuilt lists take more memory than that and one
    // chunk. False, with why, when it is not.
    bool listFits(const std::vector<std::uint8_t>& out, std::size_t listStart, std::string& why) const {
        if (listsBytes_ + (out.size() - listStart) <= kMaxInfoList) return true;
        why = "the new INFO list would be too large";
        return false;
    }

    // The container chunk found in the list (null: a new one), into the
    // INFO list begun at listStart: its chunks but the old container and
    // 'free' chunks, then the new container.
    bool containerChunk(ByteSource& source, const Chunk* hvsl, std::size_t listStart, std::vector<std::uint8_t>& out,
                        std::string& why) {
        std::vector<Chunk> children;
        if (hvsl && !listChunks(source, hvsl->payload(), hvsl->size, children, why)) return false;
        const std::size_t start = out.size();
        putId(out, kContainerChunk);
        putSize(out, 0);
        for (const Chunk& child : children) {
            if (isFree(child) || child.id == kContainerData) continue;
            if (!copyChunk(source, child, out, why) || !listFits(out, listStart, why)) return false;
        }
        if (!container_.empty()) {
            const auto t = static_cast<std::uint32_t>(container_.size());
            putId(out, kContainerData);
            putSize(out, t + kHeaderBytes);
            putChunk(out, kData, container_.data(), container_.size());
        }
        setSize(out, start + 4, static_cast<std::uint32_t>(out.size() - start - kHeaderBytes));
        return true;
    }

    // A chunk as it is in the file, with its pad byte.
    static bool copyChunk(ByteSource& source, const Chunk& chunk, std::vector<std::uint8_t>& out, std::string& why) {
        std::vector<std::uint8_t> payload;
        if (!readTagValue(source, chunk.payload(), chunk.size, payload)) {
            why = "the file cannot be read";
            return false;
        }
        putChunk(out, chunk.id, payload.data(), payload.size());
        return true;
    }

    const ContentEntryTrackRef& track_;
    const TagWriteRequest& request_;
    WavLayoutCheck check_;
    std::vector<std::uint8_t> container_;
    std::array<bool, kItemCount> changed_{};         // by field: its items are written anew
    std::array<std::string, kItemCount> written_{};  // by field: the UTF-8 value written, if any
    std::vector<std::uint8_t> trackNumber_;          // the track number item's payload to write
    bool numberChanged_ = false;
    std::uint64_t listsBytes_ = 0;                   // of the INFO lists rebuilt so far
};

bool startsWithRiffWave(ByteSource& source) {
    std::uint32_t riff = 0, wave = 0;
    return readWord(source, 0, riff, false) && riff == kRiff && readWord(source, 8, wave, false) && wave == kWave;
}

}  // namespace

bool WavLayoutCheck::holds(FileRangeReader& before, RewritePlan& after, std::string& why) const {
    Chunk ra, rb;
    std::vector<Chunk> a, b;
    if (!riffForm(before, ra, a, why) || !riffForm(after, rb, b, why)) return false;
    std::vector<Chunk> keptA, keptB;
    std::vector<Chunk> foreignA, foreignB;
    if (!splitKept(before, a, keptA, foreignA, why) || !splitKept(after, b, keptB, foreignB, why)) return false;
    why = "a chunk other than the INFO list would change";
    if (keptA.size() != keptB.size()) return false;
    for (std::size_t i = 0; i < keptA.size(); ++i) {
        if (keptA[i].id != keptB[i].id || keptA[i].size != keptB[i].size ||
            !sameBytes(before, keptA[i].offset, after, keptB[i].offset, kHeaderBytes + keptA[i].size)) {
            return false;
        }
    }
    why = "an item of another program would be lost or changed";
    if (foreignA.size() != foreignB.size()) return false;
    for (std::size_t i = 0; i < foreignA.size(); ++i) {
        const Chunk& x = foreignA[i];
        const Chunk& y = foreignB[i];
        if (x.id != y.id || x.size != y.size || !sameBytes(before, x.offset, after, y.offset, kHeaderBytes + x.size))
            return false;
    }
    const std::uint64_t endA = std::min(before.size(), std::uint64_t{ra.size} + kHeaderBytes + (ra.size & 1));
    const std::uint64_t endB = std::min(after.size(), std::uint64_t{rb.size} + kHeaderBytes + (rb.size & 1));
    if (!sameTail(before, endA, after, endB)) {
        why = "the bytes after the RIFF form would change";
        return false;
    }
    why.clear();
    return true;
}

bool readWavTags(ByteSource& file, const ContentEntryTrackRef& track, const TagReadRequest& request, std::string* why) {
    if (!track || !startsWithRiffWave(file)) {
        if (why) *why = kNotWav;
        return false;
    }
    WavRead read(file, track, request);
    if (read.run()) return true;
    if (why) *why = read.why().empty() ? "a chunk runs past its level or the file" : read.why();
    return false;
}

ETagResult WavTag::read(const ContentEntryTrackRef& track, const TagReadRequest& request) {
    return readTagFile(kFormatName, track,
                       [&](FileRangeReader& file, std::string& why) { return readWavTags(file, track, request, &why); });
}

ETagResult WavTag::write(const ContentEntryTrackRef& track, const TagWriteRequest& request) {
    WavRewrite steps(track, request);
    return writeTagFile(kFormatName, track, steps);
}

}  // namespace HV::DB
