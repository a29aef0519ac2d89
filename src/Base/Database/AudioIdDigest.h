// Audio ids and the digest that names their side files.
//
// An audio id is a 256-byte fingerprint of a track's audio; all zeros means
// the track has none. The digest is MD5's compression function run over the
// bytes without MD5's padding: every whole 64-byte block, then always one
// more block holding the rest zero-filled. Its four chaining words give a
// folder number and a 28-character name, which is how the analysis side
// files and the cover-art pictures are found on disk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "krn/WString.h"

namespace HV::DB {

constexpr std::size_t kAudioIdSize = 256;
using AudioId = std::array<std::uint8_t, kAudioIdSize>;

// The four MD5 chaining words after the last compression. No byte form of it
// is used anywhere.
struct Md5Digest {
    std::array<std::uint32_t, 4> words{};
};

inline bool operator==(const Md5Digest& a, const Md5Digest& b) { return a.words == b.words; }
inline bool operator!=(const Md5Digest& a, const Md5Digest& b) { return !(a == b); }

// A negative length (or missing bytes) digests as the empty input.
Md5Digest md5BlocksNoPadding(const void* bytes, std::int32_t length);

// word 0 & 0x7F: 0 to 127.
int digestFolderNumber(const Md5Digest& digest);
// The folder number as three zero-filled digits ("013").
HV::KRN::WString digestFolderText(const Md5Digest& digest);
// 7 symbols per word, word 0 first, 5 bits each from the low end of the word
// into "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"; the 7th symbol of a word holds its
// top 2 bits. 28 characters that carry all 128 bits.
constexpr std::size_t kDigestNameLength = 28;
HV::KRN::WString digestFileName(const Md5Digest& digest);

bool isNullAudioId(const AudioId& id);
bool audioIdEquals(const AudioId& a, const AudioId& b);
// Base64 of the 256 bytes on one line: 344 characters.
HV::KRN::WString audioIdToText(const AudioId& id);

}  // namespace HV::DB
