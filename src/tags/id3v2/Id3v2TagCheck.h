// An ID3v2 tag as bytes, walked frame by frame the way TagLib parses it.
//
// Whether TagLib reads a tag whole: TagLib drops whatever it skipped, so a
// tag it reads only in part must never be written back: an extended header
// of version 2.3 (TagLib takes the wrong size and reads no frame), a footer
// (the last frame is lost), a frame of size 0, one too short for its data
// length or one that runs past the tag (every frame after it is lost), bytes
// that are neither frames nor zero padding, encrypted or grouped frames (read
// as text and corrupted), a UTF-16 text without a byte-order mark (read as
// empty). What TagLib reads faithfully passes: unsynchronisation, compressed
// frames, the extended header of version 2.4.
//
// Whether a tag stays within what a read may take into memory: TagLib reads
// a tag whole, makes an object of every frame and inflates every compressed
// frame, so a tag is bounded before TagLib sees it.
//
// The walk also gives each frame's place, so a write keeps the bytes of the
// frames it does not change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tags/rewrite/RewritePlan.h"

namespace HV::DB {

constexpr std::size_t kId3v2HeaderBytes = 10;

// The most a tag may hold: its bytes as stored, its frames' data once
// compressed frames are inflated, and the bytes their streams run over
// together (TagLib inflates each from its frame on to the end of the tag).
// A larger tag is neither read nor written.
constexpr std::uint32_t kMaxId3v2TagBytes = kMaxTagValueBytes;
// The most frames a tag may hold; each costs TagLib an object or more.
constexpr std::size_t kMaxId3v2Frames = std::size_t{1} << 16;
// The most data a tag's frames may hold, inflated, in the frames TagLib
// parses into texts, lists and frames of their own (all but pictures,
// encapsulated objects and private frames, which it keeps as bytes): each
// string a frame holds costs TagLib a string object of four bytes a
// character and a list entry, up to some two hundred times the bytes it
// came from.
constexpr std::uint32_t kMaxId3v2ParsedBytes = 1u << 20;

// Header flags.
constexpr std::uint8_t kId3v2Unsynchronised = 0x80;
// Version 2.2: the whole tag is compressed; 2.3 and 2.4: an extended header.
constexpr std::uint8_t kId3v2CompressedOrExtended = 0x40;
constexpr std::uint8_t kId3v2Footer = 0x10;

// An ID3v2 header: "ID3", a major version of 2 to 4, a revision below 0xFF,
// no flag bit its version leaves undefined, and a size of four syncsafe
// bytes.
struct Id3v2Header {
    std::uint8_t major = 0;
    std::uint8_t revision = 0;
    std::uint8_t flags = 0;
    std::uint32_t bodySize = 0;   // what follows the header, footer left out
    bool footer = false;

    // Header, body and footer.
    std::uint64_t completeSize() const { return kId3v2HeaderBytes + bodySize + (footer ? kId3v2HeaderBytes : 0); }
};

// False for fewer than 10 bytes or anything but a valid header.
bool parseId3v2Header(const std::uint8_t* bytes, std::size_t count, Id3v2Header& out);

// One frame of a walked tag.
struct Id3v2Frame {
    std::string id;
    std::size_t offset = 0;   // of its header, in the tag's body as TagLib parses it
    std::size_t bytes = 0;    // header and data
    std::uint16_t flags = 0;
};

// A tag walked as TagLib parses it: the body (unsynchronisation of a
// version 2.3 tag undone, as TagLib undoes it), the frames in order up to
// the padding or the first bytes TagLib stops at.
class Id3v2Layout {
public:
    Id3v2Layout() = default;
    // The body may point into the layout's own bytes.
    Id3v2Layout(const Id3v2Layout&) = delete;
    Id3v2Layout& operator=(const Id3v2Layout&) = delete;

    // False when the bytes hold no valid header; otherwise the frames walked
    // and, in unreadable(), why TagLib would not read the tag whole. Once
    // per layout; the bytes must outlive it.
    bool walk(const std::uint8_t* tag, std::size_t count);

    const Id3v2Header& header() const { return header_; }
    const std::uint8_t* body() const { return body_; }
    std::size_t bodySize() const { return bodySize_; }
    const std::vector<Id3v2Frame>& frames() const { return frames_; }
    // Empty when TagLib reads the tag whole.
    const std::string& unreadable() const { return unreadable_; }

    // Whether what TagLib would make of the tag stays within the bounds
    // above (bytes, frames, inflated data and the bytes inflated from,
    // parsed data); false, with why,
    // when not.
    bool withinBounds(std::string& why) const;

private:
    Id3v2Header header_;
    std::vector<std::uint8_t> resynchronised_;
    const std::uint8_t* body_ = nullptr;
    std::size_t bodySize_ = 0;
    std::vector<Id3v2Frame> frames_;
    std::string unreadable_;
};

// Whether the tag of these bytes (header, body and footer, as many as the
// header says) is read whole by TagLib; false, with why, when it is not.
bool id3v2TagReadWhole(const std::uint8_t* tag, std::size_t count, std::string& why);

// How many bytes zlib gives for the stream at the start of the bytes, as
// TagLib inflates a compressed frame (until the stream ends, the input does
// or an error comes; what came before an error counts, as TagLib held it);
// the bytes are not kept, and counting stops once past cap. consumed, when
// given, gets how many of the count bytes zlib read until then.
std::uint64_t inflatedSize(const std::uint8_t* in, std::size_t count, std::uint64_t cap,
                           std::uint64_t* consumed = nullptr);

// Every FF followed by a byte of E0 or above or by 00 gets a 00 behind it,
// and so does a last FF: the bytes as an unsynchronised tag stores them.
std::vector<std::uint8_t> unsynchronised(const std::uint8_t* bytes, std::size_t count);

}  // namespace HV::DB
