// The codings of the SOLM container's leaf chunks and their place in the
// track. Writing takes the value from the track without changing it; reading
// stores it through the track's setters and generic store, so only real
// changes mark a field. A handler with nothing worth
// writing writes nothing, and the writer then drops the chunk.
//
// Codings, little-endian: string = u32 count of UTF-16 units, then the units;
// float = IEEE single; integer = u32 holding the signed value; date = u32
// packed year << 16 | month << 8 | day.
//
// Every count read from a container (string lengths, cue count, stripe
// bytes, picture size) is checked in 64 bits against the bytes left in the
// chunk before anything is allocated or read.
#pragma once

#include <cstdint>

#include "solm/MetadataContainer.h"

namespace HV::DB {

// Each is a MetadataChunkHandler. The shared handlers choose by the chunk
// id; an id they do not serve gives true and touches nothing.
bool handleStringChunk(const MetadataChunkCall& call);
bool handleFloatChunk(const MetadataChunkCall& call);
bool handleIntegerChunk(const MetadataChunkCall& call);
bool handleDateChunk(const MetadataChunkCall& call);
// u32 256 and the 256 bytes, written when any byte is not 0; read only when
// the count is exactly 256.
bool handleAudioIdChunk(const MetadataChunkCall& call);
// Writes the context's version; a read above kMetadataContainerVersion gives
// false.
bool handleVersionChunk(const MetadataChunkCall& call);
// Writes a 0 placeholder and notes its position; a read compares the stored
// value with the container's checksum less the value's own four bytes.
bool handleChecksumChunk(const MetadataChunkCall& call);
// u32 count, then per cue: u32 cue version 1, name, display order, type,
// f64 start, f64 length, repeats, hotcue. Containers before version 3 have
// no cue version and no hotcue; version 1 stores the type plus one. A count
// of more cues than the chunk can hold gives false.
bool handleCuePointsChunk(const MetadataChunkCall& call);
// u32 n and n bytes <-> the Stripes side file of the track's audio id.
bool handleStripesChunk(const MetadataChunkCall& call);
// The transients payload <-> the Transients side file of the audio id; a
// payload that does not read gives false.
bool handleTransientsChunk(const MetadataChunkCall& call);
// u8 8, u32 width, u32 height, the cover-art id with '/' for '\', then the
// main thumbnail's pixels (B, G, R, A per pixel) <-> the cover-art store.
// Pixels that are not decoded (a stored id, artwork left out) are passed
// over, as are left-out stripes and transients: a chunk's children follow
// its data.
bool handleArtworkChunk(const MetadataChunkCall& call);

// Cue entries in one container, at most: a write stops there, and a read of
// a larger count takes the first ones and skips the rest (a list is kept
// sorted by insertion, so an unbounded count would cost quadratic time).
constexpr std::int32_t kMaxContainerCues = 4096;

}  // namespace HV::DB
