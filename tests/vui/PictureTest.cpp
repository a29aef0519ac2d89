/*
 * Tests Picture, which keeps a 40-byte zero header and 32-bit pixels in one block, sized by
 * setSize under a pixel-count cap and kept or replaced depending on the shrink flag. fill,
 * setPixel and copy blend colours by alpha and are cut to the picture and to an optional clip
 * rectangle. copyRegionTo resizes its destination to the region. The fill routine is chosen from
 * processor feature bits, and PictureProperties is written to and read from a memory stream. The
 * solid helper paints a known base colour, and expectRegion checks that only one rectangle
 * changed.
 */
#include "vui/Picture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <tuple>
#include <utility>
#include <cstdint>
#include <vector>

#include "krn/Stream.h"

namespace HV::VUI {
namespace {

constexpr std::uint32_t kBase = 0xFFC86432;  // R 200, G 100, B 50

// Resizes with shrinking allowed and writes colour straight into every pixel, bypassing blending.
// It returns the picture so a fill or copy can be chained on.
Picture& solid(Picture& picture, std::int32_t width, std::int32_t height, std::uint32_t colour) {
    EXPECT_TRUE(picture.setSize(width, height, true));
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) *picture.pixelAddress(x, y) = colour;
    }
    return picture;
}

// Every pixel inside `inside` is `expected`, every other one kBase.
void expectRegion(const Picture& picture, const Rect& inside, std::uint32_t expected) {
    // Checks every pixel. Left and top are inclusive, right and bottom exclusive, so an empty
    // Rect() means the whole picture must still be kBase.
    for (std::int32_t y = 0; y < picture.height(); ++y) {
        for (std::int32_t x = 0; x < picture.width(); ++x) {
            const bool in = x >= inside.left && x < inside.right && y >= inside.top && y < inside.bottom;
            EXPECT_EQ(picture.pixel(x, y), in ? expected : kBase) << "at " << x << "," << y;
        }
    }
}

TEST(PictureTest, NewBlocksAreZeroFilledAndSizesAreChecked) {
    Picture picture;
    EXPECT_EQ(picture.width(), 0);
    EXPECT_EQ(picture.pixels(), nullptr);

    // A fresh size has clipping off and a clip rectangle covering the whole picture.
    ASSERT_TRUE(picture.setSize(4, 3, true));
    EXPECT_EQ(picture.width(), 4);
    EXPECT_EQ(picture.height(), 3);
    EXPECT_FALSE(picture.clipping());
    EXPECT_EQ(picture.clipRect(), Rect(0, 0, 4, 3));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(picture.pixels()[i], 0u);

    // Refused sizes leave the picture as it was.
    EXPECT_FALSE(picture.setSize(-1, 4, true));
    EXPECT_FALSE(picture.setSize(4, -1, true));
    // INT32_MAX squared overflows any 32-bit product; the call must fail instead of wrapping to a
    // small size.
    EXPECT_FALSE(picture.setSize(INT32_MAX, INT32_MAX, true));
    EXPECT_FALSE(picture.setSize(8193, 8192, true));          // one row over the cap
    // 65500*65500 = 4,290,250,000 still fits in 32 unsigned bits, but times 4 bytes it does not;
    // it is refused either way.
    EXPECT_FALSE(picture.setSize(65500, 65500, true));
    EXPECT_EQ(picture.width(), 4);
    EXPECT_EQ(picture.height(), 3);

    // The cap is on the pixel count, not on either side.
    Picture wide;
    // A width as large as the whole cap is accepted with a height of 1.
    EXPECT_TRUE(wide.setSize(static_cast<std::int32_t>(Picture::kMaxPixels), 1, true));
    EXPECT_EQ(wide.blockSize(), Picture::kHeaderSize + Picture::kMaxPixels * 4);

    // A 0x0 size is accepted and leaves no pixel block.
    EXPECT_TRUE(picture.setSize(0, 0, true));
    EXPECT_EQ(picture.pixels(), nullptr);
}

// One block: a zero-filled 40-byte bitmap header, then the pixels.
TEST(PictureTest, BlockHoldsTheHeaderBeforeThePixels) {
    Picture picture;
    // The header size is fixed at 40 even before any block exists.
    EXPECT_EQ(picture.headerSize(), 40u);
    EXPECT_EQ(picture.header(), nullptr);
    EXPECT_EQ(picture.blockSize(), 0u);

    for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{300, 200}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        ASSERT_TRUE(picture.setSize(w, h, true));
        // Opaque white written to every pixel must not reach the header, which the check below
        // requires to stay all zero.
        picture.fill(0, 0, w, h, 0xFFFFFFFF);
        ASSERT_NE(picture.header(), nullptr);
        EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(picture.pixels()), picture.header() + 40);
        // For 7x3: 40 + 7*3*4 = 124 bytes.
        EXPECT_EQ(picture.blockSize(), 40u + static_cast<std::size_t>(w) * h * 4);
        EXPECT_EQ(picture.pixelBytes(), static_cast<std::size_t>(w) * h * 4);
        const std::vector<std::uint8_t> header(picture.header(), picture.header() + 40);
        EXPECT_EQ(header, std::vector<std::uint8_t>(40, 0));
    }
    // A kept block keeps its header; an empty picture has no block at all.
    ASSERT_TRUE(picture.setSize(10, 10, false));
    EXPECT_EQ(picture.blockSize(), 40u + 300u * 200 * 4);
    EXPECT_EQ(picture.pixelBytes(), 300u * 200 * 4);
    ASSERT_TRUE(picture.setSize(0, 0, true));
    EXPECT_EQ(picture.header(), nullptr);
    EXPECT_EQ(picture.pixelBytes(), 0u);
}

TEST(PictureTest, BlockIsKeptOrReplacedAsAllowed) {
    Picture picture;
    solid(picture, 4, 4, kBase);
    // Kept so the next check can prove the same block is reused.
    const std::uint32_t* block = picture.pixels();

    // Smaller without shrinking: the block and its bytes stay.
    ASSERT_TRUE(picture.setSize(2, 2, false));
    EXPECT_EQ(picture.pixels(), block);
    // 64 is the old 4x4 block's pixel bytes, not 2x2's 16.
    EXPECT_EQ(picture.blockSize(), 40u + 64u);
    EXPECT_EQ(picture.pixel(1, 1), kBase);

    // Larger, or smaller with shrinking: a new zero-filled block.
    for (auto [w, h, shrink] : {std::tuple{2, 2, true}, std::tuple{5, 5, false}}) {
        solid(picture, 4, 4, kBase);
        ASSERT_TRUE(picture.setSize(w, h, shrink));
        EXPECT_EQ(picture.blockSize(), static_cast<std::size_t>(40 + w * h * 4));
        for (int i = 0; i < w * h; ++i) EXPECT_EQ(picture.pixels()[i], 0u);
    }
}

struct BlendCase {
    std::uint32_t colour;
    std::uint32_t expected;
};

// Base R 200, G 100, B 50; channel = (old*(256-a) + new*a)/256, alpha 0.
const BlendCase kOverCases[] = {
    {0xFF102030, 0xFF102030},  // opaque: stored
    {0x00102030, kBase},       // transparent: left alone
    {0x80FF0000, 0x00E33219},  // 227, 50, 25
    {0x01FF0000, 0x00C86331},  // 200, 99, 49: truncation shows
    {0xFE0000FF, 0x000100FD},  // 1, 0, 253
};

TEST(PictureTest, FillBlendsAndClips) {
    for (const BlendCase& c : kOverCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.colour);
        Picture picture;
        // fill takes x, y, width and height. For 0x80FF0000, red is (200*128 + 255*128)/256 = 227,
        // green 100*128/256 = 50 and blue 25; blended results carry alpha 0.
        solid(picture, 4, 4, kBase).fill(1, 1, 2, 2, c.colour);
        expectRegion(picture, Rect(1, 1, 3, 3), c.expected);

        // The clip rectangle cuts the fill; outside the picture nothing is touched.
        solid(picture, 4, 4, kBase);
        // The clip is cut to the picture's bounds, so (-5,-5,2,2) becomes (0,0,2,2). The 3x3 fill
        // at (1,1) then touches only pixel (1,1).
        picture.setClip(Rect(-5, -5, 2, 2));
        EXPECT_EQ(picture.clipRect(), Rect(0, 0, 2, 2));
        picture.fill(1, 1, 3, 3, c.colour);
        expectRegion(picture, Rect(1, 1, 2, 2), c.expected);

        solid(picture, 4, 4, kBase).fill(-100, -100, 1000, 1000, c.colour);
        expectRegion(picture, Rect(0, 0, 4, 4), c.expected);
    }
    Picture picture;
    // x plus INT32_MAX overflows int32; only the one pixel at (3,3) may change.
    solid(picture, 4, 4, kBase).fill(3, 3, INT32_MAX, INT32_MAX, 0xFF000000);
    expectRegion(picture, Rect(3, 3, 4, 4), 0xFF000000);
    // x = 4 equals the width, so nothing is written and every pixel must stay kBase.
    solid(picture, 4, 4, kBase).fill(4, 0, 1, 4, 0xFF000000);
    expectRegion(picture, Rect(), 0);
}

TEST(PictureTest, SetPixelBlendsLikeFill) {
    for (const BlendCase& c : kOverCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.colour);
        Picture picture;
        solid(picture, 4, 4, kBase).setPixel(2, 1, c.colour);
        expectRegion(picture, Rect(2, 1, 3, 2), c.expected);
        // Each point lies one step outside an edge; these writes must change nothing.
        for (auto [x, y] : {std::pair{-1, 0}, std::pair{4, 0}, std::pair{0, 4}, std::pair{0, -1}}) {
            picture.setPixel(x, y, c.colour);
        }
        expectRegion(picture, Rect(2, 1, 3, 2), c.expected);
    }
    // With clipping on, a pixel outside the clip rectangle is left alone.
    Picture picture;
    solid(picture, 4, 4, kBase).setClip(Rect(0, 0, 2, 2));
    // (2,2) lies outside the clip because right and bottom are exclusive; (1,1) lies inside it.
    picture.setPixel(2, 2, 0xFF000000);
    picture.setPixel(1, 1, 0xFF000000);
    expectRegion(picture, Rect(1, 1, 2, 2), 0xFF000000);
}

// Copy blending weights the old colour by 255-a, not fill's 256-a, and keeps the source's alpha.
// For 0x80FF0000, red is (200*127 + 255*128)/256 = 226. An opaque source must come out unchanged,
// which the formula would not give (16*255/256 = 15), so a = 255 has to be handled on its own.
TEST(PictureTest, CopyBlendsOnlyWhenTheSourceHasAlpha) {
    struct CopyCase {
        bool hasAlpha;
        std::uint32_t source;
        std::uint32_t expected;
    };
    // channel = (old*(255-a) + new*a)/256, with the source's alpha.
    const CopyCase cases[] = {
        {false, 0x00102030, 0x00102030},  // rows copied as they are
        {false, 0x80FF0000, 0x80FF0000},
        {true, 0xFF102030, 0xFF102030},
        {true, 0x00102030, kBase},
        {true, 0x80FF0000, 0x80E23118},   // 226, 49, 24
        {true, 0x01FF0000, 0x01C76331},   // 199, 99, 49
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hasAlpha << " " << std::hex << c.source);
        Picture source;
        // With hasAlpha false, the source pixel is stored as it is, alpha byte included.
        solid(source, 4, 4, c.source).setHasAlpha(c.hasAlpha);
        Picture picture;
        solid(picture, 4, 4, kBase).copy(1, 1, 2, 2, source, 0, 0);
        expectRegion(picture, Rect(1, 1, 3, 3), c.expected);

        // Cut to the destination's clip and to the source's edges.
        solid(picture, 4, 4, kBase).setClip(Rect(0, 0, 3, 4));
        // Source rows -2 and -1 do not exist, so destination rows 0 and 1 are skipped. Only source
        // columns 2 and 3 exist, giving destination columns 1 and 2, which also fit the clip's
        // right edge at 3.
        picture.copy(1, 0, 4, 4, source, 2, -2);
        expectRegion(picture, Rect(1, 2, 3, 4), c.expected);
    }
}

TEST(PictureTest, CopyTakesTheRightSourcePixels) {
    Picture source;
    ASSERT_TRUE(source.setSize(4, 4, true));
    for (std::int32_t y = 0; y < 4; ++y) {
        // Each pixel holds its own x in the low byte and its y in the next byte, so a wrong offset
        // shows up as a wrong value.
        for (std::int32_t x = 0; x < 4; ++x) *source.pixelAddress(x, y) = 0xFF000000u | (y << 8) | x;
    }
    Picture picture;
    // The destination starts at (0,1) and the source at (1,2), so destination (x,y) takes source
    // (x+1, y+1).
    solid(picture, 4, 4, kBase).copy(0, 1, 3, 2, source, 1, 2);
    for (std::int32_t y = 0; y < 4; ++y) {
        for (std::int32_t x = 0; x < 4; ++x) {
            const bool in = x < 3 && y >= 1 && y < 3;
            EXPECT_EQ(picture.pixel(x, y), in ? 0xFF000000u | ((y + 1) << 8) | (x + 1) : kBase);
        }
    }
    // Within one picture, downwards: each row moves intact.
    source.copy(0, 1, 4, 3, source, 0, 0);
    for (std::int32_t y = 1; y < 4; ++y) EXPECT_EQ(source.pixel(3, y), 0xFF000000u | ((y - 1) << 8) | 3);
}

TEST(PictureTest, CopyRegionToResizesTheDestination) {
    Picture source;
    ASSERT_TRUE(source.setSize(4, 4, true));
    for (std::int32_t y = 0; y < 4; ++y) {
        // Alpha 0x80 lets the checks below show that copyRegionTo stores values without blending.
        for (std::int32_t x = 0; x < 4; ++x) *source.pixelAddress(x, y) = 0x80000000u | (y << 8) | x;
    }
    Picture destination;
    // The destination starts larger and clipped; the copy must resize it to 3x2, drop the clip and
    // give it a block of exactly 40 + 24 bytes.
    solid(destination, 8, 8, kBase).setClip(Rect(0, 0, 1, 1));
    ASSERT_TRUE(source.copyRegionTo(0, 0, 3, 2, destination));
    EXPECT_EQ(destination.width(), 3);
    EXPECT_EQ(destination.height(), 2);
    EXPECT_FALSE(destination.clipping());
    EXPECT_EQ(destination.blockSize(), 40u + 3u * 2 * 4);
    for (std::int32_t y = 0; y < 2; ++y) {
        for (std::int32_t x = 0; x < 3; ++x) EXPECT_EQ(destination.pixel(x, y), 0x80000000u | (y << 8) | x);
    }
    // A region running past the source: the rest is transparent black.
    ASSERT_TRUE(source.copyRegionTo(2, 3, 3, 2, destination));
    EXPECT_EQ(destination.pixel(0, 0), 0x80000302u);
    EXPECT_EQ(destination.pixel(1, 0), 0x80000303u);
    EXPECT_EQ(destination.pixel(2, 0), 0u);
    EXPECT_EQ(destination.pixel(0, 1), 0u);
    EXPECT_FALSE(source.copyRegionTo(0, 0, -1, 2, destination));
}

TEST(PictureTest, FillRoutineIsChosenByFeatures) {
    // Every feature set gives a routine with the plain routine's results.
    Picture reference;
    // Reference result from Picture::fill: 37 columns starting at column 1, across all 3 rows of a
    // 40-wide picture.
    solid(reference, 40, 3, kBase).fill(1, 0, 37, 3, 0x80FF0000);
    for (std::uint32_t features : {0u, std::uint32_t{kPictureFeatureSSE}, std::uint32_t{kPictureFeatureSSE2},
                                   std::uint32_t{kPictureFeatureSSE | kPictureFeatureSSE2}}) {
        const FillRoutine routine = Picture::selectFillRoutine(features);
        ASSERT_NE(routine, nullptr);
        std::vector<std::uint32_t> pixels(40 * 3, kBase);
        // The arguments repeat the reference fill: the first pixel at column 1, a 40-pixel row
        // stride, 37 columns and 3 rows.
        routine(pixels.data() + 1, 40, 37, 3, 0x80FF0000);
        EXPECT_EQ(0, std::memcmp(pixels.data(), reference.pixels(), pixels.size() * 4));
    }
    // A new picture's routine is the one chosen for the running processor's features.
    EXPECT_EQ(Picture().fillRoutine(), Picture::selectFillRoutine(Picture::processorFeatures()));
}

TEST(PictureTest, PropertiesRoundTrip) {
    PictureProperties properties;
    EXPECT_FALSE(properties.hasAlpha());
    // A fresh set reports mode 1; setting the mode flag makes it 2.
    EXPECT_EQ(properties.mode(), 1u);
    properties.setHasAlpha(true);
    properties.setModeFlag(true);
    properties.setWord3(3);
    properties.setFlag1(true);
    properties.setWord5(5);
    properties.setWord8(8);
    EXPECT_EQ(properties.mode(), 2u);
    EXPECT_EQ(properties.flags(), 2u);

    KRN::MemoryStream stream;
    ASSERT_TRUE(stream.memoryStorage().openNew(KRN::kStorageModeReadWrite, 64, 64));
    ASSERT_TRUE(properties.writeTo(stream));
    // 4 + 1 + 7*4 = 33 bytes written.
    EXPECT_EQ(stream.tell(), 4 + 1 + 7 * 4);
    // Rewinds the storage so the read starts where the write began.
    stream.memoryStorage().seek(0, KRN::kSeekFromStart);
    PictureProperties copy;
    ASSERT_TRUE(copy.readFrom(stream));
    EXPECT_TRUE(copy.hasAlpha());
    EXPECT_EQ(copy.mode(), 2u);
    EXPECT_EQ(copy.word3(), 3u);
    EXPECT_TRUE(copy.flag1());
    // flag0 was never set, so it must read back false.
    EXPECT_FALSE(copy.flag0());
    EXPECT_EQ(copy.word5(), 5u);
    EXPECT_EQ(copy.word8(), 8u);

    // Short data: false, properties unchanged.
    std::uint8_t shortData[10] = {};
    KRN::MemoryStream shortStream;
    shortStream.memoryStorage().openBuffer(KRN::kStorageModeRead, shortData, sizeof shortData);
    EXPECT_FALSE(copy.readFrom(shortStream));
    EXPECT_TRUE(copy.hasAlpha());
}

}  // namespace
}  // namespace HV::VUI
