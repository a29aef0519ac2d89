// A picture's pixels as bytes in its memory order (B, G, R, A per pixel,
// rows top to bottom), the form thumbnail files and the container's artwork
// chunk carry. Built byte by byte, so the host's order never matters.
#pragma once

#include <cstdint>

namespace HV::VUI {
class Picture;
}

namespace HV::DB {

// width x height x 4 bytes into out.
void pictureToBytes(const HV::VUI::Picture& picture, std::uint8_t* out);
// width x height x 4 bytes from in into the picture, whose size is set.
void bytesToPicture(const std::uint8_t* in, HV::VUI::Picture& picture);

}  // namespace HV::DB
