/*
 * Builds small PNG files in memory for a table of colour types, bit depths, interlacing and
 * transparency settings, along with the 32-bit pixel values the decoder should produce, and checks
 * Picture::loadPNG against them. buildPng makes deterministic samples with sampleAt and derives
 * each expected pixel by hand from those same samples. It then packs the rows and hands them to
 * the fixture encoder. Further tests damage a good file in known places and require loadPNG to
 * fail and leave the picture empty. These include truncation, a bad signature or CRC, invalid
 * header fields and huge sizes, which must also be rejected quickly.
 */
#include <png.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/PictureFixtures.h"
#include "vui/Picture.h"

namespace HV::VUI {
namespace {

using Fixtures::Bytes;
using Fixtures::ByteStream;

// One row of the decode table; the PngFormatTest parameterized test builds and checks each case.
struct PngCase {
    const char* name;
    int colourType;
    int bitDepth;
    std::uint32_t width;
    std::uint32_t height;
    bool interlaced;
    // kTrns adds transparency: partial per-entry alphas for palette images, or one transparent
    // colour for gray and RGB images.
    enum Trns { kNoTrns, kTrns } trns;
    // Passed as the second argument of loadPNG.
    bool detectAlpha;
    bool opaque;  // every alpha sample at its maximum
    // Across the table this is true only for the alpha colour types with detectAlpha set and
    // opaque clear; the trns cases and the opaque alpha data expect no alpha flag.
    bool expectHasAlpha;
};

// Widths of 11, 7 and 9 at 1, 2 and 4 bits per sample leave the last byte of each row partly
// filled, and 13 by 11 gives interlaced passes of uneven size.
const PngCase kPngCases[] = {
    {"gray1", PNG_COLOR_TYPE_GRAY, 1, 11, 3, false, PngCase::kNoTrns, true, false, false},
    {"gray2", PNG_COLOR_TYPE_GRAY, 2, 7, 3, false, PngCase::kNoTrns, false, false, false},
    {"gray4", PNG_COLOR_TYPE_GRAY, 4, 7, 3, false, PngCase::kNoTrns, false, false, false},
    {"gray8", PNG_COLOR_TYPE_GRAY, 8, 7, 5, false, PngCase::kNoTrns, true, false, false},
    {"gray16", PNG_COLOR_TYPE_GRAY, 16, 7, 5, false, PngCase::kNoTrns, false, false, false},
    {"gray8Trns", PNG_COLOR_TYPE_GRAY, 8, 7, 5, false, PngCase::kTrns, true, false, false},
    {"gray16Trns", PNG_COLOR_TYPE_GRAY, 16, 7, 5, false, PngCase::kTrns, true, false, false},
    {"rgb8", PNG_COLOR_TYPE_RGB, 8, 7, 5, false, PngCase::kNoTrns, true, false, false},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16, 7, 5, false, PngCase::kNoTrns, false, false, false},
    {"rgb8Trns", PNG_COLOR_TYPE_RGB, 8, 7, 5, false, PngCase::kTrns, true, false, false},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1, 9, 2, false, PngCase::kNoTrns, false, false, false},
    {"palette4Trns", PNG_COLOR_TYPE_PALETTE, 4, 7, 5, false, PngCase::kTrns, true, false, false},
    {"palette8", PNG_COLOR_TYPE_PALETTE, 8, 7, 5, false, PngCase::kNoTrns, true, false, false},
    {"grayAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 7, 5, false, PngCase::kNoTrns, true, false, true},
    {"grayAlpha8NoDetect", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 7, 5, false, PngCase::kNoTrns, false, false, false},
    {"grayAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 7, 5, false, PngCase::kNoTrns, true, false, true},
    {"grayAlphaOpaque", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 7, 5, false, PngCase::kNoTrns, true, true, false},
    {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 7, 5, false, PngCase::kNoTrns, true, false, true},
    {"rgba8Opaque", PNG_COLOR_TYPE_RGB_ALPHA, 8, 7, 5, false, PngCase::kNoTrns, true, true, false},
    {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 7, 5, false, PngCase::kNoTrns, true, false, true},
    {"rgb8Interlaced", PNG_COLOR_TYPE_RGB, 8, 13, 11, true, PngCase::kNoTrns, false, false, false},
    {"rgba16Interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, 13, 11, true, PngCase::kNoTrns, true, false, true},
    {"palette2Interlaced", PNG_COLOR_TYPE_PALETTE, 2, 13, 11, true, PngCase::kTrns, true, false, false},
    {"gray1Interlaced", PNG_COLOR_TYPE_GRAY, 1, 13, 11, true, PngCase::kNoTrns, false, false, false},
};

// Samples per pixel; a palette image stores one index per pixel.
int channelsOf(int colourType) {
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette index
    }
}

// A sample value spread over the whole range of the bit depth.
std::uint16_t sampleAt(std::uint32_t x, std::uint32_t y, int channel, int bitDepth) {
    // Mixes position and channel through three multipliers so that neighbouring pixels and
    // channels differ; the channel + 1 keeps channel 0 from dropping out of the mix.
    const std::uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (static_cast<std::uint32_t>(channel + 1) * 83492791u);
    // A further multiply spreads the bits, and the shift discards the low bits before masking.
    const std::uint32_t mixed = (h * 2654435761u) >> 8;
    // Keeps the low bitDepth bits, so the result spans 0 to 1 at 1 bit up to 0 to 65535 at 16
    // bits.
    return static_cast<std::uint16_t>(mixed & ((1u << bitDepth) - 1));
}

// 16-bit samples keep their high byte, and smaller depths scale linearly: a 4-bit 5 gives 5 * 255
// / 15 = 85, and a 1-bit 1 gives 255.
std::uint8_t to8(std::uint16_t value, int bitDepth) {
    if (bitDepth == 16) return static_cast<std::uint8_t>(value >> 8);
    return static_cast<std::uint8_t>(value * 255 / ((1 << bitDepth) - 1));
}

// The encoded file plus one expected pixel per position, row by row, with alpha in the top byte
// followed by red, green and blue.
struct BuiltPng {
    Bytes file;
    std::vector<std::uint32_t> expected;
};

BuiltPng buildPng(const PngCase& c) {
    Fixtures::PngImage image;
    image.width = c.width;
    image.height = c.height;
    image.bitDepth = c.bitDepth;
    image.colourType = c.colourType;
    image.interlaced = c.interlaced;
    const int channels = channelsOf(c.colourType);
    // Only gray-alpha and RGBA carry an alpha sample, always as the last channel.
    const bool hasAlphaSample = c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA || c.colourType == PNG_COLOR_TYPE_RGB_ALPHA;
    // Largest sample value, for example 15 at 4 bits; for palette images it is also the largest
    // index.
    const int maxSample = (1 << c.bitDepth) - 1;

    if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
        // One RGB entry per possible index, so every generated index is valid; the uint8_t casts
        // wrap products above 255.
        for (int i = 0; i <= maxSample; ++i) {
            image.palette.push_back(static_cast<std::uint8_t>(i * 40 + 3));
            image.palette.push_back(static_cast<std::uint8_t>(255 - i * 17));
            image.palette.push_back(static_cast<std::uint8_t>(i * 91));
        }
        // Fewer alphas than entries: the rest are opaque.
        if (c.trns == PngCase::kTrns) {
            // Alphas 0, 30, 60 and so on for the first half of the entries; at 4 bits that is
            // eight alphas for sixteen entries, and index 0 is fully transparent.
            for (int i = 0; i < (maxSample + 1) / 2; ++i) image.paletteAlpha.push_back(static_cast<std::uint8_t>(i * 30));
        }
    } else if (c.trns == PngCase::kTrns) {
        image.hasTransparentColour = true;
        // Taking the transparent colour from pixel (0,0) guarantees at least one pixel matches it.
        image.transparentGray = sampleAt(0, 0, 0, c.bitDepth);
        image.transparentRed = sampleAt(0, 0, 0, c.bitDepth);
        image.transparentGreen = sampleAt(0, 0, 1, c.bitDepth);
        image.transparentBlue = sampleAt(0, 0, 2, c.bitDepth);
    }

    BuiltPng built;
    for (std::uint32_t y = 0; y < c.height; ++y) {
        std::vector<std::uint16_t> samples;
        for (std::uint32_t x = 0; x < c.width; ++x) {
            std::uint16_t s[4];
            for (int ch = 0; ch < channels; ++ch) s[ch] = sampleAt(x, y, ch, c.bitDepth);
            // Forcing every alpha sample to maxSample makes the image fully opaque, so alpha
            // detection should report no alpha.
            if (hasAlphaSample && c.opaque) s[channels - 1] = static_cast<std::uint16_t>(maxSample);
            samples.insert(samples.end(), s, s + channels);

            std::uint32_t r, g, b, a = 255;
            switch (c.colourType) {
            case PNG_COLOR_TYPE_PALETTE:
                r = image.palette[3 * s[0]];
                g = image.palette[3 * s[0] + 1];
                b = image.palette[3 * s[0] + 2];
                // Indices past the last alpha entry stay at alpha 255.
                if (s[0] < image.paletteAlpha.size()) a = image.paletteAlpha[s[0]];
                break;
            case PNG_COLOR_TYPE_GRAY:
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                r = g = b = to8(s[0], c.bitDepth);
                if (hasAlphaSample) a = to8(s[1], c.bitDepth);
                // The raw sample is compared before scaling, so 16-bit values must match in all 16
                // bits.
                if (image.hasTransparentColour && s[0] == image.transparentGray) a = 0;
                break;
            default:
                r = to8(s[0], c.bitDepth);
                g = to8(s[1], c.bitDepth);
                b = to8(s[2], c.bitDepth);
                if (hasAlphaSample) a = to8(s[3], c.bitDepth);
                // An RGB pixel is transparent only when all three raw samples equal the
                // transparent colour.
                if (image.hasTransparentColour && s[0] == image.transparentRed && s[1] == image.transparentGreen &&
                    s[2] == image.transparentBlue) {
                    a = 0;
                }
                break;
            }
            // For example a=255, r=0x12, g=0x34, b=0x56 gives 0xFF123456.
            built.expected.push_back((a << 24) | (r << 16) | (g << 8) | b);
        }
        // Pack the row, most significant bits first.
        Bytes row;
        // 16-bit samples are stored high byte first.
        if (c.bitDepth == 16) {
            for (std::uint16_t s : samples) {
                row.push_back(static_cast<std::uint8_t>(s >> 8));
                row.push_back(static_cast<std::uint8_t>(s));
            }
        } else {
            const std::size_t bits = samples.size() * static_cast<std::size_t>(c.bitDepth);
            // Rounds up to whole bytes: gray1 at width 11 needs 11 bits, so 2 bytes with 5 zero
            // padding bits.
            row.assign((bits + 7) / 8, 0);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const std::size_t bit = i * static_cast<std::size_t>(c.bitDepth);
                // Sample i starts at bit i * bitDepth; at 2 bits, sample 0 shifts by 6, sample 1
                // by 4 and sample 3 by 0, so earlier samples sit in the higher bits.
                row[bit / 8] |= static_cast<std::uint8_t>(samples[i] << (8 - c.bitDepth - bit % 8));
            }
        }
        // Packed rows are appended back to back with nothing between them.
        image.rows.insert(image.rows.end(), row.begin(), row.end());
    }
    built.file = Fixtures::encodePng(image);
    return built;
}

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

class PngFormatTest : public testing::TestWithParam<PngCase> {};

TEST_P(PngFormatTest, DecodesToBgraBytes) {
    const PngCase& c = GetParam();
    const BuiltPng png = buildPng(c);
    ASSERT_FALSE(png.file.empty());
    ByteStream input(png.file);
    Picture picture;
    // A previous picture's state must not show through.
    ASSERT_TRUE(picture.setSize(static_cast<std::int32_t>(c.width), static_cast<std::int32_t>(c.height), true));
    // The sentinel colour and the inverted alpha flag make any pixel or flag that loadPNG leaves
    // unwritten fail the checks below.
    picture.fill(0, 0, picture.width(), picture.height(), 0xFF123456);
    picture.setHasAlpha(!c.expectHasAlpha);

    ASSERT_TRUE(picture.loadPNG(input.stream(), c.detectAlpha));
    ASSERT_EQ(picture.width(), static_cast<std::int32_t>(c.width));
    ASSERT_EQ(picture.height(), static_cast<std::int32_t>(c.height));
    EXPECT_EQ(picture.hasAlpha(), c.expectHasAlpha);
    bool anyTransparent = false;
    for (std::uint32_t y = 0; y < c.height; ++y) {
        for (std::uint32_t x = 0; x < c.width; ++x) {
            const std::uint32_t expected = png.expected[y * c.width + x];
            // Any expected alpha below 255 counts, whether it comes from the transparency settings
            // or from alpha samples.
            anyTransparent = anyTransparent || (expected >> 24) != 0xFF;
            // Stops at the first wrong pixel and reports its position.
            ASSERT_EQ(picture.pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)), expected)
                << std::hex << "at " << std::dec << x << "," << y;
        }
    }
    // The transparency cases really carry some.
    if (c.trns == PngCase::kTrns || c.expectHasAlpha) {
        EXPECT_TRUE(anyTransparent);
    }
}

// The name generator turns each case name into the test name, so names must stay unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, PngFormatTest, testing::ValuesIn(kPngCases),
                         [](const testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

// A 16 x 16 RGB picture of noise, so the image data spans many bytes.
Bytes noisyPng() {
    // 8-bit RGB at 16 by 16 gives 48 sample bytes per row and 768 in total.
    const PngCase c = {"noise", PNG_COLOR_TYPE_RGB, 8, 16, 16, false, PngCase::kNoTrns, false, false, false};
    return buildPng(c).file;
}

// Bytes 0 to 7 are the PNG signature; the IHDR chunk that follows has 4 length bytes, 4 type
// bytes, 13 data bytes and a 4-byte CRC.
constexpr std::size_t kIhdrOffset = 8;  // the IHDR chunk's length field

void patchIhdr(Bytes& png, std::size_t field, std::uint32_t value) {
    // Skips the length and type fields; field 0 is the width and field 4 the height, each written
    // big-endian as PNG requires.
    const std::size_t at = kIhdrOffset + 8 + field;
    png[at] = static_cast<std::uint8_t>(value >> 24);
    png[at + 1] = static_cast<std::uint8_t>(value >> 16);
    png[at + 2] = static_cast<std::uint8_t>(value >> 8);
    png[at + 3] = static_cast<std::uint8_t>(value);
}

TEST(PngDecoderTest, BrokenFilesFailAndLeaveAnEmptyPicture) {
    const Bytes good = noisyPng();
    // The fixed cut positions below, up to 60, must fall inside the file.
    ASSERT_GT(good.size(), 200u);
    // Confirms the chunk type starts at kIhdrOffset + 4, so the fixed offsets used below hold.
    ASSERT_EQ(good[kIhdrOffset + 4], 'I');

    struct Broken {
        const char* what;
        Bytes file;
    };
    std::vector<Broken> cases;
    // Cuts at 0 (empty), 5 (inside the signature), 8 (signature only), 20 (inside IHDR), 33 (just
    // after the 25-byte IHDR chunk), 60, the middle, size - 12 (the length of an empty IEND chunk)
    // and size - 1.
    for (std::size_t cut : {std::size_t{0}, std::size_t{5}, std::size_t{8}, std::size_t{20}, std::size_t{33},
                            std::size_t{60}, good.size() / 2, good.size() - 12, good.size() - 1}) {
        cases.push_back({"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut))});
    }
    Bytes bad = good;
    bad[0] = 0x88;
    cases.push_back({"signature", bad});
    bad = good;
    bad[kIhdrOffset + 8] ^= 0x40;  // width changed, CRC not
    cases.push_back({"IHDR CRC", bad});
    for (std::uint8_t colourType : {1, 5, 7}) {
        bad = good;
        // Colour types 1, 5 and 7 are not defined by PNG; the CRC is recomputed so that only the
        // field itself is wrong.
        bad[kIhdrOffset + 8 + 9] = colourType;
        Fixtures::fixPngChunkCrc(bad, kIhdrOffset);
        cases.push_back({"colour type", bad});
    }
    bad = good;
    // 3 bits per sample is not a PNG bit depth.
    bad[kIhdrOffset + 8 + 8] = 3;  // bit depth
    Fixtures::fixPngChunkCrc(bad, kIhdrOffset);
    cases.push_back({"bit depth", bad});
    bad = good;
    patchIhdr(bad, 4, 17);  // one row more than the data holds
    Fixtures::fixPngChunkCrc(bad, kIhdrOffset);
    cases.push_back({"short image data", bad});
    bad = good;
    // PNG does not allow a zero width, even with a correct CRC.
    patchIhdr(bad, 0, 0);
    Fixtures::fixPngChunkCrc(bad, kIhdrOffset);
    cases.push_back({"zero width", bad});

    for (const Broken& b : cases) {
        SCOPED_TRACE(testing::Message() << b.what << " " << b.file.size());
        Picture picture;
        // Loading the good file first means a failed load must actually clear an existing picture
        // back to 0 by 0 with no pixel buffer.
        ByteStream first(good);
        ASSERT_TRUE(picture.loadPNG(first.stream(), false));
        ByteStream input(b.file);
        // Alpha detection is on here, so the failure path is also covered with detection enabled.
        EXPECT_FALSE(picture.loadPNG(input.stream(), true));
        EXPECT_EQ(picture.width(), 0);
        EXPECT_EQ(picture.height(), 0);
        EXPECT_EQ(picture.pixels(), nullptr);
    }
}

TEST(PngDecoderTest, OversizedHeadersFailFast) {
    const Bytes good = noisyPng();
    struct Size {
        std::uint32_t width, height;
    };
    // Over the pixel cap, over the per-side limit, and over what a row
    // size can hold.
    for (Size size : {Size{65500, 65500}, Size{8193, 8192}, Size{2000000, 1}, Size{0x7FFFFFFF, 0x7FFFFFFF}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        Bytes bad = good;
        // Only the header changes; the image data still describes 16 by 16 pixels.
        patchIhdr(bad, 0, size.width);
        patchIhdr(bad, 4, size.height);
        Fixtures::fixPngChunkCrc(bad, kIhdrOffset);
        ByteStream input(bad);
        Picture picture;
        // The 2-second bound means these sizes must be rejected before any work that grows with
        // the pixel count.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(picture.loadPNG(input.stream(), false));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(picture.pixels(), nullptr);
    }
}

}  // namespace
}  // namespace HV::VUI
