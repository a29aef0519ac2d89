// Typed big-endian reads as the Serato database reader does them: records of
// a 4-byte tag, a u32 length and UTF-16BE text, over 64 MiB, from a file
// storage and from a memory storage. The length field here is the stream's
// own wstring count (units), so one readWString takes length and text.
//
//   bench_streams --benchmark_filter=Records
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "krn/FileName.h"
#include "krn/Storage.h"
#include "krn/Stream.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

using namespace HV::KRN;

constexpr std::uint32_t kDataSize = 64u << 20;

struct Fixture {
    std::vector<std::uint8_t> records;   // tag, count, units ... up to kDataSize
    std::vector<std::uint8_t> numbers;   // kDataSize / 4 big-endian u32
    std::string recordsPath;
    std::string numbersPath;
};

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> makeRecords() {
    static const char kTags[][5] = {"ttyp", "pfil", "tsng", "tart", "talb", "tgen", "tkey", "tbpm"};
    MemoryStream stream;
    stream.memoryStorage().openNew(kStorageModeReadWrite, kDataSize, 1024);
    stream.setByteOrder(kByteOrderBigEndian);
    std::uint32_t seed = 12345;
    WString text;
    for (std::uint32_t n = 0;; ++n) {
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t units = 4 + (seed >> 16) % 60;   // 4..63 units, as titles and paths
        if (static_cast<std::uint64_t>(stream.tell()) + 8 + 2 * units > kDataSize) break;
        text.assign(units, u'a');
        for (std::uint32_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(u'A' + (seed + i * 7) % 58);
        const char* tag = kTags[n % 8];
        stream.writeUInt32(static_cast<std::uint32_t>(tag[0]) << 24 | static_cast<std::uint32_t>(tag[1]) << 16 |
                           static_cast<std::uint32_t>(tag[2]) << 8 | static_cast<std::uint32_t>(tag[3]));
        stream.writeWString(text);
    }
    const std::uint8_t* data = stream.memoryStorage().data();
    return std::vector<std::uint8_t>(data, data + stream.tell());
}

std::vector<std::uint8_t> makeNumbers() {
    MemoryStream stream;
    stream.memoryStorage().openNew(kStorageModeReadWrite, kDataSize, 0);
    stream.setByteOrder(kByteOrderBigEndian);
    for (std::uint32_t i = 0; i < kDataSize / 4; ++i) stream.writeUInt32(i * 2654435761u);
    const std::uint8_t* data = stream.memoryStorage().data();
    return std::vector<std::uint8_t>(data, data + kDataSize);
}

// Generated once, in the program's private working folder (removed at exit).
const Fixture& fixture() {
    static const Fixture made = [] {
        std::u16string folder;
        if (!HV::PAL::privateTempFolder(folder)) throw std::runtime_error("no working folder");
        std::atexit(HV::PAL::removePrivateTempFolder);
        Fixture f;
        f.records = makeRecords();
        f.numbers = makeNumbers();
        const std::string base = HV::PAL::toNative(folder);
        f.recordsPath = base + "/records.bin";
        f.numbersPath = base + "/numbers.bin";
        writeFile(f.recordsPath, f.records);
        writeFile(f.numbersPath, f.numbers);
        return f;
    }();
    return made;
}

std::uint64_t readRecords(Stream& stream) {
    std::uint64_t sum = 0;
    while (stream.storage()->state() == kStorageStateGood) {
        const std::uint32_t tag = stream.readUInt32();
        const WString text = stream.readWString();
        sum += tag + text.size() + (text.empty() ? 0 : text[0]);
    }
    return sum;
}

std::uint64_t readNumbers(Stream& stream) {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < kDataSize / 4; ++i) sum += stream.readUInt32();
    return sum;
}

template <std::uint64_t (*Reader)(Stream&)>
void fromMemory(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
    auto& block = const_cast<std::vector<std::uint8_t>&>(bytes);
    for (auto _ : state) {
        MemoryStorage storage;
        storage.openBuffer(kStorageModeRead, block.data(), static_cast<std::uint32_t>(block.size()));
        Stream stream(&storage);
        stream.setByteOrder(kByteOrderBigEndian);
        benchmark::DoNotOptimize(Reader(stream));
        if (storage.tell() != static_cast<std::int32_t>(bytes.size())) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

template <std::uint64_t (*Reader)(Stream&)>
void fromFile(benchmark::State& state, const std::string& path, std::size_t size) {
    const FileName name(HV::PAL::fromNative(path));
    for (auto _ : state) {
        FileStorage storage;
        if (!storage.open(name, kStorageModeRead)) {
            state.SkipWithError("cannot open");
            break;
        }
        Stream stream(&storage);
        stream.setByteOrder(kByteOrderBigEndian);
        benchmark::DoNotOptimize(Reader(stream));
        if (storage.tell() != static_cast<std::int32_t>(size)) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void BM_RecordsMemory(benchmark::State& state) {
    fromMemory<readRecords>(state, fixture().records);
}
void BM_RecordsFile(benchmark::State& state) {
    fromFile<readRecords>(state, fixture().recordsPath, fixture().records.size());
}
void BM_UInt32Memory(benchmark::State& state) {
    fromMemory<readNumbers>(state, fixture().numbers);
}
void BM_UInt32File(benchmark::State& state) {
    fromFile<readNumbers>(state, fixture().numbersPath, fixture().numbers.size());
}

// Each iteration reads 64 MiB; a second of runs is enough for stable figures.
BENCHMARK(BM_RecordsMemory)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RecordsFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_UInt32Memory)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_UInt32File)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
