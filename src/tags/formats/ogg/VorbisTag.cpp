#include "tags/formats/ogg/VorbisTag.h"

#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tags/FileMagic.h"
#include "tags/filetag/TagFileAccess.h"
#include "tags/formats/ogg/OggLayoutCheck.h"
#include "tags/formats/ogg/OggPages.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/rewrite/TagFileStream.h"
#include "tags/rewrite/TagRewrite.h"
#include "tags/TagTrace.h"
#include "tags/xiph/XiphComment.h"
#include "tags/xiph/XiphCommentBytes.h"

namespace HV::DB {

using namespace ogg;

namespace {

// Each header packet starts with its type and "vorbis".
constexpr std::size_t kHeaderIdBytes = 7;
constexpr char kIdentificationHeader[] = "\x01vorbis";
constexpr char kCommentHeader[] = "\x03vorbis";
constexpr char kSetupHeader[] = "\x05vorbis";

bool startsWith(const std::vector<std::uint8_t>& bytes, const char* id) {
    return bytes.size() >= kHeaderIdBytes && std::memcmp(bytes.data(), id, kHeaderIdBytes) == 0;
}

// Why the file is no Ogg file, or empty when it starts like one.
std::string notOgg(ByteSource& source) {
    std::uint8_t head[16] = {};
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(sizeof head, source.size()));
    if (!source.readAt(0, head, count)) return "the file cannot be read";
    if (count >= 4 && std::memcmp(head, "OggS", 4) == 0) return std::string();
    const char* other = knownContainerAt(head, count);
    return std::string("not an Ogg file: ") + (other ? other : "it does not start with an Ogg page");
}

// The three header packets of a Vorbis stream, where they lie.
struct VorbisHeaders {
    Packet identification, comment, setup;
    std::uint64_t commentPages = 0;  // offset of the first page after the identification page
    std::uint64_t audioPages = 0;    // offset of the first page after the setup header
    std::uint32_t headerPages = 0;   // pages holding the comment and setup headers
    std::uint32_t firstSequence = 0;  // the sequence number of the second page
    std::uint32_t serial = 0;
};

// The headers, each where a Vorbis stream must have it: the identification
// header alone on the first page, the comment header from the second page
// on, the setup header ending its page. False, with why, otherwise.
bool readVorbisHeaders(ByteSource& source, VorbisHeaders& out, std::string& why) {
    PacketReader reader(source);
    const auto next = [&](Packet& packet, const char* id, const char* name) {
        if (reader.next(packet, true, why) != PacketReader::EResult::kPacket) {
            if (why.empty()) why = std::string("the stream ends before its ") + name;
            return false;
        }
        if (!startsWith(packet.bytes, id)) {
            why = std::string("not an Ogg Vorbis file: no ") + name + " where it belongs";
            return false;
        }
        return true;
    };
    if (!next(out.identification, kIdentificationHeader, "identification header")) return false;
    if (!reader.betweenPages() || out.identification.lastPage != 0) {
        why = "the identification header does not have the first page to itself";
        return false;
    }
    out.commentPages = reader.offset();
    out.firstSequence = reader.lastSequence() + 1;
    if (!next(out.comment, kCommentHeader, "comment header") || !next(out.setup, kSetupHeader, "setup header"))
        return false;
    if (!reader.betweenPages()) {
        why = "the setup header shares its page with audio";
        return false;
    }
    out.audioPages = reader.offset();
    out.headerPages = out.setup.lastPage;
    out.serial = reader.serial();
    return true;
}

// Whether the comment header's comment is one TagLib may take into memory.
bool commentBounded(const Packet& comment, std::string& why) {
    MemoryByteSource fields(comment.bytes.data() + kHeaderIdBytes, comment.bytes.size() - kHeaderIdBytes);
    return xiphCommentBounded(fields, 0, fields.size(), why);
}

// Whether TagLib may read the file: the three header packets, which it takes
// into memory (the comment for its fields, all three for the bit rate), lie
// on whole pages of one stream, none larger than a packet may be, and the
// comment is one the codec takes (XiphComment.h). checksums: whether a
// damaged checksum on their pages refuses the file (a planned file must have
// none; a read takes what TagLib reads, as before, and only its write is
// refused). False, with why.
bool headersBounded(ByteSource& source, EPageChecksums checksums, std::string& why) {
    PacketReader reader(source, checksums);
    Packet packet;
    const char* const names[] = {"identification header", "comment header", "setup header"};
    for (std::size_t i = 0; i < 3; ++i) {
        const bool comment = i == 1;
        if (reader.next(packet, comment, why) != PacketReader::EResult::kPacket) {
            if (why.empty()) why = std::string("the stream ends before its ") + names[i];
            return false;
        }
        if (comment && startsWith(packet.bytes, kCommentHeader) && !commentBounded(packet, why)) return false;
    }
    return true;
}

// The comment and setup headers laid out on pages numbered from first, on
// `pages` pages when they fit (so the pages behind them keep their numbers),
// else on as few as they fit.
std::vector<std::uint8_t> paginateHeaders(const std::vector<std::uint8_t>& comment,
                                          const std::vector<std::uint8_t>& setup, std::uint32_t serial,
                                          std::uint32_t first, std::uint64_t granule, std::uint32_t pages,
                                          std::uint32_t& made) {
    std::vector<std::uint8_t> lacing;
    for (const auto* packet : {&comment, &setup}) {
        lacing.insert(lacing.end(), packet->size() / 255, 255);
        lacing.push_back(static_cast<std::uint8_t>(packet->size() % 255));
    }
    std::vector<std::uint8_t> body(comment);
    body.insert(body.end(), setup.begin(), setup.end());

    const std::size_t segments = lacing.size();
    const std::size_t fewest = (segments + kMaxSegments - 1) / kMaxSegments;
    made = static_cast<std::uint32_t>(fewest <= pages && segments >= pages ? pages : fewest);
    std::vector<std::uint8_t> out;
    std::size_t segment = 0, at = 0;
    bool continued = false;
    for (std::uint32_t i = 0; i < made; ++i) {
        const std::size_t count = segments / made + (i < segments % made ? 1 : 0);
        Page page;
        page.serial = serial;
        page.sequence = first + i;
        page.flags = continued ? kContinued : 0;
        page.lacing.assign(lacing.begin() + static_cast<std::ptrdiff_t>(segment),
                           lacing.begin() + static_cast<std::ptrdiff_t>(segment + count));
        page.bodyBytes = 0;
        bool packetEnds = false;
        for (std::uint8_t v : page.lacing) {
            page.bodyBytes += v;
            packetEnds = packetEnds || v < 255;
        }
        page.granule = packetEnds ? granule : kNoGranule;
        const std::vector<std::uint8_t> bytes = makePage(page, body.data() + at);
        out.insert(out.end(), bytes.begin(), bytes.end());
        continued = !page.lacing.empty() && page.lacing.back() == 255;
        segment += count;
        at += page.bodyBytes;
    }
    return out;
}

// The write's steps inside the shared rewrite.
class VorbisRewrite final : public TagRewriteSteps {
public:
    VorbisRewrite(const ContentEntryTrackRef& track, const TagWriteRequest& request)
        : track_(track), request_(request) {}

    bool plan(RewritePlan& plan, std::string& why) override {
        ByteSource& source = plan.source();
        why = notOgg(source);
        if (!why.empty()) return false;
        VorbisHeaders headers;
        if (!readVorbisHeaders(source, headers, why)) return false;
        if (!commentBounded(headers.comment, why)) return false;
        const std::vector<std::uint8_t>& packet = headers.comment.bytes;
        XiphCommentBytes raw;
        if (!parseXiphCommentBytes(packet.data() + kHeaderIdBytes, packet.size() - kHeaderIdBytes, raw, why))
            return false;
        TagLib::Ogg::XiphComment comment(
            TagLib::ByteVector(reinterpret_cast<const char*>(packet.data() + kHeaderIdBytes),
                               static_cast<unsigned int>(packet.size() - kHeaderIdBytes)));
        before_ = comment.fieldListMap();
        pictures_ = comment.pictureList().size();
        if (!writeXiphComment(comment, track_, request_, containerText_)) {
            why = "the container could not be built";
            return false;
        }
        changed_ = changedXiphKeys(before_, comment.fieldListMap());
        // Page checks first: a file cut short or damaged is not written even
        // when its comment would stay.
        std::vector<Page> rest;
        if (!walkPages(source, headers, rest, why)) return false;
        if (changed_.empty()) return plan.keep(0, source.size());

        std::vector<std::uint8_t> newComment(kCommentHeader, kCommentHeader + kHeaderIdBytes);
        const std::vector<std::uint8_t> body = spliceXiphComment(raw, changed_, comment.fieldListMap());
        newComment.insert(newComment.end(), body.begin(), body.end());
        newComment.push_back(1);  // the framing bit
        std::uint32_t made = 0;
        const std::vector<std::uint8_t> pages =
            paginateHeaders(newComment, headers.setup.bytes, headers.serial, headers.firstSequence,
                            headers.setup.granule, headers.headerPages, made);
        plan.keep(0, headers.commentPages);
        plan.put(pages.data(), pages.size());
        if (made == headers.headerPages) return plan.keep(headers.audioPages, source.size() - headers.audioPages);

        // Every page behind the headers moves by as many sequence numbers.
        const std::uint32_t shift = made - headers.headerPages;
        std::vector<std::uint8_t> bytes;
        std::uint64_t end = headers.audioPages;
        for (const Page& page : rest) {
            if (!readPageBytes(source, page, bytes)) {
                why = "the file cannot be read";
                return false;
            }
            // A damaged page keeps its damage: sealed anew it would play.
            if (!checksumHolds(bytes)) {
                why = "the checksum of the page at offset " + std::to_string(page.offset) + " does not hold";
                return false;
            }
            const std::uint32_t sequence = page.sequence + shift;
            for (int i = 0; i < 4; ++i) bytes[18 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
            sealPage(bytes);
            plan.put(bytes.data(), static_cast<std::size_t>(page.headerBytes()));
            plan.keep(page.offset + page.headerBytes(), page.bodyBytes);
            end = page.end();
        }
        return plan.keep(end, source.size() - end);
    }

    const LayoutCheck& layoutCheck() const override { return check_; }

    // The planned file is one a read takes, and its comment, read as TagLib
    // reads it, carries the container text as written (none when none was
    // written), every field the write did not change as it was, and as many
    // pictures.
    bool readBack(RewritePlan& plan, std::string& why) override {
        if (!headersBounded(plan, EPageChecksums::kChecked, why)) {
            why = "the planned file: " + why;
            return false;
        }
        PacketReader reader(plan);
        Packet skipped, packet;
        if (reader.next(skipped, false, why) != PacketReader::EResult::kPacket ||
            reader.next(packet, true, why) != PacketReader::EResult::kPacket ||
            !startsWith(packet.bytes, kCommentHeader)) {
            if (why.empty()) why = "the planned file has no comment header";
            return false;
        }
        const TagLib::Ogg::XiphComment comment(
            TagLib::ByteVector(reinterpret_cast<const char*>(packet.bytes.data() + kHeaderIdBytes),
                               static_cast<unsigned int>(packet.bytes.size() - kHeaderIdBytes)));
        if (firstFieldValue(comment, kXiphContainerField).to8Bit(false) != containerText_) {
            why = "the planned comment does not carry the container as written";
            return false;
        }
        const TagLib::Ogg::FieldListMap& now = comment.fieldListMap();
        for (const auto& [key, values] : before_) {
            if (changed_.count(key.to8Bit(false)) != 0) continue;
            const auto found = now.find(key);
            if (found == now.end() || !(found->second == values)) {
                why = "the planned comment would not keep the field " + key.to8Bit(true);
                return false;
            }
        }
        if (const_cast<TagLib::Ogg::XiphComment&>(comment).pictureList().size() != pictures_) {
            why = "the planned comment would not keep its pictures";
            return false;
        }
        return true;
    }

private:
    // The pages behind the headers, each whole and of the stream; false, with
    // why, for a page cut short or one of another stream. Bytes after the
    // last page that are no page stay as they are.
    static bool walkPages(ByteSource& source, const VorbisHeaders& headers, std::vector<Page>& pages,
                          std::string& why) {
        std::uint64_t at = headers.audioPages;
        for (;;) {
            Page page;
            switch (readPage(source, at, page)) {
                case EPageRead::kNone: return true;
                case EPageRead::kCut:
                    why = "the file is cut short: the page at offset " + std::to_string(at) + " runs past its end";
                    return false;
                case EPageRead::kPage: break;
            }
            if (page.serial != headers.serial) {
                why = "a page of another logical stream at offset " + std::to_string(at);
                return false;
            }
            at = page.end();
            pages.push_back(std::move(page));
        }
    }

    const ContentEntryTrackRef& track_;
    const TagWriteRequest& request_;
    OggLayoutCheck check_;
    TagLib::Ogg::FieldListMap before_;
    std::set<std::string> changed_;
    std::string containerText_;
    std::size_t pictures_ = 0;
};


}  // namespace

ETagResult VorbisTag::read(const ContentEntryTrackRef& track, const TagReadRequest& request) {
    routeTagLibDiagnostics();
    return readTagFile(kFormatName, track, [&](FileRangeReader& file, std::string& why) {
        why = notOgg(file);
        if (!why.empty() || !headersBounded(file, EPageChecksums::kIgnored, why)) return false;
        TagFileStream stream(track->getFileName(), file);
        TagLib::Ogg::Vorbis::File vorbis(&stream, true, TagLib::AudioProperties::Average);
        if (!vorbis.isValid() || vorbis.tag() == nullptr) {
            why = "not an Ogg Vorbis file: TagLib found no Vorbis headers";
            return false;
        }
        return readXiphComment(kFormatName, *vorbis.tag(), vorbis.audioProperties(), track, request);
    });
}

ETagResult VorbisTag::write(const ContentEntryTrackRef& track, const TagWriteRequest& request) {
    VorbisRewrite steps(track, request);
    return writeTagFile(kFormatName, track, steps);
}

}  // namespace HV::DB
