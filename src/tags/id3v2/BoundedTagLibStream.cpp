#include "tags/id3v2/BoundedTagLibStream.h"

#include <algorithm>
#include <cstring>

#include "tags/id3v2/Id3v2TagCheck.h"

namespace HV::DB {

namespace {

constexpr std::size_t kApeFooterBytes = 32;
constexpr std::size_t kApeItemCountAt = 16;
// TagLib takes an item only where 11 bytes remain: a block this small holds
// a few hundred.
constexpr std::uint64_t kFewApeItemBytes = 4096;

std::uint32_t littleEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// Whether the 10 bytes are an ID3v2 header as TagLib takes one ("ID3" and a
// syncsafe size, whatever its version and flags) that counts body bytes.
bool id3v2HeaderOf(const std::uint8_t* head, std::uint64_t body) {
    if (std::memcmp(head, "ID3", 3) != 0 || ((head[6] | head[7] | head[8] | head[9]) & 0x80) != 0) return false;
    const std::uint32_t size = std::uint32_t{head[6]} << 21 | std::uint32_t{head[7]} << 14 |
                               std::uint32_t{head[8]} << 7 | head[9];
    return size == body;
}

}  // namespace

TagLib::ByteVector BoundedTagLibStream::refuse(std::string why) {
    if (refusal_.empty()) refusal_ = std::move(why);
    return TagLib::ByteVector();
}

TagLib::ByteVector BoundedTagLibStream::readBlock(unsigned long length) {
    FileRangeReader& reader = file_.reader();
    const auto at = static_cast<std::uint64_t>(file_.tell());
    if (!file_.isOpen() || length == 0 || at >= reader.size()) return file_.readBlock(length);
    const std::uint64_t count = std::min<std::uint64_t>(length, reader.size() - at);
    if (count > kMaxTagValueBytes) {
        return refuse("TagLib would read " + std::to_string(count) + " bytes at offset " + std::to_string(at) +
                      ", more than the " + std::to_string(kMaxTagValueBytes >> 20) + " MiB a tag may hold");
    }

    // The body of an ID3v2 tag: its header stands right in front of it.
    std::uint8_t head[kId3v2HeaderBytes];
    if (at >= kId3v2HeaderBytes && reader.readAt(at - kId3v2HeaderBytes, head, sizeof head) &&
        id3v2HeaderOf(head, length)) {
        TagLib::ByteVector tag(static_cast<unsigned int>(kId3v2HeaderBytes + count), '\0');
        if (!reader.readAt(at - kId3v2HeaderBytes, tag.data(), tag.size())) return TagLib::ByteVector();
        Id3v2Layout layout;
        std::string why;
        if (!layout.walk(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()))
            return refuse("not a valid ID3v2 header at offset " + std::to_string(at - kId3v2HeaderBytes));
        if (!layout.withinBounds(why)) return refuse(why);
        file_.seek(static_cast<long>(at + count));
        return tag.mid(kId3v2HeaderBytes);
    }

    // The items of an APE tag: its footer follows them. Fewer bytes cannot
    // hold many.
    std::uint8_t footer[kApeFooterBytes];
    if (count > kFewApeItemBytes && reader.readAt(at + count, footer, sizeof footer) && std::memcmp(footer, "APETAGEX", 8) == 0 &&
        littleEndian32(footer + kApeItemCountAt) > kMaxApeItems) {
        return refuse("the APE tag counts " + std::to_string(littleEndian32(footer + kApeItemCountAt)) +
                      " items, more than the " + std::to_string(kMaxApeItems) + " a tag may hold");
    }
    return file_.readBlock(length);
}

}  // namespace HV::DB
