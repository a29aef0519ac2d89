// An ID3v2 tag read from bytes at a stream's position instead of from a
// TagLib file, for a tag that sits inside another container (WAV keeps one
// in a chunk) and for the fuzz target, which reads tags from memory.
#pragma once

#include <taglib/id3v2tag.h>

#include <cstdint>

namespace HV::KRN {
class Stream;
}

namespace HV::DB {

class Id3V2TagStream : public TagLib::ID3v2::Tag {
public:
    // size bytes of tag at the stream's position: the 10-byte header, then
    // the body. Fewer than 10 bytes leave the tag empty. The body is cut to
    // what the stream still holds, so a size field from a file never makes
    // it allocate more than the file has; a tag beyond what a read may take
    // (Id3v2TagCheck.h: its size, frames, inflated or parsed data) is left
    // without frames.
    Id3V2TagStream(HV::KRN::Stream& stream, std::uint32_t size);
    ~Id3V2TagStream() override;
};

}  // namespace HV::DB
