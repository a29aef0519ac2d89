/*
 * Walks the original and the planned file packet by packet, in lockstep, with one packet reader on
 * each. It compares everything but the comment header and stops early when the plan provably
 * copies the rest. Otherwise it runs to the end of both streams and then checks page-number gaps
 * and the trailing bytes.
 */
#include "tags/formats/ogg/OggLayoutCheck.h"

#include "tags/formats/ogg/OggPages.h"

namespace HV::DB {

using namespace ogg;

bool OggLayoutCheck::holds(FileRangeReader& before, RewritePlan& after, std::string& why) const {
    PacketReader a(before), b(after);
    Packet pa, pb;
    std::uint64_t index = 0;
    // index counts packets: 0 is the identification header, 1 the comment header, 2 the setup
    // header, and audio follows.
    for (;; ++index) {
        std::string whyA, whyB;
        // The comment header is the packet the write changes.
        const bool keep = index != 1;
        const PacketReader::EResult ra = a.next(pa, keep, whyA);
        const PacketReader::EResult rb = b.next(pb, keep, whyB);
        if (ra == PacketReader::EResult::kBad) {
            why = whyA;
            return false;
        }
        if (rb == PacketReader::EResult::kBad) {
            why = "the planned file: " + whyB;
            return false;
        }
        // One file ended, or failed to end, where the other did not, so the packet counts differ.
        if (ra != rb) {
            why = "the planned file does not have the same packets";
            return false;
        }
        if (ra == PacketReader::EResult::kEnd) break;
        if (a.serial() != b.serial()) {
            why = "the planned file has another serial number";
            return false;
        }
        // Packet bytes are only gathered when keep is set, so the comment header is compared on
        // serial number alone. Every other packet must match in bytes, in the granule of the page
        // it ends on, and in that page's end-of-stream flag.
        if (keep && (pa.bytes != pb.bytes || pa.granule != pb.granule ||
                     (pa.endFlags & kLastPage) != (pb.endFlags & kLastPage))) {
            why = "packet " + std::to_string(index) + " would change";
            return false;
        }
        // Past the headers, when both readers stand at a page boundary with equal gap counts, the
        // same last sequence number and the same number of bytes left, and the plan keeps that
        // rest of the original, the remaining pages are identical without being read.
        if (index >= 2 && a.betweenPages() && b.betweenPages() && a.sequenceGaps() == b.sequenceGaps() &&
            a.lastSequence() == b.lastSequence() && before.size() - a.offset() == after.size() - b.offset() &&
            after.keeps(b.offset(), a.offset(), before.size() - a.offset())) {
            return true;
        }
    }
    // Reaching the end before three packets means the identification, comment or setup header is
    // absent.
    if (index < 3) {
        why = "the planned file lacks a header";
        return false;
    }
    // A rewritten comment header that spans a different number of pages must be renumbered without
    // leaving new holes in the sequence.
    if (a.sequenceGaps() != b.sequenceGaps()) {
        why = "the planned file's page numbers would have gaps";
        return false;
    }
    if (!sameTail(before, a.offset(), after, b.offset())) {
        why = "the bytes after the last page would change";
        return false;
    }
    return true;
}

}  // namespace HV::DB
