// A tag write that keeps the bytes of every frame it does not change. TagLib
// reads a tag into frames of version 2.4 (a version 2.3 TYER becomes TDRC,
// "(3)Dance" becomes "Dance", TDAT and TIME are set aside) and renders every
// frame anew on a save, in its own encoding and without the frame's flags.
// So TagLib renders only the frames the write added or changed, and the new
// tag is spliced from the bytes of the tag as stored: a frame TagLib read
// and the write left as it was keeps its stored bytes (its id, encoding,
// flags, compression), in the order TagLib's list now gives, which is the
// order it had unless the write moved it; a frame the write set is rendered
// where the list puts it (new frames at its end). The header keeps the tag's
// version, revision and unsynchronisation; a version 2.4 extended header
// (which may hold a checksum of the old frames) is dropped. The padding
// keeps the tag at its size when the frames fit, else 1024 bytes follow
// them, as TagLib pads.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <taglib/tbytevector.h>

#include "tags/id3v2/Id3v2TagCheck.h"

namespace TagLib::ID3v2 {
class Frame;
class Tag;
}  // namespace TagLib::ID3v2

namespace HV::DB {

class Id3v2TagSplice {
public:
    // Takes the tag as stored (no bytes: the file had none) and TagLib's tag
    // read from it, before the write. False, with why, when TagLib's frames
    // are not the stored ones one for one.
    bool start(const std::vector<std::uint8_t>& stored, const TagLib::ID3v2::Tag& id3, std::string& why);
    // Before the write changes the frames of these ids: what they render as
    // now, so a frame the write changed in place is told from one it left.
    void remember(const TagLib::ID3v2::Tag& id3, const std::set<std::string>& ids);
    // The new tag of major version 3 or 4 after the write (no bytes when it
    // has no frame left); false, with why, when it cannot be made. The
    // frames rendered anew leave id3.
    bool render(TagLib::ID3v2::Tag& id3, int version, std::vector<std::uint8_t>& out, std::string& why);

private:
    // Appends the frame, rendered by TagLib in the version, as the new tag
    // stores frames.
    bool appendRendered(TagLib::ID3v2::Tag& id3, TagLib::ID3v2::Frame* frame, int version,
                        std::vector<std::uint8_t>& frames, std::string& why) const;

    Id3v2Layout stored_;
    bool hasStored_ = false;
    std::map<const TagLib::ID3v2::Frame*, std::size_t> index_;  // TagLib's frame -> stored frame
    std::map<const TagLib::ID3v2::Frame*, TagLib::ByteVector> remembered_;
};

}  // namespace HV::DB
