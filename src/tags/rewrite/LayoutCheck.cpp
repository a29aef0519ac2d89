/*
 * Proves that a planned rewrite leaves everything but the tag as it was. sameRange compares a run
 * of the source with a run of the plan, skipping the reads where the plan copies those bytes from
 * the source; the other comparisons build on it. walkChunks splits an IFF or RIFF form into its
 * top-level chunks. ChunkLayoutCheck::holds walks the source and the plan and compares the form
 * type, every chunk that is not a tag chunk, the form's size slack and the bytes after the last
 * chunk.
 */
#include "tags/rewrite/LayoutCheck.h"

#include <algorithm>
#include <cstring>

#include "krn/FourCharCode.h"

namespace HV::DB {

namespace {

constexpr std::uint32_t kBlock = 64 * 1024;

// Two read buffers of at most kBlock bytes, made once per comparison and
// only as large as the files need.
struct Buffers {
    // Clamped to 1..kBlock: a 10-byte file gets 10-byte buffers, a 1 MiB file gets 64 KiB, and 0
    // still gets 1.
    explicit Buffers(std::uint64_t largest)
        : size(static_cast<std::uint32_t>(std::clamp<std::uint64_t>(largest, 1, kBlock))), x(size), y(size) {}
    std::uint32_t size;
    std::vector<std::uint8_t> x, y;
};

// Whether [aFrom, aFrom + count) of a equals [bFrom, bFrom + count) of the
// planned b: proven by the plan where it keeps that run of a, else read.
bool sameRange(FileRangeReader& a, std::uint64_t aFrom, RewritePlan& b, std::uint64_t bFrom, std::uint64_t count,
               Buffers& buf) {
    // The shortcut holds only when the plan reads from this very reader and copies the whole run.
    // Otherwise both sides are read in buffer-sized pieces, failing on the first read error or
    // difference.
    if (&b.source() == &a && b.keeps(bFrom, aFrom, count)) return true;
    while (count > 0) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, buf.size));
        if (!a.readAt(aFrom, buf.x.data(), n) || !b.readAt(bFrom, buf.y.data(), n)) return false;
        if (std::memcmp(buf.x.data(), buf.y.data(), n) != 0) return false;
        aFrom += n;
        bFrom += n;
        count -= n;
    }
    return true;
}

// Bytes 00 00 01 02 give 258 big-endian and 0x02010000 little-endian. Chunk ids are always read
// big-endian, so they compare as four-character codes.
std::uint32_t word32(const std::uint8_t* p, HV::KRN::EByteOrder order) {
    if (order == HV::KRN::kByteOrderLittleEndian)
        return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Keeps file order and drops the tag's chunks, so the remaining chunks can be compared pairwise.
std::vector<ChunkPlace> chunksBut(const ChunkLayout& layout, const std::vector<std::uint32_t>& left) {
    std::vector<ChunkPlace> out;
    for (const ChunkPlace& c : layout.chunks) {
        if (std::find(left.begin(), left.end(), c.id) == left.end()) out.push_back(c);
    }
    return out;
}

}  // namespace

const char* const kOtherChunkChanges = "a chunk other than the tag's would change";

const ChunkFileFormat kIffForm{"FORM", {HV::KRN::fourCharCode("FORM"), HV::KRN::fourCharCode("FORM")},
                               HV::KRN::kByteOrderBigEndian};
const ChunkFileFormat kRiffForm{"RIFF", {HV::KRN::fourCharCode("RIFF"), HV::KRN::fourCharCode("RF64")},
                                HV::KRN::kByteOrderLittleEndian};

bool differsOnlyInRunAt(FileRangeReader& a, RewritePlan& b, std::uint64_t runOffset, std::uint64_t oldRunSize,
                        std::uint64_t newRunSize) {
    // The subtractions are arranged so that these bounds tests cannot overflow.
    if (runOffset > a.size() || oldRunSize > a.size() - runOffset) return false;
    if (runOffset > b.size() || newRunSize > b.size() - runOffset) return false;
    // A 1000-byte file with a 100-byte run at offset 10 has 890 bytes behind the run, so a new run
    // of 150 bytes needs a 1050-byte plan.
    const std::uint64_t behind = a.size() - runOffset - oldRunSize;
    if (b.size() - runOffset - newRunSize != behind) return false;
    Buffers buf(std::max(a.size(), b.size()));
    return sameRange(a, 0, b, 0, runOffset, buf) &&
           sameRange(a, runOffset + oldRunSize, b, runOffset + newRunSize, behind, buf);
}

bool sameBytes(FileRangeReader& a, std::uint64_t aFrom, RewritePlan& b, std::uint64_t bFrom, std::uint64_t count) {
    Buffers buf(count);
    return sameRange(a, aFrom, b, bFrom, count, buf);
}

bool sameTail(FileRangeReader& a, std::uint64_t aFrom, RewritePlan& b, std::uint64_t bFrom) {
    if (aFrom > a.size() || bFrom > b.size() || a.size() - aFrom != b.size() - bFrom) return false;
    return sameBytes(a, aFrom, b, bFrom, a.size() - aFrom);
}

bool walkChunks(ByteSource& r, const ChunkFileFormat& format, ChunkLayout& out) {
    out = ChunkLayout();
    std::uint8_t head[12];
    if (!r.readAt(0, head, sizeof head)) return false;
    const std::uint32_t magic = word32(head, HV::KRN::kByteOrderBigEndian);
    if (std::find(format.magics.begin(), format.magics.end(), magic) == format.magics.end()) return false;
    out.formType = word32(head + 8, HV::KRN::kByteOrderBigEndian);
    // The 8-byte form header is counted: a size field of 4 gives 12, which is the header and the
    // form type only.
    out.declaredEnd = 8 + std::uint64_t{word32(head + 4, format.order)};
    const std::uint64_t formEnd = std::min<std::uint64_t>(out.declaredEnd, r.size());
    std::uint64_t pos = sizeof head;
    // A chunk header needs 8 bytes before formEnd; the test formEnd >= 8 keeps formEnd - 8 from
    // wrapping.
    while (formEnd >= 8 && pos <= formEnd - 8) {
        std::uint8_t chunkHead[8];
        if (!r.readAt(pos, chunkHead, sizeof chunkHead)) return false;
        const std::uint64_t size = word32(chunkHead + 4, format.order);
        // At pos 12 with formEnd 100, a size of 90 exceeds 80, so the walk ends with an overrun.
        if (size > formEnd - pos - 8) {  // runs past the form: compared as raw tail
            out.overrun =
                ChunkPlace{word32(chunkHead, HV::KRN::kByteOrderBigEndian), pos, 8 + size + (size & 1), size};
            break;
        }
        // An odd size carries a pad byte, so size 5 takes 14 bytes. The min clips a pad that would
        // lie past formEnd.
        const std::uint64_t bytes = std::min<std::uint64_t>(8 + size + (size & 1), formEnd - pos);
        out.chunks.push_back({word32(chunkHead, HV::KRN::kByteOrderBigEndian), pos, bytes, size});
        pos += bytes;
    }
    // Everything from tail to the end of the file is left to holds to compare as raw bytes.
    out.tail = pos;
    return true;
}

std::string overrunWhy(const ChunkLayout& layout) {
    if (!layout.overrun) return std::string();
    return "the '" + HV::KRN::fourCharCodeText(layout.overrun->id) + "' chunk at " +
           std::to_string(layout.overrun->offset) + " runs past its form or the file";
}

bool ChunkLayoutCheck::holds(FileRangeReader& ra, RewritePlan& rb, std::string& why) const {
    ChunkLayout la, lb;
    if (!walkChunks(ra, format_, la) || !walkChunks(rb, format_, lb)) {
        why = std::string("no ") + format_.name + " header";
        return false;
    }
    // An overrun in either file fails the check; the source's overrun is reported first.
    why = overrunWhy(la.overrun ? la : lb);
    if (!why.empty()) return false;
    why = kOtherChunkChanges;
    if (la.formType != lb.formType) return false;
    // Tag chunks may change or vanish. Every other chunk must keep its order, id, length and
    // bytes, though its offset may shift.
    const std::vector<ChunkPlace> ka = chunksBut(la, tagChunks_), kb = chunksBut(lb, tagChunks_);
    if (ka.size() != kb.size()) return false;
    Buffers buf(std::max(ra.size(), rb.size()));
    for (std::size_t i = 0; i < ka.size(); ++i) {
        if (ka[i].id != kb[i].id || ka[i].bytes != kb[i].bytes) return false;
        if (!sameRange(ra, ka[i].offset, rb, kb[i].offset, ka[i].bytes, buf)) return false;
    }
    // A size field that overstates or understates the form by another amount
    // than before makes readers take a different file.
    if (la.declaredEnd - la.tail != lb.declaredEnd - lb.tail) {
        why = "the form's size no longer reaches as far past its chunks";
        return false;
    }
    const std::uint64_t tailA = ra.size() - la.tail, tailB = rb.size() - lb.tail;
    if (tailA != tailB || !sameRange(ra, la.tail, rb, lb.tail, tailA, buf)) {
        why = "the bytes after the last chunk would change";
        return false;
    }
    why.clear();
    return true;
}

}  // namespace HV::DB
