#include "coverart/CoverArtManager.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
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
constexpr char16_t kSeparator = u'\\';
constexpr char16_t kFolderName[] = u"Coverart";
// Bytes ahead of the pixels in a thumbnail file: format, width, height.
constexpr std::uint64_t kFileHeaderBytes = 9;
// A thumbnail file with a format byte below this is an older kind that is
// not loaded (hasCoverArt counts only the current format as present).
constexpr std::uint8_t kOldestReadableFormat = 7;
constexpr std::size_t kFingerprintBytes = 512;

// Resize modes per variant, and the order the variants are made in.
constexpr std::uint8_t kVariantModes[CoverArtManager::kVariantCount] = {
    0, kImageResizeCanvas | kImageResizeFullWidth, kImageResizeCanvas};
constexpr int kVariantOrder[CoverArtManager::kVariantCount] = {
    CoverArtManager::kVariantMain, CoverArtManager::kVariantSmall, CoverArtManager::kVariantTop};

CoverArtManager* g_instance = nullptr;

void traceLine(const std::string& text) { HV::KRN::trace(kTraceChannel, HV::KRN::TextRef(text)); }

bool startsWith(const std::uint8_t* bytes, std::size_t count, std::initializer_list<std::uint8_t> prefix) {
    if (count < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), bytes);
}

std::uint32_t wordAt(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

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

// The id's digest comes from 512 bytes sampled evenly over the thumbnail:
// byte i is the mean of the four bytes (B, G, R, A as signed values) of
// pixel i * n / 512, computed in single precision as stored ids expect.
std::array<std::uint8_t, kFingerprintBytes> fingerprint(const Picture& picture) {
    std::array<std::uint8_t, kFingerprintBytes> bytes{};
    const std::int32_t width = picture.width();
    const float n = static_cast<float>(static_cast<std::int64_t>(width) * picture.height());
    const float step = n * 0.001953125f;
    const auto last = static_cast<std::int64_t>(n) - 1;
    for (std::size_t i = 0; i < kFingerprintBytes; ++i) {
        const float at = static_cast<float>(i) * step;
        std::int64_t p = static_cast<std::int64_t>(at);
        if (p < 0) p = 0;
        if (static_cast<float>(p) >= n) p = last;
        const std::uint32_t pixel = picture.pixel(static_cast<std::int32_t>(p % width), static_cast<std::int32_t>(p / width));
        const int sum = static_cast<std::int8_t>(pixel) + static_cast<std::int8_t>(pixel >> 8) +
                        static_cast<std::int8_t>(pixel >> 16) + static_cast<std::int8_t>(pixel >> 24);
        bytes[i] = static_cast<std::uint8_t>(sum / 4);
    }
    return bytes;
}

}  // namespace

CoverArtManager* CoverArtManager::create() {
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
    idOrder_.clear();
}

bool CoverArtManager::init(const FileName& root) {
    initialised_ = false;
    folder_.clear();
    if (root.isEmpty() || root.path().empty()) {
        initialised_ = true;
        return true;
    }
    // Never relative: thumbnails must not land in the current directory.
    FileName folder;
    if (!createStoreFolder(folder, root, kFolderName)) {
        if (!folder.isEmpty()) traceLine("cannot make the cover-art folder");
        return false;
    }
    folder_ = folder;
    initialised_ = true;
    return true;
}

FileName CoverArtManager::getFolder() const { return folder_; }

bool CoverArtManager::isValidId(const WString& id) {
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
    if (!initialised_ || bytes == nullptr || count <= 8) return false;
    if (count > std::numeric_limits<std::uint32_t>::max()) return false;
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    const bool png = startsWith(data, count, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
    // Any first marker: Adobe's CMYK files start with APP14, others with a
    // quantisation table.
    const bool jpeg = !png && startsWith(data, count, {0xFF, 0xD8, 0xFF});
    if (!png && !jpeg) {
        traceLine("embedded picture is neither PNG nor JPEG");
        return false;
    }

    // Decoded from memory: a read-only stream over the caller's bytes.
    HV::KRN::MemoryStream stream;
    if (!stream.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, const_cast<void*>(bytes),
                                           static_cast<std::uint32_t>(count))) {
        return false;
    }
    Picture picture;
    if (png) {
        picture.loadPNG(stream, false);
    } else {
        picture.loadJPEG(stream, false);
    }
    // A picture that did not decode is 0 x 0, which resizeImage refuses.
    if (picture.width() <= 0 || picture.height() <= 0) {
        traceLine(png ? "embedded PNG does not decode" : "embedded JPEG does not decode");
        return false;
    }
    return resizeImage(picture, id);
}

bool CoverArtManager::makeIdFolder(const WString& folderText) const {
    return ensureStoreSubfolder(folder_, folder_.path() + folderText + kSeparator);
}

FileName CoverArtManager::variantFile(const WString& id, int variant) const {
    FileName file;
    if (!file.setPath(folder_.path() + id + HV::KRN::formatWithInt("%03i", variant))) file.clear();
    return file;
}

bool CoverArtManager::writeVariantFile(const WString& id, int variant, const Picture& picture) const {
    FileName file = variantFile(id, variant);
    if (file.isEmpty()) return false;
    // The thumbnails are the program's own working files, like the analysis
    // side files, and carry the same file type.
    file.setFileType(AnalysisFileStore::sideFileType());

    const std::uint64_t pixelCount = static_cast<std::uint64_t>(picture.width()) * static_cast<std::uint64_t>(picture.height());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kFileHeaderBytes + pixelCount * 4));
    bytes[0] = kFileFormat;
    const auto putWord = [&bytes](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    putWord(1, static_cast<std::uint32_t>(picture.width()));
    putWord(5, static_cast<std::uint32_t>(picture.height()));
    pictureToBytes(picture, bytes.data() + kFileHeaderBytes);

    FileStream stream;
    if (!stream.fileStorage().open(file, HV::KRN::kStorageModeWrite)) {
        traceLine("cannot open a thumbnail file for writing");
        return false;
    }
    const auto size = static_cast<std::uint32_t>(bytes.size());
    bool ok = stream.write(bytes.data(), size) == size;
    ok = stream.fileStorage().close() && ok;
    if (!ok) {
        traceLine("thumbnail file not written in full");
        HV::KRN::deleteFile(file);
    }
    return ok;
}

void CoverArtManager::addToCache(const WString& id, std::unique_ptr<Picture> picture, int variant) {
    std::lock_guard<std::mutex> guard(lock_);
    if (++additions_ > kCacheLimit) {
        additions_ = kCacheLimit;
        if (!idOrder_.empty()) {
            cache_.erase(idOrder_.back());
            idOrder_.pop_back();
        }
    }
    // A reused slot frees the picture it held.
    cache_[id][static_cast<std::size_t>(variant)] = std::move(picture);
    idOrder_.push_front(id);
}

bool CoverArtManager::resizeImage(const Picture& picture, WString& id) {
    if (!initialised_ || picture.width() <= 0 || picture.height() <= 0) return false;

    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    bool ok = true;
    for (const int variant : kVariantOrder) {
        const ThumbnailSize size = kThumbnailSizes[static_cast<std::size_t>(variant)];
        std::unique_ptr<Picture> thumbnail =
            engine.resize(&picture, size.width, size.height, kVariantModes[variant]);
        if (!thumbnail) {
            if (variant == kVariantMain) return false;
            ok = false;
            continue;
        }
        if (variant == kVariantMain) {
            const auto bytes = fingerprint(*thumbnail);
            const Md5Digest digest = md5BlocksNoPadding(bytes.data(), static_cast<std::int32_t>(bytes.size()));
            const WString folderText = digestFolderText(digest);
            if (writesFiles() && !makeIdFolder(folderText)) {
                traceLine("cannot make a cover-art id folder");
                return false;
            }
            id = folderText + kSeparator + digestFileName(digest);
        }
        if (writesFiles()) ok = writeVariantFile(id, variant, *thumbnail) && ok;
        addToCache(id, std::move(thumbnail), variant);
    }
    return ok;
}

bool CoverArtManager::hasCoverArt(const WString& id) {
    if (!initialised_ || !isValidId(id)) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = cache_.find(id);
        if (found != cache_.end() && found->second[kVariantMain]) return true;
    }
    if (!writesFiles()) return false;
    FileStream stream;
    if (!stream.fileStorage().open(variantFile(id, kVariantMain), HV::KRN::kStorageModeRead)) return false;
    std::uint8_t format = 0;
    return stream.read(&format, 1) == 1 && format == kFileFormat;
}

std::unique_ptr<Picture> CoverArtManager::loadCoverArt(const WString& id) {
    if (!initialised_ || !isValidId(id)) return nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = cache_.find(id);
        if (found != cache_.end() && found->second[kVariantMain]) return copyOf(*found->second[kVariantMain]);
    }
    if (!writesFiles()) return nullptr;

    FileStream stream;
    if (!stream.fileStorage().open(variantFile(id, kVariantMain), HV::KRN::kStorageModeRead)) return nullptr;
    std::uint8_t header[kFileHeaderBytes];
    if (stream.read(header, sizeof header) != sizeof header || header[0] < kOldestReadableFormat) return nullptr;
    const std::uint32_t width = wordAt(header + 1);
    const std::uint32_t height = wordAt(header + 5);
    // The size comes from the file: bounded by the bytes it really holds
    // before anything is allocated.
    const std::uint64_t pixelBytes = std::uint64_t{width} * height * 4;
    if (width == 0 || height == 0 || width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        std::uint64_t{width} * height > Picture::kMaxPixels || pixelBytes > stream.fileStorage().remaining()) {
        traceLine("thumbnail file size does not match its picture size");
        return nullptr;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(pixelBytes));
    if (stream.read(bytes.data(), static_cast<std::uint32_t>(pixelBytes)) != pixelBytes) return nullptr;
    auto picture = std::make_unique<Picture>();
    if (!picture->setSize(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), true)) return nullptr;
    bytesToPicture(bytes.data(), *picture);
    return picture;
}

}  // namespace HV::DB
