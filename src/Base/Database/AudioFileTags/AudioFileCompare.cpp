#include "Base/Database/AudioFileTags/AudioFileCompare.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "krn/Storage.h"

namespace HV::DB {

using HV::KRN::FileName;
using HV::KRN::FileStorage;

namespace {

constexpr std::uint32_t kBlock = 64 * 1024;

// A file opened for reading, with its size; positions travel as 32 bits, so
// larger files are refused.
class Reader {
public:
    bool open(const FileName& name) {
        if (!storage_.open(name, HV::KRN::kStorageModeRead)) return false;
        storage_.seek(0, HV::KRN::kSeekFromEnd);
        const std::int32_t end = storage_.tell();
        if (end < 0 || storage_.state() == HV::KRN::kStorageStateError) return false;
        size_ = static_cast<std::uint64_t>(end);
        return true;
    }
    std::uint64_t size() const { return size_; }
    bool readAt(std::uint64_t offset, void* buffer, std::uint32_t count) {
        if (offset > size_ || size_ - offset < count) return false;
        storage_.seek(static_cast<std::int32_t>(offset), HV::KRN::kSeekFromStart);
        if (storage_.state() == HV::KRN::kStorageStateError) return false;
        return count == 0 || storage_.read(buffer, count) == count;
    }

private:
    FileStorage storage_;
    std::uint64_t size_ = 0;
};

// Two read buffers of at most kBlock bytes, made once per comparison and
// only as large as the files need.
struct Buffers {
    explicit Buffers(std::uint64_t largest)
        : size(static_cast<std::uint32_t>(std::clamp<std::uint64_t>(largest, 1, kBlock))), x(size), y(size) {}
    std::uint32_t size;
    std::vector<std::uint8_t> x, y;
};

// Whether [aFrom, aFrom + count) of a equals [bFrom, bFrom + count) of b.
bool sameRange(Reader& a, std::uint64_t aFrom, Reader& b, std::uint64_t bFrom, std::uint64_t count, Buffers& buf) {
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

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct IffChunk {
    std::uint32_t id;
    std::uint64_t offset;  // of the header
    std::uint64_t bytes;   // header, data and pad byte as present in the file
};

struct IffLayout {
    std::uint32_t formType = 0;
    std::vector<IffChunk> chunks;
    std::uint64_t tail = 0;       // first byte after the last whole chunk
    std::uint64_t declaredEnd = 0;  // where the form's size field says it ends
};

bool walkIff(Reader& r, IffLayout& out) {
    std::uint8_t head[12];
    if (!r.readAt(0, head, sizeof head) || std::memcmp(head, "FORM", 4) != 0) return false;
    out.formType = bigEndian32(head + 8);
    out.declaredEnd = 8 + std::uint64_t{bigEndian32(head + 4)};
    const std::uint64_t formEnd = std::min<std::uint64_t>(out.declaredEnd, r.size());
    std::uint64_t pos = sizeof head;
    while (formEnd >= 8 && pos <= formEnd - 8) {
        std::uint8_t chunkHead[8];
        if (!r.readAt(pos, chunkHead, sizeof chunkHead)) return false;
        const std::uint64_t size = bigEndian32(chunkHead + 4);
        if (size > formEnd - pos - 8) break;  // runs past the form: compared as raw tail
        const std::uint64_t bytes = std::min<std::uint64_t>(8 + size + (size & 1), formEnd - pos);
        out.chunks.push_back({bigEndian32(chunkHead), pos, bytes});
        pos += bytes;
    }
    out.tail = pos;
    return true;
}

}  // namespace

bool differsOnlyInRunAt(const FileName& before, const FileName& after, std::uint64_t runOffset,
                        std::uint64_t oldRunSize, std::uint64_t newRunSize) {
    Reader a, b;
    if (!a.open(before) || !b.open(after)) return false;
    if (runOffset > a.size() || oldRunSize > a.size() - runOffset) return false;
    if (runOffset > b.size() || newRunSize > b.size() - runOffset) return false;
    const std::uint64_t behind = a.size() - runOffset - oldRunSize;
    if (b.size() - runOffset - newRunSize != behind) return false;
    Buffers buf(std::max(a.size(), b.size()));
    return sameRange(a, 0, b, 0, runOffset, buf) &&
           sameRange(a, runOffset + oldRunSize, b, runOffset + newRunSize, behind, buf);
}

bool sameIffChunksExcept(const FileName& a, const FileName& b, const std::vector<std::uint32_t>& ignored) {
    Reader ra, rb;
    IffLayout la, lb;
    if (!ra.open(a) || !rb.open(b) || !walkIff(ra, la) || !walkIff(rb, lb)) return false;
    if (la.formType != lb.formType) return false;
    auto kept = [&](const IffLayout& layout) {
        std::vector<IffChunk> out;
        for (const IffChunk& c : layout.chunks) {
            if (std::find(ignored.begin(), ignored.end(), c.id) == ignored.end()) out.push_back(c);
        }
        return out;
    };
    const std::vector<IffChunk> ka = kept(la), kb = kept(lb);
    if (ka.size() != kb.size()) return false;
    Buffers buf(std::max(ra.size(), rb.size()));
    for (std::size_t i = 0; i < ka.size(); ++i) {
        if (ka[i].id != kb[i].id || ka[i].bytes != kb[i].bytes) return false;
        if (!sameRange(ra, ka[i].offset, rb, kb[i].offset, ka[i].bytes, buf)) return false;
    }
    // A size field that overstates or understates the form by another amount
    // than before makes readers take a different file.
    if (la.declaredEnd - la.tail != lb.declaredEnd - lb.tail) return false;
    const std::uint64_t tailA = ra.size() - la.tail, tailB = rb.size() - lb.tail;
    return tailA == tailB && sameRange(ra, la.tail, rb, lb.tail, tailA, buf);
}

}  // namespace HV::DB
