#include "tags/id3v2/Id3V2TagStream.h"

#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>

#include <algorithm>

#include "krn/Stream.h"

namespace HV::DB {

Id3V2TagStream::Id3V2TagStream(HV::KRN::Stream& stream, std::uint32_t size) {
    const std::uint32_t headerSize = TagLib::ID3v2::Header::size();
    if (size < headerSize || !stream.storage()) return;

    TagLib::ByteVector head(headerSize, '\0');
    if (stream.read(head.data(), headerSize) != headerSize) return;
    header()->setData(head);

    const std::uint64_t wanted = size - headerSize;
    const std::uint32_t bodySize = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, stream.storage()->remaining()));
    TagLib::ByteVector body(bodySize, '\0');
    if (bodySize > 0) body.resize(stream.read(body.data(), bodySize));
    // A body that cannot hold one frame header has no frames; TagLib's frame
    // loop is not given a bound smaller than a header.
    if (body.size() <= TagLib::ID3v2::Frame::headerSize(header()->majorVersion())) return;
    parse(body);
}

Id3V2TagStream::~Id3V2TagStream() = default;

}  // namespace HV::DB
