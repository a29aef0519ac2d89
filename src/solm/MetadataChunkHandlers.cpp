/*
 * Reads and writes the per-track chunks of the metadata container, one handler per kind of chunk.
 * Each handler gets a MetadataChunkCall telling whether it writes, and holding the stream, the
 * chunk id and a context with the track, the version and the chunk's end. Text, float, integer and
 * date chunks are table-driven: the id picks a row of getter, setter and write condition, and an
 * id missing from the table is a successful no-op. Every read goes through helpers bounded by
 * chunkEnd, so a value that would cross it fails instead of taking the next chunk's bytes. Cue
 * reading depends on the version that the version chunk has stored in the context.
 */
#include "solm/MetadataChunkHandlers.h"

#include <algorithm>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Base/Database/AnalysisSideFiles.h"
#include "coverart/CoverArtManager.h"
#include "coverart/PictureBytes.h"
#include "krn/Assert.h"
#include "krn/FourCharCode.h"
#include "krn/Storage.h"
#include "krn/Stream.h"
#include "vui/Picture.h"

namespace HV::DB {

using HV::KRN::fourCharCode;
using HV::KRN::IStorage;
using HV::KRN::Stream;
using HV::KRN::WString;
using HV::VUI::Picture;

namespace {

// When a value is worth writing.
enum class EWriteWhen { NonZero, Positive, NonNegative, Never };

// Binds a chunk id to a track text property through member-function pointers, so one handler
// serves every row.
struct TextChunk {
    std::uint32_t id;
    const WString& (ContentEntryTrack::*get)() const;
    bool (ContentEntryTrack::*set)(const WString&);
};

// findChunk scans in order and uses the first match, so an id listed twice would only ever reach
// its first row.
constexpr TextChunk kTextChunks[] = {
    {fourCharCode("TIT2"), &ContentEntryTrack::getTitle, &ContentEntryTrack::setTitle},
    {fourCharCode("TPE1"), &ContentEntryTrack::getArtist, &ContentEntryTrack::setArtist},
    {fourCharCode("TALB"), &ContentEntryTrack::getAlbum, &ContentEntryTrack::setAlbum},
    {fourCharCode("TCON"), &ContentEntryTrack::getGenre, &ContentEntryTrack::setGenre},
    {fourCharCode("LABL"), &ContentEntryTrack::getLabel, &ContentEntryTrack::setLabel},
    {fourCharCode("COMM"), &ContentEntryTrack::getComment, &ContentEntryTrack::setComment},
    {fourCharCode("USLT"), &ContentEntryTrack::getLyrics, &ContentEntryTrack::setLyrics},
    {fourCharCode("COM2"), &ContentEntryTrack::getRating, &ContentEntryTrack::setRating},
    {fourCharCode("TPE4"), &ContentEntryTrack::getRemixer, &ContentEntryTrack::setRemixer},
    {fourCharCode("PROD"), &ContentEntryTrack::getProducer, &ContentEntryTrack::setProducer},
    {fourCharCode("TMIX"), &ContentEntryTrack::getMix, &ContentEntryTrack::setMix},
    {fourCharCode("CTLG"), &ContentEntryTrack::getCatalogNo, &ContentEntryTrack::setCatalogNo},
    {fourCharCode("TCOM"), &ContentEntryTrack::getComposer, &ContentEntryTrack::setComposer},
    {fourCharCode("TIT1"), &ContentEntryTrack::getGrouping, &ContentEntryTrack::setGrouping},
    {fourCharCode("TKEY"), &ContentEntryTrack::getKey, &ContentEntryTrack::setKey},
    {fourCharCode("BPID"), &ContentEntryTrack::getBeatportId, &ContentEntryTrack::setBeatportId},
    {fourCharCode("SGNR"), &ContentEntryTrack::getSubgenre, &ContentEntryTrack::setSubgenre},
    {fourCharCode("VTRK"), &ContentEntryTrack::getVinylTrack, &ContentEntryTrack::setVinylTrack},
    {fourCharCode("TSRC"), &ContentEntryTrack::getIsrc, &ContentEntryTrack::setIsrc},
};

// when limits only writing; a read hands the setter whatever value the chunk holds.
struct FloatChunk {
    std::uint32_t id;
    float (ContentEntryTrack::*get)() const;
    bool (ContentEntryTrack::*set)(float);
    EWriteWhen when;
};

constexpr FloatChunk kFloatChunks[] = {
    {fourCharCode("PKDB"), &ContentEntryTrack::getPeakDb, &ContentEntryTrack::setPeakDb, EWriteWhen::NonZero},
    {fourCharCode("PCDB"), &ContentEntryTrack::getPerceivedDb, &ContentEntryTrack::setPerceivedDb, EWriteWhen::NonZero},
    {fourCharCode("BPMT"), &ContentEntryTrack::getBpmTransientCoherence, &ContentEntryTrack::setBpmTransientCoherence,
     EWriteWhen::Positive},
    {fourCharCode("HBPM"), &ContentEntryTrack::getBpm, &ContentEntryTrack::setBpm, EWriteWhen::Positive},
    {fourCharCode("BPMQ"), &ContentEntryTrack::getBpmQuality, &ContentEntryTrack::setBpmQuality, EWriteWhen::Positive},
};

// Integers and dates by field number; a field of -1 is a chunk that is
// never written and whose data is not read.
constexpr std::int32_t kNoField = -1;

// Shared by the integer and date tables. field is the number given to getIntField and setIntField.
struct NumberChunk {
    std::uint32_t id;
    std::int32_t field;
    EWriteWhen when;
    // Date fields with a setter of their own (which keeps the packed form
    // valid); null for fields set through the generic store.
    bool (ContentEntryTrack::*setDate)(std::int32_t, std::int32_t, std::int32_t);
};

// Rows with kNoField keep their id known to the handler, but it neither writes them nor reads
// their data.
constexpr NumberChunk kIntegerChunks[] = {
    {fourCharCode("BITR"), kFieldBitrate, EWriteWhen::NonZero, nullptr},
    {fourCharCode("TLEN"), kFieldPlaytime, EWriteWhen::NonNegative, nullptr},
    {fourCharCode("PCNT"), kNoField, EWriteWhen::Never, nullptr},
    {fourCharCode("RANK"), kFieldRanking, EWriteWhen::NonNegative, nullptr},
    {fourCharCode("TRCK"), kFieldTrackNumber, EWriteWhen::Positive, nullptr},
    {fourCharCode("TNMO"), kFieldOfTracks, EWriteWhen::Positive, nullptr},
    {fourCharCode("LPTM"), kNoField, EWriteWhen::Never, nullptr},
    {fourCharCode("COLR"), kFieldColor, EWriteWhen::NonNegative, nullptr},
    {fourCharCode("FLGS"), kFieldFlags, EWriteWhen::NonZero, nullptr},
};

// The modified date has no setter of its own, so its packed value goes through setIntField. The
// import and release dates are unpacked and passed to their own setters.
constexpr NumberChunk kDateChunks[] = {
    {ChunkId::kModifiedDate, kFieldModifiedDate, EWriteWhen::Positive, nullptr},
    {fourCharCode("IPDT"), kFieldImportDate, EWriteWhen::Positive, &ContentEntryTrack::setImportDate},
    {fourCharCode("LPDT"), kNoField, EWriteWhen::Never, nullptr},
    {fourCharCode("RLDT"), kFieldReleaseDate, EWriteWhen::Positive, &ContentEntryTrack::setReleaseDate},
};

// Returns nullptr for an id not in the table; every handler treats that as nothing to do and
// returns true.
template <class Table, std::size_t N>
const Table* findChunk(const Table (&table)[N], std::uint32_t id) {
    for (const Table& entry : table) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

// Compared in T's own type. For a float NaN, only NonZero holds; it fails both > 0 and >= 0.
template <class T>
bool worthWriting(EWriteWhen when, T value) {
    switch (when) {
    case EWriteWhen::NonZero: return value != 0;  // a NaN float is written
    case EWriteWhen::Positive: return value > 0;
    case EWriteWhen::NonNegative: return value >= 0;
    case EWriteWhen::Never: return false;
    }
    // Reached only for a value outside the enumerators.
    return false;
}

// The offset is where the problem was noticed, not where the chunk starts.
void traceChunk(const MetadataChunkCall& call, const char* what) {
    const std::string line = "chunk '" + HV::KRN::fourCharCodeText(call.chunkId) + "' at offset " +
                             std::to_string(call.stream.tell()) + ": " + what;
    HV::KRN::trace(kContainerTraceChannel, HV::KRN::TextRef(line));
}

// Bytes between the stream's position and the end of the current chunk.
std::int64_t bytesLeft(const MetadataChunkCall& call) {
    // A negative tell reads as nothing left. So does a position past chunkEnd, and every bounded
    // read then fails.
    const std::int32_t position = call.stream.tell();
    if (position < 0) return 0;
    const std::int64_t left = call.context.chunkEnd - position;
    return left > 0 ? left : 0;
}

// Bounded reads: false, with nothing read, when the value would cross the
// end of the chunk; false after a short read.
bool readU8(const MetadataChunkCall& call, std::uint8_t& out) {
    // The bound is checked first, so a read that would cross chunkEnd consumes nothing and leaves
    // the stream where it was.
    if (bytesLeft(call) < 1) return false;
    out = call.stream.readUInt8();
    return !call.stream.failed();
}

bool readU32(const MetadataChunkCall& call, std::uint32_t& out) {
    if (bytesLeft(call) < 4) return false;
    out = call.stream.readUInt32();
    return !call.stream.failed();
}

bool readF64(const MetadataChunkCall& call, double& out) {
    if (bytesLeft(call) < 8) return false;
    out = call.stream.readDouble();
    return !call.stream.failed();
}

bool readBytes(const MetadataChunkCall& call, std::uint64_t count, std::uint8_t* out) {
    // Zero bytes succeed without touching the stream. Otherwise the bound is checked before count
    // is narrowed to the stream's 32-bit length.
    if (count == 0) return true;
    if (static_cast<std::uint64_t>(bytesLeft(call)) < count) return false;
    const auto n = static_cast<std::uint32_t>(count);
    return call.stream.read(out, n) == n && !call.stream.failed();
}

// Passes over data the handler does not keep, so that the chunk's children
// are read from where they start.
bool skipBytes(const MetadataChunkCall& call, std::uint64_t count) {
    if (count == 0) return true;
    if (static_cast<std::uint64_t>(bytesLeft(call)) < count) return false;
    // Seeks instead of reading. Success means the storage landed exactly on the target: from tell
    // 100, a skip of 20 must end at 120.
    const std::int64_t target = call.stream.tell() + static_cast<std::int64_t>(count);
    call.stream.storage()->seek(static_cast<std::int32_t>(target), HV::KRN::kSeekFromStart);
    return !call.stream.failed() && call.stream.tell() == target;
}

// u32 count of UTF-16 units, then the units, little-endian.
bool readText(const MetadataChunkCall& call, WString& out) {
    std::uint32_t units = 0;
    if (!readU32(call, units)) return false;
    const std::uint64_t bytes = std::uint64_t{units} * 2;
    // Checked before allocating, so a corrupt count near 2^32 fails without asking for about 8
    // GiB. For example, 3 units need 6 bytes after the count.
    if (static_cast<std::uint64_t>(bytesLeft(call)) < bytes) return false;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(bytes));
    if (!readBytes(call, bytes, raw.data())) return false;
    out.resize(units);
    for (std::uint32_t i = 0; i < units; ++i) {
        // Two bytes per unit, low byte first. Units are kept as they stand, surrogates included.
        out[i] = static_cast<char16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    }
    return true;
}

std::uint32_t floatBits(float value) {
    std::uint32_t bits = 0;
    // memcpy copies the float's bit pattern into the integer without aliasing one type as the
    // other.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float floatFromBits(std::uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint64_t doubleBits(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Returns true in every case. A field getIntField does not know, or a value not worth writing,
// just writes nothing.
bool writeNumberChunk(const MetadataChunkCall& call, const NumberChunk& chunk) {
    const ContentEntryTrack& track = *call.context.track;
    std::int32_t value = 0;
    if (chunk.field == kNoField || !track.getIntField(chunk.field, value)) return true;
    if (worthWriting(chunk.when, value)) call.stream.writeUInt32(static_cast<std::uint32_t>(value));
    return true;
}

// Reads the u32 of an integer or date chunk into its field. Never-written
// chunks consume nothing; the container reader skips their data.
bool readNumberChunk(const MetadataChunkCall& call, const NumberChunk& chunk) {
    if (chunk.field == kNoField) return true;
    std::uint32_t raw = 0;
    if (!readU32(call, raw)) return false;
    // Reinterpreted as signed, mirroring the writer's cast, so a stored 0xFFFFFFFF reads back as
    // -1.
    const auto value = static_cast<std::int32_t>(raw);
    ContentEntryTrack& track = *call.context.track;
    if (chunk.setDate != nullptr) {
        std::int32_t year = 0, month = 0, day = 0;
        // The packed value is split into year, month and day for the field's own setter.
        unpackDate(value, year, month, day);
        (track.*chunk.setDate)(year, month, day);
    } else {
        track.setIntField(chunk.field, value);
    }
    return true;
}

void clearCues(ContentEntryTrack& track) {
    while (track.getCueCount() > 0) track.removeCueAt(track.getCueCount() - 1);
    track.markChanged(kFieldCues);
}

// The smallest entry of each layout: an empty name and every number.
constexpr std::uint64_t kMinCueEntryV3 = 4 + 4 + 4 + 4 + 8 + 8 + 4 + 4;
// Without the per-cue version and hotcue, the older entry takes 32 bytes against 40.
constexpr std::uint64_t kMinCueEntryOld = 4 + 4 + 4 + 8 + 8 + 4;
// The per-cue layout this system reads.
constexpr std::uint32_t kCueEntryVersion = 1;

// Read took one cue. Stop met a newer cue layout and keeps the cues so far. Overrun means a value
// would cross the chunk's end.
enum class ECueRead { Read, Stop, Overrun };

ECueRead readCue(const MetadataChunkCall& call, ContentEntryTrackCue& cue) {
    // From container version 3, each cue starts with its own layout version and ends with a hotcue
    // number.
    const bool current = call.context.version >= 3;
    if (current) {
        std::uint32_t cueVersion = 0;
        if (!readU32(call, cueVersion)) return ECueRead::Overrun;
        // A later cue layout is unknown here: keep what was read before it.
        if (cueVersion > kCueEntryVersion) return ECueRead::Stop;
    }
    WString name;
    std::uint32_t order = 0, type = 0, repeats = 0, hotcue = 0;
    double start = 0.0, length = 0.0;
    // Fields come in the order writeCue writes them. The cue is filled only after every field has
    // been read.
    if (!readText(call, name) || !readU32(call, order) || !readU32(call, type) ||
        !readF64(call, start) || !readF64(call, length) ||
        !readU32(call, repeats)) {
        return ECueRead::Overrun;
    }
    if (current && !readU32(call, hotcue)) return ECueRead::Overrun;

    cue.setName(name);
    cue.setDisplayOrder(static_cast<std::int32_t>(order));
    // Version 1 containers stored the type one higher.
    cue.setType(static_cast<std::int32_t>(call.context.version == 1 ? type - 1 : type));
    cue.setStart(start);    // negative values are ignored
    cue.setLength(length);
    cue.setRepeats(static_cast<std::int32_t>(repeats));
    if (current) cue.setHotcue(static_cast<std::int32_t>(hotcue));
    return ECueRead::Read;
}

// Always writes the per-cue version and hotcue, which readCue expects from container version 3 on.
// Start and length go out as raw double bits.
void writeCue(Stream& stream, const ContentEntryTrackCue& cue) {
    stream.writeUInt32(kCueEntryVersion);
    stream.writeWString(cue.getName());
    stream.writeUInt32(static_cast<std::uint32_t>(cue.getDisplayOrder()));
    stream.writeUInt32(static_cast<std::uint32_t>(cue.getType()));
    stream.writeUInt64(doubleBits(cue.getStart()));
    stream.writeUInt64(doubleBits(cue.getLength()));
    stream.writeUInt32(static_cast<std::uint32_t>(cue.getRepeats()));
    stream.writeUInt32(static_cast<std::uint32_t>(cue.getHotcue()));
}

// Artwork chunk versions: below 7 the chunk is not read; 7 wrote the id
// with ':' for '\', later versions with '/'.
constexpr std::uint8_t kArtworkVersion = 8;
constexpr std::uint8_t kOldestArtworkVersion = 7;

}  // namespace

// An empty text writes nothing. On read, a text crossing the chunk's end is traced and fails the
// chunk.
bool handleStringChunk(const MetadataChunkCall& call) {
    const TextChunk* chunk = findChunk(kTextChunks, call.chunkId);
    if (chunk == nullptr) return true;
    ContentEntryTrack& track = *call.context.track;
    if (call.writing()) {
        const WString& text = (track.*chunk->get)();
        if (!text.empty()) call.stream.writeWString(text);
        return true;
    }
    WString text;
    if (!readText(call, text)) {
        traceChunk(call, "text runs past the chunk");
        return false;
    }
    (track.*chunk->set)(text);
    return true;
}

// A read takes any 32-bit pattern, NaN included, and hands it to the setter without the write
// condition.
bool handleFloatChunk(const MetadataChunkCall& call) {
    const FloatChunk* chunk = findChunk(kFloatChunks, call.chunkId);
    if (chunk == nullptr) return true;
    ContentEntryTrack& track = *call.context.track;
    if (call.writing()) {
        const float value = (track.*chunk->get)();
        if (worthWriting(chunk->when, value)) call.stream.writeUInt32(floatBits(value));
        return true;
    }
    std::uint32_t bits = 0;
    if (!readU32(call, bits)) return false;
    (track.*chunk->set)(floatFromBits(bits));
    return true;
}

bool handleIntegerChunk(const MetadataChunkCall& call) {
    const NumberChunk* chunk = findChunk(kIntegerChunks, call.chunkId);
    if (chunk == nullptr) return true;
    return call.writing() ? writeNumberChunk(call, *chunk) : readNumberChunk(call, *chunk);
}

bool handleDateChunk(const MetadataChunkCall& call) {
    const NumberChunk* chunk = findChunk(kDateChunks, call.chunkId);
    if (chunk == nullptr) return true;
    return call.writing() ? writeNumberChunk(call, *chunk) : readNumberChunk(call, *chunk);
}

// Written as a u32 byte count followed by the id bytes, and only when the track has an id.
bool handleAudioIdChunk(const MetadataChunkCall& call) {
    ContentEntryTrack& track = *call.context.track;
    const AudioId& id = track.getAudioId();
    if (call.writing()) {
        if (!track.hasAudioId()) return true;
        call.stream.writeUInt32(static_cast<std::uint32_t>(id.size()));
        call.stream.write(id.data(), static_cast<std::uint32_t>(id.size()));
        return true;
    }
    std::uint32_t count = 0;
    if (!readU32(call, count)) return false;
    // Another count is a layout this system does not read: the rest of the
    // chunk is skipped.
    if (count != kAudioIdSize) return true;
    AudioId read{};
    if (!readBytes(call, read.size(), read.data())) return false;
    track.setAudioId(read);
    return true;
}

bool handleVersionChunk(const MetadataChunkCall& call) {
    if (call.writing()) {
        call.stream.writeUInt32(call.context.version);
        return true;
    }
    std::uint32_t version = 0;
    // The version is stored in the context before it is checked, so it is set even when the chunk
    // fails.
    if (!readU32(call, version)) return false;
    call.context.version = version;
    if (version > kMetadataContainerVersion) {
        traceChunk(call, "container version above 3");
        return false;
    }
    return true;
}

bool handleChecksumChunk(const MetadataChunkCall& call) {
    if (call.writing()) {
        // On write, only a zero placeholder is written here. The context keeps its position, or -1
        // when the stream has no storage.
        call.context.checksumPosition = call.stream.storage() != nullptr ? call.stream.tell() : -1;
        call.stream.writeUInt32(0);
        return true;
    }
    std::uint32_t stored = 0;
    if (!readU32(call, stored)) return false;
    // The writer summed with 0 where the value now stands.
    std::uint32_t sum = MetadataContainer::checksum(call.stream);
    // Takes the stored value's four bytes off the sum: a stored 0x01020304 takes 1 + 2 + 3 + 4 =
    // 10.
    for (int i = 0; i < 4; ++i) sum -= (stored >> (8 * i)) & 0xFFu;
    if (sum != stored) {
        traceChunk(call, "checksum mismatch");
        return false;
    }
    return true;
}

bool handleCuePointsChunk(const MetadataChunkCall& call) {
    ContentEntryTrack& track = *call.context.track;
    if (call.writing()) {
        // No more than a read takes back.
        const auto& cues = track.getCueList().items();
        const std::size_t count = std::min(cues.size(), static_cast<std::size_t>(kMaxContainerCues));
        // Only the first kMaxContainerCues are written; the trace notes the rest.
        if (count < cues.size()) traceChunk(call, "cues beyond the first 4096 not written");
        call.stream.writeUInt32(static_cast<std::uint32_t>(count));
        for (std::size_t i = 0; i < count; ++i) writeCue(call.stream, cues[i]);
        return true;
    }

    // The list is replaced by what the container holds, whatever follows.
    clearCues(track);
    std::uint32_t raw = 0;
    if (!readU32(call, raw)) return false;
    // Cast to signed: a stored count of 2^31 or more reads as negative and, like 0, leaves the
    // list empty.
    const auto count = static_cast<std::int32_t>(raw);
    if (count > 0) {
        const std::uint64_t minEntry = call.context.version >= 3 ? kMinCueEntryV3 : kMinCueEntryOld;
        // Rejects a count the chunk cannot hold even at the smallest entry size, before any cue is
        // read. For example, 10 version-3 cues need at least 400 bytes.
        if (static_cast<std::uint64_t>(count) * minEntry > static_cast<std::uint64_t>(bytesLeft(call))) {
            traceChunk(call, "cue count larger than the chunk");
            return false;
        }
        // At most kMaxContainerCues entries are read; the others stay unread.
        const std::int32_t used = count < kMaxContainerCues ? count : kMaxContainerCues;
        if (used < count) traceChunk(call, "cues beyond the first 4096 skipped");
        for (std::int32_t i = 0; i < used; ++i) {
            ContentEntryTrackCue cue;
            const ECueRead result = readCue(call, cue);
            // Stop keeps the cues already inserted and the chunk still succeeds.
            if (result == ECueRead::Stop) break;
            if (result == ECueRead::Overrun) {
                traceChunk(call, "cue entry runs past the chunk");
                return false;
            }
            // Each cue is inserted with false, and assignHotcues then runs once over the whole
            // list, also when the count was 0.
            track.insertCue(cue, false);
        }
    }
    track.assignHotcues();
    return true;
}

// Stripes live in the analysis side-file store under the track's audio id, not on the track.
// Writing copies them from the store, and reading copies them back.
bool handleStripesChunk(const MetadataChunkCall& call) {
    const bool suppressed = (call.context.coding.suppression & kSuppressAnalysis) != 0;
    ContentEntryTrack& track = *call.context.track;
    if (call.writing()) {
        if (suppressed) return true;
        StripeData data;
        if (!track.hasAudioId() || !AnalysisFileStore::readStripes(data, track.getAudioId())) return true;
        // A size the u32 length cannot hold writes nothing at all.
        if (data.size() > std::numeric_limits<std::uint32_t>::max()) return true;
        call.stream.writeUInt32(static_cast<std::uint32_t>(data.size()));
        if (!data.empty()) call.stream.write(data.data(), static_cast<std::uint32_t>(data.size()));
        return true;
    }
    std::uint32_t count = 0;
    if (!readU32(call, count)) return false;
    // An over-long stored length is traced but is not an error. Nothing more is read and the chunk
    // succeeds.
    if (count > static_cast<std::uint64_t>(bytesLeft(call))) {
        traceChunk(call, "stripe length larger than the chunk; skipped");
        return true;
    }
    // Left out, the stripes are still passed over: the chunk's children follow.
    if (suppressed) return skipBytes(call, count);
    StripeData data(count);
    if (!readBytes(call, count, data.data())) return false;
    // Without an audio id there is no key, so the stripes are read and dropped.
    if (track.hasAudioId()) AnalysisFileStore::writeStripes(data, track.getAudioId());
    return true;
}

bool handleTransientsChunk(const MetadataChunkCall& call) {
    const bool suppressed = (call.context.coding.suppression & kSuppressAnalysis) != 0;
    ContentEntryTrack& track = *call.context.track;
    if (call.writing()) {
        if (suppressed) return true;
        TransientsData data;
        if (!track.hasAudioId() || !AnalysisFileStore::readTransients(data, track.getAudioId())) return true;
        // The one transientsPayload call serves both directions, and its result is the chunk's.
        return AnalysisFileStore::transientsPayload(call.stream, data, true);
    }
    // The payload reader checks its counts against what its stream holds:
    // give it exactly the chunk's bytes.
    const std::int32_t start = call.stream.tell();
    const std::int64_t left = bytesLeft(call);
    // Copies every byte to the chunk's end, which may be more than the payload holds.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(left));
    if (!readBytes(call, static_cast<std::uint64_t>(left), bytes.data())) return false;
    HV::KRN::MemoryStream payload;
    payload.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    TransientsData data;
    if (!AnalysisFileStore::transientsPayload(payload, data, false)) {
        traceChunk(call, "transients payload does not read");
        return false;
    }
    // Only the payload counts as read; the container reader skips the rest.
    call.stream.storage()->seek(start + payload.tell(), HV::KRN::kSeekFromStart);
    if (call.stream.failed()) return false;
    // Suppression only stops the store write; the payload is still parsed and checked.
    if (!suppressed && track.hasAudioId()) AnalysisFileStore::writeTransients(data, track.getAudioId());
    return true;
}

// Writes version 8, width, height, the cover-art id with '\' spelled '/', then width * height * 4
// pixel bytes. A read either takes the stored id or rebuilds the picture from the pixels under a
// fresh id.
bool handleArtworkChunk(const MetadataChunkCall& call) {
    const bool suppressed = (call.context.coding.suppression & kSuppressArtwork) != 0;
    ContentEntryTrack& track = *call.context.track;
    CoverArtManager* const store = call.context.coding.coverArt;
    if (call.writing()) {
        if (suppressed) return true;
        const WString& id = track.getCoverArtId();
        if (id.empty() || store == nullptr || !store->hasCoverArt(id)) return true;
        const std::unique_ptr<Picture> picture = store->loadCoverArt(id);
        if (!picture) return true;
        call.stream.writeUInt8(kArtworkVersion);
        call.stream.writeUInt32(static_cast<std::uint32_t>(picture->width()));
        call.stream.writeUInt32(static_cast<std::uint32_t>(picture->height()));
        WString spelled = id;
        std::replace(spelled.begin(), spelled.end(), u'\\', u'/');
        call.stream.writeWString(spelled);
        // Four bytes per pixel: 100 by 50 gives 20000.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(picture->width()) * picture->height() * 4);
        pictureToBytes(*picture, pixels.data());
        call.stream.write(pixels.data(), static_cast<std::uint32_t>(pixels.size()));
        return true;
    }

    std::uint8_t version = 0;
    if (!readU8(call, version)) return false;
    // Older versions succeed with the rest of the chunk unread.
    if (version < kOldestArtworkVersion) return true;
    std::uint32_t width = 0, height = 0;
    WString id;
    if (!readU32(call, width) || !readU32(call, height) || !readText(call, id)) {
        traceChunk(call, "artwork header runs past the chunk");
        return false;
    }
    // Turns the stored separator back into '\': ':' for version 7, '/' for later ones.
    std::replace(id.begin(), id.end(), version == kOldestArtworkVersion ? u':' : u'/', u'\\');
    // Computed in 64 bits, so even 2^32 - 1 squared times 4 wraps at most, never the 32-bit
    // product.
    const std::uint64_t pixelCount = std::uint64_t{width} * height;
    const std::uint64_t pixelBytes = pixelCount * 4;
    // Decided once here, since every branch below may pass over the pixels.
    const bool pixelsFit = pixelBytes <= static_cast<std::uint64_t>(bytesLeft(call));
    // Wherever the picture is not read, its pixels are passed over: the
    // chunk's children (a newer writer's) follow them.
    const auto passOver = [&] { return !pixelsFit || skipBytes(call, pixelBytes); };
    if (suppressed) return passOver();
    // An id of another form could name a path outside the store: it counts
    // as unknown, and the pixels below get a fresh one.
    const bool validId = CoverArtManager::isValidId(id);
    // The id is taken only when it names a picture; without a store it is
    // kept as it stands.
    if (validId && (store == nullptr || store->hasCoverArt(id))) {
        track.setCoverArtId(id);
        return passOver();
    }
    if (store == nullptr) return passOver();

    // A zero-sized, over-large or truncated block is passed over. A picture is built only from a
    // full, non-empty one.
    if (pixelCount == 0 || pixelCount > Picture::kMaxPixels || !pixelsFit) {
        traceChunk(call, "artwork size does not fit the chunk; skipped");
        return passOver();
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(pixelBytes));
    if (!readBytes(call, pixelBytes, bytes.data())) return false;
    Picture picture;
    // A size the picture refuses ends the chunk successfully, with its pixels already consumed.
    if (!picture.setSize(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), true)) return true;
    bytesToPicture(bytes.data(), picture);
    WString derived;
    // The track takes the id only when resizeImage succeeds; otherwise its cover-art id stays as
    // it was.
    if (store->resizeImage(picture, derived)) track.setCoverArtId(derived);
    return true;
}

}  // namespace HV::DB
