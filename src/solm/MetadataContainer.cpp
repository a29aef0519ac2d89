/*
 * Encodes a track's metadata into the SOLM chunk tree on a stream and decodes it back, guided by a
 * process-wide schema built once from the header's three children and the DATA leaf table.
 * ChunkWriter walks the schema from the root: for each chunk it writes a placeholder header, then
 * the handler's own data, then its known children in ascending id order, then the foreign children
 * kept for it, and finally seeks back to patch the payload size and child count. A chunk that
 * produced no bytes is rolled back. ChunkReader checks each header against its parent's remaining
 * room and the track's file size, passes permitted known chunks to their handlers and recurses
 * into children, and keeps everything else verbatim as foreign bytes grouped by parent. write
 * patches the checksum placeholder only after the whole tree is out, and read hands the foreign
 * chunks to the track only after the whole read succeeds.
 */
#include "solm/MetadataContainer.h"

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "krn/Assert.h"
#include "krn/Storage.h"
#include "krn/Stream.h"
#include "solm/MetadataChunkHandlers.h"

namespace HV::DB {

using HV::KRN::fourCharCode;
using HV::KRN::IStorage;
using HV::KRN::Stream;

namespace {

// The schema together with whether buildMetadataSchema has filled it; the flag is what the build
// and clear checks and both codings test.
struct SchemaState {
    MetadataChunkSchema schema;
    bool built = false;
};

// A function-local static, so it is constructed on first use rather than depending on the order in
// which globals are initialised.
SchemaState& schemaState() {
    static SchemaState state;
    return state;
}

// One DATA child: its id and the handler that codes its own data.
struct Leaf {
    std::uint32_t id;
    MetadataChunkHandler handler;
};

// The leaves of DATA; their order here does not matter, the ids order them.
const Leaf kDataLeaves[] = {
    {fourCharCode("ARTW"), handleArtworkChunk},     {fourCharCode("AUID"), handleAudioIdChunk},
    {fourCharCode("BITR"), handleIntegerChunk},     {fourCharCode("BPID"), handleStringChunk},
    {fourCharCode("BPMQ"), handleFloatChunk},       {fourCharCode("BPMT"), handleFloatChunk},
    {fourCharCode("COLR"), handleIntegerChunk},     {fourCharCode("COM2"), handleStringChunk},
    {fourCharCode("COMM"), handleStringChunk},      {fourCharCode("CTLG"), handleStringChunk},
    {fourCharCode("CUEP"), handleCuePointsChunk},   {fourCharCode("FLGS"), handleIntegerChunk},
    {fourCharCode("HBPM"), handleFloatChunk},       {fourCharCode("IPDT"), handleDateChunk},
    {fourCharCode("LABL"), handleStringChunk},      {fourCharCode("LPDT"), handleDateChunk},
    {fourCharCode("LPTM"), handleIntegerChunk},     {fourCharCode("PCDB"), handleFloatChunk},
    {fourCharCode("PCNT"), handleIntegerChunk},     {fourCharCode("PKDB"), handleFloatChunk},
    {fourCharCode("PROD"), handleStringChunk},      {fourCharCode("RANK"), handleIntegerChunk},
    {fourCharCode("RLDT"), handleDateChunk},        {fourCharCode("SGNR"), handleStringChunk},
    {fourCharCode("STRP"), handleStripesChunk},     {fourCharCode("TALB"), handleStringChunk},
    {fourCharCode("TCOM"), handleStringChunk},      {fourCharCode("TCON"), handleStringChunk},
    {fourCharCode("TIT1"), handleStringChunk},      {fourCharCode("TIT2"), handleStringChunk},
    {fourCharCode("TKEY"), handleStringChunk},      {fourCharCode("TLEN"), handleIntegerChunk},
    {fourCharCode("TMIX"), handleStringChunk},      {fourCharCode("TNMO"), handleIntegerChunk},
    {fourCharCode("TPE1"), handleStringChunk},      {fourCharCode("TPE4"), handleStringChunk},
    {fourCharCode("TRCK"), handleIntegerChunk},     {fourCharCode("TRNS"), handleTransientsChunk},
    {fourCharCode("TSRC"), handleStringChunk},      {fourCharCode("USLT"), handleStringChunk},
    {fourCharCode("VTRK"), handleStringChunk},
};
// This counts table entries, not distinct ids. A duplicated id would still pass here, but DATA
// would get one child fewer, because its children form a set.
static_assert(sizeof(kDataLeaves) / sizeof(kDataLeaves[0]) == 41, "DATA has 41 leaves");

void traceLine(const std::string& line) { HV::KRN::trace(kContainerTraceChannel, HV::KRN::TextRef(line)); }

std::string chunkAt(std::uint32_t id, std::int64_t offset) {
    return "chunk '" + HV::KRN::fourCharCodeText(id) + "' (offset " + std::to_string(offset) + ")";
}

void traceFailure(std::uint32_t id, std::int64_t offset, const std::string& why) {
    traceLine("container read stops at " + chunkAt(id, offset) + ": " + why);
}

// Storage seeks take a 32-bit position, so a negative or larger position is refused without
// seeking. For example, 2^31 gives false. The result reflects the stream's error state right after
// the seek.
bool seekTo(Stream& stream, std::int64_t position) {
    IStorage* storage = stream.storage();
    if (storage == nullptr || position < 0 || position > std::numeric_limits<std::int32_t>::max()) return false;
    storage->seek(static_cast<std::int32_t>(position), HV::KRN::kSeekFromStart);
    return !stream.failed();
}

// --------------------------------------------------------------- writing

class ChunkWriter {
public:
    ChunkWriter(Stream& stream, MetadataCoderContext& context, const UnknownChunks& foreign)
        : stream_(stream), context_(context), foreign_(foreign) {}

    // The chunk's total size (header included), 0 when it was dropped.
    std::uint64_t writeChunk(std::uint32_t id);
    bool failed() const { return failed_; }

private:
    // A memory block's error state lasts only until the next seek, and the
    // writer seeks back to patch sizes: look right after each write.
    void check() {
        if (stream_.failed()) failed_ = true;
    }
    // Rewinds to the chunk's start so that the next chunk overwrites the abandoned 12-byte header.
    // Because the container's bytes are [0, tell()), a header left behind with nothing after it
    // falls outside them. A failed rewind makes the whole write fail.
    bool dropFrom(std::int32_t start) {
        if (!seekTo(stream_, start)) failed_ = true;
        return false;
    }

    Stream& stream_;
    MetadataCoderContext& context_;
    const UnknownChunks& foreign_;
    bool failed_ = false;
};

// Recursive. The parent adds the returned size to its own payload, and a return of 0 tells the
// parent to count one child fewer.
std::uint64_t ChunkWriter::writeChunk(std::uint32_t id) {
    const std::int32_t start = stream_.tell();
    if (start < 0) {
        failed_ = true;
        return 0;
    }
    // Id, then zero payload and zero count as placeholders; both are patched once the payload is
    // known.
    stream_.writeUInt32(id);
    stream_.writeUInt32(0);
    stream_.writeUInt32(0);
    check();

    const MetadataChunkSchema& schema = schemaState().schema;
    const auto found = schema.find(id);
    if (found == schema.end()) {
        dropFrom(start);
        return 0;
    }
    const MetadataChunkDescriptor& descriptor = found->second;
    const auto foreign = foreign_.find(id);
    // Foreign chunks are stored under the id of the parent they were read in, so they are looked
    // up by this chunk's id.
    const std::map<std::uint32_t, std::vector<std::uint8_t>>* foreignChildren =
        foreign != foreign_.end() ? &foreign->second : nullptr;

    // Starts from every child that could be written, and is decremented once for each child that
    // is dropped.
    std::uint64_t count = descriptor.children.size() + (foreignChildren != nullptr ? foreignChildren->size() : 0);
    std::uint64_t payload = 0;
    if (descriptor.handler != nullptr) {
        const std::int32_t before = stream_.tell();
        descriptor.handler({stream_, context_, id, EChunkCoding::kWrite});
        check();
        const std::int32_t after = stream_.tell();
        // The handler's own data is measured by how far the position moved, so a handler that
        // wrote nothing adds 0.
        if (before >= 0 && after > before) payload += static_cast<std::uint64_t>(after - before);
    }
    for (const std::uint32_t child : descriptor.children) {
        const std::uint64_t written = writeChunk(child);
        if (written == 0) --count;
        payload += written;
    }
    if (foreignChildren != nullptr) {
        // A leaf whose handler wrote nothing is dropped with its foreign
        // children: its data would otherwise be read from their bytes.
        const bool keep = descriptor.handler == nullptr || payload != 0;
        for (const auto& child : *foreignChildren) {
            const std::vector<std::uint8_t>& bytes = child.second;
            // Empty foreign entries are counted out like dropped children and contribute nothing.
            if (!keep || bytes.empty()) {
                --count;
                continue;
            }
            stream_.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            check();
            payload += bytes.size();
        }
    }

    // Nothing from the handler and nothing from the children, for example a leaf whose handler
    // found nothing worth writing: the chunk disappears entirely, and the parent does not count
    // it.
    if (payload == 0) {
        dropFrom(start);
        return 0;
    }
    // The value returned is payload plus the 12-byte header, so that sum must still fit in 32
    // bits. The largest payload that passes is 4294967283.
    if (payload > std::numeric_limits<std::uint32_t>::max() - kChunkHeaderBytes) {
        failed_ = true;
        return 0;
    }
    const std::int32_t end = stream_.tell();
    // start + 4 is the payload field, which comes right after the id; the count field follows it.
    if (!seekTo(stream_, start + 4)) failed_ = true;
    stream_.writeUInt32(static_cast<std::uint32_t>(payload));
    stream_.writeUInt32(static_cast<std::uint32_t>(count));
    check();
    if (!seekTo(stream_, end)) failed_ = true;
    // For example, a leaf with 6 bytes of data returns 18, and its parent adds 18 to its own
    // payload.
    return payload + kChunkHeaderBytes;
}

// --------------------------------------------------------------- reading

class ChunkReader {
public:
    ChunkReader(Stream& stream, MetadataCoderContext& context) : stream_(stream), context_(context) {}

    // Reads the chunk at the stream's position, which has room bytes left in
    // its parent. Its total size, or -1 when the read fails.
    std::int64_t readChunk(std::uint32_t parent, const std::set<std::uint32_t>& permitted, std::uint64_t room);
    UnknownChunks& foreign() { return foreign_; }

private:
    // Traces the reason and returns -1, so callers can return its result directly.
    std::int64_t fail(std::uint32_t id, std::int64_t offset, const std::string& why) {
        traceFailure(id, offset, why);
        return -1;
    }
    std::int64_t storeForeign(std::uint32_t parent, std::uint32_t id, std::int32_t start, std::uint64_t total);

    Stream& stream_;
    MetadataCoderContext& context_;
    UnknownChunks foreign_;
    std::set<std::uint32_t> handled_;   // ids whose data was read
};

// The stream is already past the 12-byte header. Seeking back to start copies the whole chunk,
// header included, so writing it back later reproduces the bytes exactly. Either way, the stream
// ends just past the chunk.
std::int64_t ChunkReader::storeForeign(std::uint32_t parent, std::uint32_t id, std::int32_t start,
                                       std::uint64_t total) {
    // Creates the parent's map on first use.
    auto& children = foreign_[parent];
    // The first chunk of an id under a parent is kept; later ones are skipped.
    if (children.count(id) != 0) {
        if (!seekTo(stream_, start + static_cast<std::int64_t>(total))) return fail(id, start, "skip beyond the data");
        return static_cast<std::int64_t>(total);
    }
    if (!seekTo(stream_, start)) return fail(id, start, "cannot return to the chunk");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(total));
    const auto count = static_cast<std::uint32_t>(total);
    if (stream_.read(bytes.data(), count) != count || stream_.failed()) {
        return fail(id, start, "foreign chunk cut short");
    }
    children.emplace(id, std::move(bytes));
    return static_cast<std::int64_t>(total);
}

std::int64_t ChunkReader::readChunk(std::uint32_t parent, const std::set<std::uint32_t>& permitted,
                                    std::uint64_t room) {
    const std::int32_t start = stream_.tell();
    if (start < 0) return fail(0, start, "stream unusable");
    // room is what is left of the parent's payload; less than a header means the parent's declared
    // sizes or child count do not match its bytes.
    if (room < kChunkHeaderBytes) return fail(0, start, "chunk header does not fit in its parent");
    const std::uint32_t id = stream_.readUInt32();
    const std::uint32_t size = stream_.readUInt32();
    const std::uint32_t children = stream_.readUInt32();
    if (stream_.failed()) return fail(id, start, "header cut short");

    // No chunk is larger than the audio file that carries it.
    const std::int32_t fileSizeKiB = context_.track->getFileSize();
    if (fileSizeKiB < 0) return fail(id, start, "file size unknown");
    // The file size is in KiB. For a track of 4000 KiB, any payload above 4,096,000 bytes fails.
    if (std::uint64_t{size} > static_cast<std::uint64_t>(fileSizeKiB) * 1024) {
        return fail(id, start, "payload larger than the file");
    }
    // Computed in 64 bits, so a size near 2^32 cannot wrap past the room check.
    const std::uint64_t total = std::uint64_t{size} + kChunkHeaderBytes;
    if (total > room) return fail(id, start, "payload runs past its parent");

    const MetadataChunkSchema& schema = schemaState().schema;
    const auto found = schema.find(id);
    // A known id found where its parent does not permit it, such as VRSN under DATA, is kept as
    // foreign bytes just like an unknown id, and is never decoded.
    if (permitted.count(id) == 0 || found == schema.end()) return storeForeign(parent, id, start, total);

    // Every child takes at least a header.
    if (children > size / kChunkHeaderBytes) return fail(id, start, "more children than the payload holds");
    const MetadataChunkDescriptor& descriptor = found->second;
    // An absolute stream position, used both to skip the chunk and as the limit handed to its
    // handler.
    const std::int64_t end = start + static_cast<std::int64_t>(total);
    // A chunk with data of its own counts once per container, the first
    // time: a writer puts each in once, and repeats could make a small
    // container cost without bound (each checksum sums the whole container,
    // each picture writes thumbnails).
    if (descriptor.handler != nullptr && !handled_.insert(id).second) {
        traceLine("container read skips the repeated " + chunkAt(id, start));
        if (!seekTo(stream_, end)) return fail(id, start, "skip beyond the data");
        return static_cast<std::int64_t>(total);
    }
    std::uint64_t consumed = 0;
    if (descriptor.handler != nullptr) {
        // Set before each handler call, so the handler can bound its reads by the end of its own
        // chunk.
        context_.chunkEnd = end;
        const std::int32_t before = stream_.tell();
        if (!descriptor.handler({stream_, context_, id, EChunkCoding::kRead})) {
            return fail(id, start, "chunk data refused");
        }
        if (stream_.failed()) return fail(id, start, "chunk data cut short");
        const std::int32_t after = stream_.tell();
        // The handler may only move forward, and no further than the payload. Anything it leaves
        // unread is skipped after the children.
        if (after < before) return fail(id, start, "chunk data position lost");
        consumed = static_cast<std::uint64_t>(after - before);
        if (consumed > size) return fail(id, start, "chunk data runs past the payload");
    }
    for (std::uint32_t i = 0; i < children; ++i) {
        // Each child gets what remains of the payload as its room, so consumed never exceeds size.
        // For example, with size 40, nothing consumed and a first child of total 28, the second
        // child has room 12, and a child header claiming more than that fails.
        const std::int64_t n = readChunk(id, descriptor.children, size - consumed);
        if (n < 0) return -1;
        consumed += static_cast<std::uint64_t>(n);
    }
    // Data this system does not read (older layouts, chunks read as empty).
    if (consumed < size && !seekTo(stream_, end)) return fail(id, start, "cannot skip the rest of the payload");
    return static_cast<std::int64_t>(total);
}

}  // namespace

// ---------------------------------------------------------------- schema

void buildMetadataSchema() {
    // children is a std::set, so every parent's children are written in ascending id order.
    // schema[] creates a descriptor for each id it names; SOLM, " HDR" and DATA have children but
    // no handler.
    SchemaState& state = schemaState();
    if (state.built) {
        HV::KRN::rtCheckFailed(kMetadataCodecSource, kCheckSchemaBuiltTwice);
        return;
    }
    // Since a second build returns early, this clear only empties a schema left over from an
    // earlier clear, which is already empty.
    MetadataChunkSchema& schema = state.schema;
    schema.clear();
    schema[ChunkId::kRoot].children = {ChunkId::kHeader, ChunkId::kData};
    schema[ChunkId::kHeader].children = {ChunkId::kVersion, ChunkId::kChecksum, ChunkId::kModifiedDate};
    schema[ChunkId::kVersion].handler = handleVersionChunk;
    schema[ChunkId::kChecksum].handler = handleChecksumChunk;
    schema[ChunkId::kModifiedDate].handler = handleDateChunk;
    MetadataChunkDescriptor& data = schema[ChunkId::kData];
    for (const Leaf& leaf : kDataLeaves) {
        data.children.insert(leaf.id);
        schema[leaf.id].handler = leaf.handler;
    }
    state.built = true;
}

void clearMetadataSchema() {
    SchemaState& state = schemaState();
    if (!state.built) {
        HV::KRN::rtCheckFailed(kMetadataCodecSource, kCheckSchemaNotBuilt);
        return;
    }
    state.schema.clear();
    state.built = false;
}

bool isMetadataSchemaBuilt() { return schemaState().built; }

const MetadataChunkSchema& metadataSchema() { return schemaState().schema; }

// ------------------------------------------------------------- container

bool MetadataContainer::write(Stream& stream, const ContentEntryTrackRef& track, const MetadataCoding& coding) {
    // The stream needs storage because write seeks back through it to patch sizes and the
    // checksum.
    if (!RTCheck(isMetadataSchemaBuilt(), "metadata schema not built") || !track || stream.storage() == nullptr) {
        return false;
    }
    // Every u32 the handlers and the writer emit is little-endian from here on.
    stream.setByteOrder(HV::KRN::kByteOrderLittleEndian);

    // The handlers only read the track when writing, so it needs no copy
    // (a copy would also look for its side files on disk).
    MetadataCoderContext context;
    context.track = track;
    context.coding = coding;

    ChunkWriter writer(stream, context, track->unknownChunks());
    // The root returns 0 only when it was dropped or failed, so an empty container counts as a
    // failed write.
    if (writer.writeChunk(ChunkId::kRoot) == 0) return false;
    bool failed = writer.failed();

    // Set by the CHKS handler during the write. The placeholder is still 0 when the sum is taken,
    // so the stored sum is what a reader gets once it removes the stored value's own bytes from
    // its sum.
    if (context.checksumPosition >= 0) {
        const std::int32_t end = stream.tell();
        const std::uint32_t sum = checksum(stream);
        if (!seekTo(stream, context.checksumPosition)) failed = true;
        if (!stream.writeUInt32(sum) || stream.failed()) failed = true;
        if (!seekTo(stream, end)) failed = true;
    }
    if (failed || stream.failed()) {
        traceLine("container write failed: the stream refused bytes");
        return false;
    }
    return true;
}

bool MetadataContainer::read(Stream& stream, const ContentEntryTrackRef& track, const MetadataCoding& coding) {
    if (!RTCheck(isMetadataSchemaBuilt(), "metadata schema not built") || !track) return false;
    IStorage* storage = stream.storage();
    if (storage == nullptr) return false;
    stream.setByteOrder(HV::KRN::kByteOrderLittleEndian);
    // The container always starts at position 0, whatever the stream's position was.
    storage->seek(0, HV::KRN::kSeekFromStart);
    if (stream.failed()) return false;

    MetadataCoderContext context;
    context.track = track;
    context.coding = coding;
    ChunkReader reader(stream, context);
    // Only SOLM is permitted at the top. Any other root id is kept as foreign under parent 0, and
    // the read still succeeds without touching the track's fields.
    static const std::set<std::uint32_t> kRootOnly = {ChunkId::kRoot};
    // The whole stream is the root's room, so a root size that claims more bytes than the stream
    // has fails.
    if (reader.readChunk(0, kRootOnly, storage->remaining()) < 0) return false;
    // Reached only on success, so a failed read leaves the track's earlier foreign chunks in
    // place.
    track->setUnknownChunks(std::move(reader.foreign()));
    return true;
}

// Saves the position and byte order and restores both, so it can be called in the middle of a
// write.
std::uint32_t MetadataContainer::checksum(Stream& stream) {
    IStorage* storage = stream.storage();
    if (storage == nullptr) return 0;
    const std::int32_t position = stream.tell();
    const HV::KRN::EByteOrder order = stream.byteOrder();
    stream.setByteOrder(HV::KRN::kByteOrderLittleEndian);

    std::uint32_t sum = 0;
    if (seekTo(stream, 0)) {
        stream.readUInt32();  // id
        // The root's payload size: the number of bytes summed, starting right after this field.
        std::uint32_t left = stream.readUInt32();
        // The sum starts at the root's child count: the range ends four
        // bytes before the payload does.
        std::array<std::uint8_t, 4096> block{};
        while (left > 0 && !stream.failed()) {
            const std::uint32_t want = left < block.size() ? left : static_cast<std::uint32_t>(block.size());
            const std::uint32_t got = stream.read(block.data(), want);
            // The sum is a 32-bit unsigned value, so it wraps modulo 2^32.
            for (std::uint32_t i = 0; i < got; ++i) sum += block[i];
            // A short read ends the sum, so bytes beyond the end of the stream are not counted.
            if (got < want) break;
            left -= got;
        }
    }
    stream.setByteOrder(order);
    if (position >= 0) seekTo(stream, position);
    return sum;
}

bool containerBytes(const ContentEntryTrackRef& track, const MetadataCoding& coding, std::vector<std::uint8_t>& out) {
    HV::KRN::MemoryStream stream;
    if (!track || !stream.memoryStorage().openNew(HV::KRN::kStorageModeReadWrite, 1024, 1024)) return false;
    if (!MetadataContainer::write(stream, track, coding)) return false;
    // After a successful write, tell() is the end of the container, which is also its size.
    const std::int32_t size = stream.tell();
    if (size <= 0) return false;
    // The bytes written, never the block's size: the rest of the block was
    // never written. The zero fill goes behind them here, not through the
    // stream, whose block grows a kilobyte at a time and is copied whole at
    // each step: a fill of many megabytes would take minutes.
    const std::uint8_t* bytes = stream.memoryStorage().data();
    out.assign(bytes, bytes + size);
    // The padding comes from containerPadding for this track and size, and is appended as zeros
    // after the copied bytes.
    const std::int32_t padding = containerPadding(*track, size);
    if (padding > 0) out.resize(out.size() + static_cast<std::size_t>(padding), 0);
    return true;
}

// The caller's bytes are wrapped in a stream opened in read mode; the const_cast only matches
// openBuffer's parameter type.
bool readContainerBytes(const void* data, std::uint32_t size, const ContentEntryTrackRef& track,
                        const MetadataCoding& coding) {
    HV::KRN::MemoryStream stream;
    return stream.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, const_cast<void*>(data), size) &&
           MetadataContainer::read(stream, track, coding);
}

}  // namespace HV::DB
