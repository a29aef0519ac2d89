// Ogg Vorbis files: the tag is the Vorbis comment, the stream's second
// header packet, read through TagLib and the Xiph comment codec.
//
// A write changes only the comment packet: the fields the write did not
// change stay byte for byte, and the comment and setup headers are laid out
// on as many pages as they had when they fit, so every page behind them
// stays as it is; otherwise the pages behind them are numbered anew (only
// their sequence number and checksum change). The layout check walks the
// pages of both files and proves the identification header, the setup
// header and every audio packet the same, each ending on a page of the same
// granule position. Files this cannot do safely are not written: a stream
// multiplexed or chained with another, a page cut short or with a damaged
// checksum, a setup header that shares its page with audio.
//
// Neither read nor written is a file whose header packets would take too
// much memory: one larger than a packet may be (OggPages.h), or a comment the
// Xiph comment codec does not take (too many fields, or too large values of
// the fields it reads: XiphComment.h); the trace says why.
#pragma once

#include "tags/AudioFileTag.h"

namespace HV::DB {

class ByteSource;

class VorbisTag final : public AudioFileTag {
public:
    static constexpr char kFormatName[] = "Ogg";

    // The comment into the track (XiphComment.h). Ok when TagLib read the
    // file as Ogg Vorbis.
    ETagResult read(const ContentEntryTrackRef& track, const TagReadRequest& request) override;
    // The track into the comment; ok only when the file holds it (replaced
    // by the checked copy, or already as the write would leave it).
    ETagResult write(const ContentEntryTrackRef& track, const TagWriteRequest& request) override;
};

}  // namespace HV::DB
