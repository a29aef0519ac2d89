// The basE91 decoder over arbitrary text, and the encoder over arbitrary
// bytes. Decoding must stop at the end of its input, write no more than the
// characters can carry, and agree with a re-encoding; encoding must give
// only alphabet characters, one zero byte after them, and decode back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "krn/Storage.h"
#include "krn/Stream.h"
#include "solm/Base91.h"

using namespace HV::DB;
using namespace HV::KRN;

namespace {

using Bytes = std::vector<std::uint8_t>;

const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,./:;<=>?@[]^_`{|}~\"";

Bytes decode(Bytes text) {
    MemoryStream input;
    MemoryStream output;
    input.memoryStorage().openBuffer(kStorageModeRead, text.data(), static_cast<std::uint32_t>(text.size()));
    if (!output.memoryStorage().openNew(kStorageModeReadWrite, 1024, 1024)) __builtin_trap();
    Base91State state;
    const std::int32_t n = decodeBase91(input, output, state);
    if (n < 0 || state.value != -1 || state.bits != 0 || input.tell() != 0 || output.tell() != 0) __builtin_trap();
    const std::uint8_t* data = output.memoryStorage().data();
    return Bytes(data, data + n);
}

Bytes encode(const Bytes& bytes) {
    MemoryStream input;
    MemoryStream output;
    if (!input.memoryStorage().openNew(kStorageModeReadWrite, 1024, 1024)) __builtin_trap();
    if (!output.memoryStorage().openNew(kStorageModeReadWrite, 1024, 1024)) __builtin_trap();
    if (!bytes.empty()) input.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    Base91State state;
    const std::int32_t n = encodeBase91(input, output, state);
    const std::uint8_t* data = output.memoryStorage().data();
    if (n < 0 || data[n] != 0) __builtin_trap();
    // At most 16 bits of text per 13 bits of data, and a flush.
    if (static_cast<std::uint64_t>(n) > bytes.size() * 16 / 13 + 2) __builtin_trap();
    for (std::int32_t i = 0; i < n; ++i) {
        if (data[i] == 0 || std::strchr(kAlphabet, data[i]) == nullptr) __builtin_trap();
    }
    return Bytes(data, data + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const Bytes in(data, data + size);

    const Bytes decoded = decode(in);
    std::size_t characters = 0;
    for (std::uint8_t c : in) {
        if (c != 0 && std::strchr(kAlphabet, c) != nullptr) ++characters;
    }
    // Each pair of characters carries at most 14 bits, a lone one a byte.
    if (decoded.size() > characters * 7 / 8 + 1) __builtin_trap();
    if (decode(encode(decoded)) != decoded) __builtin_trap();

    if (decode(encode(in)) != in) __builtin_trap();
    return 0;
}
