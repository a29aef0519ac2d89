/*
 * Builds a new ID3v2 tag from TagLib's edited frame list while copying unchanged frames byte for
 * byte from the stored tag. start walks the stored bytes and maps each of TagLib's frames to the
 * stored frame at the same position, refusing when the two lists differ. remember renders the
 * frames of the chosen ids before any edit. render then copies a mapped frame whose rendering is
 * unchanged and renders every other frame through appendRendered. The calls go start, remember,
 * the edits, then render, and the frame pointers used as keys are the ones TagLib holds.
 */
#include "tags/id3v2/Id3v2TagSplice.h"

#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>

#include <utility>

namespace HV::DB {

namespace {

// TagLib holds a version 2.3 frame of these ids under the id version 2.4
// gave its content.
constexpr std::pair<const char*, const char*> kRenamedBy24[] = {{"TYER", "TDRC"}, {"TORY", "TDOR"}, {"IPLS", "TIPL"}};

// A stored TYER matches TagLib's TDRC, because TagLib holds a 2.3 frame under its 2.4 id.
bool sameFrame(const std::string& stored, const TagLib::ByteVector& taglib) {
    const std::string id(taglib.data(), taglib.size());
    if (id == stored) return true;
    for (const auto& [from, to] : kRenamedBy24) {
        if (stored == from && id == to) return true;
    }
    return false;
}

std::string idOf(const TagLib::ID3v2::Frame& frame) {
    const TagLib::ByteVector id = frame.frameID();
    return std::string(id.data(), id.size());
}

void putSyncsafe(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (7 * (3 - i)) & 0x7F);
}

// What TagLib pads a tag with when its frames no longer fit.
constexpr std::size_t kNewPadding = 1024;
// The most a syncsafe size holds.
constexpr std::size_t kMaxSyncsafe = (std::size_t{1} << 28) - 1;
constexpr std::uint8_t kUnsynchronisedFrame24 = 0x02;
constexpr std::uint8_t kExperimental = 0x20;

}  // namespace

bool Id3v2TagSplice::start(const std::vector<std::uint8_t>& stored, const TagLib::ID3v2::Tag& id3,
                           std::string& why) {
    // With no stored tag, nothing can be copied: every frame is rendered fresh, and the header
    // gets revision 0 and no flags.
    hasStored_ = !stored.empty();
    if (!hasStored_) return true;
    if (!stored_.walk(stored.data(), stored.size()) || !stored_.unreadable().empty()) {
        why = stored_.unreadable().empty() ? "not a valid ID3v2 header" : stored_.unreadable();
        return false;
    }
    const TagLib::ID3v2::FrameList& frames = id3.frameList();
    bool same = frames.size() == stored_.frames().size();
    std::size_t i = 0;
    // Frames are paired by position, so index_ maps each TagLib frame to the stored frame at the
    // same place.
    for (auto it = frames.begin(); same && it != frames.end(); ++it, ++i) {
        same = sameFrame(stored_.frames()[i].id, (*it)->frameID());
        index_[*it] = i;
    }
    if (!same) {
        why = "TagLib did not read the ID3v2 frames one for one as they are stored";
        return false;
    }
    return true;
}

void Id3v2TagSplice::remember(const TagLib::ID3v2::Tag& id3, const std::set<std::string>& ids) {
    for (const TagLib::ID3v2::Frame* frame : id3.frameList()) {
        // This rendering is the baseline render compares against to tell whether the frame was
        // edited.
        if (ids.count(idOf(*frame)) != 0) remembered_[frame] = frame->render();
    }
}

bool Id3v2TagSplice::appendRendered(TagLib::ID3v2::Tag& id3, TagLib::ID3v2::Frame* frame, int version,
                                    std::vector<std::uint8_t>& frames, std::string& why) const {
    // A tag of the frame alone: TagLib's render in version 2.3 turns it
    // into that version's frames (TDRC into TYER, TDAT and TIME).
    id3.removeFrame(frame, false);
    TagLib::ID3v2::Tag single;
    single.addFrame(frame);
    const TagLib::ByteVector rendered = single.render(version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(rendered.data());
    Id3v2Layout layout;
    // The rendered tag is walked again both to check it and to find its frames; a version 2.3
    // render can turn one frame into several.
    if (!layout.walk(bytes, rendered.size()) || !layout.unreadable().empty()) {
        why = "TagLib rendered a " + idOf(*frame) + " frame that does not read back";
        return false;
    }
    // In a version 2.4 tag marked unsynchronised every frame is read as
    // unsynchronised: the new frames are stored so.
    const bool unsynchronise = version == 4 && hasStored_ && (stored_.header().flags & kId3v2Unsynchronised) != 0;
    for (const Id3v2Frame& f : layout.frames()) {
        const std::uint8_t* at = layout.body() + f.offset;
        if (!unsynchronise) {
            frames.insert(frames.end(), at, at + f.bytes);
            continue;
        }
        // A version 2.4 frame header is always 10 bytes, the same length as a tag header.
        const std::vector<std::uint8_t> data = unsynchronised(at + kId3v2HeaderBytes, f.bytes - kId3v2HeaderBytes);
        if (data.size() > kMaxSyncsafe) {
            why = "a new frame is too large for its size field";
            return false;
        }
        std::uint8_t header[kId3v2HeaderBytes];
        std::copy(at, at + kId3v2HeaderBytes, header);
        // The size field is rewritten for the longer data, and the unsynchronisation flag goes
        // into the second flag byte.
        putSyncsafe(header + 4, static_cast<std::uint32_t>(data.size()));
        header[9] |= kUnsynchronisedFrame24;
        frames.insert(frames.end(), header, header + sizeof header);
        frames.insert(frames.end(), data.begin(), data.end());
    }
    return true;
}

bool Id3v2TagSplice::render(TagLib::ID3v2::Tag& id3, int version, std::vector<std::uint8_t>& out,
                            std::string& why) {
    out.clear();
    std::vector<std::uint8_t> frames;
    // A copy of TagLib's list would share its ownership of the frames.
    const std::vector<TagLib::ID3v2::Frame*> list(id3.frameList().begin(), id3.frameList().end());
    for (TagLib::ID3v2::Frame* frame : list) {
        const auto stored = index_.find(frame);
        const auto before = remembered_.find(frame);
        // A frame whose id was not given to remember is copied as stored, whatever TagLib now
        // holds in it.
        const bool kept = stored != index_.end() && (before == remembered_.end() || before->second == frame->render());
        if (kept) {
            const Id3v2Frame& f = stored_.frames()[stored->second];
            const std::uint8_t* at = stored_.body() + f.offset;
            frames.insert(frames.end(), at, at + f.bytes);
        } else if (!appendRendered(id3, frame, version, frames, why)) {
            return false;
        }
    }
    // With every frame gone, out stays empty.
    if (frames.empty()) return true;  // the tag goes
    // A version 2.3 tag's unsynchronisation covers its whole body.
    const std::uint8_t flags = hasStored_ ? stored_.header().flags & (kId3v2Unsynchronised | kExperimental) : 0;
    if (version == 3 && (flags & kId3v2Unsynchronised) != 0) frames = unsynchronised(frames.data(), frames.size());
    const std::size_t room = hasStored_ ? stored_.header().bodySize : 0;
    // A stored body of 2000 bytes with 1500 bytes of frames gets 500 bytes of padding and keeps
    // its size; 2500 bytes of frames get 1024.
    const std::size_t padding = frames.size() <= room ? room - frames.size() : kNewPadding;
    if (frames.size() + padding > kMaxSyncsafe) {
        why = "the new ID3v2 tag is too large for its size field";
        return false;
    }
    out.reserve(kId3v2HeaderBytes + frames.size() + padding);
    const std::uint8_t header[] = {'I', 'D', '3', static_cast<std::uint8_t>(version),
                                   hasStored_ ? stored_.header().revision : std::uint8_t{0}, flags, 0, 0, 0, 0};
    out.assign(header, header + sizeof header);
    putSyncsafe(out.data() + 6, static_cast<std::uint32_t>(frames.size() + padding));
    out.insert(out.end(), frames.begin(), frames.end());
    out.resize(out.size() + padding, 0);
    return true;
}

}  // namespace HV::DB
