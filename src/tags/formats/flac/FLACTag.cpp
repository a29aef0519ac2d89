#include "tags/formats/flac/FLACTag.h"
#include "tags/formats/flac/FlacLayoutCheck.h"

#include <FLAC/metadata.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "coverart/CoverArtManager.h"
#include "tags/filetag/TagFileAccess.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/rewrite/RewritePlan.h"
#include "tags/rewrite/TagFileStream.h"
#include "tags/rewrite/TagRewrite.h"
#include "tags/xiph/XiphComment.h"

namespace HV::DB {

namespace {

constexpr char kNotFlac[] = "not a FLAC file: no 'fLaC' stream whose metadata blocks read";
constexpr std::uint8_t kStreamInfo = 0;
constexpr std::uint8_t kPadding = 1;
constexpr std::uint8_t kVorbisComment = 4;
// Audio bytes handed to TagLib behind the metadata blocks when it renders
// new ones, so the check of what it rendered sees that they follow the new
// blocks as they were.
constexpr std::uint64_t kAudioLookahead = 64 * 1024;
// An ID3v1 tag at the end of the file: TagLib would render it anew, so a
// write never hands it the file's last bytes.
constexpr std::uint64_t kId3v1Bytes = 128;
// A metadata block's length has 24 bits.
constexpr std::uint64_t kMaxBlockBytes = (1u << 24) - 1;
// Most metadata blocks walked; real files hold a handful, and a hostile one
// of empty blocks cannot make the list take gigabytes.
constexpr std::size_t kMaxBlocks = std::size_t{1} << 16;
// Most bytes of metadata blocks a read or a write takes on. TagLib keeps
// every block but the padding, libFLAC's chain keeps them again, and a write
// holds them a few times over while it renders and checks new ones, so a
// file's blocks must be bounded as a whole, not one by one (each may hold
// kMaxBlockBytes). A real file's blocks (a comment of some KB, covers of a few MB)
// stay far below this, and at this bound a file's read or write stays far
// below a gigabyte of memory.
constexpr std::uint64_t kMaxMetadataBytes = 32ull << 20;

struct FlacBlock {
    std::uint8_t type;
    std::uint64_t offset;  // of its 4-byte header
    std::uint32_t length;  // of its data
    std::uint64_t bytes() const { return 4 + std::uint64_t{length}; }
};

// Where a FLAC file's parts lie: an ID3v2 tag some writers put in front,
// "fLaC", the metadata blocks up to the one flagged last, the audio frames.
struct FlacLayout {
    std::uint64_t stream = 0;  // offset of "fLaC"
    std::vector<FlacBlock> blocks;
    std::uint64_t audio = 0;   // offset of the first frame
};

bool flacLayout(ByteSource& s, FlacLayout& out) {
    out = FlacLayout();
    std::uint8_t head[10];
    if (s.size() >= 10 && s.readAt(0, head, 10) && std::memcmp(head, "ID3", 3) == 0) {
        const std::uint64_t body = std::uint64_t{head[6] & 0x7Fu} << 21 | std::uint64_t{head[7] & 0x7Fu} << 14 |
                                   std::uint64_t{head[8] & 0x7Fu} << 7 | (head[9] & 0x7Fu);
        out.stream = 10 + body + ((head[5] & 0x10) ? 10 : 0);
    }
    std::uint8_t magic[4];
    if (!s.readAt(out.stream, magic, 4) || std::memcmp(magic, "fLaC", 4) != 0) return false;
    std::uint64_t at = out.stream + 4;
    for (;;) {
        std::uint8_t h[4];
        if (!s.readAt(at, h, 4)) return false;
        const FlacBlock block{static_cast<std::uint8_t>(h[0] & 0x7F), at,
                              std::uint32_t{h[1]} << 16 | std::uint32_t{h[2]} << 8 | h[3]};
        if (block.bytes() > s.size() - at || out.blocks.size() == kMaxBlocks) return false;
        out.blocks.push_back(block);
        at += block.bytes();
        if (h[0] & 0x80) break;
    }
    if (out.blocks.front().type != kStreamInfo) return false;
    out.audio = at;
    return true;
}

// The file's layout when its metadata blocks may be taken into memory;
// false, with why, otherwise. Nothing in front of "fLaC" is ever read.
bool boundedLayout(ByteSource& s, FlacLayout& out, std::string& why) {
    if (!flacLayout(s, out)) {
        why = kNotFlac;
        return false;
    }
    const std::uint64_t metadata = out.audio - out.stream;
    if (metadata > kMaxMetadataBytes) {
        why = "the metadata blocks take " + std::to_string(metadata) + " bytes, more than the " +
              std::to_string(kMaxMetadataBytes >> 20) + " MiB a read or a write takes into memory";
        return false;
    }
    for (const FlacBlock& block : out.blocks) {
        if (block.type == kVorbisComment && !xiphCommentBounded(s, block.offset + 4, block.length, why)) return false;
    }
    return true;
}

// --- the picture scan, through libFLAC over our own reads --------------------

// libFLAC reads the stream from "fLaC" on, as TagLib does.
struct ScanHandle {
    FileRangeReader& file;
    std::uint64_t start;
    std::uint64_t position = 0;
    std::uint64_t size() const { return file.size() - start; }
};

size_t scanRead(void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
    auto& h = *static_cast<ScanHandle*>(handle);
    if (size == 0 || count == 0 || h.position >= h.size()) return 0;
    const std::uint64_t want = std::min<std::uint64_t>(std::uint64_t{size} * count, h.size() - h.position);
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(want, 1u << 30) / size * size);
    if (n == 0 || !h.file.readAt(h.start + h.position, ptr, n)) return 0;
    h.position += n;
    return n / size;
}

int scanSeek(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
    auto& h = *static_cast<ScanHandle*>(handle);
    const auto size = static_cast<FLAC__int64>(h.size());
    FLAC__int64 base = 0;
    switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = static_cast<FLAC__int64>(h.position); break;
        case SEEK_END: base = size; break;
        default: return -1;
    }
    const FLAC__int64 target = base + offset;
    // A position outside the file is a failed seek, not a silent one.
    if (target < 0 || target > size) return -1;
    h.position = static_cast<std::uint64_t>(target);
    return 0;
}

FLAC__int64 scanTell(FLAC__IOHandle handle) { return static_cast<FLAC__int64>(static_cast<ScanHandle*>(handle)->position); }

// Hands every picture of the PICTURE blocks to the store; the last one it
// takes gives the track its cover.
void scanPictures(FileRangeReader& file, std::uint64_t stream, ContentEntryTrack& track, CoverArtManager& store) {
    ScanHandle handle{file, stream};
    const FLAC__IOCallbacks callbacks{scanRead, nullptr, scanSeek, scanTell, nullptr, nullptr};
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    if (!chain) return;
    if (FLAC__metadata_chain_read_with_callbacks(chain, &handle, callbacks)) {
        if (FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new()) {
            FLAC__metadata_iterator_init(it, chain);
            do {
                if (FLAC__metadata_iterator_get_block_type(it) != FLAC__METADATA_TYPE_PICTURE) continue;
                const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it);
                const FLAC__StreamMetadata_Picture& picture = block->data.picture;
                KRN::WString id;
                if (picture.data && picture.data_length > 0 &&
                    store.storePicture(id, picture.data, picture.data_length)) {
                    track.setCoverArtId(id);
                }
            } while (FLAC__metadata_iterator_next(it));
            FLAC__metadata_iterator_delete(it);
        }
    }
    FLAC__metadata_chain_delete(chain);
}

// --- writing --------------------------------------------------------------

class FlacRewrite final : public TagRewriteSteps {
public:
    FlacRewrite(const ContentEntryTrackRef& track, const TagWriteRequest& request) : track_(track), request_(request) {}

    bool plan(RewritePlan& plan, std::string& why) override {
        FileRangeReader& source = plan.source();
        FlacLayout layout;
        if (!boundedLayout(source, layout, why)) return false;
        // TagLib reads the first comment block and renders only that one:
        // another program's second one would be lost.
        const auto comments = std::count_if(layout.blocks.begin(), layout.blocks.end(),
                                            [](const FlacBlock& b) { return b.type == kVorbisComment; });
        if (comments > 1) {
            why = "the file has " + std::to_string(comments) + " comment blocks, and a write would keep only one";
            return false;
        }
        // TagLib edits the stream from "fLaC" on in memory: its metadata
        // blocks and a little of the audio behind them, never the file's
        // last bytes. What lies in front of "fLaC" (an ID3v2 tag) it would
        // render anew; it stays byte for byte.
        const std::uint64_t behind = source.size() - layout.audio;
        const std::uint64_t lookahead = std::min(kAudioLookahead, behind > kId3v1Bytes ? behind - kId3v1Bytes : 0);
        std::vector<char> bytes(static_cast<std::size_t>(layout.audio - layout.stream + lookahead));
        if (!source.readAt(layout.stream, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
            why = "the file cannot be read";
            return false;
        }
        std::vector<char> rendered;
        {
            TagLib::ByteVectorStream stream(TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size())));
            TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
            TagLib::Ogg::XiphComment* comment = file.isValid() ? file.xiphComment(true) : nullptr;
            if (!comment) {
                why = kNotFlac;
                return false;
            }
            if (!writeXiphComment(*comment, track_, request_, containerText_)) {
                why = "the comment or its container could not be built";
                return false;
            }
            const std::uint64_t commentBytes = comment->render(false).size();
            if (commentBytes > kMaxBlockBytes) {
                why = "the new comment would take " + std::to_string(commentBytes) +
                      " bytes, more than a metadata block holds";
                return false;
            }
            if (!file.save()) {
                why = "TagLib could not render the new metadata blocks";
                return false;
            }
            rendered.assign(stream.data()->begin(), stream.data()->end());
        }
        // Only the metadata may differ: what TagLib was given of the audio
        // must follow the new blocks as it was.
        std::uint64_t newAudio = 0;
        if (!renderedChangesOnlyMetadata(bytes, rendered, newAudio)) {
            why = "the new file would change more than the metadata blocks";
            return false;
        }
        plan.keep(0, layout.stream);
        plan.put(rendered.data(), newAudio);
        plan.keep(layout.audio, source.size() - layout.audio);
        return true;
    }

    const LayoutCheck& layoutCheck() const override { return check_; }

    // The new file is one a read takes, and its comment carries the
    // container as written, or none.
    bool readBack(RewritePlan& plan, std::string& why) override {
        FlacLayout layout;
        if (!boundedLayout(plan, layout, why)) {
            why = "the new file: " + why;
            return false;
        }
        TagLib::ByteVector blocks(static_cast<unsigned int>(layout.audio - layout.stream), '\0');
        if (!plan.readAt(layout.stream, blocks.data(), blocks.size())) {
            why = "the new file cannot be read";
            return false;
        }
        TagLib::ByteVectorStream stream(blocks);
        TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        const TagLib::Ogg::XiphComment* comment = file.isValid() ? file.xiphComment(false) : nullptr;
        const TagLib::String found =
            comment ? firstFieldValue(*comment, kXiphContainerField) : TagLib::String();
        if (found.to8Bit(true) == containerText_) return true;
        why = "the new comment does not carry the container as written";
        return false;
    }

private:
    const ContentEntryTrackRef& track_;
    const TagWriteRequest& request_;
    FlacLayoutCheck check_;
    std::string containerText_;
};

}  // namespace

bool FlacLayoutCheck::holds(FileRangeReader& before, RewritePlan& after, std::string& why) const {
    FlacLayout a, b;
    if (!flacLayout(before, a) || !flacLayout(after, b)) {
        why = kNotFlac;
        return false;
    }
    why = "the bytes in front of \"fLaC\" (an ID3v2 tag) would change";
    if (a.stream != b.stream || !sameBytes(before, 0, after, 0, a.stream)) return false;
    why = "a metadata block other than the comment and the padding would change";
    const auto kept = [](const FlacLayout& l) {
        std::vector<FlacBlock> out;
        for (const FlacBlock& block : l.blocks) {
            if (block.type != kVorbisComment && block.type != kPadding) out.push_back(block);
        }
        return out;
    };
    const std::vector<FlacBlock> ka = kept(a), kb = kept(b);
    if (ka.size() != kb.size()) return false;
    for (std::size_t i = 0; i < ka.size(); ++i) {
        // The last-block flag may move; the type, the length and the data
        // stay.
        if (ka[i].type != kb[i].type || ka[i].length != kb[i].length ||
            !sameBytes(before, ka[i].offset + 1, after, kb[i].offset + 1, ka[i].bytes() - 1)) {
            return false;
        }
    }
    why = "the audio frames would change";
    if (!sameTail(before, a.audio, after, b.audio)) return false;
    why.clear();
    return true;
}

bool renderedChangesOnlyMetadata(const std::vector<char>& edited, const std::vector<char>& rendered,
                                 std::uint64_t& renderedAudio) {
    MemoryByteSource was(edited.data(), edited.size()), now(rendered.data(), rendered.size());
    FlacLayout a, b;
    if (!flacLayout(was, a) || !flacLayout(now, b)) return false;
    renderedAudio = b.audio;
    return rendered.size() - b.audio == edited.size() - a.audio &&
           std::equal(rendered.begin() + static_cast<long>(b.audio), rendered.end(),
                      edited.begin() + static_cast<long>(a.audio));
}

ETagResult FLACTag::read(const ContentEntryTrackRef& track, const TagReadRequest& request) {
    return readTagFile(kFormatName, track, [&](FileRangeReader& opened, std::string& why) {
        FlacLayout layout;
        if (!boundedLayout(opened, layout, why)) return false;
        TagFileStream stream(track->getFileName(), opened, layout.stream);
        TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true);
        const TagLib::Ogg::XiphComment* comment = file.isValid() ? file.xiphComment(true) : nullptr;
        if (!comment) {
            why = kNotFlac;
            return false;
        }
        if (!readXiphComment(kFormatName, *comment, file.audioProperties(), track, request)) {
            why = "the comment could not be taken into the track";
            return false;
        }
        if (request.coverArt && track->getCoverArtId().empty()) {
            scanPictures(opened, layout.stream, *track, *request.coverArt);
        }
        return true;
    });
}

ETagResult FLACTag::write(const ContentEntryTrackRef& track, const TagWriteRequest& request) {
    FlacRewrite steps(track, request);
    return writeTagFile(kFormatName, track, steps);
}

}  // namespace HV::DB
