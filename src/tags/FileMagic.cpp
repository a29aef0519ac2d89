/*
 * Names the container a file's first bytes belong to by comparing them with a table of magic byte
 * strings, each at its own offset, so a tag format can refuse a foreign file with a readable
 * reason.
 */
#include "tags/FileMagic.h"

#include <cstring>

namespace HV::DB {

namespace {

struct Magic {
    std::size_t offset;
    std::size_t length;
    const char* bytes;
    const char* name;
};

// Rows are tried in order and the first match wins; the MP4 row sits at offset 4 because a box's
// type follows its 4-byte size.
constexpr Magic kMagics[] = {
    {0, 4, "RIFF", "a RIFF file (WAV)"},
    {0, 4, "RF64", "a RIFF file (RF64 WAV)"},
    {0, 4, "FORM", "a FORM file (AIFF)"},
    {4, 4, "ftyp", "an MP4 file ('ftyp' box)"},
    {0, 4, "fLaC", "a FLAC file"},
    {0, 4, "OggS", "an Ogg file"},
    {0, 8, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", "an ASF file (WMA)"},
};

}  // namespace

const char* knownContainerAt(const std::uint8_t* bytes, std::size_t count) {
    if (bytes == nullptr) return nullptr;
    for (const Magic& magic : kMagics) {
        // A row counts only when count covers its offset plus length: 6 bytes can match "RIFF" but
        // never the MP4 row, which needs 8.
        if (count >= magic.offset + magic.length && std::memcmp(bytes + magic.offset, magic.bytes, magic.length) == 0)
            return magic.name;
    }
    return nullptr;
}

}  // namespace HV::DB
