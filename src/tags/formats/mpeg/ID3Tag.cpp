#include "tags/formats/mpeg/ID3Tag.h"

#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "tags/FileMagic.h"
#include "tags/id3v2/BoundedTagLibStream.h"
#include "tags/id3v2/Id3v2TagCheck.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/rewrite/TagFileStream.h"

namespace HV::DB {

namespace {

// The size of the ID3v2 tag (header, body and footer) that starts at offset,
// as its header gives it; 0 when no tag starts there.
bool id3v2TagSizeAt(ByteSource& file, std::uint64_t offset, std::uint64_t& size) {
    size = 0;
    std::uint8_t bytes[kId3v2HeaderBytes];
    if (!file.readAt(offset, bytes, sizeof bytes) || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3')
        return true;  // no tag starts there
    Id3v2Header header;
    if (!parseId3v2Header(bytes, sizeof bytes, header)) return false;
    size = header.completeSize();
    return true;
}

// An MPEG audio frame header: the sync bits, and no reserved version,
// layer, bitrate or sample rate.
bool isMpegFrameHeader(const std::uint8_t* b) {
    return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 3) & 3) != 1 && ((b[1] >> 1) & 3) != 0 &&
           (b[2] >> 4) != 0xF && ((b[2] >> 2) & 3) != 3;
}

// The tag at offset, oldSize bytes before the write, is the only run of the
// file that may differ afterwards; the new tag's size is read from the
// planned file at the same offset.
class TagRunLayoutCheck final : public LayoutCheck {
public:
    TagRunLayoutCheck(std::uint64_t offset, std::uint64_t oldSize) : offset_(offset), oldSize_(oldSize) {}

    bool holds(FileRangeReader& before, RewritePlan& after, std::string& why) const override {
        std::uint64_t newSize = 0;
        if (!id3v2TagSizeAt(after, offset_, newSize)) {
            why = "the planned file has no readable ID3v2 tag where the old one stood";
            return false;
        }
        if (!differsOnlyInRunAt(before, after, offset_, oldSize_, newSize)) {
            why = "the planned file differs outside the ID3v2 tag";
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
    MpegFile(const HV::KRN::FileName& path, EId3v2FileUse use)
        : stream_(path),
          bounded_(stream_),
          file_(&bounded_, TagLib::ID3v2::FrameFactory::instance(), use == EId3v2FileUse::kRead,
                TagLib::AudioProperties::Average) {
        locateTag();
    }

    TagLib::File& file() override { return file_; }
    TagLib::Tag* tag() override { return file_.tag(); }
    TagLib::ID3v2::Tag* id3v2Tag(bool create) override { return file_.ID3v2Tag(create); }
    const TagLib::AudioProperties* audioProperties() override { return file_.audioProperties(); }

    bool withinBounds(std::string& why) override {
        why = bounded_.refusal();
        return why.empty();
    }

    // MPEG audio where TagLib finds the first frame, and not another
    // container's magic right after the tag.
    bool holdsFormat(std::string& why) override {
        std::uint64_t at = 0;
        Id3v2Header header;
        if (!openWithTag(at, header, why)) return false;
        FileRangeReader& reader = stream_.reader();
        const std::uint64_t after = file_.hasID3v2Tag() ? at + header.completeSize() : 0;
        std::uint8_t head[16];
        const std::uint32_t count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(sizeof head, reader.size() - std::min(after, reader.size())));
        if (reader.readAt(after, head, count)) {
            if (const char* other = knownContainerAt(head, count)) {
                why = std::string("not MPEG audio: ") + other + " follows the tag";
                return false;
            }
        }
        const long first = file_.firstFrameOffset();
        std::uint8_t frame[4];
        if (first < 0 || !reader.readAt(static_cast<std::uint64_t>(first), frame, sizeof frame) ||
            !isMpegFrameHeader(frame)) {
            why = "not MPEG audio: no MPEG audio frame";
            return false;
        }
        return true;
    }

    bool tagReadWhole(std::vector<std::uint8_t>& tag, std::string& why) override {
        tag.clear();
        std::uint64_t at = 0;
        Id3v2Header header;
        if (!openWithTag(at, header, why)) return false;
        FileRangeReader& reader = stream_.reader();
        if (!file_.hasID3v2Tag()) {
            // "ID3" that TagLib did not take for a tag: nothing goes in front
            // of it.
            std::uint8_t magic[3];
            const bool id3 = reader.readAt(0, magic, sizeof magic) && std::memcmp(magic, "ID3", 3) == 0;
            if (id3) why = "not a valid ID3v2 header";
            return !id3;
        }
        if (header.completeSize() > reader.size() - at) {
            why = "the ID3v2 tag runs past the file";
            return false;
        }
        if (!readTagValue(reader, at, static_cast<std::uint32_t>(header.completeSize()), tag)) {
            why = "the ID3v2 tag cannot be read, or holds more than a tag may";
            return false;
        }
        if (!id3v2TagReadWhole(tag.data(), tag.size(), why)) return false;
        // TagLib takes a tag right behind the first for part of it and drops
        // it on a write.
        std::uint8_t next[kId3v2HeaderBytes];
        Id3v2Header second;
        if (reader.readAt(at + header.completeSize(), next, sizeof next) &&
            parseId3v2Header(next, sizeof next, second)) {
            why = "a second ID3v2 tag follows the first";
            return false;
        }
        return true;
    }

    const std::shared_ptr<FileRangeReader>& source() override { return stream_.sharedReader(); }

    // The new tag takes the old one's place, or the front of the file; an
    // ID3v1 or APE tag and every other byte stay where they are.
    bool planTag(const TagLib::ByteVector& tag, RewritePlan& plan, std::string& why) override {
        std::uint64_t offset = 0, size = 0;
        if (!tagPlace(offset, size)) {
            why = "the ID3v2 tag cannot be located";
            return false;
        }
        const std::uint64_t length = stream_.reader().size();
        if (offset > length || size > length - offset) {
            why = "the ID3v2 tag runs past the file";
            return false;
        }
        plan.keep(0, offset);
        plan.put(tag.data(), tag.size());
        plan.keep(offset + size, length - offset - size);
        return true;
    }

    std::unique_ptr<LayoutCheck> layoutCheck(std::string& why) override {
        // The new tag takes the old one's place, or the front of the file.
        std::uint64_t offset = 0, size = 0;
        if (!tagPlace(offset, size)) {
            why = "the ID3v2 tag cannot be located";
            return nullptr;
        }
        return std::make_unique<TagRunLayoutCheck>(offset, size);
    }

private:
    // Where TagLib's ID3v2 tag stood in the file as read, and its size; the
    // front of the file and 0 without one. Taken once, before the tag is
    // changed: a render gives the tag's header its new size.
    bool tagPlace(std::uint64_t& at, std::uint64_t& size) const {
        at = tagAt_;
        size = tagSize_;
        return tagPlaced_;
    }

    // The tag TagLib found is the first "ID3" of the file: it looks for one
    // only in front of the first audio frame.
    void locateTag() {
        if (!file_.hasID3v2Tag()) return;
        const long found = file_.find(TagLib::ID3v2::Header::fileIdentifier(), 0);
        tagPlaced_ = found >= 0;
        if (!tagPlaced_) return;
        tagAt_ = static_cast<std::uint64_t>(found);
        tagSize_ = file_.ID3v2Tag()->header()->completeTagSize();
    }

    // The header of TagLib's tag when it has one. False, with why, when the
    // file cannot be read or TagLib took bytes for a tag that are no valid
    // header: a bad header gives TagLib a tag of any size, with the audio in
    // it.
    bool openWithTag(std::uint64_t& at, Id3v2Header& header, std::string& why) {
        if (!stream_.isOpen()) {
            why = "cannot be read";
            return false;
        }
        if (!file_.hasID3v2Tag()) return true;
        std::uint64_t size = 0;
        std::uint8_t bytes[kId3v2HeaderBytes];
        if (!tagPlace(at, size) || !stream_.reader().readAt(at, bytes, sizeof bytes) ||
            !parseId3v2Header(bytes, sizeof bytes, header)) {
            why = "not a valid ID3v2 header";
            return false;
        }
        return true;
    }

    TagFileStream stream_;
    BoundedTagLibStream bounded_;
    TagLib::MPEG::File file_;
    std::uint64_t tagAt_ = 0;
    std::uint64_t tagSize_ = 0;
    bool tagPlaced_ = true;
};

}  // namespace

std::unique_ptr<Id3v2File> ID3Tag::open(const HV::KRN::FileName& file, EId3v2FileUse use) const {
    return std::make_unique<MpegFile>(file, use);
}

}  // namespace HV::DB
