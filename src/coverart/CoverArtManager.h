// The cover-art store. Pictures embedded in audio files are decoded (PNG or
// JPEG), named by a digest of their main thumbnail, and kept as thumbnails
// cached in memory and written to small files under "<root>Coverart\". Two
// tracks with the same picture get the same id and share its files.
//
// A cover-art id is 32 characters: the folder number "000" to "127", a
// backslash, and the 28-character digest name ("013\NM4G3XDQMJORTBHO4GBSC234O0RD").
// The backslash is part of the id text (it travels in the collection file
// and in containers); it becomes a path separator only here. Ids come from
// audio files and collection files, so every operation accepts only ids of
// exactly that form; anything else counts as absent and never reaches a path.
//
// Thumbnail file of one variant: "<root>Coverart\<id><variant as %03i>",
// little-endian: u8 format 8, u32 width, u32 height, then width x height
// pixels as u32 0xAARRGGBB, rows top to bottom.
//
// What a picture costs. Storing one makes the main thumbnail only (its pixels
// name it, and the container's artwork chunk and the track checks use it);
// the two smaller ones are made from the same source picture when first asked
// for (loadCoverArt with a variant), with the same pixels they would have had
// if made at once. For that the store keeps each id's source: the picture's
// bytes as they came (a PNG or JPEG; for a raster handed to resizeImage, its
// pixels in the thumbnail file's form) in "<root>Coverart\<id>src", or in
// memory in a store without a folder. Sources take at most kFileSourceBytes
// on disk (kMemorySourceBytes in memory); beyond that the oldest are let go,
// and with them the smaller thumbnails not made by then. A source is used
// only while its SHA-256 digest, noted when it was kept, still matches. The
// working folder and all of this go when the program ends.
//
// Pictures come again and again (every track of an album carries the same
// cover): bytes already stored in this run are known by their SHA-256 digest
// and get their id back without being decoded again, as long as the id is
// still that picture's (another picture with the same id stored since takes
// the id over, as it takes over the files).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "coverart/ContentDigest.h"
#include "krn/FileName.h"
#include "krn/WString.h"

namespace HV::VUI {
class Picture;
}

namespace HV::DB {

class CoverArtManager {
public:
    // Variants of a stored picture, by slot.
    enum EVariant : int {
        kVariantMain = 0,   // fit inside 186 x 125, nothing around it
        kVariantTop = 1,    // 75 x 75 canvas, full width, top-aligned, cut at the bottom
        kVariantSmall = 2,  // 56 x 56 canvas, fit and centred
        kVariantCount = 3
    };
    struct ThumbnailSize {
        std::int32_t width;
        std::int32_t height;
    };
    static constexpr std::array<ThumbnailSize, kVariantCount> kThumbnailSizes = {{{186, 125}, {75, 75}, {56, 56}}};
    static constexpr std::uint8_t kFileFormat = 8;
    // Thumbnails the cache has room for, three per cover: it keeps the
    // thumbnails of the kCachedCovers covers stored or used last, and
    // forgets the oldest cover's when one more comes.
    static constexpr std::int32_t kCacheLimit = 5000;
    static constexpr std::int32_t kCachedCovers = kCacheLimit / kVariantCount;
    // The bytes of sources a store keeps in its folder, or in memory without
    // one, before it lets the oldest go.
    static constexpr std::uint64_t kFileSourceBytes = std::uint64_t{1} << 30;
    static constexpr std::uint64_t kMemorySourceBytes = std::uint64_t{64} << 20;
    static constexpr std::size_t kIdLength = 32;
    static constexpr int kMaxFolderNumber = 127;

    // The one instance: create makes it when there is none and returns it;
    // destroy deletes it (thumbnails and cache; the files stay until the
    // working folder goes). instance is null before create and after destroy.
    static CoverArtManager* create();
    static void destroy();
    static CoverArtManager* instance();

    ~CoverArtManager();
    CoverArtManager(const CoverArtManager&) = delete;
    CoverArtManager& operator=(const CoverArtManager&) = delete;

    // Sets the store up in root's directory: the folder "Coverart" is made
    // there (one level) and thumbnails are written into it. An empty root
    // gives a store that keeps thumbnails in memory only. A root without an
    // absolute directory, or a folder that cannot be made, gives false and
    // the store stays uninitialised. Every other operation refuses an
    // uninitialised store.
    bool init(const HV::KRN::FileName& root);
    bool isInitialised() const { return initialised_; }
    // "<root>Coverart\"; empty for a memory-only or uninitialised store.
    HV::KRN::FileName getFolder() const;

    // Decodes the picture bytes (PNG by its signature, JPEG by FF D8 FF)
    // straight from memory and stores it as resizeImage does, keeping the
    // bytes as its source. Bytes stored before in this run give their id
    // again without a decode, bytes that did not decode give false again
    // without one. False for fewer than 9 bytes, another format, a picture
    // that does not decode, or a store that is not initialised.
    bool storePicture(HV::KRN::WString& id, const void* bytes, std::size_t count);

    // Makes the main thumbnail of picture, derives the id from it, caches it,
    // writes its file and keeps the picture as the id's source (a store
    // without a folder writes no files). The id is set as soon as it is
    // known, so a failed file write still gives it with the result false.
    // False for an empty picture or an uninitialised store.
    bool resizeImage(const HV::VUI::Picture& picture, HV::KRN::WString& id);

    // The main thumbnail is cached or its file starts with the format byte.
    bool hasCoverArt(const HV::KRN::WString& id);
    // A copy of the main thumbnail from the cache, or read from its file
    // (format byte above 6, a size that fits the file); null otherwise.
    std::unique_ptr<HV::VUI::Picture> loadCoverArt(const HV::KRN::WString& id);
    // A copy of one variant: the main one as above; another from the cache,
    // else from its file, else made now from the id's kept source (then
    // cached and written). Null when none of these has it: an id this store
    // did not store, a source forgotten, missing, or not the bytes that were
    // kept (checked by their digest), or a source that no longer decodes.
    std::unique_ptr<HV::VUI::Picture> loadCoverArt(const HV::KRN::WString& id, EVariant variant);

    // In place of the limit init sets (kFileSourceBytes or kMemorySourceBytes);
    // it holds from the next source kept on.
    void setKeptSourceLimit(std::uint64_t bytes);

    // Pictures decoded so far (PNG and JPEG, stored or made into a variant).
    std::uint64_t decodeCount() const { return decodes_.load(std::memory_order_relaxed); }

    // Exactly three digits up to 127, '\', and 28 characters of A-Z and 0-5.
    static bool isValidId(const HV::KRN::WString& id);

private:
    CoverArtManager();

    using Entry = std::array<std::unique_ptr<HV::VUI::Picture>, kVariantCount>;
    struct CacheEntry {
        Entry thumbnails;
        std::list<HV::KRN::WString>::iterator order;  // its place in coverOrder_
    };
    // What a kept source holds.
    enum class ESourceKind : std::uint8_t { kPng, kJpeg, kRaster };
    // The source an id's thumbnails are made from: the last picture stored
    // under the id.
    struct Source {
        ESourceKind kind = ESourceKind::kRaster;
        ContentDigest digest{};
        std::uint64_t size = 0;
        bool kept = false;  // in its file, or in bytes; false once let go or never kept
        // A store without a folder: the bytes.
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
        std::uint64_t sequence = 0;  // tells its entry of keptOrder_ from an older one
    };

    bool writesFiles() const { return !folder_.isEmpty(); }
    bool makeIdFolder(const HV::KRN::WString& folderText) const;
    HV::KRN::FileName storeFile(const HV::KRN::WString& id, const HV::KRN::WString& suffix) const;
    HV::KRN::FileName variantFile(const HV::KRN::WString& id, int variant) const;
    HV::KRN::FileName sourceFile(const HV::KRN::WString& id) const;
    bool writeStoreFile(HV::KRN::FileName file, const std::uint8_t* bytes, std::size_t count) const;
    bool writeVariantFile(const HV::KRN::WString& id, int variant, const HV::VUI::Picture& picture) const;
    std::unique_ptr<HV::VUI::Picture> readVariantFile(const HV::KRN::WString& id, int variant) const;
    void addToCache(const HV::KRN::WString& id, std::unique_ptr<HV::VUI::Picture> picture, int variant);
    std::unique_ptr<HV::VUI::Picture> cachedCopy(const HV::KRN::WString& id, int variant) const;

    // Decodes a source into picture (counted when PNG or JPEG); false when
    // nothing decoded.
    bool decode(ESourceKind kind, const std::uint8_t* bytes, std::size_t count, HV::VUI::Picture& picture);
    // Bytes (or a raster) stored before whose id is still theirs and still
    // has its main thumbnail: true, with the id.
    bool storedBefore(const ContentDigest& digest, HV::KRN::WString& id);
    // The main thumbnail, the id and the kept source of a decoded picture.
    bool storeDecoded(const HV::VUI::Picture& picture, ESourceKind kind, const std::uint8_t* bytes,
                      std::size_t count, const ContentDigest& digest, HV::KRN::WString& id);
    // Makes bytes the id's source (kept when they fit the limit and their
    // file is written). When another picture's source is replaced, the
    // smaller thumbnails made from it go (cache and files).
    void keepSource(const HV::KRN::WString& id, ESourceKind kind, const std::uint8_t* bytes, std::size_t count,
                    const ContentDigest& digest);
    // The kept bytes of id's source, checked against their digest; false
    // (traced) when there are none or they are not the bytes kept.
    bool readSource(const HV::KRN::WString& id, Source& source, std::vector<std::uint8_t>& bytes);
    // Drops id's source record when it is still the one of that sequence.
    void forgetSource(const HV::KRN::WString& id, std::uint64_t sequence);
    std::unique_ptr<HV::VUI::Picture> makeVariant(const HV::KRN::WString& id, int variant);

    mutable std::mutex lock_;  // guards the cache, its order and the records below
    std::map<HV::KRN::WString, CacheEntry> cache_;
    std::list<HV::KRN::WString> coverOrder_;  // cached covers, used last at the front
    std::map<HV::KRN::WString, Source> sources_;
    std::map<ContentDigest, HV::KRN::WString> storedBytes_;  // digest of stored picture bytes or raster -> id
    std::set<ContentDigest> undecodable_;                    // digests of bytes that did not decode
    // Sources kept, oldest first, with their sequence, and their bytes.
    std::deque<std::pair<HV::KRN::WString, std::uint64_t>> keptOrder_;
    std::uint64_t keptBytes_ = 0;
    std::uint64_t keptSourceLimit_ = kFileSourceBytes;
    std::uint64_t sequence_ = 0;
    std::atomic<std::uint64_t> decodes_{0};
    bool initialised_ = false;
    HV::KRN::FileName folder_;   // empty: pictures stay in memory
};

}  // namespace HV::DB
