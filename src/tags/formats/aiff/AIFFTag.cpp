#include "tags/formats/aiff/AIFFTag.h"

#include <taglib/aifffile.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "krn/FourCharCode.h"
#include "tags/FileMagic.h"
#include "tags/id3v2/Id3v2TagCheck.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/rewrite/TagFileStream.h"

namespace HV::DB {

namespace {

using HV::KRN::fourCharCode;

const std::vector<std::uint32_t> kTagChunks = {fourCharCode("ID3 "), fourCharCode("id3 ")};

class AiffFile final : public Id3v2File {
public:
    // To read, TagLib reads through the stream; to write, it opens the copy
    // itself.
    AiffFile(const HV::KRN::FileName& path, EId3v2FileUse use)
        : stream_(path),
          file_(use == EId3v2FileUse::kWrite
                    ? std::make_unique<TagLib::RIFF::AIFF::File>(stream_.name(), false, TagLib::AudioProperties::Average)
                    : std::make_unique<TagLib::RIFF::AIFF::File>(&stream_, use == EId3v2FileUse::kRead,
                                                                 TagLib::AudioProperties::Average)) {}

    TagLib::File& file() override { return *file_; }
    // The file has one tag, its ID3v2 tag, made when absent.
    TagLib::Tag* tag() override { return file_->tag(); }
    TagLib::ID3v2::Tag* id3v2Tag(bool) override { return file_->tag(); }
    const TagLib::AudioProperties* audioProperties() override { return file_->audioProperties(); }

    // A FORM of type AIFF or AIFC.
    bool holdsFormat(std::string& why) override {
        FileRangeReader& reader = stream_.reader();
        ChunkLayout layout;
        if (stream_.isOpen() && walkChunks(reader, kIffForm, layout) &&
            (layout.formType == fourCharCode("AIFF") || layout.formType == fourCharCode("AIFC")))
            return true;
        std::uint8_t head[16] = {};
        const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(sizeof head, reader.size()));
        const char* other = reader.readAt(0, head, count) ? knownContainerAt(head, count) : nullptr;
        why = std::string("not an AIFF file: ") + (other ? other : "no FORM of type AIFF or AIFC");
        return false;
    }

    // The one tag chunk, if any, holds a tag TagLib reads whole and nothing
    // after it but padding. TagLib reads the first tag chunk and drops the
    // others on a write.
    bool tagReadWhole(std::string& why) override {
        FileRangeReader& reader = stream_.reader();
        ChunkLayout layout;
        if (!stream_.isOpen() || !walkChunks(reader, kIffForm, layout)) {
            why = "cannot be read";
            return false;
        }
        const ChunkPlace* tagChunk = nullptr;
        for (const ChunkPlace& chunk : layout.chunks) {
            if (std::find(kTagChunks.begin(), kTagChunks.end(), chunk.id) == kTagChunks.end()) continue;
            if (tagChunk != nullptr) {
                why = "a second ID3 chunk";
                return false;
            }
            tagChunk = &chunk;
        }
        if (tagChunk == nullptr || tagChunk->bytes <= 8) return true;
        std::vector<std::uint8_t> data(static_cast<std::size_t>(tagChunk->bytes - 8));
        if (!reader.readAt(tagChunk->offset + 8, data.data(), static_cast<std::uint32_t>(data.size()))) {
            why = "cannot be read";
            return false;
        }
        if (!id3v2TagReadWhole(data.data(), data.size(), why)) return false;
        Id3v2Header header;
        parseId3v2Header(data.data(), data.size(), header);
        if (std::any_of(data.begin() + static_cast<std::ptrdiff_t>(header.completeSize()), data.end(),
                        [](std::uint8_t b) { return b != 0; })) {
            why = "bytes after the ID3v2 tag inside its chunk";
            return false;
        }
        return true;
    }

    bool save(int version) override { return file_->save(version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4); }

    std::unique_ptr<LayoutCheck> layoutCheck(std::string&) override {
        return std::make_unique<ChunkLayoutCheck>(kIffForm, kTagChunks);
    }

private:
    TagFileStream stream_;
    std::unique_ptr<TagLib::RIFF::AIFF::File> file_;
};

}  // namespace

std::unique_ptr<Id3v2File> AIFFTag::open(const HV::KRN::FileName& file, EId3v2FileUse use) const {
    return std::make_unique<AiffFile>(file, use);
}

}  // namespace HV::DB
