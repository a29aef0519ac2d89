// Writes the fuzzers' seed pictures when MIRAFOLD_WRITE_PICTURE_SEEDS names
// a folder (fuzz/seeds of the source tree): <folder>/png/*.png and
// <folder>/jpeg/*.jpg. Either way every seed must decode.
#include <cstdio>  // jpeglib.h needs FILE declared first

#include <jpeglib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/PictureFixtures.h"
#include "vui/Picture.h"

namespace HV::VUI {
namespace {

using Fixtures::Bytes;

// One seed: the file name it is written under, its encoded bytes, and whether it is loaded as PNG
// or as JPEG.
struct Seed {
    std::string name;
    Bytes bytes;
    bool png;
};

// Builds six small pictures. Three are PNGs (a palette, 16-bit gray with alpha, and RGB), and
// three are JPEGs (gray, RGB with an ICC profile in two pieces, and progressive YCCK).
std::vector<Seed> makeSeeds() {
    std::vector<Seed> seeds;

    // Interlaced 2-bit palette with tRNS.
    Fixtures::PngImage palette;
    palette.width = 13;
    palette.height = 11;
    palette.bitDepth = 2;
    palette.colourType = PNG_COLOR_TYPE_PALETTE;
    palette.interlaced = true;
    // Four palette entries of three bytes each, which is as many as a 2-bit index can reach; tRNS
    // gives alpha to the first two only.
    palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    palette.paletteAlpha = {0, 128};
    for (std::uint32_t y = 0; y < palette.height; ++y) {
        // 13 pixels at 2 bits need 26 bits, so each row takes 4 bytes; 11 rows give 44 bytes.
        for (std::uint32_t x = 0; x < 4; ++x) palette.rows.push_back(static_cast<std::uint8_t>(0x1B * (x + y + 1)));
    }
    seeds.push_back({"palette2-interlaced-trns.png", Fixtures::encodePng(palette), true});

    // 16-bit gray with alpha.
    Fixtures::PngImage grayAlpha;
    grayAlpha.width = 6;
    grayAlpha.height = 4;
    grayAlpha.bitDepth = 16;
    grayAlpha.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
    // 6 by 4 pixels, each with two 16-bit samples, is 4 bytes per pixel, or 96 bytes.
    for (std::uint32_t i = 0; i < 6 * 4 * 4; ++i) grayAlpha.rows.push_back(static_cast<std::uint8_t>(i * 37));
    seeds.push_back({"grayalpha16.png", Fixtures::encodePng(grayAlpha), true});

    // 8-bit RGB with a tRNS colour.
    Fixtures::PngImage rgb;
    rgb.width = 5;
    rgb.height = 5;
    rgb.hasTransparentColour = true;
    // Three bytes per pixel; the first byte of each pixel is always 0.
    for (std::uint32_t i = 0; i < 5 * 5 * 3; ++i) rgb.rows.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? 0 : i));
    seeds.push_back({"rgb8-trns.png", Fixtures::encodePng(rgb), true});

    // A square JPEG of size by size pixels. The byte pattern depends only on the index, so every
    // run writes the same seeds.
    auto flat = [](J_COLOR_SPACE in, J_COLOR_SPACE file, int components, std::uint32_t size) {
        Fixtures::JpegImage image;
        image.width = size;
        image.height = size;
        image.inputSpace = in;
        image.fileSpace = file;
        image.components = components;
        image.quality = 75;
        for (std::uint32_t i = 0; i < size * size * static_cast<std::uint32_t>(components); ++i) {
            image.pixels.push_back(static_cast<std::uint8_t>((i * 13) ^ (i >> 5)));
        }
        return image;
    };
    seeds.push_back({"gray.jpg", Fixtures::encodeJpeg(flat(JCS_GRAYSCALE, JCS_GRAYSCALE, 1, 8)), false});
    Fixtures::JpegImage rgbIcc = flat(JCS_RGB, JCS_RGB, 3, 8);
    std::vector<Bytes> markers = Fixtures::iccMarkers(Fixtures::linearRgbProfile(), 2);
    // The two ICC pieces are stored in reverse order, so the seed exercises reassembly by sequence
    // number.
    rgbIcc.app2Markers = {markers[1], markers[0]};
    seeds.push_back({"rgb-icc-split.jpg", Fixtures::encodeJpeg(rgbIcc), false});
    Fixtures::JpegImage cmyk = flat(JCS_CMYK, JCS_YCCK, 4, 16);
    cmyk.progressive = true;
    seeds.push_back({"ycck-progressive.jpg", Fixtures::encodeJpeg(cmyk), false});
    return seeds;
}

TEST(FuzzSeedsTest, SeedsDecodeAndAreSmall) {
    // Unset or empty means no files are written; decoding is checked either way.
    const char* folder = std::getenv("MIRAFOLD_WRITE_PICTURE_SEEDS");
    for (const Seed& seed : makeSeeds()) {
        SCOPED_TRACE(seed.name);
        ASSERT_FALSE(seed.bytes.empty());
        // Each seed must stay under 4096 bytes.
        EXPECT_LT(seed.bytes.size(), 4096u);
        Fixtures::ByteStream input(seed.bytes);
        Picture picture;
        EXPECT_TRUE(seed.png ? picture.loadPNG(input.stream(), true) : picture.loadJPEG(input.stream(), true));
        if (folder == nullptr || *folder == '\0') continue;
        const std::string path = std::string(folder) + (seed.png ? "/png/" : "/jpeg/") + seed.name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr) << path;
        // The number of bytes written is compared after fclose is checked, since a buffered write
        // can also fail at close.
        const std::size_t written = std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), file);
        EXPECT_EQ(std::fclose(file), 0);
        EXPECT_EQ(written, seed.bytes.size());
    }
}

}  // namespace
}  // namespace HV::VUI
