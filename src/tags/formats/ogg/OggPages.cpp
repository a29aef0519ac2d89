/*
 * Reads, checks and builds Ogg pages, and assembles packets out of their lacing segments. readPage
 * parses a page header and its lacing table and sizes the body from them. makePage and sealPage
 * produce a page with a valid checksum, which checksumHolds verifies. PacketReader steps through
 * the pages of one logical stream in order. It joins segments into packets, possibly across pages,
 * and refuses a change of serial number, a mismatched continuation flag, a cut page, and packets
 * beyond its page or byte limits. Along the way it counts breaks in page sequence numbers.
 */
#include "tags/formats/ogg/OggPages.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace HV::DB::ogg {

namespace {

// The four checksum bytes sit at offsets 22 to 25 of the 27-byte page header.
constexpr std::size_t kCrcAt = 22;

// Table for a most-significant-bit-first CRC-32: entry i is the remainder of byte i shifted into
// the top of the register.
std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Writes the low byte first, for as many bytes as asked: 8 for the granule, 4 for serial, sequence
// and checksum.
void putLe(std::uint8_t* p, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// The crc argument lets one checksum run over several pieces in turn, as checksumHolds does.
std::uint32_t oggCrc(const std::uint8_t* data, std::size_t count, std::uint32_t crc) {
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    for (std::size_t i = 0; i < count; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

// The field is zeroed first because the checksum covers the whole page with that field as zeros; a
// buffer shorter than a header is left alone.
void sealPage(std::vector<std::uint8_t>& page) {
    if (page.size() < kPageHeaderBytes) return;
    std::memset(page.data() + kCrcAt, 0, 4);
    putLe(page.data() + kCrcAt, oggCrc(page.data(), page.size()), 4);
}

bool checksumHolds(const std::vector<std::uint8_t>& page) {
    if (page.size() < kPageHeaderBytes) return false;
    // The checksum is taken with its own field as zeros.
    static constexpr std::uint8_t kZeros[4] = {};
    // Chaining the three pieces avoids copying the page to zero its checksum field.
    std::uint32_t crc = oggCrc(page.data(), kCrcAt);
    crc = oggCrc(kZeros, sizeof kZeros, crc);
    crc = oggCrc(page.data() + kCrcAt + 4, page.size() - kCrcAt - 4, crc);
    return crc == le32(page.data() + kCrcAt);
}

EPageRead readPage(ByteSource& source, std::uint64_t offset, Page& page) {
    std::uint8_t head[kPageHeaderBytes];
    // An offset past the end cannot hold a page; an offset exactly at the end reads 0 bytes below
    // and also gives kNone.
    if (offset > source.size()) return EPageRead::kNone;
    // The whole header where the file holds it, else what is left of it.
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPageHeaderBytes, source.size() - offset));
    // Fewer than 4 bytes left, or no capture pattern, means no page starts here, and a reader
    // treats that as the end.
    if (count < 4 || !source.readAt(offset, head, count) || std::memcmp(head, "OggS", 4) != 0) {
        return EPageRead::kNone;
    }
    // A capture pattern with a truncated header is a cut page, not the end of the stream.
    if (count < kPageHeaderBytes) return EPageRead::kCut;
    // Only stream structure version 0 is taken as a page.
    if (head[4] != 0) return EPageRead::kNone;
    page.offset = offset;
    page.flags = head[5];
    page.granule = std::uint64_t{le32(head + 6)} | std::uint64_t{le32(head + 10)} << 32;
    page.serial = le32(head + 14);
    page.sequence = le32(head + 18);
    // Byte 26 is the segment count, 0 to 255; the lacing table follows the fixed header.
    page.lacing.assign(head[26], 0);
    // The subtraction cannot wrap: reaching here means the whole 27-byte header lay within the
    // file.
    if (source.size() - offset - kPageHeaderBytes < page.lacing.size() ||
        !source.readAt(offset + kPageHeaderBytes, page.lacing.data(), static_cast<std::uint32_t>(page.lacing.size()))) {
        return EPageRead::kCut;
    }
    page.bodyBytes = 0;
    // The body is the sum of the lacing values: 255, 255 and 10 give 520 bytes.
    for (std::uint8_t v : page.lacing) page.bodyBytes += v;
    return page.end() <= source.size() ? EPageRead::kPage : EPageRead::kCut;
}

bool readPageBytes(ByteSource& source, const Page& page, std::vector<std::uint8_t>& out) {
    out.resize(static_cast<std::size_t>(page.headerBytes() + page.bodyBytes));
    return source.readAt(page.offset, out.data(), static_cast<std::uint32_t>(out.size()));
}

// The version byte and the checksum field stay zero from the fill until sealPage computes the
// checksum. The lacing table must hold at most 255 entries, and body must hold bodyBytes bytes.
std::vector<std::uint8_t> makePage(const Page& page, const std::uint8_t* body) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(page.headerBytes()), 0);
    std::memcpy(out.data(), "OggS", 4);
    out[5] = page.flags;
    putLe(out.data() + 6, page.granule, 8);
    putLe(out.data() + 14, page.serial, 4);
    putLe(out.data() + 18, page.sequence, 4);
    out[26] = static_cast<std::uint8_t>(page.lacing.size());
    std::copy(page.lacing.begin(), page.lacing.end(), out.begin() + kPageHeaderBytes);
    out.insert(out.end(), body, body + page.bodyBytes);
    sealPage(out);
    return out;
}

// Loads the page at offset_ into page_ and bytes_. On kNone it sets ended and empties the lacing,
// so the current page has no segments left.
bool PacketReader::nextPage(std::string& why, bool& ended) {
    const bool first = !havePage_;
    // Taken before readPage overwrites page_, to compare against the new page's sequence number.
    const std::uint32_t lastSequence = page_.sequence;
    switch (readPage(source_, offset_, page_)) {
        case EPageRead::kNone:
            ended = true;
            page_.lacing.clear();
            segment_ = 0;
            return true;
        case EPageRead::kCut:
            why = "a page at offset " + std::to_string(offset_) + " runs past the end of the file";
            return false;
        case EPageRead::kPage:
            break;
    }
    if (!readPageBytes(source_, page_, bytes_)) {
        why = "the file cannot be read";
        return false;
    }
    if (checksums_ == EPageChecksums::kChecked && !checksumHolds(bytes_)) {
        why = "the checksum of the page at offset " + std::to_string(offset_) + " does not hold";
        return false;
    }
    // The first page fixes the serial number. Each later page is counted, and any sequence number
    // that is not the previous one plus 1 adds one gap.
    if (first) {
        serial_ = page_.serial;
    } else {
        if (page_.serial != serial_) {
            why = "a page of another logical stream at offset " + std::to_string(offset_);
            return false;
        }
        if (page_.sequence != lastSequence + 1) ++gaps_;
        ++pageIndex_;
    }
    // A page must carry the continued flag exactly when a packet is still open from the page
    // before.
    if (((page_.flags & kContinued) != 0) != pendingOpen_) {
        why = "the page at offset " + std::to_string(offset_) + (pendingOpen_ ? " does not continue the packet begun before it"
                                                                                : " continues no packet");
        return false;
    }
    // Bounds how far a single packet may stretch across pages; the count restarts each time a
    // packet completes.
    if (++pagesSincePacket_ > kMaxPacketPages) {
        why = "the page at offset " + std::to_string(offset_) + " is more than " + std::to_string(kMaxPacketPages) +
              " pages past the end of the last packet";
        return false;
    }
    havePage_ = true;
    segment_ = 0;
    // bodyAt_ walks through the body within bytes_, segment by segment, starting right after the
    // lacing table.
    bodyAt_ = page_.headerBytes();
    offset_ = page_.end();
    return true;
}

// Returns kPacket when a segment shorter than 255 closes a packet, and kEnd only when the pages
// run out with no packet open.
PacketReader::EResult PacketReader::next(Packet& packet, bool keep, std::string& why) {
    for (;;) {
        if (!havePage_ || segment_ == page_.lacing.size()) {
            bool ended = false;
            if (!nextPage(why, ended)) return EResult::kBad;
            if (ended) {
                if (!pendingOpen_) return EResult::kEnd;
                why = "the file ends inside a packet";
                return EResult::kBad;
            }
            continue;
        }
        // keep is fixed when a packet's first segment is taken, and stays for that packet across
        // all its pages.
        if (!pendingOpen_) {
            pending_ = Packet();
            pendingOpen_ = true;
            pendingKeep_ = keep;
            pendingBytes_ = 0;
            pendingFrom_ = page_.offset;
        }
        const std::uint8_t length = page_.lacing[segment_++];
        pendingBytes_ += length;
        // The limit is checked on the running size, before the segment's bytes are stored.
        if (pendingBytes_ > kMaxPacketBytes) {
            why = "the packet that begins on the page at offset " + std::to_string(pendingFrom_) +
                  " is larger than the " + std::to_string(kMaxPacketBytes >> 20) + " MiB a packet may take in memory";
            return EResult::kBad;
        }
        // A packet that is not kept is still measured and given its granule and flags; only its
        // bytes are not gathered.
        if (pendingKeep_) {
            const auto* at = bytes_.data() + bodyAt_;
            pending_.bytes.insert(pending_.bytes.end(), at, at + length);
        }
        bodyAt_ += length;
        // A 255 segment means the packet goes on, onto the next page if needed. A 600-byte packet
        // is laced as 255, 255 and 90, and a 510-byte one needs a trailing 0.
        if (length < 255) {
            pending_.granule = page_.granule;
            pending_.endFlags = page_.flags;
            // The packet takes the granule and flags of the page it ends on, and that page's index
            // in the stream.
            pending_.lastPage = pageIndex_;
            packet = std::move(pending_);
            pending_ = Packet();
            pendingOpen_ = false;
            pagesSincePacket_ = 0;
            return EResult::kPacket;
        }
    }
}

}  // namespace HV::DB::ogg
