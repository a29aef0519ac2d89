#include "tags/formats/wav/WavId3Chunk.h"

#include <taglib/id3v2extendedheader.h>
#include <taglib/id3v2footer.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>

#include <algorithm>
#include <vector>

#include "tags/id3v2/Id3v2TagCheck.h"

namespace HV::DB {

namespace {

using TagLib::ByteVector;
using TagLib::ID3v2::Frame;

// The frames a read takes: the text frames of the fields an ID3 chunk gives
// (a version 2.3 date also in TDAT and TIME, which TagLib folds into TDRC)
// and Serato's GEOB objects; version 2.2 ids, which TagLib renames, beside
// them.
bool isTakenFrame(const ByteVector& id) {
    static const char* const kIds[] = {"TIT2", "TPE1", "TALB", "TCON", "COMM", "TRCK", "TDRC", "TYER", "TDAT",
                                       "TIME", "TBPM", "TKEY", "GEOB", "TT2",  "TP1",  "TAL",  "TCO",  "COM",
                                       "TRK",  "TYE",  "TDA",  "TIM",  "TBP",  "TKE",  "GEO"};
    return std::any_of(std::begin(kIds), std::end(kIds), [&](const char* taken) { return id == taken; });
}

bool isFrameId(const ByteVector& id, unsigned int version) {
    return id.size() == (version < 3 ? 3u : 4u) &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// A frame's header as TagLib reads it.
struct FrameHead {
    ByteVector id;
    unsigned int size = 0;      // of the frame's data
    bool compressed = false;
    bool unsynchronised = false;  // version 2.4: the frame's own
    bool lengthIndicator = false;  // version 2.4: a data length in front of the data
};

// The header of the frame at `at` of the frame data. A version 2.4 size is
// syncsafe unless a byte says otherwise; a syncsafe size above 127 that
// leads to no frame id while the plain number does is taken as the plain
// number, as some writers store it.
FrameHead frameHeadAt(const ByteVector& data, unsigned int at, unsigned int version) {
    FrameHead head;
    const ByteVector bytes = data.mid(at);
    if (version < 3) {
        head.id = bytes.mid(0, 3);
        head.size = bytes.toUInt(3, 3, true);
        return head;
    }
    head.id = bytes.mid(0, 4);
    const auto flags = static_cast<unsigned char>(bytes[9]);
    if (version == 3) {
        head.size = bytes.toUInt(4, true);
        head.compressed = (flags & 0x80) != 0;
        return head;
    }
    head.size = TagLib::ID3v2::SynchData::toUInt(bytes.mid(4, 4));
    if (head.size > 127 && !isFrameId(bytes.mid(head.size + 10, 4), version)) {
        const unsigned int plain = bytes.toUInt(4, true);
        if (isFrameId(bytes.mid(plain + 10, 4), version)) head.size = plain;
    }
    head.compressed = (flags & 0x08) != 0;
    head.unsynchronised = (flags & 0x02) != 0;
    head.lengthIndicator = (flags & 0x01) != 0;
    return head;
}

}  // namespace

bool takeId3ChunkFrames(const std::uint8_t* bytes, std::size_t count, TagLib::ID3v2::Tag& tag, std::string& why) {
    Id3v2Header parsed;
    if (!parseId3v2Header(bytes, count, parsed)) return true;
    TagLib::ID3v2::Header& header = *tag.header();
    header.setData(ByteVector(reinterpret_cast<const char*>(bytes), kId3v2HeaderBytes));
    const unsigned int version = header.majorVersion();
    // TagLib reads no frame of a version 2.2 tag compressed as a whole.
    if (version == 2 && header.extendedHeader()) return true;

    // The frame data as TagLib's parse takes it: unsynchronisation undone
    // for the whole tag before version 2.4, after an extended header, short
    // of a footer.
    const std::size_t body = std::min<std::size_t>(parsed.bodySize, count - kId3v2HeaderBytes);
    ByteVector data(reinterpret_cast<const char*>(bytes) + kId3v2HeaderBytes, static_cast<unsigned int>(body));
    if (version <= 3 && header.unsynchronisation()) data = TagLib::ID3v2::SynchData::decode(data);
    unsigned int position = 0;
    unsigned int end = data.size();
    if (header.extendedHeader()) {
        TagLib::ID3v2::ExtendedHeader extended;
        extended.setData(data);
        if (extended.size() <= data.size()) {
            position = extended.size();
            end -= extended.size();
        }
    }
    if (header.footerPresent() && TagLib::ID3v2::Footer::size() <= end) end -= TagLib::ID3v2::Footer::size();

    // Every frame up to the padding, or to bytes that are no frame, as TagLib
    // reads their headers; those the read takes measured as TagLib will hold
    // them.
    const unsigned int frameHeader = Frame::headerSize(version);
    std::vector<unsigned int> taken;  // where the frames the read takes start
    std::uint64_t takenBytes = 0, inflatedFrom = 0;
    while (end > frameHeader && position < end - frameHeader && data[position] != 0) {
        const FrameHead frame = frameHeadAt(data, position, version);
        const unsigned int size = frame.size;
        if (!isFrameId(frame.id, version) || size <= (frame.lengthIndicator ? 4u : 0u) ||
            size > data.size() - position - frameHeader)
            break;
        if (isTakenFrame(frame.id)) {
            std::uint64_t held = size;
            if (frame.compressed) {
                // The stream behind the size the frame states. TagLib undoes
                // a version 2.4 frame's unsynchronisation and inflates the
                // frame's data; any other compressed frame it inflates from
                // its data on to the end of the tag.
                const bool own = version > 3 && (header.unsynchronisation() || frame.unsynchronised);
                ByteVector stream;
                if (own) stream = TagLib::ID3v2::SynchData::decode(data.mid(position + frameHeader, size)).mid(4);
                const unsigned int from = position + frameHeader + 4;
                const auto* in = own ? stream.data() : data.data() + std::min(from, data.size());
                const std::size_t count = own ? stream.size() : data.size() - std::min(from, data.size());
                std::uint64_t read = 0;
                held = std::max<std::uint64_t>(
                    held, inflatedSize(reinterpret_cast<const std::uint8_t*>(in), count, kMaxId3ChunkFrameBytes, &read));
                // Streams that run on over the frames behind them would have
                // TagLib inflate the rest of the tag again for each.
                inflatedFrom += read;
                if (inflatedFrom > kMaxTagValueBytes) {
                    why = "its compressed frames this program reads run over more than " +
                          std::to_string(kMaxTagValueBytes) + " bytes of it together (at the '" +
                          std::string(frame.id.data(), frame.id.size()) + "' frame)";
                    return false;
                }
            }
            takenBytes += held;
            if (takenBytes > kMaxId3ChunkFrameBytes) {
                why = "its frames this program reads take more than " + std::to_string(kMaxId3ChunkFrameBytes) +
                      " bytes (at the '" + std::string(frame.id.data(), frame.id.size()) + "' frame)";
                return false;
            }
            taken.push_back(position);
        }
        position += frameHeader + size;
    }

    TagLib::ID3v2::FrameFactory& factory = *TagLib::ID3v2::FrameFactory::instance();
    // Each frame with what follows it, as TagLib's parse hands it on: its
    // header is read as it was read here.
    for (const unsigned int at : taken) {
        if (Frame* made = factory.createFrame(data.mid(at), &header)) tag.addFrame(made);
    }
    factory.rebuildAggregateFrames(&tag);
    return true;
}

}  // namespace HV::DB
