// FLAC files: the Vorbis comment block through the Xiph comment codec (the
// fields, the container, Serato's markers), and of the PICTURE blocks the
// last picture the cover-art store takes, read with libFLAC's metadata
// interface over our own file reads.
//
// A write changes the Vorbis comment block only (and the PADDING that makes
// room for it), through the shared safe rewrite: TagLib renders the new
// metadata blocks in memory and every byte of the audio frames is kept from
// the file, which the layout check proves together with every other block.
// An ID3v2 tag some writers put in front of "fLaC" is neither read nor
// rendered: TagLib and libFLAC see the stream from "fLaC" on, and a write
// keeps the tag byte for byte.
//
// A file whose metadata blocks would take too much memory (more than 32 MiB
// of them together, or a comment the Xiph comment codec does not take: too
// many fields, or too large values of the fields it reads) is neither read
// nor written, and the trace says why.
#pragma once

#include "tags/AudioFileTag.h"

namespace HV::DB {

class FLACTag final : public AudioFileTag {
public:
    static constexpr char kFormatName[] = "FLAC";

    // The comment into the track; when the track then has no cover, the
    // pictures of the PICTURE blocks go to the store, the last one it takes
    // winning. Ok when the comment was read, whatever the picture scan did.
    ETagResult read(const ContentEntryTrackRef& track, const TagReadRequest& request) override;
    // The comment only; no PICTURE block is touched.
    ETagResult write(const ContentEntryTrackRef& track, const TagWriteRequest& request) override;
};

}  // namespace HV::DB
