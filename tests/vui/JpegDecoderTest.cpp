/*
 * Tests Picture::loadJPEG in several ways. Every supported colour space must decode to opaque BGRA
 * close to the source colours. Files without an ICC profile must match a line-by-line libjpeg and
 * Little CMS reference exactly. An ICC profile split over APP2 markers must be used only when its
 * pieces form a consistent set. Broken, truncated or oversized files must fail. Files come from
 * the fixture encoder, fed with halves, noise or flat pixels, and load wraps the bytes in a
 * ByteStream. A failed load must leave the picture with no size and no pixel block.
 */
#include <cstdio>  // jpeglib.h needs FILE declared first

#include <jpeglib.h>
#include <lcms2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/JpegErrorTrap.h"
#include "common/PictureFixtures.h"
#include "vui/Picture.h"

namespace HV::VUI {
namespace {

using Fixtures::Bytes;
using Fixtures::ByteStream;
using Fixtures::installJpegErrorTrap;
using Fixtures::JpegErrorTrap;

// Two flat halves (left colour a, right colour b), 8-pixel aligned so every
// block holds one colour and decodes almost exactly.
Fixtures::JpegImage halves(J_COLOR_SPACE inputSpace, J_COLOR_SPACE fileSpace, int components, const Bytes& a,
                       const Bytes& b, std::uint32_t width = 16, std::uint32_t height = 16) {
    // Pixels are appended row by row, each pixel's components in order, giving width * height *
    // a.size() bytes.
    Fixtures::JpegImage image;
    image.width = width;
    image.height = height;
    image.inputSpace = inputSpace;
    image.fileSpace = fileSpace;
    image.components = components;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Bytes& colour = x < width / 2 ? a : b;
            image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
        }
    }
    return image;
}

// Deterministic for a given size: the state starts at width * 7919 + height, so encoding the same
// size twice gives the same file.
Fixtures::JpegImage noiseIn(J_COLOR_SPACE inputSpace, J_COLOR_SPACE fileSpace, int components, std::uint32_t width,
                            std::uint32_t height) {
    Fixtures::JpegImage image;
    image.width = width;
    image.height = height;
    image.inputSpace = inputSpace;
    image.fileSpace = fileSpace;
    image.components = components;
    image.quality = 85;
    std::uint32_t state = width * 7919u + height;
    for (std::uint32_t y = 0; y < height; ++y) {
        // x counts samples rather than pixels, so RGB rows take 3 * width steps.
        for (std::uint32_t x = 0; x < width * static_cast<std::uint32_t>(components); ++x) {
            // Bits 16 to 21 give 0 to 63 of noise, added to 0 to 191 of gradient; the sum is at
            // most 254, so the cast never wraps.
            state = state * 1103515245u + 12345u;
            // Noise over a gradient, so that both smooth and busy blocks occur.
            image.pixels.push_back(static_cast<std::uint8_t>(((state >> 16) & 0x3F) + (x + 3 * y) % 192));
        }
    }
    return image;
}

// RGB noise stored as YCbCr.
Fixtures::JpegImage noise(std::uint32_t width, std::uint32_t height) {
    return noiseIn(JCS_RGB, JCS_YCbCr, 3, width, height);
}

// Passes true as the second argument; ClearAlphaFalseKeepsTheFlag shows that false leaves the
// hasAlpha flag alone.
bool load(Picture& picture, const Bytes& file) {
    ByteStream input(file);
    return picture.loadJPEG(input.stream(), true);
}

// Equal sizes, then the whole block compared as width * height * 4 bytes.
bool samePixels(const Picture& a, const Picture& b) {
    return a.width() == b.width() && a.height() == b.height() &&
           std::memcmp(a.pixels(), b.pixels(), static_cast<std::size_t>(a.width()) * a.height() * 4) == 0;
}

// The largest difference over all four bytes, alpha included: 0xFFC83264 against 0xFFC53266 gives
// 3.
int channelDistance(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    for (int shift : {0, 8, 16, 24}) {
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    }
    return worst;
}

// An opaque gray with all three colour bytes equal: 100 gives 0xFF646464.
std::uint32_t grayOf(std::uint8_t v) { return 0xFF000000u | (v << 16) | (v << 8) | v; }

// One colour-space case: the source bytes of each half, the BGRA value each half must decode to,
// and how the file is written.
struct SpaceCase {
    const char* name;
    J_COLOR_SPACE input;
    J_COLOR_SPACE file;
    int components;
    Bytes left, right;
    std::uint32_t expectLeft, expectRight;
    bool progressive;
    bool adobeMarker;
};

// Four-component pictures show the colours a viewer shows. CMYK files from
// libjpeg carry the Adobe marker, so their bytes are inverted ink C' M' Y' K'
// (255 is no ink) and R = C' K' / 255 and so on; without the marker they are
// plain ink and R = (255 - C)(255 - K) / 255. Pure red is no cyan, full
// magenta and yellow, no black; the orange is ink 0, 100, 200, 50
// (R 205, G 125, B 44).
const SpaceCase kSpaceCases[] = {
    {"gray", JCS_GRAYSCALE, JCS_GRAYSCALE, 1, {100}, {220}, 0xFF646464, 0xFFDCDCDC, false, true},
    {"ycbcr", JCS_RGB, JCS_YCbCr, 3, {200, 50, 100}, {20, 180, 240}, 0xFFC83264, 0xFF14B4F0, false, true},
    {"ycbcrProgressive", JCS_RGB, JCS_YCbCr, 3, {200, 50, 100}, {20, 180, 240}, 0xFFC83264, 0xFF14B4F0, true, true},
    {"rgb", JCS_RGB, JCS_RGB, 3, {200, 50, 100}, {20, 180, 240}, 0xFFC83264, 0xFF14B4F0, false, true},
    {"cmyk", JCS_CMYK, JCS_CMYK, 4, {255, 0, 0, 255}, {255, 155, 55, 205}, 0xFFFF0000, 0xFFCD7D2C, false, true},
    {"ycck", JCS_CMYK, JCS_YCCK, 4, {255, 0, 0, 255}, {255, 155, 55, 205}, 0xFFFF0000, 0xFFCD7D2C, false, true},
    {"cmykProgressive", JCS_CMYK, JCS_CMYK, 4, {255, 0, 0, 255}, {255, 155, 55, 205}, 0xFFFF0000, 0xFFCD7D2C, true,
     true},
    {"cmykPlainInk", JCS_CMYK, JCS_CMYK, 4, {0, 255, 255, 0}, {0, 100, 200, 50}, 0xFFFF0000, 0xFFCD7D2C, false, false},
    {"cmykPlainInkProgressive", JCS_CMYK, JCS_CMYK, 4, {0, 255, 255, 0}, {0, 100, 200, 50}, 0xFFFF0000, 0xFFCD7D2C,
     true, false},
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.name; }

class JpegSpaceTest : public testing::TestWithParam<SpaceCase> {};

// setHasAlpha(true) before loading makes the cleared flag visible. x < 8 picks the left half, and
// each channel may be off by at most 3.
TEST_P(JpegSpaceTest, DecodesToOpaqueBgra) {
    const SpaceCase& c = GetParam();
    Fixtures::JpegImage image = halves(c.input, c.file, c.components, c.left, c.right);
    image.progressive = c.progressive;
    image.adobeMarker = c.adobeMarker;
    const Bytes file = Fixtures::encodeJpeg(image);
    ASSERT_FALSE(file.empty());

    Picture picture;
    picture.setHasAlpha(true);
    ASSERT_TRUE(load(picture, file));
    EXPECT_FALSE(picture.hasAlpha());  // clearAlpha
    ASSERT_EQ(picture.width(), 16);
    ASSERT_EQ(picture.height(), 16);
    for (std::int32_t y = 0; y < 16; ++y) {
        for (std::int32_t x = 0; x < 16; ++x) {
            const std::uint32_t got = picture.pixel(x, y);
            EXPECT_EQ(got >> 24, 0xFFu);
            EXPECT_LE(channelDistance(got, x < 8 ? c.expectLeft : c.expectRight), 3)
                << std::hex << got << " at " << std::dec << x << "," << y;
        }
    }
}

// Uses each case's name as the name of its test.
INSTANTIATE_TEST_SUITE_P(Spaces, JpegSpaceTest, testing::ValuesIn(kSpaceCases),
                         [](const testing::TestParamInfo<SpaceCase>& info) { return std::string(info.param.name); });

// --- a reference decode, one line at a time ----------------------------------

struct ReferenceState {
    // libjpeg's decompressor for the reference decode.
    jpeg_decompress_struct cinfo;
    // Error state that installJpegErrorTrap wires into cinfo; its jump buffer is the setjmp target
    // below.
    JpegErrorTrap error;
};

// libjpeg's gray, RGB or CMYK lines (as `space` asks) of a whole file, one
// line per call; false on any libjpeg error. No C++ objects live in this
// frame, so libjpeg's longjmp is harmless.
bool referenceLines(const Bytes* file, J_COLOR_SPACE space, ReferenceState* state, Bytes* out, int* width,
                    int* height, int* components, bool* adobe) {
    // Zeroing the whole state gives jpeg_destroy_decompress a defined struct, even if an error
    // jumps back before jpeg_create_decompress has run.
    std::memset(state, 0, sizeof *state);
    state->cinfo.err = installJpegErrorTrap(state->error);
    // Returns nonzero when a failing libjpeg call jumps back here; the decompressor is destroyed
    // and the decode reports failure.
    if (setjmp(state->error.jump)) {
        jpeg_destroy_decompress(&state->cinfo);
        return false;
    }
    jpeg_create_decompress(&state->cinfo);
    jpeg_mem_src(&state->cinfo, file->data(), static_cast<unsigned long>(file->size()));
    jpeg_read_header(&state->cinfo, TRUE);
    // Set between reading the header and starting the decompressor, so that libjpeg converts to
    // the requested space.
    state->cinfo.out_color_space = space;
    jpeg_start_decompress(&state->cinfo);
    *width = static_cast<int>(state->cinfo.output_width);
    *height = static_cast<int>(state->cinfo.output_height);
    *components = state->cinfo.output_components;
    *adobe = state->cinfo.saw_Adobe_marker != FALSE;
    // One row's bytes: 61 gray pixels take 61 bytes, and 61 RGB pixels take 183.
    const std::size_t stride = static_cast<std::size_t>(*width) * static_cast<std::size_t>(*components);
    out->assign(stride * static_cast<std::size_t>(*height), 0);
    while (state->cinfo.output_scanline < state->cinfo.output_height) {
        // Each call writes exactly one line, at the offset of the next scanline.
        JSAMPROW row = out->data() + state->cinfo.output_scanline * stride;
        jpeg_read_scanlines(&state->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&state->cinfo);
    jpeg_destroy_decompress(&state->cinfo);
    return true;
}

// What a picture without a profile must hold, pixel for pixel. Gray and RGB:
// libjpeg's lines through Little CMS's format-only transform to B, G, R, A
// with alpha preset to opaque, line by line. CMYK: each pixel's ink mixed
// in double precision and rounded, R = C' K' / 255 for inverted (Adobe) ink.
bool referenceDecode(const Bytes& file, J_COLOR_SPACE space, std::vector<std::uint32_t>& pixels, int& width,
                     int& height) {
    // The state is on the heap; referenceLines zeroes it before use.
    auto state = std::make_unique<ReferenceState>();
    Bytes lines;
    int components = 0;
    bool adobe = false;
    if (!referenceLines(&file, space, state.get(), &lines, &width, &height, &components, &adobe)) return false;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Sized to width * height, so both branches write every pixel in place.
    pixels.assign(count, 0xFFFFFFFFu);
    if (space == JCS_CMYK) {
        // Orange with the Adobe marker is stored as 255, 155, 55, 205: R = 255 * 205 / 255 = 205,
        // G = 155 * 205 / 255 ≈ 124.6 → 125, B = 55 * 205 / 255 ≈ 44.2 → 44. Plain ink 0, 100,
        // 200, 50 becomes the same numbers after subtracting from 255.
        auto mix = [adobe](std::uint8_t colour, std::uint8_t black) {
            const double c = adobe ? colour : 255 - colour;
            const double k = adobe ? black : 255 - black;
            return static_cast<std::uint32_t>(std::lround(c * k / 255.0));
        };
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = lines.data() + 4 * i;
            // Byte 3 is black; cyan, magenta and yellow give R, G and B at bits 16, 8 and 0, under
            // an opaque top byte.
            pixels[i] = 0xFF000000u | mix(p[0], p[3]) << 16 | mix(p[1], p[3]) << 8 | mix(p[2], p[3]);
        }
        return true;
    }
    // Gray lines hold one byte per pixel and RGB lines three; both become four-byte BGRA.
    const cmsUInt32Number format = space == JCS_GRAYSCALE ? TYPE_GRAY_8 : TYPE_RGB_8;
    cmsHTRANSFORM transform =
        cmsCreateTransform(nullptr, format, nullptr, TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_NULLTRANSFORM);
    if (transform == nullptr) return false;
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
    for (int y = 0; y < height; ++y) {
        // Each line is transformed on its own, into the destination row starting at y * width
        // pixels.
        cmsDoTransform(transform, lines.data() + static_cast<std::size_t>(y) * stride,
                       pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                       static_cast<cmsUInt32Number>(width));
    }
    cmsDeleteTransform(transform);
    return true;
}

// Pictures without a profile are decoded in strips or straight into the
// picture; every pixel must equal the one-line-at-a-time reference, whatever
// the sampling, scan order, size or strip boundary.
TEST(JpegDecoderTest, PicturesWithoutProfileMatchTheLineByLineReference) {
    // decoded is RGB for YCbCr files and CMYK for YCCK files, since libjpeg converts those itself.
    struct PixelCase {
        const char* what;
        J_COLOR_SPACE input, file;
        int components;
        std::uint32_t width, height;
        bool subsampled, progressive, adobe;
        J_COLOR_SPACE decoded;  // what the reference asks libjpeg for
    };
    // Sizes that are not multiples of 8 or 16, and the single-line and single-column pictures,
    // exercise partial blocks and edge handling with and without subsampling.
    const PixelCase cases[] = {
        {"gray", JCS_GRAYSCALE, JCS_GRAYSCALE, 1, 61, 37, false, false, true, JCS_GRAYSCALE},
        {"gray progressive", JCS_GRAYSCALE, JCS_GRAYSCALE, 1, 40, 33, false, true, true, JCS_GRAYSCALE},
        {"ycbcr 4:2:0", JCS_RGB, JCS_YCbCr, 3, 61, 37, true, false, true, JCS_RGB},
        {"ycbcr 4:2:0 progressive", JCS_RGB, JCS_YCbCr, 3, 97, 51, true, true, true, JCS_RGB},
        {"ycbcr 4:4:4", JCS_RGB, JCS_YCbCr, 3, 33, 70, false, false, true, JCS_RGB},
        {"ycbcr one line", JCS_RGB, JCS_YCbCr, 3, 50, 1, true, false, true, JCS_RGB},
        {"ycbcr one column", JCS_RGB, JCS_YCbCr, 3, 1, 50, true, false, true, JCS_RGB},
        {"rgb", JCS_RGB, JCS_RGB, 3, 45, 29, false, false, true, JCS_RGB},
        {"cmyk inverted ink", JCS_CMYK, JCS_CMYK, 4, 45, 37, false, false, true, JCS_CMYK},
        {"cmyk plain ink", JCS_CMYK, JCS_CMYK, 4, 45, 37, false, true, false, JCS_CMYK},
        {"ycck", JCS_CMYK, JCS_YCCK, 4, 30, 17, true, false, true, JCS_CMYK},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fixtures::JpegImage image = noiseIn(c.input, c.file, c.components, c.width, c.height);
        image.subsampled = c.subsampled;
        image.progressive = c.progressive;
        image.adobeMarker = c.adobe;
        const Bytes file = Fixtures::encodeJpeg(image);
        ASSERT_FALSE(file.empty());
        std::vector<std::uint32_t> expected;
        int width = 0, height = 0;
        // The reference runs first, and its size must equal the size that was encoded.
        ASSERT_TRUE(referenceDecode(file, c.decoded, expected, width, height));
        ASSERT_EQ(width, static_cast<int>(c.width));
        ASSERT_EQ(height, static_cast<int>(c.height));

        // A new picture, and one of the same size whose block is kept and
        // holds other bytes, alpha included.
        Picture fresh;
        // Filled with 0x80123456, so any pixel or alpha byte the decoder fails to overwrite shows
        // as a mismatch.
        Picture kept;
        ASSERT_TRUE(kept.setSize(static_cast<std::int32_t>(c.width), static_cast<std::int32_t>(c.height), true));
        kept.fill(0, 0, kept.width(), kept.height(), 0x80123456u);
        // Remembered so the test can check that a same-size load reuses the block.
        const std::uint32_t* keptBlock = kept.pixels();
        for (Picture* picture : {&fresh, &kept}) {
            ASSERT_TRUE(load(*picture, file));
            ASSERT_EQ(picture->width(), width);
            ASSERT_EQ(picture->height(), height);
            int wrong = 0;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const std::uint32_t want = expected[static_cast<std::size_t>(y) * width + x];
                    // Every wrong pixel is counted, but only the first three are reported, to keep
                    // the log short.
                    if (picture->pixel(x, y) != want && wrong++ < 3) {
                        ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << picture->pixel(x, y)
                                      << " instead of " << want;
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
        }
        // Loading a picture of the same size must keep the existing block rather than allocate a
        // new one.
        EXPECT_EQ(kept.pixels(), keptBlock);
    }
}

// With false, a flag set before the load survives it.
TEST(JpegDecoderTest, ClearAlphaFalseKeepsTheFlag) {
    const Bytes file = Fixtures::encodeJpeg(halves(JCS_GRAYSCALE, JCS_GRAYSCALE, 1, {1}, {2}));
    Picture picture;
    picture.setHasAlpha(true);
    ByteStream input(file);
    ASSERT_TRUE(picture.loadJPEG(input.stream(), false));
    EXPECT_TRUE(picture.hasAlpha());
}

// Loads both RGB profiles once per test and requires each to exceed 128 bytes, the size of an ICC
// header.
class JpegIccTest : public testing::Test {
protected:
    void SetUp() override {
        linear_ = Fixtures::linearRgbProfile();
        srgb_ = Fixtures::srgbProfile();
        // Anything shorter could not hold a header, and later comparisons would mean nothing.
        ASSERT_GT(linear_.size(), 128u);
        ASSERT_GT(srgb_.size(), 128u);
    }
    Bytes linear_;
    Bytes srgb_;
};

// Mid-gray 128 stored as RGB with a linear profile must come out near 188. The same profile on a
// YCbCr file must change nothing.
TEST_F(JpegIccTest, RgbPicturesAreConvertedAndYCbCrProfilesIgnored) {
    const Bytes gray = {128, 128, 128};
    for (J_COLOR_SPACE space : {JCS_RGB, JCS_YCbCr}) {
        SCOPED_TRACE(space == JCS_RGB ? "rgb" : "ycbcr");
        Fixtures::JpegImage image = halves(JCS_RGB, space, 3, gray, gray);
        Picture plain;
        ASSERT_TRUE(load(plain, Fixtures::encodeJpeg(image)));
        EXPECT_LE(channelDistance(plain.pixel(3, 3), grayOf(128)), 2);

        // One marker holding the whole profile.
        image.app2Markers = Fixtures::iccMarkers(linear_, 1);
        Picture whole;
        ASSERT_TRUE(load(whole, Fixtures::encodeJpeg(image)));

        // Split over three markers arriving 2, 1, 3.
        std::vector<Bytes> split = Fixtures::iccMarkers(linear_, 3);
        image.app2Markers = {split[1], split[0], split[2]};
        Picture pieces;
        ASSERT_TRUE(load(pieces, Fixtures::encodeJpeg(image)));
        // Three pieces in the order 2, 1, 3 must assemble into the same profile and give identical
        // pixels.
        EXPECT_TRUE(samePixels(whole, pieces));

        if (space == JCS_YCbCr) {
            EXPECT_TRUE(samePixels(plain, whole));
        } else {
            // Linear mid-gray is about 188 in sRGB.
            EXPECT_LE(channelDistance(whole.pixel(3, 3), grayOf(188)), 4) << std::hex << whole.pixel(3, 3);
            EXPECT_EQ(whole.pixel(3, 3) >> 24, 0xFFu);
        }
    }
}

// A CMYK picture with an RGB profile fails, so whether a profile was
// assembled from the markers shows as the result of the load.
TEST_F(JpegIccTest, MarkerAssemblyRules) {
    // Each of the three markers starts with the 14 bytes the fixture writes before the data. d1 to
    // d3 are the bare pieces, which iccMarker rewraps below with other sequence numbers and
    // counts.
    const std::vector<Bytes> p = Fixtures::iccMarkers(srgb_, 3);
    const Bytes d1(p[0].begin() + 14, p[0].end());
    const Bytes d2(p[1].begin() + 14, p[1].end());
    const Bytes d3(p[2].begin() + 14, p[2].end());
    // An APP2 payload with a different identifier, which assembly must skip.
    Bytes otherApp2 = {'X', 'M', 'P', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bytes wrongTag = Fixtures::iccMarker(1, 1, srgb_);
    // Changes one byte inside the identifier, so the marker no longer counts as an ICC piece.
    wrongTag[10] = 'X';
    struct AssemblyCase {
        const char* what;
        std::vector<Bytes> markers;
        bool profileFound;
    };
    // The first four cases assemble a profile: a complete set in any order, unrelated APP2 markers
    // skipped. The rest do not: a gap, a repeat, a changed count, a sequence of 0 or above the
    // count, a count of 0, or an empty profile.
    const AssemblyCase cases[] = {
        {"one marker", {Fixtures::iccMarker(1, 1, srgb_)}, true},
        {"in order", {p[0], p[1], p[2]}, true},
        {"order 2 1 3", {p[1], p[0], p[2]}, true},
        {"order 3 2 1 among others", {otherApp2, p[2], p[1], otherApp2, p[0]}, true},
        {"no markers", {}, false},
        {"other APP2 only", {otherApp2}, false},
        {"wrong tag", {wrongTag}, false},
        {"piece missing", {p[0], p[2]}, false},
        {"piece twice", {p[0], p[1], p[1], p[2]}, false},
        {"count changes", {p[0], Fixtures::iccMarker(2, 4, d2), p[2]}, false},
        {"first sequence 0", {Fixtures::iccMarker(0, 3, d1), p[1], p[2]}, false},
        {"first sequence above count", {Fixtures::iccMarker(4, 3, d1), p[1], p[2]}, false},
        {"first sequence 255", {Fixtures::iccMarker(255, 1, d1)}, false},
        {"later sequence above count", {p[0], p[1], Fixtures::iccMarker(200, 3, d3)}, false},
        {"extra sequence 0", {Fixtures::iccMarker(0, 3, d1), p[0], p[1], p[2]}, false},
        {"extra sequence above count", {p[0], p[1], p[2], Fixtures::iccMarker(4, 3, d1)}, false},
        {"count 0", {Fixtures::iccMarker(1, 0, srgb_)}, false},
        {"empty profile", {Fixtures::iccMarker(1, 1, {})}, false},
    };
    // The picture is CMYK, so an assembled sRGB profile makes the load fail.
    const Fixtures::JpegImage base = halves(JCS_CMYK, JCS_CMYK, 4, {10, 20, 30, 40}, {50, 60, 70, 80});
    for (const AssemblyCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fixtures::JpegImage image = base;
        image.app2Markers = c.markers;
        const Bytes file = Fixtures::encodeJpeg(image);
        ASSERT_FALSE(file.empty());
        Picture picture;
        // The load succeeds exactly when no profile was assembled.
        EXPECT_EQ(load(picture, file), !c.profileFound);
    }
}

TEST_F(JpegIccTest, CmykProfileConvertsInvertedInk) {
    const Bytes cmyk = Fixtures::naiveCmykProfile();
    ASSERT_GT(cmyk.size(), 128u);
    // Stored bytes are inverted ink: 255 is no ink. The profile mixes ink the
    // way the picture is shown without one, so both give the same colours.
    struct InkCase {
        Bytes stored;
        std::uint32_t expected;
    };
    const InkCase cases[] = {
        {{255, 255, 255, 255}, 0xFFFFFFFF},  // paper
        {{0, 255, 255, 255}, 0xFF00FFFF},    // full cyan ink
        {{255, 0, 255, 255}, 0xFFFF00FF},    // full magenta ink
        {{255, 255, 0, 255}, 0xFFFFFF00},    // full yellow ink
        {{255, 255, 255, 0}, 0xFF000000},    // full black ink
        {{255, 0, 0, 255}, 0xFFFF0000},      // red
        {{255, 255, 255, 128}, 0xFF808080},  // half black
    };
    for (const InkCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.expected);
        // Both halves hold the same ink, so pixel 4,4 is well inside a flat block.
        Fixtures::JpegImage image = halves(JCS_CMYK, JCS_CMYK, 4, c.stored, c.stored);
        Picture plain;
        ASSERT_TRUE(load(plain, Fixtures::encodeJpeg(image)));
        // Without a profile each channel may be off by 3.
        EXPECT_LE(channelDistance(plain.pixel(4, 4), c.expected), 3) << std::hex << plain.pixel(4, 4);

        image.app2Markers = Fixtures::iccMarkers(cmyk, 2);
        Picture converted;
        ASSERT_TRUE(load(converted, Fixtures::encodeJpeg(image)));
        // With the profile the tolerance widens to 12 per channel.
        EXPECT_LE(channelDistance(converted.pixel(4, 4), c.expected), 12) << std::hex << converted.pixel(4, 4);
    }
    // An RGB picture with a CMYK profile fails like the reverse.
    Fixtures::JpegImage rgb = halves(JCS_RGB, JCS_RGB, 3, {1, 2, 3}, {4, 5, 6});
    rgb.app2Markers = Fixtures::iccMarkers(cmyk, 1);
    Picture picture;
    EXPECT_FALSE(load(picture, Fixtures::encodeJpeg(rgb)));
}

TEST_F(JpegIccTest, BrokenProfileFails) {
    Bytes profile = srgb_;
    // The first 128 bytes are overwritten with 0xEE, so the profile cannot be parsed.
    std::memset(profile.data(), 0xEE, 128);  // the header
    Fixtures::JpegImage image = halves(JCS_RGB, JCS_RGB, 3, {1, 2, 3}, {4, 5, 6});
    image.app2Markers = Fixtures::iccMarkers(profile, 2);
    Picture picture;
    EXPECT_FALSE(load(picture, Fixtures::encodeJpeg(image)));
    // A failed load leaves no pixel block.
    EXPECT_EQ(picture.pixels(), nullptr);
}

// APP1 sizes around 512 and up to 65533, the most data a segment can carry after its two-byte
// length, must be skipped without changing a pixel.
TEST(JpegDecoderTest, LargeMarkersAreSkipped) {
    Fixtures::JpegImage image = noise(40, 24);
    Picture plain;
    ASSERT_TRUE(load(plain, Fixtures::encodeJpeg(image)));
    for (std::uint32_t size : {511u, 512u, 513u, 5000u, 65533u}) {
        image.app1Size = size;
        Picture withMarker;
        ASSERT_TRUE(load(withMarker, Fixtures::encodeJpeg(image))) << size;
        EXPECT_TRUE(samePixels(plain, withMarker)) << size;
    }
}

// Scans from byte 2, past the start-of-image marker, for a baseline FF C0 or a progressive FF C2
// marker. The match must leave sof + 9 inside the file, and 0 means none was found.
std::size_t findSof(const Bytes& file) {
    for (std::size_t i = 2; i + 9 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) return i;
    }
    return 0;
}

TEST(JpegDecoderTest, BrokenFilesFailAndLeaveAnEmptyPicture) {
    Fixtures::JpegImage image = noise(32, 24);
    const Bytes good = Fixtures::encodeJpeg(image);
    image.progressive = true;
    const Bytes progressive = Fixtures::encodeJpeg(image);
    // The cases below patch bytes of the SOF segment: 2 and 3 are the length, 4 the precision, 5
    // and 6 the height, 7 and 8 the width, and 9 the component count.
    const std::size_t sof = findSof(good);
    ASSERT_NE(sof, 0u);

    std::vector<std::pair<std::string, Bytes>> cases;
    for (const Bytes* source : {&good, &progressive}) {
        // Cuts at 0, 1, 2 and 30 bytes, midway through the SOF header, at half the file, and one
        // or two bytes short of the end.
        for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{30}, sof + 5,
                                source->size() / 2, source->size() - 2, source->size() - 1}) {
            cases.emplace_back("truncated " + std::to_string(cut),
                               Bytes(source->begin(), source->begin() + static_cast<std::ptrdiff_t>(cut)));
        }
    }
    Bytes garbage(300);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 7 + 1);
    cases.emplace_back("garbage", garbage);
    Bytes bad = good;
    bad[sof + 9] = 0;  // no components
    cases.emplace_back("no components", bad);
    bad = good;
    bad[sof + 9] = 2;  // two components: an unknown colour space
    cases.emplace_back("two components", bad);
    bad = good;
    bad[sof + 4] = 12;  // precision
    cases.emplace_back("precision", bad);
    bad = good;
    bad[sof + 5] = 0;
    bad[sof + 6] = 0;  // height 0
    cases.emplace_back("zero height", bad);
    bad = good;
    bad[sof + 2] = 0xFF;  // segment length past the end
    bad[sof + 3] = 0xFF;
    cases.emplace_back("segment length", bad);

    for (const auto& [what, file] : cases) {
        SCOPED_TRACE(what);
        Picture picture;
        // A good file is loaded first, so each case proves that a failing load clears a picture
        // that already held pixels.
        ASSERT_TRUE(load(picture, good));
        EXPECT_FALSE(load(picture, file));
        EXPECT_EQ(picture.width(), 0);
        EXPECT_EQ(picture.height(), 0);
        EXPECT_EQ(picture.pixels(), nullptr);
    }
}

// Height and width are both set to 65500 or 8193, for baseline and progressive files. Each load
// must fail within two seconds.
TEST(JpegDecoderTest, OversizedHeadersFailFast) {
    Fixtures::JpegImage image = noise(16, 16);
    for (bool progressive : {false, true}) {
        image.progressive = progressive;
        const Bytes good = Fixtures::encodeJpeg(image);
        const std::size_t sof = findSof(good);
        ASSERT_NE(sof, 0u);
        for (std::uint16_t side : {std::uint16_t{65500}, std::uint16_t{8193}}) {
            SCOPED_TRACE(testing::Message() << progressive << " " << side);
            Bytes bad = good;
            bad[sof + 5] = static_cast<std::uint8_t>(side >> 8);  // height
            bad[sof + 6] = static_cast<std::uint8_t>(side);
            bad[sof + 7] = static_cast<std::uint8_t>(side >> 8);  // width
            bad[sof + 8] = static_cast<std::uint8_t>(side);
            Picture picture;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(load(picture, bad));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        }
    }
}

}  // namespace
}  // namespace HV::VUI
