#include "coverart/CoverArtManager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "common/Bytes.h"
#include "common/PictureFixtures.h"
#include "common/Scratch.h"
#include "coverart/CoverArtStoreTest.h"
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
    Bytes quantFirst = {0xFF, 0xD8, 0xFF, 0xDB};
    quantFirst.insert(quantFirst.end(), jpeg.begin() + 4, jpeg.end());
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

// Every stored picture makes three cache additions; the 5001st evicts the id
// added first (a memory-only store shows it, having no files to fall back on).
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

}  // namespace
}  // namespace HV::DB
