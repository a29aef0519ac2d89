// The SHA-256 digest of a byte string: how the cover-art store knows a
// picture it has already stored, and checks a kept picture before it makes
// thumbnails from it. Pictures come from audio files that anyone can make;
// two different byte strings with one SHA-256 digest are beyond anyone's
// reach, so equal digests stand for equal bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace HV::DB {

using ContentDigest = std::array<std::uint8_t, 32>;

// False (out unchanged) when the digest cannot be computed.
bool contentDigest(const void* bytes, std::size_t count, ContentDigest& out);

}  // namespace HV::DB
