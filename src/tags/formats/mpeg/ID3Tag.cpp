#include "tags/formats/mpeg/ID3Tag.h"

#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "tags/rewrite/LayoutCheck.h"

namespace HV::DB {

namespace {

constexpr std::uint32_t kId3v2HeaderBytes = 10;
constexpr std::uint8_t kId3v2FooterFlag = 0x10;

// The size of the ID3v2 tag (header, body and footer) that starts at offset,
// as its header gives it; 0 when no tag starts there.
bool id3v2TagSizeAt(FileRangeReader& file, std::uint64_t offset, std::uint64_t& size) {
    size = 0;
    std::uint8_t header[kId3v2HeaderBytes];
    if (!file.readAt(offset, header, sizeof header)) return true;  // too short to hold one
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3') return true;
    std::uint64_t body = 0;
    for (int i = 6; i < 10; ++i) {
        if (header[i] & 0x80) return false;  // not a syncsafe size: no tag TagLib would write
        body = body << 7 | header[i];
    }
    size = kId3v2HeaderBytes + body + ((header[5] & kId3v2FooterFlag) != 0 ? kId3v2HeaderBytes : 0);
    return true;
}

// The tag at offset, oldSize bytes before the write, is the only run of the
// file that may differ afterwards; the new tag's size is read from the
// written copy at the same offset.
class TagRunLayoutCheck final : public LayoutCheck {
public:
    TagRunLayoutCheck(std::uint64_t offset, std::uint64_t oldSize) : offset_(offset), oldSize_(oldSize) {}

    bool holds(const HV::KRN::FileName& before, const HV::KRN::FileName& after, std::string& why) const override {
        FileRangeReader copy;
        std::uint64_t newSize = 0;
        if (!copy.open(after) || !id3v2TagSizeAt(copy, offset_, newSize)) {
            why = "the saved copy has no readable ID3v2 tag where the old one stood";
            return false;
        }
        if (!differsOnlyInRunAt(before, after, offset_, oldSize_, newSize)) {
            why = "the saved copy differs outside the ID3v2 tag";
            return false;
        }
        return true;
    }

private:
    std::uint64_t offset_;
    std::uint64_t oldSize_;
};

class MpegFile final : public Id3v2File {
public:
    MpegFile(const std::string& native, EId3v2FileUse use)
        : file_(native.c_str(), use == EId3v2FileUse::kRead, TagLib::AudioProperties::Average) {}

    TagLib::File& file() override { return file_; }
    TagLib::Tag* tag() override { return file_.tag(); }
    TagLib::ID3v2::Tag* id3v2Tag(bool create) override { return file_.ID3v2Tag(create); }
    const TagLib::AudioProperties* audioProperties() override { return file_.audioProperties(); }
    bool save() override {
        // The ID3v2 tag alone; other tags stay as they are, none is added.
        return file_.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                          TagLib::File::DoNotDuplicate);
    }

    std::unique_ptr<LayoutCheck> layoutCheck(std::string& why) override {
        // The new tag takes the old one's place, or the front of the file.
        std::uint64_t offset = 0, size = 0;
        if (file_.hasID3v2Tag()) {
            size = file_.ID3v2Tag()->header()->completeTagSize();
            // The tag TagLib found is the first "ID3" of the file: it looks
            // for one only in front of the first audio frame.
            const long at = file_.find(TagLib::ID3v2::Header::fileIdentifier(), 0);
            if (at < 0) {
                why = "the ID3v2 tag cannot be located";
                return nullptr;
            }
            offset = static_cast<std::uint64_t>(at);
        }
        return std::make_unique<TagRunLayoutCheck>(offset, size);
    }

private:
    TagLib::MPEG::File file_;
};

}  // namespace

std::unique_ptr<Id3v2File> ID3Tag::open(const std::string& native, EId3v2FileUse use) const {
    return std::make_unique<MpegFile>(native, use);
}

}  // namespace HV::DB
