// MP4 files (AAC in an MP4/QuickTime container): the items of
// 'moov'/'udta'/'meta'/'ilst' are the tag, the container atom "HVSL" in the
// 'ilst' carries the SOLM container, a 'covr' item the cover and a top-level
// '----' atom Serato's markers. The atom tree is walked here; no MP4 library
// is used.
//
// A write changes only what changed: an item whose value the file already
// gives stays as it is, other programs' items stay, and a changed item is
// written anew at the end of the 'ilst'. The new file goes through the shared
// safe rewrite: the 'moov' is rebuilt in memory (its 'free' atoms left out,
// every enclosing size made anew, the chunk offsets of 'stco' and 'co64'
// moved with the media data they point into) and every other top-level atom
// is kept from the file as it is. The layout check proves each 'mdat' byte
// for byte the same, each chunk offset pointing at the same bytes, and every
// atom but the 'ilst' items, 'free' atoms and the chunk-offset tables the
// same. Files this cannot do safely are not written: a child that overruns
// its parent, an atom with a 64-bit or to-the-end size on the way to the
// tag, a chunk offset in no 'mdat', a fragmented file whose media would move.
// A file without 'udta', 'meta' or 'ilst' gets them, with an iTunes-style
// handler, so its tag and container have a place.
#pragma once

#include <string>

#include "tags/AudioFileTag.h"

namespace HV::DB {

class ByteSource;

class MP4QtTag final : public AudioFileTag {
public:
    static constexpr char kFormatName[] = "MP4";

    // The file's items into the track: item values win over the container,
    // the container over what the track held; the 'covr' picture goes to
    // the cover-art store when the container gave none; Serato's markers
    // merge into the cue list. Ok when the file starts with 'ftyp' and its
    // top level reads whole.
    ETagResult read(const ContentEntryTrackRef& track, const TagReadRequest& request) override;
    // The track's fields and, as the request's mode says, its container into
    // the 'ilst'. A container-only write leaves the items but the BPM as
    // they are.
    ETagResult write(const ContentEntryTrackRef& track, const TagWriteRequest& request) override;
};

// The read's steps on the bytes of an MP4 file, from a file or from memory
// (the fuzz target): true when the file starts with 'ftyp' and its top level
// reads whole; why, when given, says why a read failed.
bool readMp4Tags(ByteSource& file, const ContentEntryTrackRef& track, const TagReadRequest& request,
                 std::string* why = nullptr);

}  // namespace HV::DB
