// Typed big-endian reads through a file storage and through a memory storage
// over the same 64 MiB.
//
// Records: the tagged-record form of a Serato "database V2" file. A record is
// a 4-byte tag, a u32 length in BYTES and that many payload bytes; the file
// starts with a 'vrsn' record, then one 'otrk' record per track whose payload
// is a run of sub-records: texts (UTF-16BE, the byte length even), 4-byte
// numbers and 1-byte flags. The reader does what the database reader does:
// while the storage is good it reads a tag and a length; inside an 'otrk' it
// reads each sub-record's tag and length, skips an odd-length one by a
// relative seek and reads every even-length one as text, one 16-bit unit per
// read, checking the storage's state before each unit; any other record is
// skipped by its length.
//
// UInt32: one typed read of a u32 after another, the cost of a single value.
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
#include "krn/FourCharCode.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

using namespace HV::KRN;

constexpr std::uint32_t kDataSize = 64u << 20;

constexpr std::uint32_t kVersionTag = fourCharCode("vrsn");
constexpr std::uint32_t kTrackTag = fourCharCode("otrk");
constexpr std::uint32_t kPathTag = fourCharCode("pfil");
const char16_t kVersionText[] = u"2.0/Serato Scratch LIVE Database";

struct Fixture {
    std::vector<std::uint8_t> records;
    std::vector<std::uint8_t> numbers;   // kDataSize / 4 big-endian u32
    std::uint64_t recordTexts = 0;       // texts the reader must find
    std::string recordsPath;
    std::string numbersPath;
};

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

class RecordWriter {
public:
    RecordWriter() {
        if (!stream_.memoryStorage().openNew(kStorageModeReadWrite, kDataSize, 1u << 20))
            throw std::runtime_error("no memory for the records");
        stream_.setByteOrder(kByteOrderBigEndian);
    }
    void text(std::uint32_t code, const WString& units) {
        stream_.writeUInt32(code);
        stream_.writeUInt32(static_cast<std::uint32_t>(2 * units.size()));
        for (char16_t unit : units) stream_.writeUInt16(static_cast<std::uint16_t>(unit));
    }
    void number(std::uint32_t code, std::uint32_t value) {
        stream_.writeUInt32(code);
        stream_.writeUInt32(4);
        stream_.writeUInt32(value);
    }
    void flag(std::uint32_t code, bool value) {
        stream_.writeUInt32(code);
        stream_.writeUInt32(1);
        stream_.writeUInt8(value ? 1 : 0);
    }
    // Starts a record whose length is filled in by end().
    void begin(std::uint32_t code) {
        stream_.writeUInt32(code);
        lengthAt_ = stream_.tell();
        stream_.writeUInt32(0);
    }
    void end() {
        const std::int32_t at = stream_.tell();
        stream_.memoryStorage().seek(lengthAt_, kSeekFromStart);
        stream_.writeUInt32(static_cast<std::uint32_t>(at - lengthAt_ - 4));
        stream_.memoryStorage().seek(at, kSeekFromStart);
    }
    std::int32_t tell() const { return stream_.tell(); }
    std::vector<std::uint8_t> bytes() {
        const std::uint8_t* data = stream_.memoryStorage().data();
        return std::vector<std::uint8_t>(data, data + stream_.tell());
    }

private:
    MemoryStream stream_;
    std::int32_t lengthAt_ = 0;
};

// Tracks as the database holds them: type, path, title, artist, album, genre,
// length, bit rate, key and BPM texts, two numbers (added, label) and three
// flags (missing, played, corrupt).
std::vector<std::uint8_t> makeRecords(std::uint64_t& texts) {
    static const char kTextTags[][5] = {"ttyp", "pfil", "tsng", "tart", "talb", "tgen", "tlen", "tbit", "tkey", "tbpm"};
    static const char kNumberTags[][5] = {"uadd", "ulbl"};
    static const char kFlagTags[][5] = {"bmis", "bply", "bcrt"};
    constexpr std::uint32_t kLargestTrack = 8 + 10 * (8 + 2 * 130) + 2 * 12 + 3 * 9;

    RecordWriter out;
    out.text(kVersionTag, kVersionText);
    texts = 1;
    std::uint32_t seed = 12345;
    WString text;
    while (static_cast<std::uint64_t>(out.tell()) + kLargestTrack <= kDataSize) {
        out.begin(kTrackTag);
        for (const auto& code : kTextTags) {
            seed = seed * 1103515245u + 12345u;
            // Paths 30..129 units, other texts 2..41 units.
            const bool path = fourCharCode(code) == kPathTag;
            const std::uint32_t units = path ? 30 + (seed >> 16) % 100 : 2 + (seed >> 16) % 40;
            text.resize(units);
            for (std::uint32_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(u'A' + (seed + i * 7) % 58);
            out.text(fourCharCode(code), text);
            ++texts;
        }
        for (const auto& code : kNumberTags) {
            out.number(fourCharCode(code), seed);
            ++texts;   // an even length: the reader takes it for a text
        }
        for (const auto& code : kFlagTags) out.flag(fourCharCode(code), (seed & 1) != 0);
        out.end();
    }
    return out.bytes();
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
        f.records = makeRecords(f.recordTexts);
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

bool storageGood(const Stream& stream) {
    return stream.storage()->state() == kStorageStateGood;
}

// A text of byteLength bytes, one unit per read; false when the length is not
// even and positive or the storage stops being readable.
bool readText(Stream& stream, std::uint32_t byteLength, WString& out) {
    out.clear();
    if ((byteLength & 1) != 0 || static_cast<std::int32_t>(byteLength) <= 0) return false;
    for (std::uint32_t i = 0; i < byteLength / 2; ++i) {
        const EStorageState state = stream.storage()->state();
        if (state != kStorageStateGood) return false;
        out.push_back(static_cast<char16_t>(stream.readUInt16()));
    }
    return true;
}

struct RecordsRead {
    std::uint64_t texts = 0;
    std::uint64_t sum = 0;
};

RecordsRead readRecords(Stream& stream) {
    RecordsRead result;
    WString text;
    if (stream.readUInt32() != kVersionTag || !readText(stream, stream.readUInt32(), text) ||
        text != kVersionText) {
        return result;
    }
    ++result.texts;
    IStorage& storage = *stream.storage();
    while (storageGood(stream)) {
        const std::uint32_t code = stream.readUInt32();
        const std::uint32_t length = stream.readUInt32();
        if (code != kTrackTag || length < 8) {
            storage.seek(static_cast<std::int32_t>(length), kSeekFromCurrent);
            continue;
        }
        for (std::uint32_t consumed = 0; consumed < length;) {
            const std::uint32_t subTag = stream.readUInt32();
            const std::uint32_t subLength = stream.readUInt32();
            consumed += 8;
            if (subLength == 0) continue;
            if ((subLength & 1) != 0) {
                consumed += subLength;
                storage.seek(static_cast<std::int32_t>(subLength), kSeekFromCurrent);
                continue;
            }
            if (subLength > length - consumed || !readText(stream, subLength, text)) return result;
            consumed += subLength;
            ++result.texts;
            result.sum += subTag + text.size() + text[0];
        }
    }
    return result;
}

std::uint64_t readNumbers(Stream& stream) {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < kDataSize / 4; ++i) sum += stream.readUInt32();
    return sum;
}

// The whole input must have been read: every text found, or every number.
bool check(const RecordsRead& read) { return read.texts == fixture().recordTexts; }
bool check(std::uint64_t) { return true; }

template <class Result, Result (*Reader)(Stream&)>
void readAll(benchmark::State& state, IStorage& storage, std::size_t size) {
    Stream stream(&storage);
    stream.setByteOrder(kByteOrderBigEndian);
    const Result result = Reader(stream);
    benchmark::DoNotOptimize(result);
    if (!check(result) || storage.tell() != static_cast<std::int32_t>(size)) state.SkipWithError("short read");
}

template <class Result, Result (*Reader)(Stream&)>
void fromMemory(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
    auto& block = const_cast<std::vector<std::uint8_t>&>(bytes);
    for (auto _ : state) {
        MemoryStorage storage;
        storage.openBuffer(kStorageModeRead, block.data(), static_cast<std::uint32_t>(block.size()));
        readAll<Result, Reader>(state, storage, bytes.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

template <class Result, Result (*Reader)(Stream&)>
void fromFile(benchmark::State& state, const std::string& path, std::size_t size) {
    const FileName name(HV::PAL::fromNative(path));
    for (auto _ : state) {
        FileStorage storage;
        if (!storage.open(name, kStorageModeRead)) {
            state.SkipWithError("cannot open");
            break;
        }
        readAll<Result, Reader>(state, storage, size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void BM_RecordsMemory(benchmark::State& state) {
    fromMemory<RecordsRead, readRecords>(state, fixture().records);
}
void BM_RecordsFile(benchmark::State& state) {
    fromFile<RecordsRead, readRecords>(state, fixture().recordsPath, fixture().records.size());
}
void BM_UInt32Memory(benchmark::State& state) {
    fromMemory<std::uint64_t, readNumbers>(state, fixture().numbers);
}
void BM_UInt32File(benchmark::State& state) {
    fromFile<std::uint64_t, readNumbers>(state, fixture().numbersPath, fixture().numbers.size());
}

// Each iteration reads 64 MiB; a second of runs is enough for stable figures.
BENCHMARK(BM_RecordsMemory)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RecordsFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_UInt32Memory)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_UInt32File)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
