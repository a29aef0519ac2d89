// Pictures made at test time: PNG and JPEG files written with libpng and
// libjpeg, ICC profiles made with Little CMS, and streams over them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "krn/Stream.h"

namespace HV::VUI::Fixtures {

using Bytes = std::vector<std::uint8_t>;

struct PngImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 8;
    int colourType = 2;  // PNG_COLOR_TYPE_*
    bool interlaced = false;
    // Packed rows exactly as they go into the file (big-endian 16-bit samples).
    Bytes rows;
    // Palette as R, G, B triples (colour type 3).
    Bytes palette;
    // tRNS: per palette entry alphas, or one gray / RGB sample (16-bit values).
    Bytes paletteAlpha;
    bool hasTransparentColour = false;
    std::uint16_t transparentGray = 0;
    std::uint16_t transparentRed = 0, transparentGreen = 0, transparentBlue = 0;
};

// A PNG file; empty when libpng refused the image.
Bytes encodePng(const PngImage& image);

struct JpegImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // J_COLOR_SPACE values: what the pixels are, and what the file stores.
    int inputSpace = 2;   // JCS_RGB
    int fileSpace = 3;    // JCS_YCbCr
    int components = 3;
    Bytes pixels;         // width * height * components
    int quality = 100;
    bool progressive = false;
    // The encoder's default sampling (4:2:0 for YCbCr) instead of none.
    bool subsampled = false;
    // libjpeg marks CMYK and YCCK files with an Adobe marker, which says the
    // stored bytes are inverted ink (255 is no ink). False leaves it out: the
    // bytes then are plain ink amounts.
    bool adobeMarker = true;
    // Written after the header markers, in this order.
    std::vector<Bytes> app2Markers;
    // One APPn (n = 1) marker of this many bytes, when not 0.
    std::uint32_t app1Size = 0;
};

// A JPEG file (no subsampling unless asked); empty when libjpeg refused the
// image.
Bytes encodeJpeg(const JpegImage& image);

// "ICC_PROFILE\0", sequence, count, then the data.
Bytes iccMarker(std::uint8_t sequence, std::uint8_t count, const Bytes& data);
// The profile split into pieces of nearly equal size (count markers,
// sequence numbers 1..count, in that order).
std::vector<Bytes> iccMarkers(const Bytes& profile, unsigned count);

Bytes srgbProfile();
// sRGB primaries with a linear tone curve: mid-gray data is much brighter
// once converted to sRGB.
Bytes linearRgbProfile();
// A CMYK output profile whose ink mixes naively to RGB: R = (1-C)(1-K),
// G = (1-M)(1-K), B = (1-Y)(1-K).
Bytes naiveCmykProfile();

// A memory stream over a copy of bytes (kept alive by the stream).
class ByteStream {
public:
    explicit ByteStream(Bytes bytes);
    KRN::Stream& stream() { return stream_; }

private:
    Bytes bytes_;
    KRN::MemoryStream stream_;
};

// Pictures with something to resize: RGB gradients offset by the seed, and
// a few hard edges. A different seed gives a different picture.
Bytes patternPng(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 0);
Bytes patternJpeg(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 0);

std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size);
// Rewrites a chunk's CRC after its data was changed; offset of the chunk's
// length field.
void fixPngChunkCrc(Bytes& png, std::size_t chunkOffset);

}  // namespace HV::VUI::Fixtures
