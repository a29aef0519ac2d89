// Shared set-up of the metadata-container and cover-art tests: the schema
// (process-wide, built once for the whole program), the path registry, a
// scratch folder holding the side-file roots and the cover-art store, and a
// registered type for the files written there.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Database/AnalysisSideFiles.h"
#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Database/AudioFileTags/MetadataContainer.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "common/Libraries.h"
#include "common/Scratch.h"
#include "krn/FileName.h"
#include "krn/Storage.h"
#include "krn/Stream.h"
#include "vui/PictureFixtures.h"

namespace tags {

using Bytes = std::vector<std::uint8_t>;

// A new track as the importer makes one, with a file size that admits
// containers up to 1 MiB.
inline HV::DB::ContentEntryTrackRef makeTrack(std::int32_t fileSizeKiB = 1024) {
    HV::DB::ContentEntryTrackRef track = HV::DB::ContentEntryTrack::fromEntry(
        HV::DB::createContentEntry(HV::DB::kContentEntryTrack, HV::KRN::FileName(), nullptr, nullptr));
    if (track) track->setFileSize(fileSizeKiB);
    return track;
}

// The container bytes of track, written into a growable block.
inline Bytes writeContainer(const HV::DB::ContentEntryTrackRef& track, std::uint32_t suppression = 0,
                            bool* failed = nullptr) {
    HV::KRN::MemoryStream stream;
    EXPECT_TRUE(stream.memoryStorage().openNew(HV::KRN::kStorageModeReadWrite, 1024, 1024));
    const bool result = HV::DB::MetadataContainer::write(stream, track, suppression);
    if (failed != nullptr) *failed = result;
    else EXPECT_FALSE(result);
    const std::int32_t end = stream.tell();
    const std::uint8_t* data = stream.memoryStorage().data();
    return end > 0 ? Bytes(data, data + end) : Bytes();
}

// Reads bytes (a read-only stream over a private copy) into track; true when
// the read FAILED, as MetadataContainer::read.
inline bool readContainer(const Bytes& bytes, const HV::DB::ContentEntryTrackRef& track,
                          std::uint32_t suppression = 0) {
    Bytes copy = bytes;
    HV::KRN::MemoryStream stream;
    stream.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, copy.data(), static_cast<std::uint32_t>(copy.size()));
    return HV::DB::MetadataContainer::read(stream, track, suppression);
}

inline std::uint32_t wordAt(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
inline void putWord(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// --- pictures made at test time -----------------------------------------

// RGB pixels: gradients with a seed-dependent offset and a few hard edges.
inline Bytes rgbPattern(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            rgb[at++] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1) + seed);
            rgb[at++] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1) + seed * 7);
            rgb[at++] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) * 200 + seed * 13);
        }
    }
    return rgb;
}

inline Bytes makePng(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 0) {
    HV::VUI::Fixtures::PngImage image;
    image.width = width;
    image.height = height;
    image.colourType = 2;  // RGB
    image.rows = rgbPattern(width, height, seed);
    return HV::VUI::Fixtures::encodePng(image);
}

inline Bytes makeJpeg(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 0) {
    HV::VUI::Fixtures::JpegImage image;
    image.width = width;
    image.height = height;
    image.pixels = rgbPattern(width, height, seed);
    image.quality = 90;
    return HV::VUI::Fixtures::encodeJpeg(image);
}

// --- containers built by hand, byte by byte ------------------------------

inline void appendWord(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void appendBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline Bytes word(std::uint32_t v) {
    Bytes b;
    appendWord(b, v);
    return b;
}
inline Bytes text(const std::u16string& s) {
    Bytes b = word(static_cast<std::uint32_t>(s.size()));
    for (char16_t c : s) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}
inline Bytes chunk(const char (&name)[5], const Bytes& data, const std::vector<Bytes>& children = {}) {
    Bytes payload = data;
    for (const Bytes& child : children) appendBytes(payload, child);
    Bytes b;
    appendWord(b, HV::DB::makeChunkId(name));
    appendWord(b, static_cast<std::uint32_t>(payload.size()));
    appendWord(b, static_cast<std::uint32_t>(children.size()));
    appendBytes(b, payload);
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
        const ChunkAt c{at, wordAt(b, at), wordAt(b, at + 4), wordAt(b, at + 8)};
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
    putWord(b, chunkOffset + 12, 0);
    std::uint32_t sum = 0;
    const std::size_t end = 8 + static_cast<std::size_t>(wordAt(b, 4));
    for (std::size_t i = 8; i < end && i < b.size(); ++i) sum += b[i];
    putWord(b, chunkOffset + 12, sum);
}

// A container with CHKS and VRSN in its header and the given DATA leaves
// (in ascending id order), its checksum set.
inline Bytes container(const std::vector<Bytes>& leaves, std::uint32_t version = 3) {
    Bytes b = chunk("SOLM", {}, {chunk(" HDR", {}, {chunk("CHKS", word(0)), chunk("VRSN", word(version))}),
                                 chunk("DATA", {}, leaves)});
    fixChecksum(b);
    return b;
}

class TagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        HV::DB::PathRegistry::instance().init();
        ASSERT_TRUE(registry_.running());
        type_ = registry_.registerType(u"Working File", u"Working Files", u"workfile");
        ASSERT_NE(type_, nullptr);
        HV::DB::AnalysisFileStore::setSideFileType(type_);

        const HV::KRN::FileName root(folder_.path() + u"\\");
        ASSERT_TRUE(HV::DB::AnalysisFileStore::createStripesFolder(root));
        ASSERT_TRUE(HV::DB::AnalysisFileStore::createTransientsFolder(root));
        store_ = HV::DB::CoverArtManager::create();
        ASSERT_TRUE(store_->init(root));
    }

    void TearDown() override {
        HV::DB::CoverArtManager::destroy();
        HV::DB::AnalysisFileStore::clearFolders();
        HV::DB::AnalysisFileStore::setSideFileType(nullptr);
        HV::KRN::RefCount::deleteQueuedObjects(false);
        HV::DB::PathRegistry::destroyInstance();
    }

    libraries::FileTypeScope registry_;
    scratch::Folder folder_;
    HV::DB::CoverArtManager* store_ = nullptr;
    HV::KRN::FileType* type_ = nullptr;
};

}  // namespace tags
