// Checks that a tag write left the audio alone, by comparing the file before
// and after byte for byte outside the tag. A writer runs them on its edited
// copy before the copy replaces the user's file.
#pragma once

#include <cstdint>
#include <vector>

#include "krn/FileName.h"

namespace HV::DB {

// Whether `after` is `before` with the run of oldRunSize bytes at runOffset
// (the old tag; 0 bytes when there was none) replaced by newRunSize bytes at
// the same offset (the new tag): every byte in front of the run and every
// byte behind it is the same. False when a file cannot be read.
bool differsOnlyInRunAt(const HV::KRN::FileName& before, const HV::KRN::FileName& after, std::uint64_t runOffset,
                        std::uint64_t oldRunSize, std::uint64_t newRunSize);

// Whether two IFF files ("FORM", big-endian sizes, chunks padded to even
// lengths) have the same form type and the same chunks in the same order,
// byte for byte, once the chunks with the ids in `ignored` (four characters,
// first most significant) are left out of both; bytes after the last whole
// chunk must match too, and the form's size must reach as far past that
// chunk in both. False when a file cannot be read or is no IFF file.
bool sameIffChunksExcept(const HV::KRN::FileName& a, const HV::KRN::FileName& b,
                         const std::vector<std::uint32_t>& ignored);

}  // namespace HV::DB
