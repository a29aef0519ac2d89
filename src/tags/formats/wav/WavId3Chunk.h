// The ID3v2 tag of a WAV file's ID3 chunk as a read takes it. The frames are
// walked here, as TagLib's own parse walks them, and only those the read
// uses are handed to TagLib, one at a time: the text frames of the fields
// an ID3 chunk gives (title, artist, album, genre, comment, track number,
// date, BPM, key) and the GEOB frames, where Serato keeps its markers.
//
// TagLib makes an object of every NUL-separated part of a text frame (a
// hundred bytes and more for two bytes of the frame) and inflates a
// compressed frame to whatever size its stream gives, whatever size the
// frame states, from the frame's data on to the end of the tag (unless it
// undoes a version 2.4 frame's own unsynchronisation: then the frame's data
// alone). So the frames a read would take are measured first, a compressed
// one by inflating it here as TagLib will, without keeping the bytes, and a
// tag whose frames would take more than kMaxId3ChunkFrameBytes, or whose
// compressed frames' streams run over more than kMaxTagValueBytes of it
// together, is refused before TagLib sees any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TagLib::ID3v2 {
class Tag;
}

namespace HV::DB {

// Most bytes of frames a read hands TagLib from one ID3 chunk, a compressed
// frame counted as it inflates. Real tags hold a few kilobytes of such
// frames (Serato's GEOB objects included).
constexpr std::uint32_t kMaxId3ChunkFrameBytes = 1u << 20;

// The frames the read uses of the tag in bytes (an ID3 chunk's payload) into
// tag, which must be empty; bytes that hold no ID3v2 tag give none. False,
// with why, and nothing taken, when the frames would take more than
// kMaxId3ChunkFrameBytes or their streams run over too much of the tag.
bool takeId3ChunkFrames(const std::uint8_t* bytes, std::size_t count, TagLib::ID3v2::Tag& tag, std::string& why);

}  // namespace HV::DB
