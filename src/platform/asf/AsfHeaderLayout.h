// The layout of an ASF (WMA) file's header object, walked the way the
// header editor's parser reads it, before any of it reaches that parser.
//
// The parser trusts the header: it reads as many objects as the header
// counts, wherever they lie, reads each object's fields without looking at
// the object's size, and replaces as many bytes as the header states when
// it saves. So a header is handed to it for an edit only when it is sound:
// it lies within the file, the objects it counts fill it exactly, and every
// object it parses field by field (the content description, the extended
// content description, the header extension with its metadata and metadata
// library) holds exactly what its fields say. A read may take the sound
// part of any other header: the whole objects that hold what they say,
// under a header made anew around them.
//
// Bounds: the parser keeps every object and attribute it reads, a few
// hundred bytes each however small it is in the file, and the header is
// held several times over while an edit saves it. A header beyond one of
// the bounds below is refused for reads and edits alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace HV::PAL {

using AsfGuid = std::array<std::uint8_t, 16>;

// The header object's GUID, as stored.
extern const AsfGuid kAsfHeaderGuid;

// The header object's own fields: its GUID, its 64-bit size, a 32-bit count
// of the objects in it and two reserved bytes.
constexpr std::uint64_t kAsfHeaderFieldBytes = 30;
// Every object starts with its GUID and its 64-bit size, which counts these.
constexpr std::uint64_t kAsfObjectHeaderBytes = 24;

// Largest header object read into memory. Real headers take a few KiB, a
// few MiB with a large cover picture.
constexpr std::uint64_t kMaxAsfHeaderBytes = 32ull << 20;
// Most objects in a header, its own and those of its header extension; real
// headers hold a dozen or two.
constexpr std::size_t kMaxAsfHeaderObjects = 4096;
// Most attributes the header's objects count together; real headers hold a
// few dozen.
constexpr std::size_t kMaxAsfAttributes = 65535;

enum class EAsfHeaderState : std::uint8_t {
    kNone,     // no ASF header object at the start
    kRefused,  // beyond a bound: neither read nor edited (why says which)
    kUnsound,  // a read may take its sound objects; an edit must not take it (why says what is wrong)
    kSound,
};

// A run of bytes from the start of the file.
struct AsfRange {
    std::uint64_t offset;
    std::uint64_t size;
};

// An object of the header, whole within the header and the file.
struct AsfHeaderObject {
    AsfGuid guid;
    AsfRange bytes;  // its GUID, size and payload
    // Whether it holds exactly what its fields say (always, for an object the
    // parser takes as bytes).
    bool sound;
};

struct AsfHeaderLayout {
    EAsfHeaderState state = EAsfHeaderState::kNone;
    std::string why;  // for kRefused and kUnsound
    std::uint64_t size = 0;    // as the header object states it
    std::uint32_t count = 0;   // the objects it states it holds
    std::array<std::uint8_t, 2> reserved{};
    // Its whole objects, in order, from its fields on, up to the first one
    // cut short or running past it.
    std::vector<AsfHeaderObject> objects;
    // The objects an edit of the attributes leaves as they are, in order:
    // those of the header other than the content description, the extended
    // content description and the header extension, and those of the header
    // extension other than the metadata and the metadata library.
    std::vector<AsfRange> unedited;
};

// Walks the header object at the start of a file of fileSize bytes, of
// which bytes holds the first count: at least kAsfHeaderFieldBytes of them
// (fewer give kNone), and all of the header that lies in the file for more
// than kRefused (with fewer the objects seem cut short). Objects are walked
// within the bytes given only.
AsfHeaderLayout walkAsfHeader(const std::uint8_t* bytes, std::size_t count, std::uint64_t fileSize);

// A header object of the layout's sound objects (all of them when it is
// sound), with its size, count and reserved bytes set for them; bytes as
// given to walkAsfHeader.
std::vector<std::uint8_t> soundAsfHeader(const std::uint8_t* bytes, const AsfHeaderLayout& layout);

}  // namespace HV::PAL
