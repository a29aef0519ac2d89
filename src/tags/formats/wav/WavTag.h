// WAV files: the text items of the RIFF file's LIST of type INFO, the SOLM
// container in an "HVSL" chunk of that list, and Serato's markers in the
// ID3v2 tag of an ID3 chunk ('id3 ' or 'ID3 '), whose text frames also give
// what the INFO list lacks of the title, artist, album, genre, comment,
// track number, date, BPM and key. The chunks are walked here; ids are read
// in file order, sizes little-endian, an odd payload is followed by a pad
// byte.
//
// A write changes only what changed: an item whose value the file already
// gives stays as it is, other programs' items and chunks stay, and a changed
// item is written anew at the end of the INFO list (a file without one gets
// one at the end of the RIFF form). A text or track number item the INFO
// lists do not give, whose value a read takes from an ID3 chunk, is written
// into the INFO list with that value, so that readers that take a file's
// INFO list over its ID3 chunk still show it. It goes through the shared safe
// rewrite: the INFO lists are rebuilt in memory, 'free' chunks left out, and
// every other chunk is kept from the file as it is; the layout check proves
// every chunk but the INFO lists and 'free' chunks the same, in order, and
// every item of another program kept. A file whose chunks overrun their
// level or the file is not written, nor one a read of which would not give
// back what was written: a read walks every top-level chunk, so a second
// RIFF form behind the first, which the write keeps as it is, must not hold
// another container or another value of a field written.
//
// What a file may make a read or a write hold in memory is bounded before
// anything is allocated: an ID3 chunk or a container above kMaxTagValueBytes,
// an ID3 chunk whose frames would make TagLib take more than
// kMaxId3ChunkFrameBytes (WavId3Chunk.h), and INFO lists that together would
// be rebuilt larger than 64 MiB refuse the file, which is left as it is, and
// the trace says why.
#pragma once

#include <string>

#include "tags/AudioFileTag.h"

namespace HV::DB {

class ByteSource;

class WavTag final : public AudioFileTag {
public:
    static constexpr char kFormatName[] = "WAV";

    // The items and the container into the track: item values win over the
    // container, the container over what the track held; Serato's markers
    // merge into the cue list. Ok when the file is a RIFF form of type WAVE
    // whose chunks read whole.
    ETagResult read(const ContentEntryTrackRef& track, const TagReadRequest& request) override;
    // The title, album, artist, genre, comment and track number, and as the
    // request's mode says the container, into the INFO list. A
    // container-only write leaves the items as they are, but for the values
    // only an ID3 chunk gives, which every write copies into the list.
    ETagResult write(const ContentEntryTrackRef& track, const TagWriteRequest& request) override;
};

// The read's steps on the bytes of a WAV file, from a file or from memory
// (the fuzz target); why, when given, says where a failed read stopped.
bool readWavTags(ByteSource& file, const ContentEntryTrackRef& track, const TagReadRequest& request,
                 std::string* why = nullptr);

}  // namespace HV::DB
