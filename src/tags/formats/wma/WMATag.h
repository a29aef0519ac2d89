// WMA files: named attributes of the ASF header, through the header editor
// of src/platform/asf: the text fields, the year, the track number, the BPM,
// the rating, the play time and bit rate (read only), the first picture as
// cover art, the track's audio id in "SolvaneID" and the SOLM container in
// "SolvaneBinaryContainer".
//
// A read never changes the file. A write sets an attribute only when its
// value differs (the first of its name is modified, or one is added),
// deletes the attributes of fields without a value, and goes through the
// shared safe rewrite: the header made anew, every object behind it and
// every object of it that holds no attribute kept from the file as it is,
// which the layout check proves. Only the header object is read into
// memory, and one larger than 32 MiB is refused. A header that does not hold
// what it says (it runs past the end of the file, the objects it counts do
// not fill it exactly, or one of them does not hold what its fields say) is
// never written; a read takes its whole objects that hold what they say.
#pragma once

#include <string>

#include "tags/AudioFileTag.h"

namespace HV::DB {

class WMATag final : public AudioFileTag {
public:
    static constexpr char kFormatName[] = "WMA";

    // The attributes into the track: tag values win over the container, the
    // container over what the track held. A short read stops after the
    // audio id.
    ETagResult read(const ContentEntryTrackRef& track, const TagReadRequest& request) override;
    // A container-only write stops after the audio id.
    ETagResult write(const ContentEntryTrackRef& track, const TagWriteRequest& request) override;
};

class ByteSource;

// The read's steps on the bytes of a WMA file, from a file or from memory
// (the fuzz target); why, when given, says why a read failed.
bool readWmaTags(ByteSource& file, const ContentEntryTrackRef& track, const TagReadRequest& request,
                 std::string* why = nullptr);

}  // namespace HV::DB
