// The SOLM metadata container: one block of bytes in every rewritten audio
// file that holds the track's whole metadata for Solvane, as a tree of typed
// chunks.
//
// Chunk, all integers little-endian:
//   u32 id       the four ASCII characters read as a big-endian number, so
//                "VRSN" is stored as the bytes N S R V
//   u32 payload  bytes after this 12-byte header (own data plus children)
//   u32 count    number of child chunks in the payload
//   then the chunk's own data or its children, never both for a known chunk.
//
// The schema fixes the tree: SOLM holds " HDR" (space first; CHKS, FMOD,
// VRSN) and DATA (41 leaves). Children are written in ascending id order,
// which is the ASCII order of their characters. A chunk the schema does not
// know (or does not permit where it stands) is kept verbatim in the track's
// foreign-chunk store and written back after the known children of its
// parent, so chunks of newer writers survive a rewrite.
//
// Checksum: the wrapping byte sum of [8, 8 + root payload), i.e. the root's
// child count and its payload without the last four bytes. Stored files
// carry exactly this range, so it stays as it is.
//
// Coding runs on the main thread under the tag lock; the schema is built at
// start-up and read-only until shutdown.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "krn/FourCharCode.h"

namespace HV::KRN {
class Stream;
}

namespace HV::DB {

class CoverArtManager;

// Where the container's reader and writer say why they gave up or skipped.
inline constexpr char kContainerTraceChannel[] = "+Solm.Container";

namespace ChunkId {
constexpr std::uint32_t kRoot = HV::KRN::fourCharCode("SOLM");
constexpr std::uint32_t kHeader = HV::KRN::fourCharCode(" HDR");
constexpr std::uint32_t kData = HV::KRN::fourCharCode("DATA");
constexpr std::uint32_t kChecksum = HV::KRN::fourCharCode("CHKS");
constexpr std::uint32_t kModifiedDate = HV::KRN::fourCharCode("FMOD");
constexpr std::uint32_t kVersion = HV::KRN::fourCharCode("VRSN");
constexpr std::uint32_t kArtwork = HV::KRN::fourCharCode("ARTW");
constexpr std::uint32_t kAudioId = HV::KRN::fourCharCode("AUID");
constexpr std::uint32_t kCuePoints = HV::KRN::fourCharCode("CUEP");
constexpr std::uint32_t kStripes = HV::KRN::fourCharCode("STRP");
constexpr std::uint32_t kTransients = HV::KRN::fourCharCode("TRNS");
}  // namespace ChunkId

// The version this system writes, and the highest it reads.
constexpr std::uint32_t kMetadataContainerVersion = 3;
constexpr std::uint32_t kChunkHeaderBytes = 12;

// Suppression flags of a write or read.
enum EMetadataSuppression : std::uint32_t {
    kSuppressAnalysis = 1u << 0,  // leave out STRP and TRNS
    kSuppressArtwork = 1u << 1    // leave out ARTW
};

// What a coding is asked to do.
struct MetadataCoding {
    std::uint32_t suppression = 0;  // EMetadataSuppression bits
    // Where artwork pictures are looked up (writing) and stored (reading);
    // without a store none is written, and a read keeps an artwork id as it
    // stands.
    CoverArtManager* coverArt = nullptr;
};

// The state of one coding, shared by the handlers of its chunks.
struct MetadataCoderContext {
    // Written as kMetadataContainerVersion; on a read VRSN replaces it, and
    // CUEP reads by it.
    std::uint32_t version = kMetadataContainerVersion;
    ContentEntryTrackRef track;
    MetadataCoding coding;
    // Writing: where CHKS put its placeholder (-1: none yet). Kept per
    // coding rather than process-wide, so codings do not disturb each other.
    std::int32_t checksumPosition = -1;
    // Reading: the stream position where the payload of the chunk whose
    // handler runs ends. Handlers never read past it.
    std::int64_t chunkEnd = 0;
};

enum class EChunkCoding : std::uint8_t { kRead, kWrite };

// One chunk handed to its handler: the stream at the chunk's own data, the
// coding's state, the chunk's id and which way it is coded.
struct MetadataChunkCall {
    HV::KRN::Stream& stream;
    MetadataCoderContext& context;
    std::uint32_t chunkId;
    EChunkCoding coding;

    bool writing() const { return coding == EChunkCoding::kWrite; }
};

// Writes or reads the chunk's own data at the stream's position. False
// makes a read fail; a write's result is not used.
using MetadataChunkHandler = bool (*)(const MetadataChunkCall& call);

struct MetadataChunkDescriptor {
    std::set<std::uint32_t> children;  // ordered: the write order
    MetadataChunkHandler handler = nullptr;
};

using MetadataChunkSchema = std::map<std::uint32_t, MetadataChunkDescriptor>;

// Builds the process-wide schema (start-up). A second call changes nothing
// and reports a run-time check.
void buildMetadataSchema();
// Empties it (shutdown). When it is not built, changes nothing and reports a
// run-time check.
void clearMetadataSchema();
bool isMetadataSchemaBuilt();
const MetadataChunkSchema& metadataSchema();

// The run-time checks of the schema's life cycle are reported under this
// source name and these numbers.
inline constexpr char kMetadataCodecSource[] = "..\\Base\\Database\\AudioFileTags\\MetadataCodec";
enum EMetadataCodecCheck : int {
    kCheckSchemaBuiltTwice = 129,
    kCheckSchemaNotBuilt = 189
};

class MetadataContainer {
public:
    // Writes the container of track at the stream's position (the container
    // must be the first thing in its stream: the checksum counts from
    // position 0), then patches sizes and the checksum by seeking back, so
    // the stream must be readable too. The track is only read; its foreign
    // chunks follow the known ones. True when the container was written;
    // false without a schema or a track, for a write that came up short (a
    // memory block that could not grow) or a checksum that could not be
    // computed. The bytes written are [0, tell()).
    static bool write(HV::KRN::Stream& stream, const ContentEntryTrackRef& track, const MetadataCoding& coding);

    // Reads the container at position 0 of the stream into track. True when
    // it was read; false for a short read, a chunk larger than its parent's
    // room or than the file (FILESIZE KiB; a negative FILESIZE fails), more
    // children than the payload can hold, children that overrun, a handler's
    // refusal (version above kMetadataContainerVersion, checksum mismatch,
    // bad transients payload), or no schema. On success the track's
    // foreign-chunk store is replaced by the chunks found; on failure it is
    // kept, while values the handlers stored before the failure stay. A root
    // that is not SOLM reads as success and stores nothing in the track's
    // fields.
    static bool read(HV::KRN::Stream& stream, const ContentEntryTrackRef& track, const MetadataCoding& coding);

    // The checksum of the container in the stream (the byte sum described
    // above); the stream's position is restored. Bytes beyond the end of the
    // stream are not counted.
    static std::uint32_t checksum(HV::KRN::Stream& stream);
};

// The container of the track as a tag carries it: written with the coding,
// then the zero fill that keeps its size from one write to the next
// (containerPadding). False when it could not be made.
bool containerBytes(const ContentEntryTrackRef& track, const MetadataCoding& coding, std::vector<std::uint8_t>& out);

// Reads the size bytes of a container a tag carried into track; false when
// they do not read (the container then counts as absent).
bool readContainerBytes(const void* data, std::uint32_t size, const ContentEntryTrackRef& track,
                        const MetadataCoding& coding);

}  // namespace HV::DB
