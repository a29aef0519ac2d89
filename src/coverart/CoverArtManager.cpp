/*
 * Turns cover pictures into thumbnails stored under ids, either in a folder on disk or, when init
 * gets no root, in memory only. storePicture and resizeImage digest the incoming bytes and reuse
 * an id through storedBefore when they can. Otherwise they decode the bytes, make the main
 * thumbnail, name the id from a fingerprint of that thumbnail, write it, keep the source bytes for
 * the smaller variants, and cache the thumbnail. loadCoverArt looks in the LRU cache first, then
 * in the variant file, and for a smaller variant it rebuilds from the kept source. lock_ guards
 * the cache, the source records, the digest maps and the kept-byte accounting, while decoding and
 * file I/O run outside it. Nothing works until init succeeds.
 */
#include "coverart/CoverArtManager.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Database/AnalysisSideFiles.h"
#include "Base/Database/AudioIdDigest.h"
#include "coverart/ImageResize.h"
#include "coverart/PictureBytes.h"
#include "krn/Assert.h"
#include "krn/FileSystem.h"
#include "krn/NumberText.h"
#include "krn/Storage.h"
#include "krn/Stream.h"
#include "vui/Picture.h"

namespace HV::DB {

using HV::KRN::FileName;
using HV::KRN::FileStream;
using HV::KRN::WString;
using HV::VUI::Picture;

namespace {

constexpr char kTraceChannel[] = "+CoverArt.Store";
// Separates the three-digit folder text from the file name inside an id. It also ends the id
// folder in paths.
constexpr char16_t kSeparator = u'\\';
// The subfolder created under the root passed to init; every thumbnail and kept source lives below
// it.
constexpr char16_t kFolderName[] = u"Coverart";
// After the id in a kept source's file name (thumbnails have three digits).
constexpr char16_t kSourceSuffix[] = u"src";
// Bytes ahead of the pixels in a thumbnail file: format, width, height.
constexpr std::uint64_t kFileHeaderBytes = 9;
// A thumbnail file with a format byte below this is an older kind that is
// not loaded (hasCoverArt counts only the current format as present).
constexpr std::uint8_t kOldestReadableFormat = 7;
// The length of the sample that is hashed to name an id. The fingerprint steps through the
// thumbnail at pixel count divided by this.
constexpr std::size_t kFingerprintBytes = 512;

// Resize modes per variant.
constexpr std::uint8_t kVariantModes[CoverArtManager::kVariantCount] = {
    0, kImageResizeCanvas | kImageResizeFullWidth, kImageResizeCanvas};

// Set by create and cleared by destroy; instance returns null before the first create and after
// destroy.
CoverArtManager* g_instance = nullptr;

void traceLine(const std::string& text) { HV::KRN::trace(kTraceChannel, HV::KRN::TextRef(text)); }

bool startsWith(const std::uint8_t* bytes, std::size_t count, std::initializer_list<std::uint8_t> prefix) {
    if (count < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), bytes);
}

// Reads four bytes as a little-endian value, the order putWord writes. For example, bytes 0x10,
// 0x00, 0x00, 0x00 give 16.
std::uint32_t wordAt(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Copies row by row through pixelAddress, width * 4 bytes per row, so the copy does not depend on
// the row layout. Returns null when the copy cannot be sized.
std::unique_ptr<Picture> copyOf(const Picture& source) {
    auto copy = std::make_unique<Picture>();
    if (!copy->setSize(source.width(), source.height(), true)) return nullptr;
    copy->setHasAlpha(source.hasAlpha());
    for (std::int32_t y = 0; y < source.height(); ++y) {
        std::memcpy(copy->pixelAddress(0, y), source.pixelAddress(0, y),
                    static_cast<std::size_t>(source.width()) * sizeof(std::uint32_t));
    }
    return copy;
}

// A picture in the thumbnail file's form: format, width, height, pixels.
std::vector<std::uint8_t> thumbnailFileBytes(const Picture& picture) {
    // Example: a 100 x 100 picture has 10000 pixels and gives 9 + 40000 = 40009 bytes, with width
    // and height little-endian at offsets 1 and 5.
    const std::uint64_t pixelCount = static_cast<std::uint64_t>(picture.width()) * static_cast<std::uint64_t>(picture.height());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kFileHeaderBytes + pixelCount * 4));
    bytes[0] = CoverArtManager::kFileFormat;
    const auto putWord = [&bytes](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    putWord(1, static_cast<std::uint32_t>(picture.width()));
    putWord(5, static_cast<std::uint32_t>(picture.height()));
    pictureToBytes(picture, bytes.data() + kFileHeaderBytes);
    return bytes;
}

// The size a thumbnail header gives, when it is one a picture can have and
// its pixels fit in the bytes that follow it.
bool thumbnailSize(const std::uint8_t* header, std::uint64_t pixelBytesThere, std::int32_t& width, std::int32_t& height) {
    const std::uint32_t w = wordAt(header + 1);
    const std::uint32_t h = wordAt(header + 5);
    const auto intMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    // Zero and anything above INT32_MAX are refused because the size ends up in int32_t. The pixel
    // cap and the byte check stop a header from claiming more than the file holds before anything
    // is allocated.
    if (w == 0 || h == 0 || w > intMax || h > intMax || std::uint64_t{w} * h > Picture::kMaxPixels ||
        std::uint64_t{w} * h * 4 > pixelBytesThere) {
        return false;
    }
    width = static_cast<std::int32_t>(w);
    height = static_cast<std::int32_t>(h);
    return true;
}

// The id's digest comes from 512 bytes sampled evenly over the thumbnail:
// byte i is the mean of the four bytes (B, G, R, A as signed values) of
// pixel i * n / 512, computed in single precision as stored ids expect.
std::array<std::uint8_t, kFingerprintBytes> fingerprint(const Picture& picture) {
    std::array<std::uint8_t, kFingerprintBytes> bytes{};
    const std::int32_t width = picture.width();
    // n and step are computed in float. Example: a 100 x 100 thumbnail gives n = 10000 and step =
    // 10000/512 = 19.53125; for i = 3, at = 58.59, so p = 58, which is pixel (58, 0).
    const float n = static_cast<float>(static_cast<std::int64_t>(width) * picture.height());
    const float step = n * 0.001953125f;
    const auto last = static_cast<std::int64_t>(n) - 1;
    for (std::size_t i = 0; i < kFingerprintBytes; ++i) {
        const float at = static_cast<float>(i) * step;
        std::int64_t p = static_cast<std::int64_t>(at);
        if (p < 0) p = 0;
        // If float rounding puts a position on or past n, it falls back to the last pixel.
        if (static_cast<float>(p) >= n) p = last;
        const std::uint32_t pixel = picture.pixel(static_cast<std::int32_t>(p % width), static_cast<std::int32_t>(p / width));
        // Each channel byte is read as signed, so 0xFF counts as -1, and the division truncates
        // toward zero. Example: channels 0x10, 0x20, 0xFF, 0xFF give (16 + 32 - 1 - 1) / 4 = 11.
        const int sum = static_cast<std::int8_t>(pixel) + static_cast<std::int8_t>(pixel >> 8) +
                        static_cast<std::int8_t>(pixel >> 16) + static_cast<std::int8_t>(pixel >> 24);
        bytes[i] = static_cast<std::uint8_t>(sum / 4);
    }
    return bytes;
}

// Variant v of picture, as the store has always made it.
std::unique_ptr<Picture> makeThumbnail(const Picture& picture, int variant) {
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    // The size and the resize mode are both looked up by variant, so variant must be below
    // kVariantCount.
    const CoverArtManager::ThumbnailSize size = CoverArtManager::kThumbnailSizes[static_cast<std::size_t>(variant)];
    return engine.resize(&picture, size.width, size.height, kVariantModes[variant]);
}

}  // namespace

CoverArtManager* CoverArtManager::create() {
    // Builds the instance on the first call only; later calls return that same instance.
    if (g_instance == nullptr) g_instance = new CoverArtManager();
    return g_instance;
}

void CoverArtManager::destroy() {
    delete g_instance;
    g_instance = nullptr;
}

CoverArtManager* CoverArtManager::instance() { return g_instance; }

CoverArtManager::CoverArtManager() = default;

CoverArtManager::~CoverArtManager() {
    std::lock_guard<std::mutex> guard(lock_);
    cache_.clear();
    coverOrder_.clear();
    sources_.clear();
}

bool CoverArtManager::init(const FileName& root) {
    // Starts as uninitialised, so a failed folder creation leaves every public call refusing.
    initialised_ = false;
    folder_.clear();
    {
        // Sources and known bytes belong to the folder they were kept in.
        std::lock_guard<std::mutex> guard(lock_);
        sources_.clear();
        storedBytes_.clear();
        keptOrder_.clear();
        keptBytes_ = 0;
    }
    // With no root the store writes no files: folder_ stays empty and sources are held in memory
    // under kMemorySourceBytes.
    if (root.isEmpty() || root.path().empty()) {
        keptSourceLimit_ = kMemorySourceBytes;
        initialised_ = true;
        return true;
    }
    keptSourceLimit_ = kFileSourceBytes;
    // Never relative: thumbnails must not land in the current directory.
    FileName folder;
    if (!createStoreFolder(folder, root, kFolderName)) {
        // The failure is traced only when createStoreFolder produced a folder name; initialised_
        // stays false either way.
        if (!folder.isEmpty()) traceLine("cannot make the cover-art folder");
        return false;
    }
    folder_ = folder;
    initialised_ = true;
    return true;
}

FileName CoverArtManager::getFolder() const { return folder_; }

bool CoverArtManager::isValidId(const WString& id) {
    // An id is three decimal digits in 0..kMaxFolderNumber, then the separator at index 3, then
    // characters from 'A'..'Z' or '0'..'5' up to kIdLength. Anything else, including a wrong
    // length, is rejected before a file name is built from it.
    if (id.size() != kIdLength) return false;
    const HV::KRN::DecimalText folder = HV::KRN::readDecimal(std::u16string_view(id).substr(0, 3),
                                                             HV::KRN::EDecimalSign::kNone, HV::KRN::ELeadingSpace::kKept);
    if (folder.end != 3 || !folder.fits(0, kMaxFolderNumber) || id[3] != kSeparator) return false;
    for (std::size_t i = 4; i < kIdLength; ++i) {
        const char16_t c = id[i];
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'5'))) return false;
    }
    return true;
}

bool CoverArtManager::storePicture(WString& id, const void* bytes, std::size_t count) {
    // The 32-bit cap matches the stream and write calls, which take uint32 counts. Eight bytes or
    // fewer are refused.
    if (!initialised_ || bytes == nullptr || count <= 8) return false;
    if (count > std::numeric_limits<std::uint32_t>::max()) return false;
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    // Only the leading signature decides the kind; the rest of the content is first checked by
    // decode.
    const bool png = startsWith(data, count, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
    // Any first marker: Adobe's CMYK files start with APP14, others with a
    // quantisation table.
    const bool jpeg = !png && startsWith(data, count, {0xFF, 0xD8, 0xFF});
    if (!png && !jpeg) {
        traceLine("embedded picture is neither PNG nor JPEG");
        return false;
    }
    // The digest covers the compressed bytes. It is the key both for undecodable_ and for
    // storedBytes_.
    ContentDigest digest;
    if (!contentDigest(data, count, digest)) {
        traceLine("cannot digest an embedded picture");
        return false;
    }

    {
        std::lock_guard<std::mutex> guard(lock_);
        // Bytes that failed to decode once are refused without decoding them again.
        if (undecodable_.count(digest) != 0) {
            traceLine("embedded picture did not decode before");
            return false;
        }
    }
    if (storedBefore(digest, id)) return true;

    const ESourceKind kind = png ? ESourceKind::kPng : ESourceKind::kJpeg;
    Picture picture;
    // A picture that did not decode is 0 x 0.
    if (!decode(kind, data, count, picture)) {
        traceLine(png ? "embedded PNG does not decode" : "embedded JPEG does not decode");
        std::lock_guard<std::mutex> guard(lock_);
        undecodable_.insert(digest);
        return false;
    }
    return storeDecoded(picture, kind, data, count, digest, id);
}

bool CoverArtManager::decode(ESourceKind kind, const std::uint8_t* bytes, std::size_t count, Picture& picture) {
    // Raster bytes are a thumbnail file as thumbnailFileBytes makes it (the kept source of
    // resizeImage). The byte count must match the header exactly.
    if (kind == ESourceKind::kRaster) {
        std::int32_t width = 0;
        std::int32_t height = 0;
        if (count < kFileHeaderBytes || bytes[0] != kFileFormat ||
            !thumbnailSize(bytes, count - kFileHeaderBytes, width, height) ||
            std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height) * 4 !=
                count - kFileHeaderBytes ||
            !picture.setSize(width, height, true)) {
            return false;
        }
        bytesToPicture(bytes + kFileHeaderBytes, picture);
        return true;
    }
    if (count > std::numeric_limits<std::uint32_t>::max()) return false;
    // Decoded from memory: a read-only stream over the bytes.
    HV::KRN::MemoryStream stream;
    if (!stream.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, const_cast<std::uint8_t*>(bytes),
                                           static_cast<std::uint32_t>(count))) {
        return false;
    }
    // Counted before the decoder runs, whether or not it succeeds.
    decodes_.fetch_add(1, std::memory_order_relaxed);
    // The decoder's result is not what counts: a picture cut short keeps what
    // was decoded of it, the same every time.
    if (kind == ESourceKind::kPng) {
        picture.loadPNG(stream, false);
    } else {
        picture.loadJPEG(stream, false);
    }
    return picture.width() > 0 && picture.height() > 0;
}

bool CoverArtManager::makeIdFolder(const WString& folderText) const {
    return ensureStoreSubfolder(folder_, folder_.path() + folderText + kSeparator);
}

FileName CoverArtManager::storeFile(const WString& id, const WString& suffix) const {
    FileName file;
    // A path that cannot be set yields an empty FileName, which writeStoreFile refuses.
    if (!file.setPath(folder_.path() + id + suffix)) file.clear();
    return file;
}

FileName CoverArtManager::variantFile(const WString& id, int variant) const {
    // Variant v's file is the id followed by v in three digits, so variant 2 ends in "002"; the
    // kept source ends in "src" instead.
    return storeFile(id, HV::KRN::formatWithInt("%03i", variant));
}

FileName CoverArtManager::sourceFile(const WString& id) const { return storeFile(id, kSourceSuffix); }

// file is taken by value because setFileType changes it.
bool CoverArtManager::writeStoreFile(FileName file, const std::uint8_t* bytes, std::size_t count) const {
    if (file.isEmpty() || count > std::numeric_limits<std::uint32_t>::max()) return false;
    // The store's files are the program's own working files, like the
    // analysis side files, and carry the same file type.
    file.setFileType(AnalysisFileStore::sideFileType());
    FileStream stream;
    if (!stream.fileStorage().open(file, HV::KRN::kStorageModeWrite)) {
        traceLine("cannot open a cover-art file for writing");
        return false;
    }
    const auto size = static_cast<std::uint32_t>(count);
    bool ok = stream.write(bytes, size) == size;
    // close runs even after a short write. A partly written file is then deleted so it is never
    // read back as a thumbnail or source.
    ok = stream.fileStorage().close() && ok;
    if (!ok) {
        traceLine("cover-art file not written in full");
        HV::KRN::deleteFile(file);
    }
    return ok;
}

bool CoverArtManager::writeVariantFile(const WString& id, int variant, const Picture& picture) const {
    const std::vector<std::uint8_t> bytes = thumbnailFileBytes(picture);
    return writeStoreFile(variantFile(id, variant), bytes.data(), bytes.size());
}

std::unique_ptr<Picture> CoverArtManager::readVariantFile(const WString& id, int variant) const {
    FileStream stream;
    if (!stream.fileStorage().open(variantFile(id, variant), HV::KRN::kStorageModeRead)) return nullptr;
    std::uint8_t header[kFileHeaderBytes];
    // A format byte below kOldestReadableFormat is treated as no thumbnail at all.
    if (stream.read(header, sizeof header) != sizeof header || header[0] < kOldestReadableFormat) return nullptr;
    // The size comes from the file: bounded by the bytes it really holds
    // before anything is allocated.
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (!thumbnailSize(header, stream.fileStorage().remaining(), width, height)) {
        traceLine("thumbnail file size does not match its picture size");
        return nullptr;
    }
    const std::size_t pixelBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    std::vector<std::uint8_t> bytes(pixelBytes);
    if (stream.read(bytes.data(), static_cast<std::uint32_t>(pixelBytes)) != pixelBytes) return nullptr;
    auto picture = std::make_unique<Picture>();
    if (!picture->setSize(width, height, true)) return nullptr;
    bytesToPicture(bytes.data(), *picture);
    return picture;
}

// coverOrder_ keeps the most recently used id at the front. A new id goes to the front and pushes
// ids off the back, with all their variants, once more than kCachedCovers are cached. An id
// already cached moves to the front.
void CoverArtManager::addToCache(const WString& id, std::unique_ptr<Picture> picture, int variant) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = cache_.find(id);
    if (found == cache_.end()) {
        coverOrder_.push_front(id);
        found = cache_.emplace(id, CacheEntry{Entry{}, coverOrder_.begin()}).first;
        while (cache_.size() > static_cast<std::size_t>(kCachedCovers)) {
            cache_.erase(coverOrder_.back());
            coverOrder_.pop_back();
        }
    } else {
        // std::list::splice keeps iterators valid, so the order iterator stored in the entry still
        // points at the moved node.
        coverOrder_.splice(coverOrder_.begin(), coverOrder_, found->second.order);
    }
    // A reused slot frees the picture it held.
    found->second.thumbnails[static_cast<std::size_t>(variant)] = std::move(picture);
}

// Returns a copy so the caller's picture survives when the cached one is evicted or replaced.
std::unique_ptr<Picture> CoverArtManager::cachedCopy(const WString& id, int variant) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = cache_.find(id);
    if (found == cache_.end() || !found->second.thumbnails[static_cast<std::size_t>(variant)]) return nullptr;
    return copyOf(*found->second.thumbnails[static_cast<std::size_t>(variant)]);
}

bool CoverArtManager::resizeImage(const Picture& picture, WString& id) {
    if (!initialised_ || picture.width() <= 0 || picture.height() <= 0) return false;
    // Raster input is digested in thumbnail-file form, so equal size and pixels give equal
    // digests, and these bytes become its kept source.
    const std::vector<std::uint8_t> bytes = thumbnailFileBytes(picture);
    ContentDigest digest;
    if (!contentDigest(bytes.data(), bytes.size(), digest)) return false;
    if (storedBefore(digest, id)) return true;
    return storeDecoded(picture, ESourceKind::kRaster, bytes.data(), bytes.size(), digest, id);
}

bool CoverArtManager::storedBefore(const ContentDigest& digest, WString& id) {
    WString known;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Still this picture's id: no other picture has taken it over since.
        const auto stored = storedBytes_.find(digest);
        if (stored != storedBytes_.end()) {
            const auto source = sources_.find(stored->second);
            if (source != sources_.end() && source->second.digest == digest) known = stored->second;
        }
    }
    // The lock is released before hasCoverArt because that function takes lock_ itself and
    // std::mutex is not recursive. An id without its main thumbnail falls through to a fresh
    // store.
    if (known.empty() || !hasCoverArt(known)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    // Used again: the last cover the cache lets go.
    const auto cached = cache_.find(known);
    if (cached != cache_.end()) coverOrder_.splice(coverOrder_.begin(), coverOrder_, cached->second.order);
    id = known;
    return true;
}

bool CoverArtManager::storeDecoded(const Picture& picture, ESourceKind kind, const std::uint8_t* bytes,
                                   std::size_t count, const ContentDigest& digest, WString& id) {
    if (!initialised_ || picture.width() <= 0 || picture.height() <= 0) return false;
    // The id comes from the main thumbnail's fingerprint, not from the source bytes. Two sources
    // whose thumbnails sample alike share one id, and keepSource then replaces the first source
    // with the second.
    std::unique_ptr<Picture> thumbnail = makeThumbnail(picture, kVariantMain);
    if (!thumbnail) return false;
    const auto sample = fingerprint(*thumbnail);
    const Md5Digest name = md5BlocksNoPadding(sample.data(), static_cast<std::int32_t>(sample.size()));
    const WString folderText = digestFolderText(name);
    // A store without files makes no folders.
    if (writesFiles() && !makeIdFolder(folderText)) {
        traceLine("cannot make a cover-art id folder");
        return false;
    }
    id = folderText + kSeparator + digestFileName(name);
    // If writing the main thumbnail fails, the id is still set and the thumbnail still cached, but
    // false is returned.
    const bool ok = !writesFiles() || writeVariantFile(id, kVariantMain, *thumbnail);
    // Only the smaller thumbnails need the source: one that cannot be kept
    // costs them, never the id.
    keepSource(id, kind, bytes, count, digest);
    addToCache(id, std::move(thumbnail), kVariantMain);
    if (ok) {
        std::lock_guard<std::mutex> guard(lock_);
        // The digest is recorded only after a full store, so storedBefore never hands out an id
        // whose main thumbnail was not written.
        storedBytes_[digest] = id;
    }
    return ok;
}

void CoverArtManager::keepSource(const WString& id, ESourceKind kind, const std::uint8_t* bytes, std::size_t count,
                                 const ContentDigest& digest) {
    // replaced stays true when no source was recorded for the id, so any smaller variants left
    // from before are dropped as well.
    bool replaced = true;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = sources_.find(id);
        if (found != sources_.end()) {
            replaced = found->second.digest != digest;
            if (found->second.kept) keptBytes_ -= found->second.size;
            sources_.erase(found);
        }
        // The smaller thumbnails of another picture go with its source.
        const auto cached = cache_.find(id);
        if (replaced && cached != cache_.end()) {
            cached->second.thumbnails[kVariantTop].reset();
            cached->second.thumbnails[kVariantSmall].reset();
        }
    }
    if (replaced && writesFiles()) {
        HV::KRN::deleteFile(variantFile(id, kVariantTop));
        HV::KRN::deleteFile(variantFile(id, kVariantSmall));
    }

    Source source;
    source.kind = kind;
    source.digest = digest;
    source.size = count;
    // A source that is too large is still recorded with its kind, digest and size but kept false.
    // readSource then reports it as let go, and no smaller variants can be made for this id.
    if (count > keptSourceLimit_) {
        traceLine("a cover-art source is too large to keep");
    } else if (!writesFiles()) {
        source.bytes = std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + count);
        source.kept = true;
    } else if (writeStoreFile(sourceFile(id), bytes, count)) {
        source.kept = true;
    } else {
        traceLine("cannot keep the source of a cover-art id");
    }
    std::vector<WString> letGo;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The sequence number tells this keeping apart from earlier ones of the same id, both in
        // keptOrder_ and in forgetSource.
        source.sequence = ++sequence_;
        if (source.kept) {
            keptBytes_ += count;
            keptOrder_.emplace_back(id, source.sequence);
        }
        sources_[id] = std::move(source);
        // The oldest sources go until the rest fit.
        while (keptBytes_ > keptSourceLimit_ && !keptOrder_.empty()) {
            const auto [oldId, sequence] = keptOrder_.front();
            keptOrder_.pop_front();
            const auto old = sources_.find(oldId);
            // An entry whose id has been kept again since stands for nothing.
            if (old == sources_.end() || old->second.sequence != sequence || !old->second.kept) continue;
            keptBytes_ -= old->second.size;
            old->second.kept = false;
            old->second.bytes.reset();
            if (writesFiles()) letGo.push_back(oldId);
        }
    }
    // Files are deleted after the lock is released.
    for (const WString& oldId : letGo) HV::KRN::deleteFile(sourceFile(oldId));
}

void CoverArtManager::setKeptSourceLimit(std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    // Only changes the cap. Sources already kept beyond it go at the next keepSource.
    keptSourceLimit_ = bytes;
}

void CoverArtManager::forgetSource(const WString& id, std::uint64_t sequence) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = sources_.find(id);
    // A sequence mismatch means the id was kept again after the failed read, so that newer source
    // stays.
    if (found == sources_.end() || found->second.sequence != sequence) return;
    if (found->second.kept) keptBytes_ -= found->second.size;
    sources_.erase(found);
}

bool CoverArtManager::readSource(const WString& id, Source& source, std::vector<std::uint8_t>& bytes) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = sources_.find(id);
        if (found == sources_.end()) {
            traceLine("no source kept for a cover-art id");
            return false;
        }
        // Copied so the read can run unlocked; a memory source's shared bytes stay alive even if
        // it is evicted meanwhile.
        source = found->second;
    }
    if (!source.kept) {
        traceLine("the source of a cover-art id was let go");
        return false;
    }
    if (source.bytes) {
        bytes = *source.bytes;
    } else {
        FileStream stream;
        if (!stream.fileStorage().open(sourceFile(id), HV::KRN::kStorageModeRead)) {
            traceLine("the kept source of a cover-art id is missing");
            return false;
        }
        // Its size was noted when it was kept: any other is not that file.
        if (stream.fileStorage().remaining() != source.size) {
            traceLine("the kept source of a cover-art id has another size");
            return false;
        }
        bytes.resize(static_cast<std::size_t>(source.size));
        if (stream.read(bytes.data(), static_cast<std::uint32_t>(source.size)) != source.size) {
            traceLine("the kept source of a cover-art id does not read");
            return false;
        }
    }
    ContentDigest digest;
    // A source whose bytes no longer hash to the recorded digest counts as lost, just like a
    // missing file.
    if (contentDigest(bytes.data(), bytes.size(), digest) && digest == source.digest) return true;
    traceLine("the kept source of a cover-art id is not the picture kept");
    return false;
}

std::unique_ptr<Picture> CoverArtManager::makeVariant(const WString& id, int variant) {
    Source source;
    std::vector<std::uint8_t> bytes;
    if (!readSource(id, source, bytes)) {
        // Gone for good: the id no longer counts as that picture's, so its
        // bytes stored again are decoded and kept anew.
        forgetSource(id, source.sequence);
        return nullptr;
    }
    Picture picture;
    if (!decode(source.kind, bytes.data(), bytes.size(), picture)) {
        traceLine("the kept source of a cover-art id does not decode");
        return nullptr;
    }
    std::unique_ptr<Picture> thumbnail = makeThumbnail(picture, variant);
    if (!thumbnail) return nullptr;
    // Without its file the thumbnail is made again when asked for next after
    // the cache has let it go.
    if (writesFiles()) writeVariantFile(id, variant, *thumbnail);
    // The caller gets a copy; the cache keeps the original.
    std::unique_ptr<Picture> copy = copyOf(*thumbnail);
    addToCache(id, std::move(thumbnail), variant);
    return copy;
}

bool CoverArtManager::hasCoverArt(const WString& id) {
    if (!initialised_ || !isValidId(id)) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = cache_.find(id);
        if (found != cache_.end() && found->second.thumbnails[kVariantMain]) return true;
    }
    // A store without files only has what its cache holds, so an evicted main thumbnail counts as
    // absent.
    if (!writesFiles()) return false;
    FileStream stream;
    if (!stream.fileStorage().open(variantFile(id, kVariantMain), HV::KRN::kStorageModeRead)) return false;
    std::uint8_t format = 0;
    // Only the current format counts as present.
    return stream.read(&format, 1) == 1 && format == kFileFormat;
}

std::unique_ptr<Picture> CoverArtManager::loadCoverArt(const WString& id) { return loadCoverArt(id, kVariantMain); }

std::unique_ptr<Picture> CoverArtManager::loadCoverArt(const WString& id, EVariant variant) {
    if (!initialised_ || !isValidId(id) || variant < kVariantMain || variant >= kVariantCount) return nullptr;
    if (std::unique_ptr<Picture> cached = cachedCopy(id, variant)) return cached;
    if (writesFiles()) {
        // A thumbnail read from its file is returned without entering the cache, so the next
        // request reads the file again.
        if (std::unique_ptr<Picture> stored = readVariantFile(id, variant)) return stored;
    }
    // The main thumbnail is never remade from the source; with no cache entry and no file, it is
    // gone.
    if (variant == kVariantMain) return nullptr;
    return makeVariant(id, variant);
}

}  // namespace HV::DB
