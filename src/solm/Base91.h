// The basE91 text form of binary data: Xiph comment fields hold text, so the
// metadata container travels in them as basE91. The coding is the published
// basE91 algorithm with its standard 91-character alphabet: the encoder packs
// 13 bits into two characters when their value is above 88 and 14 bits
// otherwise, and flushes one or two characters at the end; the decoder skips
// every character outside the alphabet.
#pragma once

#include <cstdint>

namespace HV::KRN {
class Stream;
}

namespace HV::DB {

// Coder state, { 0, 0, -1 } at rest; both coders leave it at rest.
struct Base91State {
    std::uint32_t queue = 0;
    std::uint32_t bits = 0;
    std::int32_t value = -1;

    void reset() { *this = Base91State(); }
};

// Encodes the bytes written into input, from position 0 up to its position at
// the call (tell()): a growable memory block is usually larger than what was
// written into it, and only the written bytes belong to the data. Writes the
// characters to output, then one zero byte that is not counted, so the
// output block holds a terminated Latin-1 text. Returns the number of
// characters, or -1 when output did not take every byte (rewinding clears
// its error state, so the result is what tells); both storages are rewound
// to 0 afterwards.
std::int32_t encodeBase91(HV::KRN::Stream& input, HV::KRN::Stream& output, Base91State& state);

// Decodes the characters of input from its position until a read gives no
// byte or the input's storage leaves the good state (end of data or error).
// Characters outside the alphabet (spaces, line breaks, a terminating zero)
// are skipped. Writes the bytes to output without a terminator and returns
// their number, or -1 when output did not take every byte; both storages are
// rewound to 0 afterwards.
std::int32_t decodeBase91(HV::KRN::Stream& input, HV::KRN::Stream& output, Base91State& state);

}  // namespace HV::DB
