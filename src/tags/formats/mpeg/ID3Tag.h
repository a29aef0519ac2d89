// MP3 files: the ID3v2 tag in front of the MPEG audio, through TagLib's MPEG
// file. A file counts as one when TagLib finds an MPEG audio frame and no
// other container's magic follows the tag. The layout check: the new tag
// takes the old one's place (or the front of the file when there was none),
// and every byte in front of it and behind it is the same.
#pragma once

#include "tags/id3v2/TagLibId3v2FileTag.h"

namespace HV::DB {

class ID3Tag final : public TagLibId3v2FileTag {
public:
    static constexpr char kFormatName[] = "MP3";

    ID3Tag() : TagLibId3v2FileTag(kFormatName) {}

protected:
    std::unique_ptr<Id3v2File> open(const HV::KRN::FileName& file, EId3v2FileUse use) const override;
};

}  // namespace HV::DB
