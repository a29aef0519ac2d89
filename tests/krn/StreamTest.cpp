/*
 * Tests a byte-order-aware Stream that writes and reads integers, bools, floats, doubles and
 * count-prefixed UTF-16 strings over memory, file and resource storages. The parameterised fixture
 * runs each check once on a memory storage and once on a file storage. writeAll captures the exact
 * bytes a writer produced, and openOver returns a read-only storage over given bytes, so tables of
 * cases can check both directions. The remaining tests cover truncated or hostile input, a file
 * read and rewritten in place, a missing or closed storage, buffer growth and registered
 * resources.
 */
#include "krn/Stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/AllocationWatch.h"
#include "common/Libraries.h"
#include "common/Scratch.h"
#include "krn/FileName.h"
#include "krn/FileTypeRegistry.h"
#include "platform/Text.h"

namespace HV::KRN {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Chooses which storage the parameterised fixture builds for each instance.
enum class Kind { Memory, File };

// Writes and reads typed values through a stream on a memory storage or on a
// file storage, with the same expectations.
class StreamOnStorage : public testing::TestWithParam<Kind> {
protected:
    // The file type registry must be running before any FileName is resolved. The scratch folder
    // is made only for file runs, so memory runs never touch the disk. Only file-branch code
    // dereferences dir_ through nextFile.
    void SetUp() override {
        ASSERT_TRUE(fileTypes_.running());
        if (GetParam() == Kind::File) dir_.emplace();
    }

    // The counter makes each call return a new name, f1.wav, f2.wav and so on, so no case reads a
    // file left behind by an earlier case.
    std::string nextFile() { return dir_->native("f" + std::to_string(++files_) + ".wav"); }
    // Turns the native path into a FileName and resolves its file type before a storage opens it.
    static FileName nameOf(const std::string& native) {
        FileName name(PAL::fromNative(native));
        FileName::updateFileType(name);
        return name;
    }

    // The bytes the writer put into a fresh storage.
    Bytes writeAll(EByteOrder order, const std::function<bool(Stream&)>& writer) {
        // The bytes are the first tell() bytes of the buffer, not the whole buffer, which is
        // larger than what is written. A single u8 write gives tell 1, so one byte is copied out.
        // A negative tell is reported and clamped to zero bytes.
        if (GetParam() == Kind::Memory) {
            MemoryStream stream;
            EXPECT_TRUE(stream.memoryStorage().openNew(kStorageModeReadWrite, 1024, 1024));
            stream.setByteOrder(order);
            EXPECT_TRUE(writer(stream));
            EXPECT_NE(stream.storage()->state(), kStorageStateError);
            const std::int32_t end = stream.tell();
            EXPECT_GE(end, 0);
            const std::uint8_t* data = stream.memoryStorage().data();
            return Bytes(data, data + (end > 0 ? end : 0));
        }
        // The file is closed before it is read back from disk, so the result is the file's whole
        // contents after the writer finishes.
        const std::string path = nextFile();
        FileStream stream;
        EXPECT_TRUE(stream.fileStorage().open(nameOf(path), kStorageModeWrite));
        stream.setByteOrder(order);
        EXPECT_TRUE(writer(stream));
        EXPECT_NE(stream.storage()->state(), kStorageStateError);
        EXPECT_TRUE(stream.fileStorage().close());
        const std::string written = scratch::readBytes(path);
        return Bytes(written.begin(), written.end());
    }

    // A storage opened for reading over the bytes.
    std::unique_ptr<IStorage> openOver(const Bytes& bytes) {
        if (GetParam() == Kind::Memory) {
            // The memory storage is given a pointer into buffer_, so buffer_ must stay unchanged
            // while that storage is read. The next openOver call reassigns it, so only the latest
            // memory storage from here may be used.
            buffer_ = bytes;
            auto storage = std::make_unique<MemoryStorage>();
            EXPECT_TRUE(storage->openBuffer(kStorageModeRead, buffer_.data(),
                                            static_cast<std::uint32_t>(buffer_.size())));
            return storage;
        }
        // In a file run the bytes go to a new file, which is then opened for reading only.
        const std::string path = nextFile();
        scratch::writeBytes(path, bytes);
        auto storage = std::make_unique<FileStorage>();
        EXPECT_TRUE(storage->open(nameOf(path), kStorageModeRead));
        return storage;
    }

    libraries::FileTypeScope fileTypes_;
    std::optional<scratch::Folder> dir_;   // only for file storages
    // Numbers the files made by nextFile within one test.
    int files_ = 0;
    // Backing memory for the most recent memory storage returned by openOver.
    Bytes buffer_;
};

// One round-trip case: write, run under order, must give exactly bytes, and readBack, run over
// those bytes in the same order, checks the values it gets.
struct ValueCase {
    const char* what;
    EByteOrder order;
    std::function<bool(Stream&)> write;
    Bytes bytes;
    std::function<void(Stream&)> readBack;
};

constexpr auto kLittle = kByteOrderLittleEndian;
constexpr auto kBig = kByteOrderBigEndian;
// Any order but 1 swaps.
constexpr auto kOdd = static_cast<EByteOrder>(7);

// Copies out the bit pattern so a float can be written through writeUInt32 and compared bit for
// bit. doubleBits does the same in eight bytes.
std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

std::uint64_t doubleBits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return bits;
}

std::vector<ValueCase> valueCases() {
    const WString astral = u"\u00E9\U0001F600";   // one unit, then a surrogate pair
    // Order 7 is expected to give the same bytes as big endian. The surrogate case has count 3, so
    // 4 + 3 × 2 = 10 bytes.
    return {
        {"u8", kBig, [](Stream& s) { return s.writeUInt8(0xAB); }, {0xAB},
         [](Stream& s) { EXPECT_EQ(s.readUInt8(), 0xAB); }},
        {"bool", kBig, [](Stream& s) { return s.writeBool(true) && s.writeBool(false); }, {0x01, 0x00},
         [](Stream& s) {
             EXPECT_EQ(s.readUInt8(), 1);
             EXPECT_EQ(s.readUInt8(), 0);
         }},
        {"u16 big", kBig, [](Stream& s) { return s.writeUInt16(0x1234); }, {0x12, 0x34},
         [](Stream& s) { EXPECT_EQ(s.readUInt16(), 0x1234); }},
        {"u16 little", kLittle, [](Stream& s) { return s.writeUInt16(0x1234); }, {0x34, 0x12},
         [](Stream& s) { EXPECT_EQ(s.readUInt16(), 0x1234); }},
        {"u32 big", kBig, [](Stream& s) { return s.writeUInt32(42); }, {0x00, 0x00, 0x00, 0x2A},
         [](Stream& s) { EXPECT_EQ(s.readUInt32(), 42u); }},
        {"u32 little", kLittle, [](Stream& s) { return s.writeUInt32(0x11223344); }, {0x44, 0x33, 0x22, 0x11},
         [](Stream& s) { EXPECT_EQ(s.readUInt32(), 0x11223344u); }},
        {"u32 order 7", kOdd, [](Stream& s) { return s.writeUInt32(0x11223344); }, {0x11, 0x22, 0x33, 0x44},
         [](Stream& s) { EXPECT_EQ(s.readUInt32(), 0x11223344u); }},
        {"u64 big", kBig, [](Stream& s) { return s.writeUInt64(0x0102030405060708ull); },
         {1, 2, 3, 4, 5, 6, 7, 8},
         [](Stream& s) {
             // In big endian the high word is stored first, so the u64 reads back as two u32
             // halves, high then low.
             EXPECT_EQ(s.readUInt32(), 0x01020304u);
             EXPECT_EQ(s.readUInt32(), 0x05060708u);
         }},
        {"u64 little", kLittle, [](Stream& s) { return s.writeUInt64(0x0102030405060708ull); },
         {8, 7, 6, 5, 4, 3, 2, 1},
         [](Stream& s) {
             // In little endian the low word comes first. Bytes 8,7,6,5 read as a little-endian
             // u32 give 0x05060708, then 4,3,2,1 give 0x01020304.
             EXPECT_EQ(s.readUInt32(), 0x05060708u);
             EXPECT_EQ(s.readUInt32(), 0x01020304u);
         }},
        {"float big", kBig, [](Stream& s) { return s.writeUInt32(floatBits(-0.1f)); }, {0xBD, 0xCC, 0xCC, 0xCD},
         [](Stream& s) { EXPECT_EQ(s.readFloat(), -0.1f); }},
        {"float little", kLittle, [](Stream& s) { return s.writeUInt32(floatBits(-0.1f)); },
         {0xCD, 0xCC, 0xCC, 0xBD}, [](Stream& s) { EXPECT_EQ(s.readFloat(), -0.1f); }},
        {"double big", kBig, [](Stream& s) { return s.writeUInt64(doubleBits(0.1)); },
         {0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}, [](Stream& s) { EXPECT_EQ(s.readDouble(), 0.1); }},
        {"double little", kLittle, [](Stream& s) { return s.writeUInt64(doubleBits(0.1)); },
         {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, [](Stream& s) { EXPECT_EQ(s.readDouble(), 0.1); }},
        {"wstring big", kBig, [](Stream& s) { return s.writeWString(u"AB"); },
         {0x00, 0x00, 0x00, 0x02, 0x00, 0x41, 0x00, 0x42}, [](Stream& s) { EXPECT_EQ(s.readWString(), u"AB"); }},
        {"wstring little", kLittle, [](Stream& s) { return s.writeWString(u"AB"); },
         {0x02, 0x00, 0x00, 0x00, 0x41, 0x00, 0x42, 0x00}, [](Stream& s) { EXPECT_EQ(s.readWString(), u"AB"); }},
        {"wstring empty", kBig, [](Stream& s) { return s.writeWString(WString()); }, {0, 0, 0, 0},
         [](Stream& s) { EXPECT_EQ(s.readWString(), WString()); }},
        {"wstring surrogates order 7", kOdd, [astral](Stream& s) { return s.writeWString(astral); },
         {0x00, 0x00, 0x00, 0x03, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00},
         [astral](Stream& s) { EXPECT_EQ(s.readWString(), astral); }},
        {"sequence big", kBig,
         [](Stream& s) {
             // Values are packed back to back with no padding: 2 bytes, then a 4-byte count plus 2
             // bytes for "x", then 1 byte, then 4 bytes, 13 in all.
             return s.writeUInt16(0xBEEF) && s.writeWString(u"x") && s.writeUInt8(9) && s.writeUInt32(0xCAFEF00D);
         },
         {0xBE, 0xEF, 0, 0, 0, 1, 0x00, 0x78, 0x09, 0xCA, 0xFE, 0xF0, 0x0D},
         [](Stream& s) {
             EXPECT_EQ(s.readUInt16(), 0xBEEF);
             EXPECT_EQ(s.readWString(), u"x");
             EXPECT_EQ(s.readUInt8(), 9);
             EXPECT_EQ(s.readUInt32(), 0xCAFEF00Du);
         }},
    };
}

// Besides the exact bytes, the read must leave no error and end with tell at the byte count. This
// shows readBack consumed every byte and went no further.
TEST_P(StreamOnStorage, WireFormsInBothOrders) {
    for (const ValueCase& c : valueCases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(writeAll(c.order, c.write), c.bytes);

        auto storage = openOver(c.bytes);
        Stream stream(storage.get());
        stream.setByteOrder(c.order);
        c.readBack(stream);
        EXPECT_NE(storage->state(), kStorageStateError);
        EXPECT_EQ(stream.tell(), static_cast<std::int32_t>(c.bytes.size()));
    }
}

// 00 00 00 2A reads as 42 in big endian and as 42 << 24 = 0x2A000000 in little endian. Seeking the
// storage directly is enough to make the stream reread from offset 0.
TEST_P(StreamOnStorage, SameBytesReadInEachOrder) {
    auto storage = openOver({0x00, 0x00, 0x00, 0x2A});
    Stream stream(storage.get());
    stream.setByteOrder(kBig);
    EXPECT_EQ(stream.readUInt32(), 42u);
    storage->seek(0, kSeekFromStart);
    stream.setByteOrder(kLittle);
    EXPECT_EQ(stream.readUInt32(), 42u << 24);
}

// Every unit from 0 to 0xFFFF is written, including zero and lone surrogates, so strings must pass
// through with no checks or terminators. The trailing 0x5A checks that the reader stops right
// after the counted units. The size is 4 + 2 × 65536 + 1 = 131077.
TEST_P(StreamOnStorage, EveryUtf16UnitRoundTrips) {
    WString all(0x10000, u'\0');
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char16_t>(i);
    for (EByteOrder order : {kLittle, kBig}) {
        SCOPED_TRACE(order);
        const Bytes bytes = writeAll(order, [&](Stream& s) { return s.writeWString(all) && s.writeUInt8(0x5A); });
        ASSERT_EQ(bytes.size(), 4u + 2u * all.size() + 1u);
        auto storage = openOver(bytes);
        Stream stream(storage.get());
        stream.setByteOrder(order);
        EXPECT_EQ(stream.readWString(), all);
        EXPECT_EQ(stream.readUInt8(), 0x5A);
        EXPECT_NE(storage->state(), kStorageStateError);
    }
}

// A read that runs past the end of its input.
struct TruncatedCase {
    const char* what;
    Bytes bytes;
    // True when the value read is the failure value (0 or empty).
    std::function<bool(Stream&)> readGivesNothing;
};

// Each fixed-size input is one byte short of its value. Each string either has a count cut short
// or more units counted than present: count 3 with 2.5 units, or counts 0x7FFFFFFF and 0xFFFFFFFF
// with three units behind them.
std::vector<TruncatedCase> truncatedCases() {
    const auto u8 = [](Stream& s) { return s.readUInt8() == 0; };
    const auto u16 = [](Stream& s) { return s.readUInt16() == 0; };
    const auto u32 = [](Stream& s) { return s.readUInt32() == 0; };
    // Floats are compared by bits, so a -0.0 result would not count as zero.
    const auto f32 = [](Stream& s) { return floatBits(s.readFloat()) == 0; };
    const auto f64 = [](Stream& s) { return doubleBits(s.readDouble()) == 0; };
    const auto text = [](Stream& s) { return s.readWString().empty(); };
    return {
        {"u8 of nothing", {}, u8},
        {"u16 of 1 byte", {0x12}, u16},
        {"u32 of 3 bytes", {0x12, 0x34, 0x56}, u32},
        {"float of 3 bytes", {0x3F, 0x80, 0x00}, f32},
        {"double of 7 bytes", {0x3F, 0xF0, 1, 2, 3, 4, 5}, f64},
        {"wstring count of 3 bytes", {0x00, 0x00, 0x01}, text},
        {"wstring one unit short", {0x00, 0x00, 0x00, 0x03, 0x00, 0x41, 0x00, 0x42, 0x00}, text},
        {"wstring count 0x7FFFFFFF", {0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x41, 0x00, 0x42, 0x00, 0x43}, text},
        {"wstring count 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x41, 0x00, 0x42, 0x00, 0x43}, text},
    };
}

// Every case is read in big endian, which is the order the counts in the table were written in.
TEST_P(StreamOnStorage, TruncatedValuesEndInErrorWithoutAllocating) {
    for (const TruncatedCase& c : truncatedCases()) {
        SCOPED_TRACE(c.what);
        auto storage = openOver(c.bytes);
        Stream stream(storage.get());
        stream.setByteOrder(kBig);

        // The watch covers only the failing read. A ceiling of 64 bytes means a count such as
        // 0x7FFFFFFF, over 4 GiB of units, was never used to size a buffer before the data ran
        // out.
        std::size_t largest = 0;
        bool nothing = false;
        {
            // A count taken from hostile data never reaches the allocator.
            allocationwatch::Watch watch;
            nothing = c.readGivesNothing(stream);
            largest = watch.largestAllocation();
        }
        EXPECT_TRUE(nothing);
        EXPECT_EQ(storage->state(), kStorageStateError);
        EXPECT_LE(largest, 64u);

        // The error holds for every later read.
        EXPECT_EQ(stream.readUInt32(), 0u);
        EXPECT_TRUE(stream.readWString().empty());
        EXPECT_EQ(storage->state(), kStorageStateError);
    }
}

TEST_P(StreamOnStorage, ValuesReadUpToTheEndThenFail) {
    // 4-byte count 1, one unit, then one byte: each read consumes exactly what remains.
    auto storage = openOver({0x00, 0x00, 0x00, 0x01, 0x00, 0x5A, 0x07});
    Stream stream(storage.get());
    stream.setByteOrder(kBig);
    // Reading exactly up to the end is not an error. Only the u16 that finds no bytes sets the
    // error, and tell stays at 7, the input size.
    EXPECT_EQ(stream.readWString(), u"Z");
    EXPECT_EQ(stream.readUInt8(), 7);
    EXPECT_NE(storage->state(), kStorageStateError);
    EXPECT_EQ(stream.readUInt16(), 0);
    EXPECT_EQ(storage->state(), kStorageStateError);
    EXPECT_EQ(stream.tell(), 7);
}

// Names the instances Memory and File, so each TEST_P case runs and reports twice.
INSTANTIATE_TEST_SUITE_P(Storages, StreamOnStorage, testing::Values(Kind::Memory, Kind::File),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return info.param == Kind::Memory ? "Memory" : "File";
                         });

// One read-write file handle reads its own writes and overwrites them, with no close in between.
TEST(StreamTest, FileWrittenThenReadInPlace) {
    const libraries::FileTypeScope fileTypes;
    ASSERT_TRUE(fileTypes.running());
    const scratch::Folder dir;
    FileName name(dir.path("inplace.wav"));
    FileName::updateFileType(name);
    // 1000 euro signs take 4 + 2000 bytes, and the trailing u32 brings the end to 2008, the tell
    // checked below.
    const WString text(1000, u'\u20AC');
    {
        FileStream stream;
        ASSERT_TRUE(stream.fileStorage().open(name, kStorageModeReadWrite));
        stream.setByteOrder(kByteOrderBigEndian);
        // The counts must see the bytes just written, still unflushed.
        ASSERT_TRUE(stream.writeWString(text));
        ASSERT_TRUE(stream.writeUInt32(0xA1B2C3D4));
        stream.fileStorage().seek(0, kSeekFromStart);
        EXPECT_EQ(stream.readWString(), text);
        EXPECT_EQ(stream.readUInt32(), 0xA1B2C3D4u);
        EXPECT_EQ(stream.tell(), 2008);
        EXPECT_EQ(stream.fileStorage().state(), kStorageStateGood);
        // Overwrite the count in place; the next read follows without a seek.
        stream.fileStorage().seek(0, kSeekFromStart);
        // Writing count 2 over the first four bytes leaves the position at 4, so the next u16 is
        // the first unit, 0x20AC. Rereading then yields two units and stops at 4 + 4 = 8.
        ASSERT_TRUE(stream.writeUInt32(2));
        EXPECT_EQ(stream.readUInt16(), 0x20AC);
        stream.fileStorage().seek(0, kSeekFromStart);
        EXPECT_EQ(stream.readWString(), WString(2, u'\u20AC'));
        EXPECT_EQ(stream.tell(), 8);
    }
}

// A Stream with no storage reports tell -1, refuses every write and returns 0, empty or zero bytes
// from every read.
TEST(StreamTest, WithoutStorageEverythingFails) {
    Stream stream;
    EXPECT_EQ(stream.tell(), -1);
    EXPECT_FALSE(stream.writeUInt32(1));
    EXPECT_FALSE(stream.writeWString(u"a"));
    EXPECT_EQ(stream.readUInt32(), 0u);
    EXPECT_TRUE(stream.readWString().empty());
    std::uint8_t byte = 0;
    EXPECT_EQ(stream.read(&byte, 1), 0u);
    EXPECT_EQ(stream.write(&byte, 1), 0u);
}

// A fresh MemoryStream defaults to little endian and has not been opened, so tell is -1 and both
// reading and writing fail.
TEST(StreamTest, ClosedStorageStaysClosed) {
    MemoryStream stream;
    EXPECT_EQ(stream.byteOrder(), kByteOrderLittleEndian);
    EXPECT_EQ(stream.tell(), -1);
    EXPECT_EQ(stream.readUInt32(), 0u);
    EXPECT_FALSE(stream.writeUInt8(1));
    // A failed read never makes a closed storage look open.
    EXPECT_EQ(stream.memoryStorage().state(), kStorageStateClosed);
}

// 300 u32 values take 1200 bytes, past the first 1024, and the storage reports 2048. The last
// value, 299 = 0x012B, lands big-endian as 00 00 01 2B at offsets 1196 to 1199.
TEST(StreamTest, MemoryWriterGrowsAndHandsOverItsBytes) {
    MemoryStream stream;
    ASSERT_TRUE(stream.memoryStorage().openNew(kStorageModeReadWrite, 1024, 1024));
    stream.setByteOrder(kByteOrderBigEndian);
    for (std::uint32_t i = 0; i < 300; ++i) ASSERT_TRUE(stream.writeUInt32(i));
    ASSERT_EQ(stream.tell(), 1200);
    EXPECT_EQ(stream.memoryStorage().size(), 2048u);
    const std::uint8_t* data = stream.memoryStorage().data();
    EXPECT_EQ(data[1196], 0);
    EXPECT_EQ(data[1199], 299 & 0xFF);
    EXPECT_EQ(data[1198], 299 >> 8);
}

// The registered bytes are count 2 followed by "h" and "i". Reading them all leaves the storage at
// End rather than Error. A later write on the resource storage fails and moves it to Error.
TEST(StreamTest, ResourceStreamReadsRegisteredBytes) {
    const std::uint8_t bytes[] = {0x00, 0x00, 0x00, 0x02, 0x00, 0x68, 0x00, 0x69};
    ASSERT_TRUE(ResourceStorage::registerResource("STREAM_TEST", "TABLE", bytes, sizeof bytes));
    ResourceStream stream;
    EXPECT_FALSE(stream.resourceStorage().open(nullptr, "STREAM_TEST_MISSING", "TABLE"));
    ASSERT_TRUE(stream.resourceStorage().open(nullptr, "STREAM_TEST", "TABLE"));
    stream.setByteOrder(kByteOrderBigEndian);
    EXPECT_EQ(stream.readWString(), u"hi");
    EXPECT_EQ(stream.resourceStorage().state(), kStorageStateEnd);
    EXPECT_FALSE(stream.writeUInt8(1));
    EXPECT_EQ(stream.resourceStorage().state(), kStorageStateError);
}

}  // namespace
}  // namespace HV::KRN
