// What a file is by its first bytes, as far as a tag format must know to
// refuse a file that is not its own: an AAC download saved as .mp3 gets no
// ID3v2 tag put in front of its MP4 boxes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace HV::DB {

// The container whose magic the bytes start with ("an MP4 file ('ftyp'
// box)", "a RIFF file", ...); null for none of them. Looks at up to 16
// bytes.
const char* knownContainerAt(const std::uint8_t* bytes, std::size_t count);

}  // namespace HV::DB
