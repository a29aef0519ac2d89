// Containers built and taken apart by hand, byte by byte, and the base of the
// tests that code containers: the schema is built for the test's length
// (process-wide, as start-up builds it) on top of the cover-art store's
// fixture, since pictures travel in containers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ModelTest.h"
#include "common/Bytes.h"
#include "coverart/CoverArtStoreTest.h"
#include "krn/Storage.h"
#include "krn/Stream.h"
#include "solm/MetadataContainer.h"

namespace containerbytes {

using bytes::Bytes;

// A new track as the importer makes one, with a file size that admits
// containers up to 1 MiB.
inline HV::DB::ContentEntryTrackRef containerTrack(std::int32_t fileSizeKiB = 1024) {
    HV::DB::ContentEntryTrackRef track = HV::DB::makeTrack();
    if (track) track->setFileSize(fileSizeKiB);
    return track;
}

// The coding the program's formats ask for, with the process's cover-art
// store (the fixtures make one).
inline HV::DB::MetadataCoding coding(std::uint32_t suppression) {
    return HV::DB::MetadataCoding{suppression, HV::DB::CoverArtManager::instance()};
}

// The container bytes of track, written into a growable block.
inline Bytes writeContainer(const HV::DB::ContentEntryTrackRef& track, std::uint32_t suppression = 0,
                            bool* failed = nullptr) {
    HV::KRN::MemoryStream stream;
    EXPECT_TRUE(stream.memoryStorage().openNew(HV::KRN::kStorageModeReadWrite, 1024, 1024));
    const bool written = HV::DB::MetadataContainer::write(stream, track, coding(suppression));
    if (failed != nullptr) *failed = !written;
    else EXPECT_TRUE(written);
    const std::int32_t end = stream.tell();
    const std::uint8_t* data = stream.memoryStorage().data();
    return end > 0 ? Bytes(data, data + end) : Bytes();
}

// Reads bytes (a read-only stream over a private copy) into track; true when
// they were read, as MetadataContainer::read.
inline bool readContainer(const Bytes& bytes, const HV::DB::ContentEntryTrackRef& track,
                          std::uint32_t suppression = 0) {
    Bytes copy = bytes;
    HV::KRN::MemoryStream stream;
    stream.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, copy.data(), static_cast<std::uint32_t>(copy.size()));
    return HV::DB::MetadataContainer::read(stream, track, coding(suppression));
}

inline Bytes text(const std::u16string& s) {
    Bytes b = bytes::word(static_cast<std::uint32_t>(s.size()));
    for (char16_t c : s) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}

inline Bytes chunk(const char (&name)[5], const Bytes& data, const std::vector<Bytes>& children = {}) {
    Bytes payload = data;
    for (const Bytes& child : children) bytes::appendBytes(payload, child);
    Bytes b;
    bytes::appendWord(b, HV::KRN::fourCharCode(name));
    bytes::appendWord(b, static_cast<std::uint32_t>(payload.size()));
    bytes::appendWord(b, static_cast<std::uint32_t>(children.size()));
    bytes::appendBytes(b, payload);
    return b;
}

// One chunk of a parsed container.
struct ChunkAt {
    std::size_t offset;  // of its header
    std::uint32_t id;
    std::uint32_t size;
    std::uint32_t count;
};

// The chunks of a well-formed container, depth first; the children of SOLM,
// " HDR" and DATA are walked, every other chunk is a leaf.
inline std::vector<ChunkAt> walk(const Bytes& b, std::size_t at = 0, std::size_t end = SIZE_MAX) {
    std::vector<ChunkAt> out;
    if (end == SIZE_MAX) end = b.size();
    while (at + 12 <= end) {
        const ChunkAt c{at, bytes::wordAt(b, at), bytes::wordAt(b, at + 4), bytes::wordAt(b, at + 8)};
        out.push_back(c);
        if (c.id == HV::DB::ChunkId::kRoot || c.id == HV::DB::ChunkId::kHeader || c.id == HV::DB::ChunkId::kData) {
            const auto inner = walk(b, at + 12, std::min<std::size_t>(end, at + 12 + c.size));
            out.insert(out.end(), inner.begin(), inner.end());
        }
        at += 12 + c.size;
    }
    return out;
}

// The first chunk of an id, by value.
inline std::optional<ChunkAt> findChunk(const std::vector<ChunkAt>& chunks, std::uint32_t id) {
    for (const ChunkAt& c : chunks) {
        if (c.id == id) return c;
    }
    return std::nullopt;
}

// Recomputes the checksum the way stored files carry it: the byte sum of
// [8, 8 + root payload) with the CHKS value taken as 0.
// chunkOffset: where CHKS starts, when the sizes on the way to it may have
// been damaged on purpose.
inline void fixChecksum(Bytes& b, std::size_t chunkOffset = 0) {
    if (chunkOffset == 0) {
        const std::optional<ChunkAt> chks = findChunk(walk(b), HV::DB::ChunkId::kChecksum);
        if (!chks) return;
        chunkOffset = chks->offset;
    }
    bytes::putWord(b, chunkOffset + 12, 0);
    std::uint32_t sum = 0;
    const std::size_t end = 8 + static_cast<std::size_t>(bytes::wordAt(b, 4));
    for (std::size_t i = 8; i < end && i < b.size(); ++i) sum += b[i];
    bytes::putWord(b, chunkOffset + 12, sum);
}

// A container with CHKS and VRSN in its header and the given DATA leaves
// (in ascending id order), its checksum set.
inline Bytes container(const std::vector<Bytes>& leaves, std::uint32_t version = 3) {
    Bytes b = chunk("SOLM", {}, {chunk(" HDR", {}, {chunk("CHKS", bytes::word(0)), chunk("VRSN", bytes::word(version))}),
                                 chunk("DATA", {}, leaves)});
    fixChecksum(b);
    return b;
}

}  // namespace containerbytes

namespace HV::DB {

// The schema built for the scope when it was not; cleared at the end only
// when the scope built it.
class SchemaScope {
public:
    SchemaScope() : built_(!isMetadataSchemaBuilt()) {
        if (built_) buildMetadataSchema();
    }
    ~SchemaScope() {
        if (built_ && isMetadataSchemaBuilt()) clearMetadataSchema();
    }
    SchemaScope(const SchemaScope&) = delete;
    SchemaScope& operator=(const SchemaScope&) = delete;

private:
    bool built_;
};

class ContainerTest : public CoverArtStoreTest {
private:
    SchemaScope schema_;
};

}  // namespace HV::DB
