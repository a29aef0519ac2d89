/*
 * Copies a picture's 32-bit pixels to and from a flat array of four bytes per pixel, row by row,
 * lowest-order byte first; the two functions undo each other for a picture of the same size.
 */
#include "coverart/PictureBytes.h"

#include "vui/Picture.h"

namespace HV::DB {

void pictureToBytes(const HV::VUI::Picture& picture, std::uint8_t* out) {
    for (std::int32_t y = 0; y < picture.height(); ++y) {
        const std::uint32_t* row = picture.pixelAddress(0, y);
        for (std::int32_t x = 0; x < picture.width(); ++x, out += 4) {
            // Shifts rather than memory reads fix the byte order: the pixel value 0x11223344 is
            // written as 44, 33, 22, 11.
            const std::uint32_t p = row[x];
            out[0] = static_cast<std::uint8_t>(p);
            out[1] = static_cast<std::uint8_t>(p >> 8);
            out[2] = static_cast<std::uint8_t>(p >> 16);
            out[3] = static_cast<std::uint8_t>(p >> 24);
        }
    }
}

void bytesToPicture(const std::uint8_t* in, HV::VUI::Picture& picture) {
    for (std::int32_t y = 0; y < picture.height(); ++y) {
        std::uint32_t* row = picture.pixelAddress(0, y);
        for (std::int32_t x = 0; x < picture.width(); ++x, in += 4) {
            row[x] = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
                     std::uint32_t{in[3]} << 24;
        }
    }
}

}  // namespace HV::DB
