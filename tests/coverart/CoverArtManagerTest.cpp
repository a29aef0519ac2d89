#include "coverart/CoverArtManager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "common/PictureFixtures.h"
#include "common/Scratch.h"
#include "coverart/CoverArtStoreTest.h"
#include "coverart/ImageResize.h"
#include "platform/Text.h"
#include "vui/Picture.h"

namespace HV::DB {
namespace {

using bytes::Bytes;
using KRN::FileName;
using KRN::WString;
using VUI::Picture;

std::string narrow(const WString& text) { return std::string(text.begin(), text.end()); }

// Three digits up to 127, a backslash, 28 of A-Z and 0-5.
bool hasIdForm(const WString& id) {
    const std::string text = narrow(id);
    if (text.size() != 32 || text[3] != '\\') return false;
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = text[i];
        const bool ok = i < 3 ? (c >= '0' && c <= '9') : (i == 3 || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '5'));
        if (!ok) return false;
    }
    return std::stoi(text.substr(0, 3)) <= 127;
}

// Rows (or columns) of a picture in which some pixel is not transparent black.
std::pair<int, int> coveredRows(const Picture& p) {
    int first = -1, last = -1;
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            if (p.pixel(x, y) != 0) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

bool samePixels(const Picture& a, const Picture& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
        }
    }
    return true;
}

class CoverArtManagerTest : public CoverArtStoreTest {
protected:
    std::string variantPath(const WString& id, int variant) const {
        return folder_.native("Coverart/" + narrow(id.substr(0, 3)) + "/" + narrow(id.substr(4)) + "00" +
                              std::to_string(variant));
    }
    // A stored thumbnail file, as written: format, width, height.
    void expectVariantFile(const WString& id, int variant, std::uint32_t width, std::uint32_t height) const {
        const std::string bytes = scratch::readBytes(variantPath(id, variant));
        ASSERT_EQ(bytes.size(), 9u + std::size_t{width} * height * 4) << variant;
        const Bytes b(bytes.begin(), bytes.end());
        EXPECT_EQ(b[0], 8);
        EXPECT_EQ(bytes::wordAt(b, 1), width);
        EXPECT_EQ(bytes::wordAt(b, 5), height);
    }
};

// A JPEG and a PNG made now, stored, and loaded back from the cache and
// (through a new store over the same folder) from their files.
TEST_F(CoverArtManagerTest, StoresAndLoadsJpegAndPngInThreeSizes) {
    const struct {
        const char* what;
        Bytes bytes;
    } pictures[] = {{"jpeg", VUI::Fixtures::patternJpeg(300, 200, 1)}, {"png", VUI::Fixtures::patternPng(300, 200, 2)}};
    for (const auto& p : pictures) {
        ASSERT_GT(p.bytes.size(), 8u) << p.what;
        WString id;
        ASSERT_TRUE(store_->storePicture(id, p.bytes.data(), p.bytes.size())) << p.what;
        EXPECT_TRUE(hasIdForm(id)) << narrow(id);
        expectVariantFile(id, 0, 186, 124);
        // The smaller two are made when first asked for.
        ASSERT_TRUE(store_->loadCoverArt(id, CoverArtManager::kVariantTop));
        ASSERT_TRUE(store_->loadCoverArt(id, CoverArtManager::kVariantSmall));
        expectVariantFile(id, 1, 75, 75);
        expectVariantFile(id, 2, 56, 56);

        std::unique_ptr<Picture> main = store_->loadCoverArt(id);
        ASSERT_TRUE(main) << p.what;
        EXPECT_EQ(main->width(), 186);
        EXPECT_EQ(main->height(), 124);
        EXPECT_TRUE(store_->hasCoverArt(id));

        // The same bytes again give the same id.
        WString again;
        ASSERT_TRUE(store_->storePicture(again, p.bytes.data(), p.bytes.size()));
        EXPECT_EQ(again, id);

        // A new store over the same folder finds the files.
        CoverArtManager::destroy();
        store_ = CoverArtManager::create();
        ASSERT_TRUE(store_->init(FileName(folder_.path() + u"\\")));
        EXPECT_TRUE(store_->hasCoverArt(id));
        std::unique_ptr<Picture> fromFile = store_->loadCoverArt(id);
        ASSERT_TRUE(fromFile);
        EXPECT_TRUE(samePixels(*fromFile, *main)) << p.what;
    }
}

TEST_F(CoverArtManagerTest, ThumbnailGeometry) {
    const struct {
        std::uint32_t width, height;
        int mainW, mainH;
        std::pair<int, int> smallRows, topRows;
    } cases[] = {
        {300, 200, 186, 124, {9, 45}, {0, 49}},
        {100, 100, 125, 125, {0, 55}, {0, 74}},
        {100, 300, 41, 125, {0, 55}, {0, 74}},
        // Banners: every size at least one pixel.
        {1000, 5, 186, 1, {27, 27}, {0, 0}},
        {5, 1000, 1, 125, {0, 55}, {0, 74}},
    };
    for (const auto& c : cases) {
        const Bytes png = VUI::Fixtures::patternPng(c.width, c.height, 3);
        WString id;
        ASSERT_TRUE(store_->storePicture(id, png.data(), png.size())) << c.width << "x" << c.height;
        EXPECT_TRUE(hasIdForm(id));
        std::unique_ptr<Picture> main = store_->loadCoverArt(id);
        ASSERT_TRUE(main);
        EXPECT_EQ(main->width(), c.mainW) << c.width << "x" << c.height;
        EXPECT_EQ(main->height(), c.mainH) << c.width << "x" << c.height;

        const auto variant = [&](int n) {
            EXPECT_TRUE(store_->loadCoverArt(id, static_cast<CoverArtManager::EVariant>(n)));
            const std::string bytes = scratch::readBytes(variantPath(id, n));
            auto p = std::make_unique<Picture>();
            const Bytes b(bytes.begin(), bytes.end());
            EXPECT_TRUE(p->setSize(static_cast<int>(bytes::wordAt(b, 1)), static_cast<int>(bytes::wordAt(b, 5)), true));
            for (int i = 0; i < p->width() * p->height(); ++i) p->pixels()[i] = bytes::wordAt(b, 9 + 4 * static_cast<std::size_t>(i));
            return p;
        };
        EXPECT_EQ(coveredRows(*variant(2)), c.smallRows) << c.width << "x" << c.height;
        EXPECT_EQ(coveredRows(*variant(1)), c.topRows) << c.width << "x" << c.height;
    }
}

// The id of one fixed picture in this build: a change in decoding, resizing
// or the digest shows here first.
TEST_F(CoverArtManagerTest, IdOfAFixedPictureIsStable) {
    const Bytes png = VUI::Fixtures::patternPng(64, 48, 0);
    WString id;
    ASSERT_TRUE(store_->storePicture(id, png.data(), png.size()));
    EXPECT_EQ(narrow(id), "047\\PNWI23BDMGRDQAU0ANJ3DPCN2KZD");
}

TEST_F(CoverArtManagerTest, RefusesWhatItCannotDecode) {
    Bytes jpeg = VUI::Fixtures::patternJpeg(40, 30);
    ASSERT_EQ(jpeg[3], 0xE0);
    Bytes exif = jpeg;
    exif[3] = 0xE1;  // Exif's marker in place of JFIF's: the segment is skipped
    Bytes quantFirst = jpeg;
    quantFirst[3] = 0xDB;  // a quantisation table's marker in place of JFIF's
    // An Adobe CMYK file: no JFIF marker, APP14 first.
    VUI::Fixtures::JpegImage cmykImage;
    cmykImage.width = 40;
    cmykImage.height = 30;
    cmykImage.inputSpace = 4;  // JCS_CMYK
    cmykImage.fileSpace = 5;   // JCS_YCCK
    cmykImage.components = 4;
    cmykImage.pixels.assign(40 * 30 * 4, 0x40);
    const Bytes cmyk = VUI::Fixtures::encodeJpeg(cmykImage);
    ASSERT_GT(cmyk.size(), 4u);
    ASSERT_EQ(cmyk[3], 0xEE);
    const Bytes png = VUI::Fixtures::patternPng(40, 30);
    const struct {
        const char* what;
        Bytes bytes;
        bool stored;
    } cases[] = {
        {"PNG signature alone", Bytes(png.begin(), png.begin() + 8), false},
        {"PNG cut after its header", Bytes(png.begin(), png.begin() + 40), false},
        {"JPEG starting FF D8 FF DB whose segments do not decode", quantFirst, false},
        {"JPEG whose first marker is Adobe's APP14", cmyk, true},
        {"JPEG with an APP0 marker", jpeg, true},
        {"JPEG whose first marker is APP1", exif, true},
        {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        WString id = u"unchanged";
        EXPECT_EQ(store_->storePicture(id, c.bytes.data(), c.bytes.size()), c.stored) << c.what;
        if (!c.stored) {
            EXPECT_EQ(id, u"unchanged") << c.what;
        }
    }
    WString id;
    EXPECT_FALSE(store_->storePicture(id, nullptr, 100));
}

// Ids come from audio and collection files: only the store's own form is
// ever turned into a path.
TEST_F(CoverArtManagerTest, HostileIdsCountAsAbsent) {
    const Bytes png = VUI::Fixtures::patternPng(30, 20);
    WString good;
    ASSERT_TRUE(store_->storePicture(good, png.data(), png.size()));
    // A file that a path-walking id would reach, with a valid header.
    const std::string planted = "\x08\x01\x00\x00\x00\x01\x00\x00\x00\xff\xff\xff\xff";
    scratch::writeBytes(folder_.native("x000"), planted);
    std::filesystem::create_directories(folder_.fsPath("Coverart/200"));
    scratch::writeBytes(folder_.native("Coverart/200/") + narrow(good.substr(4)) + "000", planted);

    const WString tail = good.substr(3);
    const WString hostile[] = {
        u"..\\x",
        u"..\\..\\x",
        u"",
        good.substr(0, 31),
        good + u"A",
        u"200" + tail,
        u"128" + tail,
        u"-01" + tail,
        good.substr(0, 4) + u"abcdefghijklmnopqrstuvwxyzab",
        good.substr(0, 3) + u"/" + good.substr(4),
        good.substr(0, 4) + u"6" + good.substr(5),
        good.substr(0, 4) + u"..\\" + good.substr(7),
    };
    for (const WString& id : hostile) {
        EXPECT_FALSE(CoverArtManager::isValidId(id)) << narrow(id);
        EXPECT_FALSE(store_->hasCoverArt(id)) << narrow(id);
        EXPECT_FALSE(store_->loadCoverArt(id)) << narrow(id);
    }
    EXPECT_TRUE(CoverArtManager::isValidId(good));
    EXPECT_TRUE(CoverArtManager::isValidId(u"127\\ABCDEFGHIJKLMNOPQRSTUVWXYZ01"));
}

TEST_F(CoverArtManagerTest, StoredFilesAreCheckedBeforeUse) {
    const WString id = u"007\\ABCDEFGHIJKLMNOPQRSTUVWXYZ01";
    std::filesystem::create_directories(folder_.fsPath("Coverart/007"));
    const std::string file = folder_.native("Coverart/007/ABCDEFGHIJKLMNOPQRSTUVWXYZ01000");
    const auto header = [](std::uint8_t format, std::uint32_t w, std::uint32_t h) {
        Bytes b{format};
        bytes::appendWord(b, w);
        bytes::appendWord(b, h);
        return b;
    };
    const auto withPixels = [](Bytes b, std::size_t n) {
        b.resize(b.size() + n * 4, 0x7F);
        return b;
    };
    const struct {
        const char* what;
        Bytes bytes;
        bool has;
        bool loads;
    } cases[] = {
        {"format 8, 2 x 3", withPixels(header(8, 2, 3), 6), true, true},
        {"format 7 loads but is not seen", withPixels(header(7, 2, 3), 6), false, true},
        {"format 6", withPixels(header(6, 2, 3), 6), false, false},
        {"one pixel short", withPixels(header(8, 2, 3), 5), true, false},
        {"size far beyond the file", withPixels(header(8, 65536, 65536), 6), true, false},
        {"size overflowing 32 bits", withPixels(header(8, 0xFFFFFFFF, 0xFFFFFFFF), 6), true, false},
        {"empty file", {}, false, false},
    };
    for (const auto& c : cases) {
        scratch::writeBytes(file, c.bytes);
        EXPECT_EQ(store_->hasCoverArt(id), c.has) << c.what;
        std::unique_ptr<Picture> picture = store_->loadCoverArt(id);
        EXPECT_EQ(picture != nullptr, c.loads) << c.what;
        if (picture) {
            EXPECT_EQ(picture->pixel(1, 2), 0x7F7F7F7Fu);
        }
    }
}

TEST_F(CoverArtManagerTest, UninitialisedStoreRefusesAndWritesNothing) {
    CoverArtManager::destroy();
    store_ = CoverArtManager::create();
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::create_directory(folder_.fsPath("cwd"));
    std::filesystem::current_path(folder_.fsPath("cwd"));

    const Bytes png = VUI::Fixtures::patternPng(30, 20);
    WString id;
    EXPECT_FALSE(store_->storePicture(id, png.data(), png.size()));
    EXPECT_FALSE(store_->hasCoverArt(u"013\\NM4G3XDQMJORTBHO4GBSC234O0RD"));
    EXPECT_FALSE(store_->loadCoverArt(u"013\\NM4G3XDQMJORTBHO4GBSC234O0RD"));
    // A relative root is refused too: nothing may land in the current folder.
    EXPECT_FALSE(store_->init(FileName(u"relative\\")));
    EXPECT_FALSE(store_->storePicture(id, png.data(), png.size()));
    EXPECT_TRUE(std::filesystem::is_empty(folder_.fsPath("cwd")));
    std::filesystem::current_path(before);
}

// The cache keeps the thumbnails of kCacheLimit / 3 covers; one more lets the
// cover stored first go (a memory-only store shows it, having no files to
// fall back on).
TEST_F(CoverArtManagerTest, CacheEvictsTheOldestIdPastTheLimit) {
    CoverArtManager::destroy();
    store_ = CoverArtManager::create();
    ASSERT_TRUE(store_->init(FileName()));
    EXPECT_TRUE(store_->getFolder().isEmpty());

    std::vector<WString> ids;
    // A one-row banner keeps the thumbnails one row high, so this stays quick.
    Picture picture;
    ASSERT_TRUE(picture.setSize(208, 1, true));
    const int pictures = CoverArtManager::kCacheLimit / 3 + 1;
    for (int i = 0; i < pictures; ++i) {
        // Distinct content: stretch k is white when bit k of the index is set.
        for (int x = 0; x < 208; ++x) *picture.pixelAddress(x, 0) = ((i >> (x / 13)) & 1) != 0 ? 0xFFFFFFFFu : 0xFF000000u;
        WString id;
        ASSERT_TRUE(store_->resizeImage(picture, id));
        ids.push_back(id);
        if (i == pictures - 2) {
            EXPECT_TRUE(store_->hasCoverArt(ids.front())) << "4998 additions keep the first id";
        }
    }
    ASSERT_EQ(std::set<WString>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_FALSE(store_->hasCoverArt(ids.front()));
    EXPECT_TRUE(store_->hasCoverArt(ids[1]));
    EXPECT_TRUE(store_->hasCoverArt(ids.back()));
}


// ---------------------------------------------------------------------------
// What a stored picture costs: the main thumbnail at once, the smaller two
// from the kept source when first asked for, repeated bytes not decoded again.

using Variant = CoverArtManager::EVariant;
constexpr Variant kSmallerVariants[] = {CoverArtManager::kVariantTop, CoverArtManager::kVariantSmall};

// The picture as a tag reader's bytes decode.
std::unique_ptr<Picture> decoded(const Bytes& bytes) {
    VUI::Fixtures::ByteStream in(bytes);
    auto picture = std::make_unique<Picture>();
    if (!bytes.empty() && bytes[0] == 0x89) {
        picture->loadPNG(in.stream(), false);
    } else {
        picture->loadJPEG(in.stream(), false);
    }
    return picture;
}

// A variant made by the resampler itself: 186 x 125 fitted (mode 0), 75 x 75
// full width at the top (mode 6), 56 x 56 centred (mode 2).
std::unique_ptr<Picture> resampled(const Picture& source, Variant variant) {
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    switch (variant) {
    case CoverArtManager::kVariantMain: return engine.resize(&source, 186, 125, 0);
    case CoverArtManager::kVariantTop: return engine.resize(&source, 75, 75, 6);
    default: return engine.resize(&source, 56, 56, 2);
    }
}

// The JPEG with a comment segment after its start marker: other bytes, the
// same picture.
Bytes withComment(const Bytes& jpeg, const std::string& text) {
    Bytes bytes(jpeg.begin(), jpeg.begin() + 2);
    const std::size_t length = text.size() + 2;
    for (const std::uint8_t b : {std::uint8_t{0xFF}, std::uint8_t{0xFE}, static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length)}) {
        bytes.push_back(b);
    }
    for (const char c : text) bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.insert(bytes.end(), jpeg.begin() + 2, jpeg.end());
    return bytes;
}

class CoverArtSourceTest : public CoverArtManagerTest {
protected:
    std::string sourcePath(const WString& id) const {
        return folder_.native("Coverart/" + narrow(id.substr(0, 3)) + "/" + narrow(id.substr(4)) + "src");
    }
    // A new store without a folder in place of the test's.
    void useMemoryStore() {
        CoverArtManager::destroy();
        store_ = CoverArtManager::create();
        ASSERT_TRUE(store_->init(FileName()));
    }
    // Stores bytes and gives the id and how many decodes that took.
    std::pair<WString, std::uint64_t> store(const Bytes& bytes) {
        const std::uint64_t before = store_->decodeCount();
        WString id;
        EXPECT_TRUE(store_->storePicture(id, bytes.data(), bytes.size()));
        return {id, store_->decodeCount() - before};
    }
};

TEST_F(CoverArtSourceTest, SmallerVariantsAreMadeWhenAskedForAsTheResamplerMakesThem) {
    const struct {
        const char* what;
        Bytes bytes;
    } pictures[] = {
        {"jpeg 300x200", VUI::Fixtures::patternJpeg(300, 200, 4)},
        {"png 100x300", VUI::Fixtures::patternPng(100, 300, 5)},
        {"jpeg 1000x5", VUI::Fixtures::patternJpeg(1000, 5, 6)},
        {"png 640x640", VUI::Fixtures::patternPng(640, 640, 7)},
    };
    for (const bool withFolder : {true, false}) {
        if (!withFolder) useMemoryStore();
        for (const auto& p : pictures) {
            SCOPED_TRACE(testing::Message() << p.what << (withFolder ? " in a folder" : " in memory"));
            const std::unique_ptr<Picture> source = decoded(p.bytes);
            ASSERT_GT(source->width(), 0);
            const auto [id, decodes] = store(p.bytes);
            EXPECT_EQ(decodes, 1u);
            if (withFolder) {
                EXPECT_TRUE(std::filesystem::exists(variantPath(id, 0)));
                EXPECT_EQ(scratch::readBytes(sourcePath(id)), std::string(p.bytes.begin(), p.bytes.end()));
                for (const Variant v : kSmallerVariants) EXPECT_FALSE(std::filesystem::exists(variantPath(id, v)));
            }
            const std::unique_ptr<Picture> main = store_->loadCoverArt(id);
            ASSERT_TRUE(main);
            EXPECT_TRUE(samePixels(*main, *resampled(*source, CoverArtManager::kVariantMain)));

            for (const Variant v : kSmallerVariants) {
                const std::uint64_t before = store_->decodeCount();
                const std::unique_ptr<Picture> made = store_->loadCoverArt(id, v);
                ASSERT_TRUE(made) << v;
                EXPECT_EQ(store_->decodeCount(), before + 1) << v;
                EXPECT_TRUE(samePixels(*made, *resampled(*source, v))) << v;
                // Asked again: the same pixels, no decode.
                const std::unique_ptr<Picture> again = store_->loadCoverArt(id, v);
                ASSERT_TRUE(again);
                EXPECT_TRUE(samePixels(*again, *made)) << v;
                EXPECT_EQ(store_->decodeCount(), before + 1) << v;
                const CoverArtManager::ThumbnailSize size = CoverArtManager::kThumbnailSizes[v];
                if (withFolder) {
                    expectVariantFile(id, v, size.width, size.height);
                }
            }
        }
        // Asked of an id the store never saw, or of no variant.
        EXPECT_FALSE(store_->loadCoverArt(u"013\\NM4G3XDQMJORTBHO4GBSC234O0RD", CoverArtManager::kVariantTop));
        WString id;
        const Bytes png = VUI::Fixtures::patternPng(30, 20, 8);
        ASSERT_TRUE(store_->storePicture(id, png.data(), png.size()));
        EXPECT_FALSE(store_->loadCoverArt(id, CoverArtManager::kVariantCount));
        EXPECT_FALSE(store_->loadCoverArt(id, static_cast<Variant>(-1)));
    }
}

// Bytes stored before give their id back without a decode while the id is
// theirs; another picture's bytes taking the id over make them new again.
TEST_F(CoverArtSourceTest, RepeatedBytesKeepTheirIdWithoutASecondDecode) {
    const Bytes cover = VUI::Fixtures::patternJpeg(300, 200, 8);
    const Bytes a = withComment(cover, "a");
    const Bytes b = withComment(cover, "b");
    const Bytes other = VUI::Fixtures::patternPng(300, 200, 9);
    const auto [coverId, first] = store(a);
    EXPECT_EQ(first, 1u);
    const struct {
        const char* what;
        const Bytes& bytes;
        bool sameId;
        std::uint64_t decodes;
    } steps[] = {
        {"a again", a, true, 0},
        {"b: the same picture in other bytes", b, true, 1},
        {"another picture", other, false, 1},
        {"b again", b, true, 0},
        {"a, whose id b took over", a, true, 1},
        {"a once more", a, true, 0},
        {"the other picture again", other, false, 0},
    };
    for (const auto& step : steps) {
        const auto [id, decodes] = store(step.bytes);
        EXPECT_EQ(id == coverId, step.sameId) << step.what;
        EXPECT_EQ(decodes, step.decodes) << step.what;
    }
    // Through a new store nothing is known: the same bytes are decoded.
    CoverArtManager::destroy();
    store_ = CoverArtManager::create();
    ASSERT_TRUE(store_->init(FileName(folder_.path() + u"\\")));
    EXPECT_EQ(store(a), std::make_pair(coverId, std::uint64_t{1}));

    // Bytes that did not decode are refused again without a decode.
    Bytes broken = {0xFF, 0xD8, 0xFF, 0xDB};
    broken.insert(broken.end(), cover.begin() + 4, cover.end());
    for (std::uint64_t expected : {1u, 0u}) {
        const std::uint64_t before = store_->decodeCount();
        WString id;
        EXPECT_FALSE(store_->storePicture(id, broken.data(), broken.size()));
        EXPECT_EQ(store_->decodeCount() - before, expected);
    }
}

// Only the very same bytes are taken for a picture stored before: bytes that
// differ anywhere are decoded as a picture of their own.
TEST_F(CoverArtSourceTest, BytesThatDifferAreNeverTakenForEachOther) {
    const Bytes jpeg = VUI::Fixtures::patternJpeg(200, 150, 10);
    const Bytes png = VUI::Fixtures::patternPng(200, 150, 11);
    const Bytes commented = withComment(jpeg, "x");
    Bytes oneByteApart = commented;
    ASSERT_EQ(oneByteApart[6], 'x');  // the comment's one character
    oneByteApart[6] = 'y';
    Bytes longer = png;
    longer.push_back(0);
    const Bytes another = VUI::Fixtures::patternJpeg(200, 150, 12);
    const struct {
        const char* what;
        Bytes first, second;
        bool sameId;
    } pairs[] = {
        {"same length, one byte apart", commented, oneByteApart, true},
        {"one byte more at the end", png, longer, true},
        {"two pictures", jpeg, another, false},
        {"a PNG and a JPEG", jpeg, png, false},
    };
    for (const auto& pair : pairs) {
        CoverArtManager::destroy();
        store_ = CoverArtManager::create();
        ASSERT_TRUE(store_->init(FileName(folder_.path() + u"\\")));
        const auto [firstId, firstDecodes] = store(pair.first);
        const auto [secondId, secondDecodes] = store(pair.second);
        EXPECT_EQ(firstDecodes, 1u) << pair.what;
        EXPECT_EQ(secondDecodes, 1u) << pair.what;
        EXPECT_EQ(firstId == secondId, pair.sameId) << pair.what;
        // The second's source is its own bytes.
        EXPECT_EQ(scratch::readBytes(sourcePath(secondId)), std::string(pair.second.begin(), pair.second.end()))
            << pair.what;
    }
}

// A kept source that is gone or not what was kept gives no smaller variant,
// while the main thumbnail stays; storing the bytes again keeps them anew.
TEST_F(CoverArtSourceTest, MissingOrDamagedSourceGivesNoVariant) {
    const Bytes otherPicture = VUI::Fixtures::patternPng(50, 40, 99);
    const struct {
        const char* what;
        std::function<void(const std::string&)> damage;
    } cases[] = {
        {"removed", [](const std::string& path) { std::filesystem::remove(path); }},
        {"empty", [](const std::string& path) { scratch::writeBytes(path, std::string()); }},
        {"cut short by a byte", [](const std::string& path) {
             const std::string bytes = scratch::readBytes(path);
             scratch::writeBytes(path, bytes.substr(0, bytes.size() - 1));
         }},
        {"one byte changed", [](const std::string& path) {
             std::string bytes = scratch::readBytes(path);
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
             scratch::writeBytes(path, bytes);
         }},
        {"another picture", [&otherPicture](const std::string& path) { scratch::writeBytes(path, otherPicture); }},
        {"a folder", [](const std::string& path) {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         }},
    };
    std::uint32_t seed = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A picture of its own per case.
        const Bytes jpeg = VUI::Fixtures::patternJpeg(240, 160, seed++);
        const auto [id, decodes] = store(jpeg);
        ASSERT_EQ(decodes, 1u);
        c.damage(sourcePath(id));
        for (const Variant v : kSmallerVariants) {
            EXPECT_FALSE(store_->loadCoverArt(id, v)) << v;
            EXPECT_FALSE(std::filesystem::exists(variantPath(id, v))) << v;
        }
        EXPECT_TRUE(store_->hasCoverArt(id));
        EXPECT_TRUE(store_->loadCoverArt(id));
        // The same bytes again: decoded and kept again, so the variants come.
        std::filesystem::remove_all(sourcePath(id));
        EXPECT_EQ(store(jpeg), std::make_pair(id, std::uint64_t{1}));
        const std::unique_ptr<Picture> top = store_->loadCoverArt(id, CoverArtManager::kVariantTop);
        ASSERT_TRUE(top);
        EXPECT_TRUE(samePixels(*top, *resampled(*decoded(jpeg), CoverArtManager::kVariantTop)));
    }
}

// Another picture under the same id (its main thumbnail agrees where the id
// samples it) takes the smaller thumbnails over with the source.
TEST_F(CoverArtSourceTest, PictureTakingAnIdOverTakesItsVariants) {
    // 186 x 124 is the main thumbnail's own size, so the main thumbnail is
    // the picture (opaque), and the id samples every 45th pixel of it.
    Picture first;
    ASSERT_TRUE(first.setSize(186, 124, true));
    for (int y = 0; y < 124; ++y) {
        for (int x = 0; x < 186; ++x) *first.pixelAddress(x, y) = 0xFF000000u | static_cast<std::uint32_t>(x * 1000 + y * 7);
    }
    Picture second;
    ASSERT_TRUE(second.setSize(186, 124, true));
    std::memcpy(second.pixelAddress(0, 0), first.pixelAddress(0, 0), 186u * 124u * 4u);
    for (int x = 1; x < 45; ++x) *second.pixelAddress(x, 0) = 0xFFFFFFFFu;  // between two samples

    for (const bool withFolder : {true, false}) {
        SCOPED_TRACE(withFolder ? "in a folder" : "in memory");
        if (!withFolder) useMemoryStore();
        WString firstId;
        ASSERT_TRUE(store_->resizeImage(first, firstId));
        const std::unique_ptr<Picture> firstTop = store_->loadCoverArt(firstId, CoverArtManager::kVariantTop);
        ASSERT_TRUE(firstTop);
        EXPECT_TRUE(samePixels(*firstTop, *resampled(first, CoverArtManager::kVariantTop)));

        WString secondId;
        ASSERT_TRUE(store_->resizeImage(second, secondId));
        ASSERT_EQ(secondId, firstId);
        if (withFolder) {
            EXPECT_FALSE(std::filesystem::exists(variantPath(secondId, CoverArtManager::kVariantTop)));
        }
        const std::unique_ptr<Picture> secondTop = store_->loadCoverArt(secondId, CoverArtManager::kVariantTop);
        ASSERT_TRUE(secondTop);
        EXPECT_TRUE(samePixels(*secondTop, *resampled(second, CoverArtManager::kVariantTop)));
        EXPECT_FALSE(samePixels(*secondTop, *firstTop));
        const std::unique_ptr<Picture> main = store_->loadCoverArt(secondId);
        ASSERT_TRUE(main);
        EXPECT_TRUE(samePixels(*main, *resampled(second, CoverArtManager::kVariantMain)));
    }
}


// A picture handed over as pixels (as ARTW frames are) and stored again keeps
// its id and leaves its files as they are, also after another picture; a new
// store knows nothing of it and writes them again.
TEST_F(CoverArtSourceTest, RepeatedRasterKeepsItsIdAndFiles) {
    const std::unique_ptr<Picture> first = decoded(VUI::Fixtures::patternJpeg(320, 240, 40));
    const std::unique_ptr<Picture> second = decoded(VUI::Fixtures::patternJpeg(320, 240, 41));
    ASSERT_TRUE(first && second);
    WString firstId;
    ASSERT_TRUE(store_->resizeImage(*first, firstId));
    const std::string mainFile = variantPath(firstId, CoverArtManager::kVariantMain);
    const std::string source = sourcePath(firstId);
    ASSERT_TRUE(std::filesystem::exists(mainFile));
    ASSERT_TRUE(std::filesystem::exists(source));
    // Gone files show whether the second store wrote them again.
    std::filesystem::remove(source);
    WString again;
    ASSERT_TRUE(store_->resizeImage(*first, again));
    EXPECT_EQ(again, firstId);
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_TRUE(store_->loadCoverArt(firstId));

    WString secondId;
    ASSERT_TRUE(store_->resizeImage(*second, secondId));
    ASSERT_NE(secondId, firstId);
    ASSERT_TRUE(store_->resizeImage(*first, again));
    EXPECT_EQ(again, firstId);
    EXPECT_FALSE(std::filesystem::exists(source));

    CoverArtManager::destroy();
    store_ = CoverArtManager::create();
    ASSERT_TRUE(store_->init(FileName(folder_.path() + u"\\")));
    ASSERT_TRUE(store_->resizeImage(*first, again));
    EXPECT_EQ(again, firstId);
    EXPECT_TRUE(std::filesystem::exists(source));
}


// Sources take a bounded room: past the limit the oldest are let go (their
// file too), and then their smaller variants are none; a source that cannot
// be kept costs the variants, never the id.
TEST_F(CoverArtSourceTest, SourcesPastTheLimitAreLetGoOldestFirst) {
    std::vector<Bytes> pictures;
    for (std::uint32_t seed = 30; seed < 34; ++seed) pictures.push_back(VUI::Fixtures::patternJpeg(200, 150, seed));
    for (const bool withFolder : {true, false}) {
        SCOPED_TRACE(withFolder ? "in a folder" : "in memory");
        if (!withFolder) useMemoryStore();
        // Room for the two largest of the first three, not for all three.
        std::vector<std::size_t> sizes;
        for (std::size_t i = 0; i < 3; ++i) sizes.push_back(pictures[i].size());
        std::sort(sizes.begin(), sizes.end());
        store_->setKeptSourceLimit(sizes[1] + sizes[2]);
        std::vector<WString> ids;
        for (std::size_t i = 0; i < 3; ++i) ids.push_back(store(pictures[i]).first);
        if (withFolder) {
            EXPECT_FALSE(std::filesystem::exists(sourcePath(ids[0])));
            EXPECT_TRUE(std::filesystem::exists(sourcePath(ids[2])));
        }
        EXPECT_FALSE(store_->loadCoverArt(ids[0], CoverArtManager::kVariantTop));
        EXPECT_TRUE(store_->loadCoverArt(ids[0]));
        const std::unique_ptr<Picture> small = store_->loadCoverArt(ids[1], CoverArtManager::kVariantSmall);
        ASSERT_TRUE(small);
        // A source larger than the limit is not kept; a variant made before
        // its source went stays.
        store_->setKeptSourceLimit(pictures[3].size() - 1);
        const WString big = store(pictures[3]).first;
        EXPECT_TRUE(store_->loadCoverArt(big));
        EXPECT_FALSE(store_->loadCoverArt(big, CoverArtManager::kVariantSmall));
        store_->setKeptSourceLimit(0);
        store(VUI::Fixtures::patternPng(60, 40, 35));
        const std::unique_ptr<Picture> again = store_->loadCoverArt(ids[1], CoverArtManager::kVariantSmall);
        ASSERT_TRUE(again);
        EXPECT_TRUE(samePixels(*again, *small));
        EXPECT_FALSE(store_->loadCoverArt(ids[1], CoverArtManager::kVariantTop));
    }

    // The source's file cannot be written: the picture is stored all the same.
    CoverArtManager::destroy();
    store_ = CoverArtManager::create();
    ASSERT_TRUE(store_->init(FileName(folder_.path() + u"\\")));
    const WString id = store(pictures[0]).first;
    CoverArtManager::destroy();
    store_ = CoverArtManager::create();
    ASSERT_TRUE(store_->init(FileName(folder_.path() + u"\\")));
    std::filesystem::remove(sourcePath(id));
    std::filesystem::create_directory(sourcePath(id));
    WString stored;
    EXPECT_TRUE(store_->storePicture(stored, pictures[0].data(), pictures[0].size()));
    EXPECT_EQ(stored, id);
    EXPECT_TRUE(store_->loadCoverArt(id));
    EXPECT_FALSE(store_->loadCoverArt(id, CoverArtManager::kVariantTop));
}

}  // namespace
}  // namespace HV::DB
