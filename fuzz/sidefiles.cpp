// Analysis side files over hostile bytes. Every input goes through the three
// readers the store uses: the stripes file, the transients file and the bare
// transients payload, each over its own read-only copy. A successful read must
// stay inside the input and agree with it byte for byte; a failed one must
// leave the caller's data as the header promises. A payload that reads is
// written back and read again, and must come back the same.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Base/Database/AnalysisSideFiles.h"
#include "krn/Storage.h"
#include "krn/Stream.h"

using HV::DB::AnalysisFileStore;
using HV::DB::AudioId;
using HV::DB::StripeData;
using HV::DB::TransientsData;
using namespace HV::KRN;

namespace {

// Format byte, u32 id length, the id.
constexpr std::size_t kHeaderBytes = 1 + 4 + std::tuple_size<AudioId>::value;

std::uint32_t wordAt(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// A read-only stream over a private copy, in big-endian order so that the
// readers' switch to little-endian (and back) is exercised.
struct Reader {
    explicit Reader(const std::uint8_t* data, std::size_t size) : block(data, data + size) {
        ok = stream.memoryStorage().openBuffer(kStorageModeRead, block.data(),
                                               static_cast<std::uint32_t>(block.size()));
        stream.setByteOrder(kByteOrderBigEndian);
    }
    std::vector<std::uint8_t> block;
    MemoryStream stream;
    bool ok = false;
};

const TransientsData& sentinel() {
    static const TransientsData data = [] {
        TransientsData d;
        d.arrays[0] = {0x1111111111111111ull};
        d.arrays[1] = {0x2222222222222222ull, 0x3333333333333333ull};
        return d;
    }();
    return data;
}

void checkStripes(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size);
    if (!r.ok) __builtin_trap();
    StripeData out{9, 9, 9};
    AudioId storedId{};
    const bool ok = AnalysisFileStore::readStripesStream(r.stream, out, &storedId);
    if (r.stream.byteOrder() != kByteOrderBigEndian) __builtin_trap();
    if (!ok) {
        if (!out.empty()) __builtin_trap();
        return;
    }
    // Header, u32 length, then exactly that many bytes, all from the input.
    if (size < kHeaderBytes + 4 || data[0] != AnalysisFileStore::kFileFormat) __builtin_trap();
    if (std::memcmp(storedId.data(), data + 5, storedId.size()) != 0) __builtin_trap();
    const std::uint32_t length = wordAt(data + kHeaderBytes);
    if (out.size() != length || length > size - kHeaderBytes - 4) __builtin_trap();
    if (length != 0 && std::memcmp(out.data(), data + kHeaderBytes + 4, length) != 0) __builtin_trap();
    if (static_cast<std::size_t>(r.stream.tell()) != kHeaderBytes + 4 + length) __builtin_trap();
}

bool sameData(const TransientsData& a, const TransientsData& b) { return a.arrays == b.arrays; }

// Writes data as a payload and reads it back over the bytes written.
void checkRoundTrip(TransientsData data) {
    MemoryStream writer;
    if (!writer.memoryStorage().openNew(kStorageModeWrite, 0, 256)) return;
    if (!AnalysisFileStore::transientsPayload(writer, data, true)) __builtin_trap();
    const std::int32_t written = writer.tell();
    const std::uint64_t expected = 1 + 4 + 4 + 4 + (data.arrays[0].size() + data.arrays[1].size()) * 8;
    if (written < 0 || static_cast<std::uint64_t>(written) != expected) __builtin_trap();

    Reader r(writer.memoryStorage().data(), static_cast<std::size_t>(written));
    if (!r.ok) __builtin_trap();
    TransientsData back;
    if (!AnalysisFileStore::transientsPayload(r.stream, back, false)) __builtin_trap();
    if (!sameData(back, data) || r.stream.tell() != written) __builtin_trap();
}

// A payload read that started at `payload` (size bytes to the input's end)
// and left the stream at end. Failure leaves the data alone; success took
// the blocks the count names, each exactly the input's bytes after its
// count, and kept the arrays of blocks not read.
void checkPayloadResult(bool ok, const TransientsData& out, const std::uint8_t* payload, std::size_t size,
                        std::size_t end) {
    if (!ok) {
        if (!sameData(out, sentinel())) __builtin_trap();
        return;
    }
    if (size < 5 || payload[0] != AnalysisFileStore::kPayloadFormat) __builtin_trap();
    // The block count is signed: none read for n <= 0, at most two.
    const auto blocks = static_cast<std::int32_t>(wordAt(payload + 1));
    const int used = blocks <= 0 ? 0 : (blocks > 2 ? 2 : blocks);
    for (int i = used; i < 2; ++i) {
        if (out.arrays[i] != sentinel().arrays[i]) __builtin_trap();
    }
    std::size_t at = 5;
    for (int i = 0; i < used; ++i) {
        if (at + 4 > size || wordAt(payload + at) != out.arrays[i].size()) __builtin_trap();
        at += 4;
        const std::size_t bytes = out.arrays[i].size() * 8;
        if (bytes > size - at) __builtin_trap();
        if (bytes != 0 && std::memcmp(out.arrays[i].data(), payload + at, bytes) != 0) __builtin_trap();
        at += bytes;
    }
    if (end != at) __builtin_trap();
    checkRoundTrip(out);
}

void checkTransientsFile(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size);
    if (!r.ok) __builtin_trap();
    TransientsData out = sentinel();
    const bool ok = AnalysisFileStore::readTransientsStream(r.stream, out);
    if (r.stream.byteOrder() != kByteOrderBigEndian) __builtin_trap();
    if (!ok) {
        checkPayloadResult(false, out, nullptr, 0, 0);
        return;
    }
    if (size < kHeaderBytes || data[0] != AnalysisFileStore::kFileFormat) __builtin_trap();
    const auto end = static_cast<std::size_t>(r.stream.tell());
    if (end < kHeaderBytes) __builtin_trap();
    checkPayloadResult(true, out, data + kHeaderBytes, size - kHeaderBytes, end - kHeaderBytes);
}

void checkPayload(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size);
    if (!r.ok) __builtin_trap();
    TransientsData out = sentinel();
    const bool ok = AnalysisFileStore::transientsPayload(r.stream, out, false);
    if (r.stream.byteOrder() != kByteOrderBigEndian) __builtin_trap();
    checkPayloadResult(ok, out, data, size, static_cast<std::size_t>(r.stream.tell()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    checkStripes(data, size);
    checkTransientsFile(data, size);
    checkPayload(data, size);
    return 0;
}
