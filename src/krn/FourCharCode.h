// Four-character codes: the record tags and chunk ids of binary formats,
// stored as four ASCII bytes and compared as one big-endian word.
#pragma once

#include <cstdint>
#include <string>

namespace HV::KRN {

// The id of a four-character code: first character most significant
// ("vrsn" -> 0x7672736E), as the word reads from a big-endian stream.
constexpr std::uint32_t fourCharCode(const char (&name)[5]) {
    std::uint32_t id = 0;
    for (int i = 0; i < 4; ++i) id = id << 8 | static_cast<unsigned char>(name[i]);
    return id;
}

// The four characters of an id for diagnostics; '?' for a byte that is not
// printable ASCII, so a damaged id never puts control bytes into a trace.
std::string fourCharCodeText(std::uint32_t id);

}  // namespace HV::KRN
