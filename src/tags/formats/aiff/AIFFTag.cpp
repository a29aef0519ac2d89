#include "tags/formats/aiff/AIFFTag.h"

#include <taglib/aifffile.h>

#include "krn/FourCharCode.h"
#include "tags/rewrite/LayoutCheck.h"

namespace HV::DB {

namespace {

class AiffFile final : public Id3v2File {
public:
    AiffFile(const std::string& native, EId3v2FileUse use)
        : file_(native.c_str(), use == EId3v2FileUse::kRead, TagLib::AudioProperties::Average) {}

    TagLib::File& file() override { return file_; }
    // The file has one tag, its ID3v2 tag, made when absent.
    TagLib::Tag* tag() override { return file_.tag(); }
    TagLib::ID3v2::Tag* id3v2Tag(bool) override { return file_.tag(); }
    const TagLib::AudioProperties* audioProperties() override { return file_.audioProperties(); }
    bool save() override { return file_.save(TagLib::ID3v2::v4); }

    std::unique_ptr<LayoutCheck> layoutCheck(std::string&) override {
        return std::make_unique<ChunkLayoutCheck>(
            kIffForm, std::vector<std::uint32_t>{HV::KRN::fourCharCode("ID3 "), HV::KRN::fourCharCode("id3 ")});
    }

private:
    TagLib::RIFF::AIFF::File file_;
};

}  // namespace

std::unique_ptr<Id3v2File> AIFFTag::open(const std::string& native, EId3v2FileUse use) const {
    return std::make_unique<AiffFile>(native, use);
}

}  // namespace HV::DB
