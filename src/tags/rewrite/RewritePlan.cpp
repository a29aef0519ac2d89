/*
 * Builds and reads the new file of a tag write as a list of pieces laid end to end, each either a
 * run kept from the source file or bytes held in memory. keep and put append pieces and grow
 * size_; readAt, keeps, leavesSourceAsItIs and writeOut then walk that list, finding the piece for
 * an offset by binary search on each piece's start. A refused keep turns usable_ off, after which
 * all four of those give false. The file and memory sources beside it share one bounds rule: a
 * read succeeds only when all count bytes lie inside size.
 */
#include "tags/rewrite/RewritePlan.h"

#include <algorithm>
#include <cstring>

namespace HV::DB {

bool readTagValue(ByteSource& source, std::uint64_t offset, std::uint32_t count, std::vector<std::uint8_t>& out) {
    // Checked before resize, so an oversized count allocates nothing.
    if (count > kMaxTagValueBytes) return false;
    out.resize(count);
    return source.readAt(offset, out.data(), count);
}

bool holdsBytes(ByteSource& source, std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
    constexpr std::size_t kBlock = 64 * 1024;
    // The buffer is at most 64 KiB whatever count is; for count 0 the loop does not run and the
    // answer is true.
    std::vector<std::uint8_t> block(std::min(count, kBlock));
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(count - done, kBlock);
        if (!source.readAt(offset + done, block.data(), static_cast<std::uint32_t>(n)) ||
            std::memcmp(block.data(), bytes + done, n) != 0) {
            return false;
        }
        done += n;
    }
    return true;
}

bool FileRangeReader::open(const HV::KRN::FileName& name) {
    if (!storage_.open(name, HV::KRN::kStorageModeRead) || !storage_.regularFile().identity(openedAs_)) return false;
    storage_.seek(0, HV::KRN::kSeekFromEnd);
    const std::int32_t end = storage_.tell();
    if (end < 0 || storage_.state() == HV::KRN::kStorageStateError) return false;
    size_ = static_cast<std::uint64_t>(end);
    return true;
}

bool FileRangeReader::readAt(std::uint64_t offset, void* buffer, std::uint32_t count) {
    // Written as size_ - offset after offset is known not to pass size_, so offset + count cannot
    // wrap; a read ending exactly at the end of the file is allowed.
    if (offset > size_ || size_ - offset < count) return false;
    storage_.seek(static_cast<std::int32_t>(offset), HV::KRN::kSeekFromStart);
    if (storage_.state() == HV::KRN::kStorageStateError) return false;
    return count == 0 || storage_.read(buffer, count) == count;
}

bool MemoryByteSource::readAt(std::uint64_t offset, void* buffer, std::uint32_t count) {
    if (offset > size_ || size_ - offset < count) return false;
    if (count > 0) std::memcpy(buffer, data_ + offset, count);
    return true;
}

bool RewritePlan::keep(std::uint64_t offset, std::uint64_t count) {
    if (offset > source_->size() || count > source_->size() - offset) {
        usable_ = false;
        return false;
    }
    // Empty runs add no piece, so each piece starts strictly after the one before, which the
    // binary search in pieceAt relies on.
    if (count == 0) return true;
    // A run that goes on where the last one ended is the same run.
    if (!pieces_.empty() && pieces_.back().kept && pieces_.back().from + pieces_.back().count == offset) {
        pieces_.back().count += count;
    } else {
        // Example: keep(0, 100) then keep(100, 50) give one piece of 150 bytes, while a following
        // keep(200, 50) starts a new piece at new-file offset 150.
        pieces_.push_back({size_, offset, count, {}, true});
    }
    size_ += count;
    return true;
}

// GCC 12 at -O3 loses track of the temporary once its buffer has moved into
// the plan and reports its release as freeing an offset pointer; the vector
// frees only the buffer it allocated, or nothing after the move.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
void RewritePlan::put(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    put(std::vector<std::uint8_t>(bytes, bytes + count));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void RewritePlan::put(std::vector<std::uint8_t>&& bytes) {
    if (bytes.empty()) return;
    const std::uint64_t count = bytes.size();
    pieces_.push_back({size_, 0, count, std::move(bytes), false});
    size_ += count;
    newBytes_ += count;
}

std::vector<RewritePlan::Piece>::const_iterator RewritePlan::pieceAt(std::uint64_t offset) const {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                               [](std::uint64_t at, const Piece& p) { return at < p.at; });
    // upper_bound finds the first piece starting after offset, so the one before it holds offset.
    // Example: pieces at 0 and 100 with offset 110 give end from upper_bound, and the piece at 100
    // is returned.
    return it == pieces_.begin() ? it : std::prev(it);
}

bool RewritePlan::readAt(std::uint64_t offset, void* buffer, std::uint32_t count) {
    if (!usable_ || offset > size_ || size_ - offset < count) return false;
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (auto it = pieceAt(offset); count > 0 && it != pieces_.end(); ++it) {
        // inPiece is nonzero only for the first piece visited; each later piece is read from its
        // start.
        const std::uint64_t inPiece = offset - it->at;
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, it->count - inPiece));
        if (it->kept) {
            if (!source_->readAt(it->from + inPiece, out, n)) return false;
        } else {
            std::memcpy(out, it->bytes.data() + inPiece, n);
        }
        out += n;
        offset += n;
        count -= n;
    }
    // size_ is the sum of all piece counts, so a read inside size_ runs out of count before it
    // runs out of pieces.
    return count == 0;
}

bool RewritePlan::keeps(std::uint64_t offset, std::uint64_t sourceOffset, std::uint64_t count) const {
    if (!usable_) return false;
    if (count == 0) return true;
    if (pieces_.empty() || offset >= size_) return false;
    const Piece& p = *pieceAt(offset);
    const std::uint64_t inPiece = offset - p.at;
    // The whole run must lie in one piece; since keeps of consecutive source bytes were merged, a
    // run built by several such keeps still passes.
    return p.kept && count <= p.count - inPiece && p.from + inPiece == sourceOffset;
}

bool RewritePlan::leavesSourceAsItIs() {
    if (!usable_ || size_ != source_->size()) return false;
    for (const Piece& p : pieces_) {
        // A kept piece matches only when it sits at the offset it came from; a new piece is
        // compared with the source's bytes at its own new-file offset, which the equal sizes keep
        // inside the source.
        if (p.kept ? p.from != p.at : !holdsBytes(*source_, p.at, p.bytes.data(), p.bytes.size())) return false;
    }
    return true;
}

bool RewritePlan::writeOut(const std::function<bool(const void* data, std::size_t count)>& write,
                           const std::function<bool(std::uint64_t offset, std::uint64_t count)>& copy) {
    if (!usable_) return false;
    for (const Piece& p : pieces_) {
        // Stops at the first write or copy that fails, so nothing after it is handed on.
        if (!(p.kept ? copy(p.from, p.count) : write(p.bytes.data(), p.bytes.size()))) return false;
    }
    return true;
}

}  // namespace HV::DB
