// Ogg pages and the packets they carry, read from any ByteSource (the file,
// a planned new file, bytes in memory). Every length comes from a page's
// lacing values, so nothing is allocated beyond the bytes the source holds,
// and no packet beyond kMaxPacketBytes.
// One logical stream only: a page of another stream is an error here, since
// the tag formats write single-stream files only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tags/rewrite/RewritePlan.h"

namespace HV::DB::ogg {

constexpr std::uint32_t kPageHeaderBytes = 27;
constexpr std::uint32_t kMaxSegments = 255;
// Page header flags.
constexpr std::uint8_t kContinued = 0x01;
constexpr std::uint8_t kFirstPage = 0x02;
constexpr std::uint8_t kLastPage = 0x04;
// The granule position of a page on which no packet ends.
constexpr std::uint64_t kNoGranule = ~std::uint64_t{0};
// The largest packet a stream may hold. A real file's packets are far
// smaller (a Vorbis comment of some KB, with a cover of a few MB in it; a
// setup header or an audio packet of some KB), while TagLib holds a
// comment's text at four bytes a character and a write holds the new
// comment and its pages a few times over: at this bound a file's read or
// write stays far below a gigabyte of memory.
constexpr std::uint64_t kMaxPacketBytes = 16u << 20;
// The most pages one packet, with the pages in front of it that begin none,
// may span: those of a packet of kMaxPacketBytes on pages of one lacing
// value each, and a few empty pages.
constexpr std::uint64_t kMaxPacketPages = kMaxPacketBytes / 255 + 16;

struct Page {
    std::uint64_t offset = 0;
    std::uint8_t flags = 0;
    std::uint64_t granule = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::vector<std::uint8_t> lacing;
    std::uint32_t bodyBytes = 0;

    std::uint64_t headerBytes() const { return kPageHeaderBytes + lacing.size(); }
    std::uint64_t end() const { return offset + headerBytes() + bodyBytes; }
};

enum class EPageRead : std::uint8_t {
    kPage,
    kNone,  // no page starts here: the end of the file, or bytes that are no page
    kCut    // a page whose header or body runs past the end of the file
};

// The page at offset.
EPageRead readPage(ByteSource& source, std::uint64_t offset, Page& page);

// The Ogg checksum (CRC-32, polynomial 0x04C11DB7, no reflection, start 0).
std::uint32_t oggCrc(const std::uint8_t* data, std::size_t count, std::uint32_t crc = 0);
// The bytes of a page as stored; false when they cannot be read.
bool readPageBytes(ByteSource& source, const Page& page, std::vector<std::uint8_t>& out);
// Sets the checksum field of a whole page's bytes to the checksum of its
// bytes.
void sealPage(std::vector<std::uint8_t>& page);
// Whether a whole page's checksum field holds the checksum of its bytes.
bool checksumHolds(const std::vector<std::uint8_t>& page);
// A page's header and lacing values for a body, checksum included.
std::vector<std::uint8_t> makePage(const Page& page, const std::uint8_t* body);

struct Packet {
    std::vector<std::uint8_t> bytes;  // kept only when asked for
    std::uint64_t granule = 0;  // of the page it ends on
    std::uint8_t endFlags = 0;  // flags of that page
    std::uint32_t lastPage = 0;  // index of the page it ends on, from 0
};

// Whether a page whose checksum does not hold stops the packet reader.
enum class EPageChecksums : std::uint8_t {
    kChecked,
    // For a walk that only bounds what a read takes: the pages are read as
    // TagLib reads them, which takes no notice of their checksums.
    kIgnored
};

// The packets of a stream, front to back.
class PacketReader {
public:
    enum class EResult : std::uint8_t { kPacket, kEnd, kBad };

    explicit PacketReader(ByteSource& source, EPageChecksums checksums = EPageChecksums::kChecked)
        : source_(source), checksums_(checksums) {}

    // The next packet; its bytes are kept when keep is set. kEnd after the
    // last page, kBad (with why) for a page cut short, a page of another
    // stream, a damaged checksum (unless ignored), a continuation of nothing, a packet the
    // file ends inside, or one larger than kMaxPacketBytes or reaching over
    // more than kMaxPacketPages pages (kept or not: the walk stops there).
    EResult next(Packet& packet, bool keep, std::string& why);

    // Where the next page starts, once the current one is used up.
    std::uint64_t offset() const { return offset_; }
    // Whether the reader stands between two pages with no packet begun.
    bool betweenPages() const { return segment_ == page_.lacing.size() && !pendingOpen_; }
    // Pages whose sequence number was not one more than the last one's.
    std::uint32_t sequenceGaps() const { return gaps_; }
    std::uint32_t serial() const { return serial_; }
    // The sequence number of the page read last.
    std::uint32_t lastSequence() const { return page_.sequence; }

private:
    bool nextPage(std::string& why, bool& ended);

    ByteSource& source_;
    EPageChecksums checksums_;
    std::uint64_t offset_ = 0;
    Page page_;
    std::uint32_t pageIndex_ = 0;
    bool havePage_ = false;
    std::size_t segment_ = 0;
    std::vector<std::uint8_t> bytes_;  // the current page, header included
    std::size_t bodyAt_ = 0;           // its first unread body byte
    Packet pending_;
    bool pendingOpen_ = false;
    bool pendingKeep_ = false;
    std::uint64_t pendingBytes_ = 0;
    std::uint64_t pendingFrom_ = 0;  // offset of the page it begins on
    std::uint64_t pagesSincePacket_ = 0;  // pages read since a packet ended
    std::uint32_t serial_ = 0;
    std::uint32_t gaps_ = 0;
};

}  // namespace HV::DB::ogg
