/*
 * Builds test pictures and colour profiles in memory. The PNG and JPEG writers are plain functions
 * whose frames hold no C++ objects, because libpng and libjpeg report errors by longjmp to a
 * setjmp inside them. The public wrappers own the row tables, output vectors and heap state, and
 * turn any failure into empty Bytes. Profiles are built with Little CMS and serialised by
 * saveProfile, which also closes the handle it is given. Pattern pictures come from rgbPattern
 * through the same encoders, and fixPngChunkCrc repairs chunks a test has edited.
 */
#include "common/PictureFixtures.h"
#include "common/JpegErrorTrap.h"

#include <cstdio>  // jpeglib.h needs FILE declared first

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace HV::VUI::Fixtures {

namespace {

// ---------------------------------------------------------------------------
// PNG

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    // libpng's write callback: each piece is appended to the Bytes registered as the io pointer,
    // so the whole file builds up in memory.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Nothing to flush: the output is an in-memory vector.
void pngFlush(png_structp) {}

// Warnings are dropped so test output stays quiet.
void pngQuiet(png_structp, png_const_charp) {}

// The error handler must not return to libpng, so it jumps back to the setjmp in writePng.
void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// No C++ objects live in this frame, so libpng's longjmp is harmless.
bool writePng(const PngImage* image, png_bytepp rows, Bytes* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &pngFail, &pngQuiet);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Set before any call that can fail. On error both structs are freed and false comes back; out
    // may hold a partial file, which encodePng clears.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, &pngWrite, &pngFlush);
    png_set_IHDR(png, info, image->width, image->height, image->bitDepth, image->colourType,
                 image->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Entries are palette.size() / 3, and leftover bytes are ignored: 7 bytes give 2 entries. PLTE
    // is written only when there is at least one entry.
    png_color palette[256];
    const int entries = static_cast<int>(image->palette.size() / 3);
    if (entries > 0) {
        for (int i = 0; i < entries; ++i) {
            palette[i].red = image->palette[3 * i];
            palette[i].green = image->palette[3 * i + 1];
            palette[i].blue = image->palette[3 * i + 2];
        }
        png_set_PLTE(png, info, palette, entries);
    }
    // Only one tRNS is written: per-entry alphas win over hasTransparentColour.
    if (!image->paletteAlpha.empty()) {
        png_set_tRNS(png, info, const_cast<png_bytep>(image->paletteAlpha.data()),
                     static_cast<int>(image->paletteAlpha.size()), nullptr);
    } else if (image->hasTransparentColour) {
        png_color_16 colour{};
        colour.gray = image->transparentGray;
        colour.red = image->transparentRed;
        colour.green = image->transparentGreen;
        colour.blue = image->transparentBlue;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    // With Adam7, this makes png_write_image run the interlace passes itself from the full,
    // uninterlaced rows.
    if (image->interlaced) png_set_interlace_handling(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---------------------------------------------------------------------------
// JPEG

struct JpegWriteState {
    // State a setjmp frame changes lives in this heap struct rather than in locals, so it is still
    // valid after a longjmp. buffer and size are filled by jpeg_mem_dest and freed by encodeJpeg
    // on both paths.
    jpeg_compress_struct cinfo;
    JpegErrorTrap error;
    unsigned char* buffer;
    unsigned long size;
};

bool writeJpeg(const JpegImage* image, JpegWriteState* state) {
    // Zeroing leaves buffer null, so the free in encodeJpeg is harmless when failure comes before
    // jpeg_mem_dest.
    std::memset(state, 0, sizeof *state);
    state->cinfo.err = installJpegErrorTrap(state->error);
    if (setjmp(state->error.jump)) {
        jpeg_destroy_compress(&state->cinfo);
        return false;
    }
    // Created only after the trap is armed, so an error here jumps back too.
    jpeg_create_compress(&state->cinfo);
    jpeg_mem_dest(&state->cinfo, &state->buffer, &state->size);
    state->cinfo.image_width = image->width;
    state->cinfo.image_height = image->height;
    state->cinfo.input_components = image->components;
    state->cinfo.in_color_space = static_cast<J_COLOR_SPACE>(image->inputSpace);
    // jpeg_set_defaults reads in_color_space, so the input fields must be set before it;
    // jpeg_set_colorspace then picks the stored space and component layout.
    jpeg_set_defaults(&state->cinfo);
    jpeg_set_colorspace(&state->cinfo, static_cast<J_COLOR_SPACE>(image->fileSpace));
    if (!image->adobeMarker) state->cinfo.write_Adobe_marker = FALSE;
    // The !subsampled test sits in the loop condition: when subsampling is asked for, the defaults
    // stay; otherwise every component gets 1x1 sampling.
    for (int i = 0; i < state->cinfo.num_components && !image->subsampled; ++i) {
        state->cinfo.comp_info[i].h_samp_factor = 1;
        state->cinfo.comp_info[i].v_samp_factor = 1;
    }
    // TRUE limits quantisation tables to baseline values.
    jpeg_set_quality(&state->cinfo, image->quality, TRUE);
    if (image->progressive) jpeg_simple_progression(&state->cinfo);
    jpeg_start_compress(&state->cinfo, TRUE);
    // Markers must be written after jpeg_start_compress and before the first scanline. The APP1
    // body counts 0..127 and repeats: an app1Size of 200 gives 0..127, then 0..71.
    if (image->app1Size != 0) {
        jpeg_write_m_header(&state->cinfo, JPEG_APP0 + 1, image->app1Size);
        for (std::uint32_t i = 0; i < image->app1Size; ++i) jpeg_write_m_byte(&state->cinfo, static_cast<int>(i & 0x7F));
    }
    for (const Bytes& marker : image->app2Markers) {
        jpeg_write_marker(&state->cinfo, JPEG_APP0 + 2, marker.data(), static_cast<unsigned>(marker.size()));
    }
    // Bytes per input row: a 4-pixel RGB row is 12 bytes, so row y starts at y * 12.
    const std::size_t stride = static_cast<std::size_t>(image->width) * image->components;
    while (state->cinfo.next_scanline < state->cinfo.image_height) {
        // The const_cast only satisfies libjpeg's row type; the rows are read, not written.
        JSAMPROW row = const_cast<JSAMPROW>(image->pixels.data() + state->cinfo.next_scanline * stride);
        jpeg_write_scanlines(&state->cinfo, &row, 1);
    }
    jpeg_finish_compress(&state->cinfo);
    jpeg_destroy_compress(&state->cinfo);
    return true;
}

// ---------------------------------------------------------------------------
// Profiles

Bytes saveProfile(cmsHPROFILE profile) {
    // The first call with a null buffer asks for the size, and the second fills the buffer; either
    // failing gives empty Bytes. A non-null profile is closed in every case, so callers hand over
    // ownership.
    Bytes bytes;
    cmsUInt32Number size = 0;
    if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size) && size != 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    if (profile != nullptr) cmsCloseProfile(profile);
    return bytes;
}

// Grid sampler; cargo is the sRGB-to-Lab transform. Each node's CMYK is mixed naively to RGB, then
// converted to Lab into out. For example C = M = Y = 0 and K = 0.5 give R = G = B ≈ 32768.
int sampleNaiveCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    const cmsUInt16Number rgb[3] = {
        static_cast<cmsUInt16Number>((1 - c) * (1 - k) * 65535.0 + 0.5),
        static_cast<cmsUInt16Number>((1 - m) * (1 - k) * 65535.0 + 0.5),
        static_cast<cmsUInt16Number>((1 - y) * (1 - k) * 65535.0 + 0.5),
    };
    cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, out, 1);
    return TRUE;
}

}  // namespace

Bytes encodePng(const PngImage& image) {
    // The row stride comes from the buffer size: 300 bytes over 10 rows is 30 bytes a row. A
    // height of 0 gives no rows.
    const std::size_t stride = image.height == 0 ? 0 : image.rows.size() / image.height;
    std::vector<png_bytep> rows;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        rows.push_back(const_cast<png_bytep>(image.rows.data() + y * stride));
    }
    Bytes out;
    if (!writePng(&image, rows.data(), &out)) out.clear();
    return out;
}

Bytes encodeJpeg(const JpegImage& image) {
    // The state is on the heap for writeJpeg's setjmp frame; the buffer jpeg_mem_dest made is
    // released with std::free.
    auto state = std::make_unique<JpegWriteState>();
    if (!writeJpeg(&image, state.get())) {
        std::free(state->buffer);
        return {};
    }
    Bytes out(state->buffer, state->buffer + state->size);
    std::free(state->buffer);
    return out;
}

Bytes iccMarker(std::uint8_t sequence, std::uint8_t count, const Bytes& data) {
    static const char kTag[] = "ICC_PROFILE";
    // sizeof counts the terminating NUL, so the tag takes 12 bytes.
    Bytes marker(kTag, kTag + sizeof kTag);  // with the zero byte
    marker.push_back(sequence);
    marker.push_back(count);
    marker.insert(marker.end(), data.begin(), data.end());
    return marker;
}

std::vector<Bytes> iccMarkers(const Bytes& profile, unsigned count) {
    std::vector<Bytes> markers;
    // Ceiling division: 10 bytes in 3 markers gives pieces of 4, 4 and 2. When count exceeds the
    // size, trailing pieces are empty: 2 bytes in 3 gives 1, 1 and 0.
    const std::size_t piece = (profile.size() + count - 1) / count;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t begin = std::min(profile.size(), i * piece);
        const std::size_t end = std::min(profile.size(), begin + piece);
        markers.push_back(iccMarker(static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(count),
                                    Bytes(profile.begin() + begin, profile.begin() + end)));
    }
    return markers;
}

Bytes srgbProfile() { return saveProfile(cmsCreate_sRGBProfile()); }

Bytes linearRgbProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    // One gamma-1.0 curve serves all three channels and is freed once the profile is made.
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    return saveProfile(profile);
}

Bytes naiveCmykProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Only the transform is needed to fill the grid, so both source profiles are closed at once.
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    if (toLab == nullptr) return {};

    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    // A grid of 5 points on each of the 4 ink axes (625 nodes), with 3 Lab outputs per node.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
    bool ok = pipeline != nullptr && clut != nullptr && cmsStageSampleCLut16bit(clut, &sampleNaiveCmyk, toLab, 0);
    // A v4 AToB table needs identity curves around the grid.
    if (ok) ok = cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr)) != FALSE;
    if (ok) {
        ok = cmsPipelineInsertStage(pipeline, cmsAT_END, clut) != FALSE;
        // Once inserted, the pipeline holds the grid, so clearing clut keeps it from being freed
        // again below.
        if (ok) clut = nullptr;
    }
    if (ok) ok = cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr)) != FALSE;
    if (clut != nullptr) cmsStageFree(clut);
    if (ok) ok = cmsWriteTag(profile, cmsSigAToB0Tag, pipeline) != FALSE;
    if (pipeline != nullptr) cmsPipelineFree(pipeline);
    cmsDeleteTransform(toLab);
    if (!ok) {
        cmsCloseProfile(profile);
        return {};
    }
    return saveProfile(profile);
}

ByteStream::ByteStream(Bytes bytes) : bytes_(std::move(bytes)) {
    // The stream reads the member copy, not the argument, so its memory lives as long as this
    // object. Empty bytes open a null buffer of length 0.
    stream_.memoryStorage().openBuffer(KRN::kStorageModeRead, bytes_.empty() ? nullptr : bytes_.data(),
                                       static_cast<std::uint32_t>(bytes_.size()));
}

namespace {

Bytes rgbPattern(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Red rises across x from 0 to 255 and green down y; each is offset by the seed and
            // wraps at 256. Width 5, x = 2, seed 3 gives 2*255/4 + 3 = 130. Blue is an 8x8
            // checkerboard of 0 and 200, shifted by seed * 13.
            rgb[at++] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1) + seed);
            rgb[at++] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1) + seed * 7);
            rgb[at++] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) * 200 + seed * 13);
        }
    }
    return rgb;
}

}  // namespace

Bytes patternPng(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    PngImage image;
    image.width = width;
    image.height = height;
    // With the default 8-bit depth this matches rgbPattern's three bytes a pixel.
    image.colourType = 2;  // RGB
    image.rows = rgbPattern(width, height, seed);
    return encodePng(image);
}

Bytes patternJpeg(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    JpegImage image;
    image.width = width;
    image.height = height;
    image.pixels = rgbPattern(width, height, seed);
    // Other fields keep their defaults: RGB input stored as YCbCr, without subsampling.
    image.quality = 90;
    return encodeJpeg(image);
}

std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size) {
    // crc32(0, Z_NULL, 0) gives zlib's starting value.
    return static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

void fixPngChunkCrc(Bytes& png, std::size_t chunkOffset) {
    // A chunk is a 4-byte big-endian length, a 4-byte type, the data, then a CRC over type and
    // data. For IHDR at offset 8 with length 13, the CRC covers bytes 12..28 and is written at
    // 29..32.
    const std::uint32_t length = (std::uint32_t{png[chunkOffset]} << 24) | (std::uint32_t{png[chunkOffset + 1]} << 16) |
                                 (std::uint32_t{png[chunkOffset + 2]} << 8) | png[chunkOffset + 3];
    const std::size_t crcAt = chunkOffset + 8 + length;
    const std::uint32_t crc = crc32Of(png.data() + chunkOffset + 4, length + 4);
    png[crcAt] = static_cast<std::uint8_t>(crc >> 24);
    png[crcAt + 1] = static_cast<std::uint8_t>(crc >> 16);
    png[crcAt + 2] = static_cast<std::uint8_t>(crc >> 8);
    png[crcAt + 3] = static_cast<std::uint8_t>(crc);
}

}  // namespace HV::VUI::Fixtures
