// Picture::loadPNG through libpng 1.6.
//
// libpng reports errors by longjmp. Every libpng call that can fail runs in a
// small function of its own that holds the setjmp and has no C++ objects with
// destructors, so the jump never skips one; the buffers and the libpng
// structures are owned by the caller.
#include <png.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "krn/Stream.h"
#include "vui/Picture.h"

namespace HV::VUI {

namespace {

// libpng's own default per-dimension limit; the pixel cap applies on top.
constexpr png_uint_32 kMaxDimension = 1000000;

struct PngHeader {
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colourType;
    int interlace;
    png_size_t rowBytes;
};

void pngErrorExit(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// A short read is an error: libpng must never parse bytes the stream did
// not deliver.
void pngReadData(png_structp png, png_bytep data, png_size_t length) {
    auto* stream = static_cast<KRN::Stream*>(png_get_io_ptr(png));
    if (length > std::numeric_limits<std::uint32_t>::max()) png_error(png, "read too long");
    const std::uint32_t count = static_cast<std::uint32_t>(length);
    if (stream->read(data, count) != count) png_error(png, "unexpected end of data");
}

// Releases libpng's structures however the load ends.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() {
        if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
};

// Reads the header; false on a libpng error or a colour type not handled.
bool readPngHeader(png_structp png, png_infop info, PngHeader* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, kMaxDimension, kMaxDimension);
    png_read_info(png, info);
    if (png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth,
                     &header->colourType, &header->interlace, nullptr, nullptr) == 0) {
        return false;
    }
    return true;
}

// Sets the transforms that give B, G, R, A bytes, 8 bits each, and lets
// libpng compute the row size they produce.
bool setPngTransforms(png_structp png, png_infop info, PngHeader* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
    if (header->bitDepth == 16) png_set_strip_16(png);
    switch (header->colourType) {
    case PNG_COLOR_TYPE_GRAY:
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_set_gray_to_rgb(png);
        break;
    case PNG_COLOR_TYPE_RGB:
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_set_bgr(png);
        break;
    case PNG_COLOR_TYPE_PALETTE:
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_set_palette_to_rgb(png);
        png_set_bgr(png);
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png);
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        png_set_bgr(png);
        break;
    default:
        return false;
    }
    // gray_to_rgb and palette_to_rgb expand packed pixels to bytes.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header->rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool readPngImage(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

bool decodePng(Picture& picture, KRN::Stream& stream, bool detectAlpha) {
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &pngErrorExit, &pngWarning);
    if (reader.png == nullptr) return false;
    reader.info = png_create_info_struct(reader.png);
    if (reader.info == nullptr) return false;
    png_set_read_fn(reader.png, &stream, &pngReadData);

    PngHeader header{};
    if (!readPngHeader(reader.png, reader.info, &header)) return false;
    const std::uint64_t count = std::uint64_t{header.width} * header.height;
    if (count == 0 || count > Picture::kMaxPixels) return false;
    if (!setPngTransforms(reader.png, reader.info, &header)) return false;
    // Guard against a transform set that writes more than four bytes a pixel.
    if (header.rowBytes != std::uint64_t{header.width} * 4) return false;

    const auto width = static_cast<std::int32_t>(header.width);
    const auto height = static_cast<std::int32_t>(header.height);
    if (!picture.setSize(width, height, true)) return false;
    // A kept block may hold an older picture.
    std::memset(picture.pixels(), 0, static_cast<std::size_t>(count) * 4);

    std::vector<png_bytep> rows;
    rows.reserve(static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
        rows.push_back(reinterpret_cast<png_bytep>(picture.pixelAddress(0, y)));
    }
    if (!readPngImage(reader.png, reader.info, rows.data())) return false;

    bool hasAlpha = false;
    if (detectAlpha && (header.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ||
                        header.colourType == PNG_COLOR_TYPE_RGB_ALPHA)) {
        const std::uint32_t* p = picture.pixels();
        for (std::uint64_t i = 0; i < count && !hasAlpha; ++i) hasAlpha = (p[i] >> 24) != 0xFF;
    }
    picture.setHasAlpha(hasAlpha);
    return true;
}

}  // namespace

bool Picture::loadPNG(KRN::Stream& stream, bool detectAlpha) {
    if (decodePng(*this, stream, detectAlpha)) return true;
    // A picture that failed part-way is not shown at all.
    reset();
    return false;
}

}  // namespace HV::VUI
