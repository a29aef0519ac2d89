#include "tags/id3v2/Id3V2TagStream.h"

#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>

#include <algorithm>
#include <string>

#include "krn/Stream.h"
#include "tags/id3v2/Id3v2TagCheck.h"

namespace HV::DB {

Id3V2TagStream::Id3V2TagStream(HV::KRN::Stream& stream, std::uint32_t size) {
    const std::uint32_t headerSize = TagLib::ID3v2::Header::size();
    if (size < headerSize || !stream.storage()) return;

    const std::uint64_t wanted = std::min<std::uint64_t>(size, kMaxId3v2TagBytes);
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, stream.storage()->remaining()));
    if (count < headerSize) return;
    TagLib::ByteVector tag(count, '\0');
    tag.resize(stream.read(tag.data(), count));
    if (tag.size() < headerSize) return;
    header()->setData(tag.mid(0, headerSize));

    // A tag TagLib would make too much of is left empty.
    Id3v2Layout layout;
    std::string why;
    if (!layout.walk(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()) ||
        !layout.withinBounds(why))
        return;
    const TagLib::ByteVector body = tag.mid(headerSize);
    // A body that cannot hold one frame header has no frames; TagLib's frame
    // loop is not given a bound smaller than a header.
    if (body.size() <= TagLib::ID3v2::Frame::headerSize(header()->majorVersion())) return;
    parse(body);
}

Id3V2TagStream::~Id3V2TagStream() = default;

}  // namespace HV::DB
