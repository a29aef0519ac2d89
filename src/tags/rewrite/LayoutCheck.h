// Layout checks: the proof, before a new file replaces the user's file,
// that the tag write changed only the tag's place. Each format brings one,
// built on the pieces here: a comparison of byte ranges, and one walker over
// chunk files whose byte order is a parameter (big-endian "FORM" for AIFF,
// little-endian "RIFF"/"RF64" for WAV). A check looks at the planned new
// file; where the plan keeps a range from the same place of the file, the
// plan itself proves it unchanged and nothing is read twice.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "krn/Stream.h"
#include "tags/rewrite/RewritePlan.h"

namespace HV::DB {

class LayoutCheck {
public:
    virtual ~LayoutCheck() = default;
    // Whether `after` (the planned new file of `before`) keeps everything of
    // `before` that a tag write must not touch; false, with why, when it does
    // not or a file cannot be read.
    virtual bool holds(FileRangeReader& before, RewritePlan& after, std::string& why) const = 0;
};

// Whether `after` is `before` with the run of oldRunSize bytes at runOffset
// (the old tag; 0 bytes when there was none) replaced by newRunSize bytes at
// the same offset (the new tag): every byte in front of the run and every
// byte behind it is the same. False when a file cannot be read.
bool differsOnlyInRunAt(FileRangeReader& before, RewritePlan& after, std::uint64_t runOffset,
                        std::uint64_t oldRunSize, std::uint64_t newRunSize);

// Whether count bytes of before at beforeOffset are the bytes of the planned
// after at afterOffset: proven by the plan where it keeps that run, else
// read and compared. False when a file cannot be read.
bool sameBytes(FileRangeReader& before, std::uint64_t beforeOffset, RewritePlan& after, std::uint64_t afterOffset,
               std::uint64_t count);

// Whether the bytes of before from beforeOffset to its end are the bytes of
// after from afterOffset to its end (the same count of them).
bool sameTail(FileRangeReader& before, std::uint64_t beforeOffset, RewritePlan& after, std::uint64_t afterOffset);

// How a chunk file is laid out: a 12-byte header (magic, size of what
// follows the first 8 bytes, form type), then chunks of a four-character id,
// a size and the data, padded to an even length. Ids are read in file order
// (first character most significant) whatever the order of the sizes.
struct ChunkFileFormat {
    const char* name;                       // for traces: the header's name
    std::array<std::uint32_t, 2> magics;    // the header's first four characters, one of these
    HV::KRN::EByteOrder order;              // of the size fields
};
// AIFF: "FORM", sizes big-endian.
extern const ChunkFileFormat kIffForm;
// WAV: "RIFF" or "RF64", sizes little-endian.
extern const ChunkFileFormat kRiffForm;

struct ChunkPlace {
    std::uint32_t id;
    std::uint64_t offset;  // of the chunk's header
    std::uint64_t bytes;   // header, data and pad byte as present in the file
    std::uint64_t size;    // of the data, as the header gives it
};

struct ChunkLayout {
    std::uint32_t formType = 0;
    std::vector<ChunkPlace> chunks;
    std::uint64_t tail = 0;         // first byte after the last whole chunk
    std::uint64_t declaredEnd = 0;  // where the header's size says the form ends
    // The chunk whose size runs past the form or the file (bytes: what its
    // header claims, header and pad byte included); it ended the walk at the
    // tail.
    std::optional<ChunkPlace> overrun;
};

// The top-level chunks of a chunk file of the format. A chunk that runs past
// the form ends the walk; what follows is the tail. False when the file
// cannot be read or does not start with one of the format's magics.
bool walkChunks(ByteSource& reader, const ChunkFileFormat& format, ChunkLayout& out);

// Why a chunk file whose walk ended at a chunk that runs past the form is
// not written ("the 'SSND' chunk at 20 runs past its form or the file"):
// where that chunk's bytes end is unknown, so nothing can be put in front of
// it or behind it. Empty when no chunk runs past.
std::string overrunWhy(const ChunkLayout& layout);

// Why a chunk file's new tag is refused when a chunk other than the tag's
// would not stay as it is.
extern const char* const kOtherChunkChanges;

// The check of a format whose tag is one or more chunks: both files have the
// same form type and the same other chunks in the same order, byte for byte;
// bytes after the last whole chunk match too, and the header's size reaches
// as far past that chunk in both. A file with a chunk that runs past its
// form holds for no plan.
class ChunkLayoutCheck : public LayoutCheck {
public:
    ChunkLayoutCheck(const ChunkFileFormat& format, std::vector<std::uint32_t> tagChunks)
        : format_(format), tagChunks_(std::move(tagChunks)) {}
    bool holds(FileRangeReader& before, RewritePlan& after, std::string& why) const override;

private:
    const ChunkFileFormat& format_;
    std::vector<std::uint32_t> tagChunks_;
};

}  // namespace HV::DB
