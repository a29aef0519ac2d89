// AIFF files: the ID3v2 tag in the "ID3 " chunk, through TagLib's AIFF file.
// The form's own text chunks (NAME, AUTH and the first ANNO, as ffmpeg and
// older tools title a file) give the title, artist and comment where the tag
// gives none; they stay as they are, and a write carries those values into
// the tag as it does every value read, so readers that let the tag win over
// the chunks (ffmpeg) show the same title after an import.
// A file counts as one when it is a FORM of type AIFF or AIFC; one whose
// chunks TagLib would list in their hundreds of thousands is refused before
// TagLib reads it. A file with a chunk that runs past its form is not
// written. The layout check: every chunk but the tag's is the same, in the
// same order.
#pragma once

#include "tags/id3v2/TagLibId3v2FileTag.h"

namespace HV::DB {

class AIFFTag final : public TagLibId3v2FileTag {
public:
    static constexpr char kFormatName[] = "AIFF";

    AIFFTag() : TagLibId3v2FileTag(kFormatName) {}

protected:
    std::unique_ptr<Id3v2File> open(const HV::KRN::FileName& file, EId3v2FileUse use) const override;
};

}  // namespace HV::DB
