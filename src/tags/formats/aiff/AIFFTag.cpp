#include "tags/formats/aiff/AIFFTag.h"

#include <taglib/aifffile.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "krn/FourCharCode.h"
#include "platform/Text.h"
#include "tags/FileMagic.h"
#include "tags/id3v2/BoundedTagLibStream.h"
#include "tags/id3v2/Id3v2TagCheck.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/rewrite/TagFileStream.h"
#include "tags/TagText.h"

namespace HV::DB {

namespace {

using HV::KRN::fourCharCode;

const std::vector<std::uint32_t> kTagChunks = {fourCharCode("ID3 "), fourCharCode("id3 ")};

// The form's own text chunks a read takes a value from: the name (title),
// the author (artist) and the annotations (comment, from the first).
constexpr std::uint32_t kNameChunk = fourCharCode("NAME");
constexpr std::uint32_t kAuthorChunk = fourCharCode("AUTH");
constexpr std::uint32_t kAnnotationChunk = fourCharCode("ANNO");

// Sizes and ids in the form are big-endian.
void appendWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The most chunks TagLib may list; each costs it a record and a name.
constexpr std::size_t kMaxChunks = std::size_t{1} << 16;

// Whether TagLib's walk of the file lists at most kMaxChunks chunks. It
// walks every chunk of a printable id that fits the file, on past the form's
// end, each followed by a pad byte when one of 0 is there.
bool fewChunksForTagLib(ByteSource& reader) {
    std::uint64_t offset = 12;
    std::size_t chunks = 0;
    std::uint8_t head[8];
    while (offset + 8 <= reader.size() && reader.readAt(offset, head, sizeof head)) {
        if (!std::all_of(head, head + 4, [](std::uint8_t c) { return c >= 32 && c <= 126; })) break;
        const std::uint64_t size = std::uint64_t{head[4]} << 24 | std::uint64_t{head[5]} << 16 |
                                   std::uint64_t{head[6]} << 8 | head[7];
        if (offset + 8 + size > reader.size()) break;
        if (++chunks > kMaxChunks) return false;
        offset += 8 + size;
        std::uint8_t pad = 1;
        if ((offset & 1) != 0 && reader.readAt(offset, &pad, 1) && pad == 0) ++offset;
    }
    return true;
}

// A text chunk's value as a read takes it: at most kMaxChunkTextBytes, up to
// its first NUL (writers pad the text to an even size with one), UTF-8 or
// Windows-1252, cleaned as every tag text is, trailing blanks dropped. Empty
// when the chunk cannot be read.
HV::KRN::WString chunkText(ByteSource& reader, const ChunkPlace& chunk) {
    std::vector<std::uint8_t> bytes(std::min<std::uint64_t>(chunk.size, kMaxChunkTextBytes));
    if (!reader.readAt(chunk.offset + 8, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) return {};
    HV::KRN::WString text = cleanTagText(decodeChunkText(bytes.data(), bytes.size()));
    text.erase(text.find_last_not_of(u' ') + 1);
    return text;
}

class AiffFile final : public Id3v2File {
public:
    // TagLib reads the file only when its walk of the chunks stays bounded.
    AiffFile(const HV::KRN::FileName& path, EId3v2FileUse use) : stream_(path), bounded_(stream_) {
        if (stream_.isOpen() && !fewChunksForTagLib(stream_.reader())) {
            refusal_ = "more than " + std::to_string(kMaxChunks) + " chunks";
            return;
        }
        file_.emplace(&bounded_, use == EId3v2FileUse::kRead, TagLib::AudioProperties::Average);
    }

    TagLib::File& file() override { return *file_; }
    // The file has one tag, its ID3v2 tag, made when absent.
    TagLib::Tag* tag() override { return file_->tag(); }
    TagLib::ID3v2::Tag* id3v2Tag(bool) override { return file_->tag(); }
    const TagLib::AudioProperties* audioProperties() override { return file_->audioProperties(); }

    bool withinBounds(std::string& why) override {
        why = refusal_.empty() ? bounded_.refusal() : refusal_;
        return why.empty();
    }

    // A FORM of type AIFF or AIFC.
    bool holdsFormat(std::string& why) override {
        FileRangeReader& reader = stream_.reader();
        ChunkLayout layout;
        if (stream_.isOpen() && walkChunks(reader, kIffForm, layout)) {
            if (layout.formType == fourCharCode("AIFF") || layout.formType == fourCharCode("AIFC")) return true;
            const char type[] = {static_cast<char>(layout.formType >> 24), static_cast<char>(layout.formType >> 16),
                                 static_cast<char>(layout.formType >> 8), static_cast<char>(layout.formType)};
            why = "not an AIFF file: a FORM of type '" +
                  HV::PAL::escapedBytes(std::string_view(type, sizeof type), HV::PAL::EEscapedBytes::kControlsAndNonAscii) +
                  "'";
            return false;
        }
        std::uint8_t head[16] = {};
        const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(sizeof head, reader.size()));
        const char* other = reader.readAt(0, head, count) ? knownContainerAt(head, count) : nullptr;
        why = std::string("not an AIFF file: ") + (other ? other : "no FORM of type AIFF or AIFC");
        return false;
    }

    // The one tag chunk, if any, holds a tag TagLib reads whole and nothing
    // after it but padding. TagLib reads the first tag chunk and drops the
    // others on a write.
    bool tagReadWhole(std::vector<std::uint8_t>& tag, std::string& why) override {
        tag.clear();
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
        if (!readTagValue(reader, tagChunk->offset + 8, static_cast<std::uint32_t>(tagChunk->bytes - 8), tag)) {
            why = "the ID3 chunk cannot be read, or holds more than a tag may";
            return false;
        }
        if (!id3v2TagReadWhole(tag.data(), tag.size(), why)) return false;
        Id3v2Header header;
        parseId3v2Header(tag.data(), tag.size(), header);
        if (std::any_of(tag.begin() + static_cast<std::ptrdiff_t>(header.completeSize()), tag.end(),
                        [](std::uint8_t b) { return b != 0; })) {
            why = "bytes after the ID3v2 tag inside its chunk";
            return false;
        }
        tag.resize(static_cast<std::size_t>(header.completeSize()));
        return true;
    }

    // The first NAME, AUTH and ANNO chunks of the form. A chunk that runs
    // past the form is none: the walk ends in front of it.
    TextsBesideTag textsBesideTag() override {
        FileRangeReader& reader = stream_.reader();
        ChunkLayout layout;
        TextsBesideTag texts;
        if (!stream_.isOpen() || !walkChunks(reader, kIffForm, layout)) return texts;
        bool name = false, author = false, annotation = false;
        const auto take = [&](const ChunkPlace& chunk, bool& taken, HV::KRN::WString& into) {
            if (taken) return;
            taken = true;
            into = chunkText(reader, chunk);
        };
        for (const ChunkPlace& chunk : layout.chunks) {
            if (chunk.id == kNameChunk) take(chunk, name, texts.title);
            else if (chunk.id == kAuthorChunk) take(chunk, author, texts.artist);
            else if (chunk.id == kAnnotationChunk) take(chunk, annotation, texts.comment);
        }
        return texts;
    }

    const std::shared_ptr<FileRangeReader>& source() override { return stream_.sharedReader(); }

    // The new tag chunk takes the old one's place, or follows the last chunk;
    // every other chunk and any bytes after the last one stay as they are,
    // and the form's size changes by as much as the tag chunk does. No bytes
    // of tag: the tag chunk goes.
    bool planTag(const TagLib::ByteVector& tag, RewritePlan& plan, std::string& why) override {
        FileRangeReader& reader = stream_.reader();
        ChunkLayout layout;
        if (!walkChunks(reader, kIffForm, layout)) {
            why = "cannot be read";
            return false;
        }
        // A chunk that runs past the form: the tag chunk would go in front of
        // it, inside what it claims.
        why = overrunWhy(layout);
        if (!why.empty()) return false;
        const auto old = std::find_if(layout.chunks.begin(), layout.chunks.end(), [](const ChunkPlace& c) {
            return std::find(kTagChunks.begin(), kTagChunks.end(), c.id) != kTagChunks.end();
        });
        const bool replacing = old != layout.chunks.end();
        // A last chunk of odd length that lacks its pad byte would need it in
        // front of a new tag chunk, and so would become another chunk: the
        // layout check refuses that, so no such plan is made.
        if (!replacing && (layout.tail & 1) != 0 && !tag.isEmpty()) {
            why = kOtherChunkChanges;
            return false;
        }
        std::vector<std::uint8_t> chunk;
        if (!tag.isEmpty()) {
            const std::uint32_t id = replacing ? old->id : kTagChunks.front();
            appendWord(chunk, id);
            appendWord(chunk, tag.size());
            chunk.insert(chunk.end(), tag.begin(), tag.end());
            if (tag.size() & 1) chunk.push_back(0);
        }
        // The header's size counts what follows its first 8 bytes.
        const std::uint64_t grown = layout.declaredEnd - 8 + chunk.size();
        const std::uint64_t removed = replacing ? old->bytes : 0;
        if (grown < removed || grown - removed > 0xFFFFFFFFu) {
            why = "the form's size cannot hold the new tag chunk";
            return false;
        }
        std::vector<std::uint8_t> header;
        appendWord(header, fourCharCode("FORM"));
        appendWord(header, static_cast<std::uint32_t>(grown - removed));
        appendWord(header, layout.formType);

        const std::uint64_t at = replacing ? old->offset : layout.tail;
        const std::uint64_t after = at + removed;
        plan.put(header.data(), header.size());
        plan.keep(header.size(), at - header.size());
        plan.put(chunk.data(), chunk.size());
        plan.keep(after, reader.size() - after);
        return true;
    }

    std::unique_ptr<LayoutCheck> layoutCheck(std::string&) override {
        return std::make_unique<ChunkLayoutCheck>(kIffForm, kTagChunks);
    }

private:
    TagFileStream stream_;
    BoundedTagLibStream bounded_;
    std::string refusal_;
    std::optional<TagLib::RIFF::AIFF::File> file_;
};

}  // namespace

std::unique_ptr<Id3v2File> AIFFTag::open(const HV::KRN::FileName& file, EId3v2FileUse use) const {
    return std::make_unique<AiffFile>(file, use);
}

}  // namespace HV::DB
