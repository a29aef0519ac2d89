// Whether an ID3v2 tag, as bytes, is one that TagLib reads whole. A tag
// write re-renders every frame TagLib read and drops whatever it skipped, so
// a tag it reads only in part must never be written back: an extended
// header of version 2.3 (TagLib takes the wrong size and reads no frame), a
// footer (the last frame is lost), a frame of size 0 or one that runs past
// the tag (every frame after it is lost), bytes that are neither frames nor
// zero padding, encrypted or grouped frames (read as text and corrupted), a
// UTF-16 text without a byte-order mark (read as empty).
//
// What TagLib reads faithfully passes: unsynchronisation, compressed frames,
// the extended header of version 2.4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace HV::DB {

constexpr std::size_t kId3v2HeaderBytes = 10;

// An ID3v2 header: "ID3", a major version of 2 to 4, a revision below 0xFF,
// no flag bit its version leaves undefined, and a size of four syncsafe
// bytes.
struct Id3v2Header {
    std::uint8_t major = 0;
    std::uint8_t flags = 0;
    std::uint32_t bodySize = 0;   // what follows the header, footer left out
    bool footer = false;

    // Header, body and footer.
    std::uint64_t completeSize() const { return kId3v2HeaderBytes + bodySize + (footer ? kId3v2HeaderBytes : 0); }
};

// False for fewer than 10 bytes or anything but a valid header.
bool parseId3v2Header(const std::uint8_t* bytes, std::size_t count, Id3v2Header& out);

// Whether the tag of these bytes (header, body and footer, as many as the
// header says) is read whole by TagLib; false, with why, when it is not.
bool id3v2TagReadWhole(const std::uint8_t* tag, std::size_t count, std::string& why);

}  // namespace HV::DB
