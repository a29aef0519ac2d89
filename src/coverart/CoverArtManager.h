// The cover-art store. Pictures embedded in audio files are decoded (PNG or
// JPEG), named by a digest of their main thumbnail, shrunk to three
// thumbnails that are cached in memory and written to small files under
// "<root>Coverart\". Two tracks with the same picture get the same id and
// share its files.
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
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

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
    // Cache additions counted before the oldest queued id is evicted; every
    // stored picture makes three.
    static constexpr std::int32_t kCacheLimit = 5000;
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
    // straight from memory and stores it
    // as resizeImage does. False for fewer than 9 bytes, another format, a
    // picture that does not decode, or a store that is not initialised.
    bool storePicture(HV::KRN::WString& id, const void* bytes, std::size_t count);

    // Makes the three thumbnails of picture, derives the id from the main
    // one, caches them and writes their files (memory-only stores write
    // none). The id is set as soon as it is known, so a failed file write
    // still gives it with the result false. False for an empty picture or an
    // uninitialised store.
    bool resizeImage(const HV::VUI::Picture& picture, HV::KRN::WString& id);

    // The main thumbnail is cached or its file starts with the format byte.
    bool hasCoverArt(const HV::KRN::WString& id);
    // A copy of the main thumbnail from the cache, or read from its file
    // (format byte above 6, a size that fits the file); null otherwise.
    std::unique_ptr<HV::VUI::Picture> loadCoverArt(const HV::KRN::WString& id);

    // Exactly three digits up to 127, '\', and 28 characters of A-Z and 0-5.
    static bool isValidId(const HV::KRN::WString& id);

private:
    CoverArtManager();

    using Entry = std::array<std::unique_ptr<HV::VUI::Picture>, kVariantCount>;

    bool writesFiles() const { return !folder_.isEmpty(); }
    bool makeIdFolder(const HV::KRN::WString& folderText) const;
    HV::KRN::FileName variantFile(const HV::KRN::WString& id, int variant) const;
    bool writeVariantFile(const HV::KRN::WString& id, int variant, const HV::VUI::Picture& picture) const;
    void addToCache(const HV::KRN::WString& id, std::unique_ptr<HV::VUI::Picture> picture, int variant);

    mutable std::mutex lock_;  // guards the cache, the id order and the count
    std::map<HV::KRN::WString, Entry> cache_;
    std::deque<HV::KRN::WString> idOrder_;  // newest at the front
    std::int32_t additions_ = 0;
    bool initialised_ = false;
    HV::KRN::FileName folder_;   // empty: pictures stay in memory
};

}  // namespace HV::DB
