/*
 * Computes a padding-free MD5-style digest over audio ids and turns its four chaining words into
 * folder and file names, beside small helpers on the 256-byte ids. md5BlocksNoPadding runs
 * compress over each whole block and then over one zero-filled tail block. The naming functions
 * only read the resulting words.
 */
#include "Base/Database/AudioIdDigest.h"

#include <algorithm>
#include <cstring>

#include "xml/Base64.h"

namespace HV::DB {

namespace {

constexpr std::size_t kBlockSize = 64;

// Every n comes from kShift (4 to 23), so neither shift reaches the 32-bit width.
constexpr std::uint32_t rotateLeft(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Per-step additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr unsigned kShift[4][4] = {
    {7, 12, 17, 22},
    {5, 9, 14, 20},
    {4, 11, 16, 23},
    {6, 10, 15, 21},
};

// One MD5 compression of a 64-byte block; the message words are
// little-endian whatever the host's byte order.
void compress(std::array<std::uint32_t, 4>& state, const std::uint8_t* block) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t* p = block + 4 * i;
        m[i] = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    // Per round, g walks the message words in a different order: in order, then by 5 from 1, by 3
    // from 5, and by 7 from 0. Each round reads all 16 words once.
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        std::uint32_t f = 0;
        int g = 0;
        switch (round) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        // b takes the new value, then the registers move one place, so each is replaced once every
        // four steps.
        const std::uint32_t next = b + rotateLeft(a + f + kSine[i] + m[g], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the incoming state, rather than overwriting it, chains each block into the next.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

Md5Digest md5BlocksNoPadding(const void* bytes, std::int32_t length) {
    Md5Digest digest;
    // MD5's standard starting state.
    digest.words = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    // A negative length would make the remainder negative below.
    const std::size_t size = (bytes != nullptr && length > 0) ? static_cast<std::size_t>(length) : 0;
    const auto* data = static_cast<const std::uint8_t*>(bytes);

    // Example: length 130 gives 2 whole blocks and a rest of 2, so the tail block is 2 bytes and
    // 62 zeros. Length 128 gives 2 blocks and an all-zero third.
    const std::size_t whole = size / kBlockSize;
    for (std::size_t i = 0; i < whole; ++i) compress(digest.words, data + i * kBlockSize);

    std::uint8_t last[kBlockSize] = {};
    const std::size_t rest = size % kBlockSize;
    // Skipped when the rest is 0, so null bytes with size 0 are never read.
    if (rest != 0) std::memcpy(last, data + whole * kBlockSize, rest);
    compress(digest.words, last);
    return digest;
}

int digestFolderNumber(const Md5Digest& digest) { return static_cast<int>(digest.words[0] & 0x7Fu); }

HV::KRN::WString digestFolderText(const Md5Digest& digest) {
    // n is at most 127, so the first digit is only 0 or 1; n = 127 gives "127".
    const int n = digestFolderNumber(digest);
    HV::KRN::WString text(3, u'0');
    text[0] = static_cast<char16_t>(u'0' + n / 100);
    text[1] = static_cast<char16_t>(u'0' + n / 10 % 10);
    text[2] = static_cast<char16_t>(u'0' + n % 10);
    return text;
}

HV::KRN::WString digestFileName(const Md5Digest& digest) {
    static constexpr char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    HV::KRN::WString name;
    name.reserve(kDigestNameLength);
    // Example: word 33 yields B (33 & 31 = 1), then B (the remaining 1), then five A.
    for (std::uint32_t word : digest.words) {
        for (int i = 0; i < 7; ++i) {
            name.push_back(kAlphabet[word & 31u]);
            word >>= 5;
        }
    }
    return name;
}

bool isNullAudioId(const AudioId& id) {
    return std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}

bool audioIdEquals(const AudioId& a, const AudioId& b) { return a == b; }

HV::KRN::WString audioIdToText(const AudioId& id) { return HV::XML::encodeBase64(id.data(), id.size()); }

}  // namespace HV::DB
