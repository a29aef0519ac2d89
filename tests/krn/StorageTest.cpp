/*
 * Tests three storages behind one interface of read, write, seek, tell and state. MemoryStorage
 * works over an owned growable block or a caller's fixed block, FileStorage over a real file
 * through a buffer of kBufferSize bytes, and ResourceStorage over registered read-only tables. The
 * shared rules checked are these: a failed call sets an Error state that blocks later reads,
 * writes and relative seeks until an absolute seek clears it, and positions beyond 32 bits never
 * wrap. StorageModel keeps the expected file behaviour on a byte vector, and a seeded random run
 * of thousands of calls compares the storage with it after every step.
 */
#include "krn/Storage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/Fifo.h"
#include "common/Libraries.h"
#include "common/Scratch.h"
#include "krn/FileName.h"
#include "krn/FileTypeRegistry.h"
#include "platform/Text.h"

namespace HV::KRN {
namespace {

namespace fs = std::filesystem;

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15 and so on. Since 7 is odd, the bytes
// repeat only every 256, so a shifted or misplaced copy shows up in a memcmp.
std::vector<std::uint8_t> pattern(std::size_t length, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// ------------------------------------------------------------ MemoryStorage

TEST(MemoryStorageTest, GrowsToMultipleOfStepAndKeepsEarlierBytes) {
    // openNew's two sizes act here as the first block size and the growth step.
    MemoryStorage storage;
    ASSERT_TRUE(storage.openNew(kStorageModeReadWrite, 1024, 1024));
    EXPECT_EQ(storage.size(), 1024u);
    // A fresh block is zero-filled.
    for (std::uint32_t i = 0; i < storage.size(); ++i) ASSERT_EQ(storage.data()[i], 0) << i;

    const auto first = pattern(1000, 1);
    ASSERT_EQ(storage.write(first.data(), 1000), 1000u);
    // Back into the written bytes: the growing write starts at 500.
    storage.seek(500, kSeekFromStart);
    // From 500 the write ends at 1500, past 1024, so the block grows to the next multiple of the
    // step, 2048. Bytes 1500 to 2047 stay zero.
    const auto second = pattern(1000, 99);
    EXPECT_EQ(storage.write(second.data(), 1000), 1000u);
    EXPECT_EQ(storage.size(), 2048u);
    EXPECT_EQ(storage.tell(), 1500);
    EXPECT_EQ(storage.state(), kStorageStateGood);
    EXPECT_EQ(std::memcmp(storage.data(), first.data(), 500), 0);
    EXPECT_EQ(std::memcmp(storage.data() + 500, second.data(), 1000), 0);
    for (std::uint32_t i = 1500; i < 2048; ++i) ASSERT_EQ(storage.data()[i], 0) << i;

    // A write that ends exactly at the end of the block.
    const auto third = pattern(548, 3);
    // 1500 + 548 = 2048. The write ends exactly at the block's end, gives End and does not grow
    // the block.
    EXPECT_EQ(storage.write(third.data(), 548), 548u);
    EXPECT_EQ(storage.size(), 2048u);
    EXPECT_EQ(storage.state(), kStorageStateEnd);
}

// A caller's block of 10 bytes: a 12-byte write stores the 10 that fit, sets Error and leaves the
// position at the end. data() stays the caller's pointer.
TEST(MemoryStorageTest, CallerBlockNeverGrowsAndErrorIsStickyUntilSeek) {
    std::uint8_t block[10] = {};
    MemoryStorage storage;
    ASSERT_TRUE(storage.openBuffer(kStorageModeReadWrite, block, sizeof block));
    const auto bytes = pattern(12, 5);
    EXPECT_EQ(storage.write(bytes.data(), 12), 10u);
    EXPECT_EQ(storage.state(), kStorageStateError);
    EXPECT_EQ(storage.tell(), 10);
    EXPECT_EQ(storage.data(), block);
    EXPECT_EQ(std::memcmp(block, bytes.data(), 10), 0);

    // Sticky: reads, writes and a relative seek are all refused.
    storage.seek(-4, kSeekFromCurrent);
    EXPECT_EQ(storage.tell(), 10);
    std::uint8_t out[4] = {};
    EXPECT_EQ(storage.read(out, 1), 0u);
    EXPECT_EQ(storage.write(out, 1), 0u);
    EXPECT_EQ(storage.state(), kStorageStateError);

    // An absolute seek clears the Error, and the bytes written before it can be read back.
    storage.seek(2, kSeekFromStart);
    EXPECT_EQ(storage.state(), kStorageStateGood);
    EXPECT_EQ(storage.read(out, 4), 4u);
    EXPECT_EQ(std::memcmp(out, bytes.data() + 2, 4), 0);

    // After close, tell gives -1 and data() gives nullptr.
    storage.close();
    EXPECT_FALSE(storage.isOpen());
    EXPECT_EQ(storage.tell(), -1);
    EXPECT_EQ(storage.data(), nullptr);
}

// A step of 0 keeps the block at 8 bytes. Filling it gives End, and one more byte gives Error with
// nothing written.
TEST(MemoryStorageTest, BlockWithoutStepCannotGrow) {
    MemoryStorage storage;
    ASSERT_TRUE(storage.openNew(kStorageModeWrite, 8, 0));
    const auto bytes = pattern(9, 0);
    EXPECT_EQ(storage.write(bytes.data(), 8), 8u);
    EXPECT_EQ(storage.state(), kStorageStateEnd);
    EXPECT_EQ(storage.write(bytes.data(), 1), 0u);
    EXPECT_EQ(storage.state(), kStorageStateError);
    EXPECT_EQ(storage.size(), 8u);
}

// Writes need a writing mode: a caller's block handed over for reading is
// never changed, whatever the state or the count.
TEST(MemoryStorageTest, ReadModeRefusesWrites) {
    // For each mode, a copy of original is opened at position 2. The writing modes replace bytes 2
    // to 5; the other modes leave the block as it was, set Error and keep the position.
    const auto original = pattern(10, 40);
    const auto bytes = pattern(4, 1);
    struct ModeCase {
        EStorageMode mode;
        bool writes;
    };
    const ModeCase cases[] = {
        {kStorageModeRead, false},
        {kStorageModeNone, false},
        {kStorageModeWrite, true},
        {kStorageModeReadWrite, true},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        auto block = original;
        MemoryStorage storage;
        ASSERT_TRUE(storage.openBuffer(c.mode, block.data(), 10));
        storage.seek(2, kSeekFromStart);
        EXPECT_EQ(storage.write(bytes.data(), 4), c.writes ? 4u : 0u);
        EXPECT_EQ(storage.state(), c.writes ? kStorageStateGood : kStorageStateError);
        EXPECT_EQ(storage.tell(), c.writes ? 6 : 2);
        auto expected = original;
        if (c.writes) std::memcpy(expected.data() + 2, bytes.data(), 4);
        EXPECT_EQ(block, expected);

        // An owned block follows the same rule.
        MemoryStorage owned;
        ASSERT_TRUE(owned.openNew(c.mode, 8, 8));
        EXPECT_EQ(owned.write(bytes.data(), 4), c.writes ? 4u : 0u);
        // A fresh owned block is zero, so byte 0 equals bytes[0] only when the mode writes.
        EXPECT_EQ(owned.data()[0], c.writes ? bytes[0] : 0);
    }
    // Reading is untouched by the rule.
    auto block = original;
    MemoryStorage storage;
    ASSERT_TRUE(storage.openBuffer(kStorageModeRead, block.data(), 10));
    std::uint8_t out[10] = {};
    EXPECT_EQ(storage.read(out, 10), 10u);
    EXPECT_EQ(std::memcmp(out, original.data(), 10), 0);
}

// One read from position at, with the count returned, the state after it and the position after
// it.
struct ReadCase {
    std::int32_t at;
    std::uint32_t count;
    std::uint32_t got;
    EStorageState state;
    std::int32_t tellAfter;
};

// In memory, a read that reaches the end exactly gives End, even a count of 0 at the end. Asking
// for more than is left reads what there is and gives Error. For example, 8 bytes from position 6
// of 10 give 4 bytes and Error, with the position at 10.
TEST(MemoryStorageTest, ReadStates) {
    const ReadCase cases[] = {
        {6, 8, 4, kStorageStateError, 10},   // short
        {6, 4, 4, kStorageStateEnd, 10},     // exactly the last bytes
        {0, 3, 3, kStorageStateGood, 3},
        {10, 1, 0, kStorageStateError, 10},  // at the end
        {10, 0, 0, kStorageStateEnd, 10},
        {0, 10, 10, kStorageStateEnd, 10},
    };
    auto bytes = pattern(10, 20);
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.at << " count " << c.count);
        MemoryStorage storage;
        ASSERT_TRUE(storage.openBuffer(kStorageModeRead, bytes.data(), 10));
        storage.seek(c.at, kSeekFromStart);
        std::uint8_t out[16] = {};
        EXPECT_EQ(storage.read(out, c.count), c.got);
        EXPECT_EQ(storage.state(), c.state);
        EXPECT_EQ(storage.tell(), c.tellAfter);
        // Only the first got bytes are compared.
        EXPECT_EQ(std::memcmp(out, bytes.data() + c.at, c.got), 0);
    }
}

// A seek from start, then one seek of offset from origin, with the state and position expected
// after it.
struct SeekCase {
    std::int32_t start;
    std::int32_t offset;
    std::int32_t origin;
    EStorageState state;
    std::int32_t tellAfter;
};

// A target exactly at the size gives End, and one inside gives Good. One below 0 or above the size
// gives Error without moving; for example, 5 - 6 from current is -1. Origin 7 is an unknown
// origin, so state and position stay. The int32 extremes must not wrap into a valid place.
TEST(MemoryStorageTest, SeekStates) {
    const SeekCase cases[] = {
        {3, 10, kSeekFromStart, kStorageStateEnd, 10},
        {3, 11, kSeekFromStart, kStorageStateError, 3},   // size + 1: the position stays
        {3, -1, kSeekFromStart, kStorageStateError, 3},
        {3, 0, kSeekFromEnd, kStorageStateEnd, 10},
        {3, -10, kSeekFromEnd, kStorageStateGood, 0},
        {3, 1, kSeekFromEnd, kStorageStateError, 3},
        {5, 3, kSeekFromCurrent, kStorageStateGood, 8},
        {5, -6, kSeekFromCurrent, kStorageStateError, 5},
        {5, 9, 7, kStorageStateGood, 5},                    // unknown origin: nothing moves
        {5, std::numeric_limits<std::int32_t>::min(), kSeekFromCurrent, kStorageStateError, 5},
        {5, std::numeric_limits<std::int32_t>::max(), kSeekFromEnd, kStorageStateError, 5},
    };
    std::uint8_t block[10] = {};
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " offset " << c.offset << " origin "
                                        << c.origin);
        MemoryStorage storage;
        ASSERT_TRUE(storage.openBuffer(kStorageModeRead, block, sizeof block));
        storage.seek(c.start, kSeekFromStart);
        // Every case starts from Good, so any Error comes from the seek under test.
        ASSERT_EQ(storage.state(), kStorageStateGood);
        storage.seek(c.offset, c.origin);
        EXPECT_EQ(storage.state(), c.state);
        EXPECT_EQ(storage.tell(), c.tellAfter);
    }
}

TEST(MemoryStorageTest, GrowthBeyond32BitsTakesTheCannotGrowPath) {
    // A 2 GiB block with a 2 GiB step: the next multiple is 4 GiB, which a
    // 32-bit sum would wrap to 0.
    const std::uint32_t half = 0x80000000u;
    MemoryStorage storage;
    if (!storage.openNew(kStorageModeReadWrite, half, half)) GTEST_SKIP() << "no 2 GiB block here";
    // INT32_MAX is half - 1, the block's last byte.
    storage.seek(std::numeric_limits<std::int32_t>::max(), kSeekFromStart);
    ASSERT_EQ(storage.state(), kStorageStateGood);
    const std::uint8_t bytes[2] = {0x5A, 0xA5};
    // The first byte fits. The second needs the block grown to 4 GiB, which is refused, so 1 is
    // returned, the state is Error and the size stays half.
    EXPECT_EQ(storage.write(bytes, 2), 1u);
    EXPECT_EQ(storage.state(), kStorageStateError);
    EXPECT_EQ(storage.size(), half);
    EXPECT_EQ(storage.data()[half - 1], 0x5A);
    // The position (2^31) has no 32-bit form.
    EXPECT_EQ(storage.tell(), -1);
    EXPECT_EQ(storage.state(), kStorageStateError);
}

// -------------------------------------------------------------- FileStorage

class FileStorageTest : public testing::Test {
protected:
    // Every test needs the file-type library, because writes depend on the name's registered type.
    void SetUp() override { ASSERT_TRUE(fileTypes_.running()); }

    std::string native(const std::string& leaf) const { return dir_.native(leaf); }
    // name() runs FileName::updateFileType, so the storage sees the type registered for the leaf's
    // extension. native() gives the same file's platform path, for checks made outside the
    // storage.
    FileName name(const std::string& leaf) const {
        FileName fileName(dir_.path(leaf));
        FileName::updateFileType(fileName);
        return fileName;
    }
    void makeFile(const std::string& leaf, const std::vector<std::uint8_t>& bytes) const {
        scratch::writeBytes(native(leaf), bytes);
    }
    std::vector<std::uint8_t> contents(const std::string& leaf) const {
        const std::string bytes = scratch::readBytes(native(leaf));
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }

    libraries::FileTypeScope fileTypes_;
    scratch::Folder dir_;
};

// "zzqx" is an extension with no registered type, so both the write open and the read-write open
// fail before anything is created. Modes 0 and 4 lie outside 1..3 and are refused as well.
TEST_F(FileStorageTest, RefusedOpensCreateNothing) {
    FileStorage storage;
    // Writing needs a registered type.
    EXPECT_FALSE(storage.open(name("notes.zzqx"), kStorageModeWrite));
    EXPECT_FALSE(storage.isOpen());
    EXPECT_FALSE(fs::exists(native("notes.zzqx")));
    // Read-write creates only names of a registered type; this one fails in the open.
    EXPECT_FALSE(storage.open(name("notes.zzqx"), kStorageModeReadWrite));
    EXPECT_FALSE(fs::exists(native("notes.zzqx")));
    EXPECT_EQ(storage.state(), kStorageStateError);
    // Modes outside 1..3.
    EXPECT_FALSE(storage.open(name("a.wav"), kStorageModeNone));
    EXPECT_FALSE(storage.open(name("a.wav"), static_cast<EStorageMode>(4)));
    EXPECT_FALSE(storage.isOpen());
    EXPECT_FALSE(fs::exists(native("a.wav")));
}

// A read open of a missing file returns false, yet leaves the storage open in Error. Reads and
// writes give 0, tell gives -1, and even an absolute seek keeps the Error. Only close ends that
// state, returning true and giving Closed.
TEST_F(FileStorageTest, FailedRuntimeOpenHoldsNothingUntilClose) {
    FileStorage storage;
    EXPECT_FALSE(storage.open(name("missing.wav"), kStorageModeRead));
    EXPECT_TRUE(storage.isOpen());
    EXPECT_EQ(storage.state(), kStorageStateError);
    std::uint8_t byte = 0;
    EXPECT_EQ(storage.read(&byte, 1), 0u);
    EXPECT_EQ(storage.write(&byte, 1), 0u);
    EXPECT_EQ(storage.tell(), -1);
    storage.seek(0, kSeekFromStart);
    EXPECT_EQ(storage.state(), kStorageStateError);
    EXPECT_TRUE(storage.close());
    EXPECT_EQ(storage.state(), kStorageStateClosed);
    EXPECT_FALSE(fs::exists(native("missing.wav")));
}

TEST_F(FileStorageTest, WriteModesCreateRegisteredFiles) {
    FileStorage storage;
    // Read-write creates the missing file, and close empties fileName.
    ASSERT_TRUE(storage.open(name("new.wav"), kStorageModeReadWrite));
    EXPECT_EQ(storage.mode(), kStorageModeReadWrite);
    EXPECT_EQ(storage.fileName(), name("new.wav"));
    EXPECT_TRUE(storage.close());
    EXPECT_TRUE(fs::exists(native("new.wav")));
    EXPECT_TRUE(storage.fileName().isEmpty());

    // Mode 2 truncates.
    makeFile("old.wav", pattern(50, 1));
    ASSERT_TRUE(storage.open(name("old.wav"), kStorageModeWrite));
    const auto bytes = pattern(5, 9);
    EXPECT_EQ(storage.write(bytes.data(), 5), 5u);
    EXPECT_TRUE(storage.close());
    EXPECT_EQ(contents("old.wav"), bytes);
}

TEST_F(FileStorageTest, ReopenClosesTheFirstFile) {
    FileStorage storage;
    const auto first = pattern(6, 1);
    const auto second = pattern(7, 50);
    ASSERT_TRUE(storage.open(name("a.wav"), kStorageModeWrite));
    ASSERT_EQ(storage.write(first.data(), 6), 6u);
    // Still in the storage's buffer: only a close puts it into the file.
    ASSERT_TRUE(storage.open(name("b.wav"), kStorageModeWrite));
    EXPECT_EQ(contents("a.wav"), first);
    EXPECT_EQ(storage.fileName(), name("b.wav"));
    ASSERT_EQ(storage.write(second.data(), 7), 7u);
    EXPECT_TRUE(storage.flush());
    EXPECT_EQ(contents("b.wav"), second);
    EXPECT_EQ(contents("a.wav"), first);
}

// Unlike memory, a file read that ends exactly at the end stays Good. Only a read past the end
// gives Error.
TEST_F(FileStorageTest, ReadAndSeekStates) {
    const auto bytes = pattern(8, 3);
    makeFile("in.wav", bytes);
    FileStorage storage;
    ASSERT_TRUE(storage.open(name("in.wav"), kStorageModeRead));
    EXPECT_EQ(storage.remaining(), 8u);
    std::uint8_t out[16] = {};
    // The end shows only when a read goes past it.
    EXPECT_EQ(storage.read(out, 8), 8u);
    EXPECT_EQ(storage.state(), kStorageStateGood);
    EXPECT_EQ(storage.remaining(), 0u);
    EXPECT_EQ(storage.read(out, 1), 0u);
    EXPECT_EQ(storage.state(), kStorageStateError);
    // A relative seek needs a good state; an absolute one clears the error.
    storage.seek(-2, kSeekFromCurrent);
    EXPECT_EQ(storage.tell(), 8);
    // -3 from the end of an 8-byte file is 5, and a read of 5 there gets 3 bytes and Error.
    storage.seek(-3, kSeekFromEnd);
    EXPECT_EQ(storage.state(), kStorageStateGood);
    EXPECT_EQ(storage.tell(), 5);
    EXPECT_EQ(storage.read(out, 5), 3u);
    EXPECT_EQ(storage.state(), kStorageStateError);
    EXPECT_EQ(std::memcmp(out, bytes.data() + 5, 3), 0);
    // A negative absolute target is refused and keeps the position at 8.
    storage.seek(-1, kSeekFromStart);
    EXPECT_EQ(storage.state(), kStorageStateError);
    EXPECT_EQ(storage.tell(), 8);
    // Relative seeks work again once an absolute seek has cleared the Error: 2 + 4 = 6.
    storage.seek(2, kSeekFromStart);
    EXPECT_EQ(storage.state(), kStorageStateGood);
    storage.seek(4, kSeekFromCurrent);
    EXPECT_EQ(storage.tell(), 6);
    // A read-only file refuses writes.
    EXPECT_EQ(storage.write(out, 1), 0u);
    EXPECT_EQ(storage.state(), kStorageStateError);
}

TEST_F(FileStorageTest, ReadWriteSwitchesWithoutSeeks) {
    // The file starts at 16 bytes. The calls write at 0, read 4 to 7, write at 8 and 12, then
    // append at 16, with no seek between a write and a read.
    makeFile("rw.wav", pattern(16, 0));
    FileStorage storage;
    ASSERT_TRUE(storage.open(name("rw.wav"), kStorageModeReadWrite));
    const std::uint8_t mark[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    std::uint8_t out[4] = {};
    ASSERT_EQ(storage.write(mark, 4), 4u);
    // Straight after a write: the read must see the file's bytes 4..7.
    ASSERT_EQ(storage.read(out, 4), 4u);
    EXPECT_EQ(std::memcmp(out, pattern(16, 0).data() + 4, 4), 0);
    ASSERT_EQ(storage.write(mark, 4), 4u);
    EXPECT_EQ(storage.tell(), 12);
    // Unflushed bytes count for the end and for what remains.
    ASSERT_EQ(storage.write(mark, 4), 4u);
    ASSERT_EQ(storage.write(mark, 4), 4u);
    // The last write extends the file to 20 bytes, and remaining and the end seek already see
    // those bytes before any flush.
    EXPECT_EQ(storage.remaining(), 0u);
    storage.seek(0, kSeekFromEnd);
    EXPECT_EQ(storage.tell(), 20);
    storage.seek(0, kSeekFromStart);
    EXPECT_EQ(storage.remaining(), 20u);
    EXPECT_TRUE(storage.close());

    // The expected file has mark at 0, 8, 12 and 16, with the original bytes 4 to 7 in between.
    auto expected = pattern(16, 0);
    std::memcpy(expected.data(), mark, 4);
    std::memcpy(expected.data() + 8, mark, 4);
    std::memcpy(expected.data() + 12, mark, 4);
    expected.insert(expected.end(), mark, mark + 4);
    EXPECT_EQ(contents("rw.wav"), expected);
}

// A write that cannot reach the file (the file-size limit: a real failure in
// the middle of a file) is reported by the call that finds it and by every
// flush and close after it.
TEST_F(FileStorageTest, FailedWritesAreReportedUpToClose) {
    // big is one buffer of 0x55 bytes. The limit lets only 1000 bytes reach a file.
    const std::vector<std::uint8_t> big(FileStorage::kBufferSize, 0x55);
    scratch::FileSizeLimit limit(1000);

    // Small writes wait in the buffer: the failure shows at the close.
    FileStorage storage;
    ASSERT_TRUE(storage.open(name("small.wav"), kStorageModeWrite));
    // 200 writes of 8 bytes make 1600, over the 1000 limit, yet each write returns 8 and the state
    // stays Good, because the bytes only wait in the buffer.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(storage.write(big.data(), 8), 8u) << i;
    EXPECT_EQ(storage.state(), kStorageStateGood);
    EXPECT_FALSE(storage.close());
    EXPECT_FALSE(storage.isOpen());

    // A read after them has to put them into the file first: it fails, and
    // so do the flush and the close.
    makeFile("mixed.wav", pattern(16, 0));
    ASSERT_TRUE(storage.open(name("mixed.wav"), kStorageModeReadWrite));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(storage.write(big.data(), 8), 8u) << i;
    std::uint8_t out[4] = {};
    // The read has to write the 1600 waiting bytes first. That fails, so it returns 0 with Error.
    // The absolute seek clears the state, but flush and close still report the failure.
    EXPECT_EQ(storage.read(out, 4), 0u);
    EXPECT_EQ(storage.state(), kStorageStateError);
    storage.seek(0, kSeekFromStart);
    EXPECT_EQ(storage.state(), kStorageStateGood);
    EXPECT_FALSE(storage.flush());
    EXPECT_FALSE(storage.close());

    // A write of a whole buffer fails at once; the error is sticky until a
    // seek, and the close still says so.
    ASSERT_TRUE(storage.open(name("big.wav"), kStorageModeReadWrite));
    // A write the size of the whole buffer fails at once: 0 bytes written, position 0, Error.
    EXPECT_EQ(storage.write(big.data(), static_cast<std::uint32_t>(big.size())), 0u);
    EXPECT_EQ(storage.state(), kStorageStateError);
    EXPECT_EQ(storage.tell(), 0);
    EXPECT_EQ(storage.write(big.data(), 1), 0u);
    // After the seek, a 1-byte write is taken into the buffer, but close still reports the earlier
    // failure.
    storage.seek(0, kSeekFromStart);
    EXPECT_EQ(storage.write(big.data(), 1), 1u);
    EXPECT_FALSE(storage.close());

    // Within the limit every result is true.
    ASSERT_TRUE(storage.open(name("fits.wav"), kStorageModeWrite));
    // 1000 bytes reach exactly the limit, so flush, close and the file's contents all succeed.
    EXPECT_EQ(storage.write(big.data(), 1000), 1000u);
    EXPECT_TRUE(storage.flush());
    EXPECT_TRUE(storage.close());
    EXPECT_EQ(contents("fits.wav"), std::vector<std::uint8_t>(big.begin(), big.begin() + 1000));
}

// Folders, FIFOs and devices are refused at open, in every mode, and the open
// never waits for a FIFO's writer; a failed open holds no file.
TEST_F(FileStorageTest, OnlyRegularFilesOpenWithoutWaiting) {
    // folder.wav and fifo.wav carry the registered .wav extension. /dev/null is added only when it
    // can be opened for both reading and writing.
    ASSERT_EQ(::mkdir(native("folder.wav").c_str(), 0755), 0);
    scratch::makeFifo(native("fifo.wav"));
    std::vector<FileName> refused = {name("folder.wav"), name("fifo.wav")};
    if (::access("/dev/null", R_OK | W_OK) == 0) refused.push_back(FileName(PAL::fromNative("/dev/null")));
    for (const FileName& path : refused) {
        for (EStorageMode mode : {kStorageModeRead, kStorageModeWrite, kStorageModeReadWrite}) {
            SCOPED_TRACE(testing::Message() << PAL::toNative(path.path()) << " mode " << mode);
            // Each open gets a fresh FifoRelease on the FIFO, which must still be unreleased when
            // open returns.
            scratch::FifoRelease release(native("fifo.wav"));
            FileStorage storage;
            EXPECT_FALSE(storage.open(path, mode));
            EXPECT_FALSE(release.released()) << "the open waited for a writer";
            std::uint8_t byte = 0;
            // After the failed open, the storage reads nothing and reports no remaining bytes.
            EXPECT_EQ(storage.read(&byte, 1), 0u);
            EXPECT_EQ(storage.remaining(), 0u);
        }
    }
    // The refused opens left the folder and the FIFO in place, with their kinds unchanged.
    EXPECT_TRUE(fs::is_directory(native("folder.wav")));
    EXPECT_TRUE(fs::is_fifo(native("fifo.wav")));
}

// ------------------------------------------- FileStorage across its buffer

constexpr std::uint32_t kBuffer = FileStorage::kBufferSize;

// One read of count bytes from position at, with the count and state expected. The position after
// it is always at + got.
struct FileReadCase {
    std::int32_t at;
    std::uint32_t count;
    std::uint32_t got;
    EStorageState state;
};

// One storage reads the cases in turn, so each starts with the window the
// one before left; the file is two buffers and 10 bytes long.
TEST_F(FileStorageTest, ReadsAcrossTheBufferKeepTheStateRules) {
    // The file is 2 * kBuffer + 10 bytes, so reads can start, end and span at each window
    // boundary. At the end, a read of 0 bytes stays Good. A seek 5 past the end succeeds, but a
    // read there gets 0 with Error. A read of 2 * kBuffer from size - 9 gets 9.
    const std::uint32_t size = 2 * kBuffer + 10;
    const auto bytes = pattern(size, 11);
    makeFile("in.wav", bytes);
    const FileReadCase cases[] = {
        {0, 4, 4, kStorageStateGood},
        {static_cast<std::int32_t>(kBuffer) - 2, 4, 4, kStorageStateGood},           // spans the window's end
        {static_cast<std::int32_t>(kBuffer) + 3, 1, 1, kStorageStateGood},           // inside the new window
        {1, 3, 3, kStorageStateGood},                                                  // back before it
        {0, kBuffer, kBuffer, kStorageStateGood},                                      // a whole buffer
        {7, kBuffer + 1, kBuffer + 1, kStorageStateGood},
        {static_cast<std::int32_t>(kBuffer) + 10, kBuffer, kBuffer, kStorageStateGood}, // ends at the end
        {static_cast<std::int32_t>(size) - 4, 4, 4, kStorageStateGood},                // small, ends at the end
        {static_cast<std::int32_t>(size) - 4, 5, 4, kStorageStateError},               // one byte past it
        {static_cast<std::int32_t>(size), 1, 0, kStorageStateError},
        {static_cast<std::int32_t>(size), 0, 0, kStorageStateGood},
        {static_cast<std::int32_t>(size) - 9, 2 * kBuffer, 9, kStorageStateError},
        {static_cast<std::int32_t>(size) + 5, 1, 0, kStorageStateError},               // beyond the end
    };
    FileStorage storage;
    ASSERT_TRUE(storage.open(name("in.wav"), kStorageModeRead));
    std::vector<std::uint8_t> out(2 * kBuffer + 16);
    for (const FileReadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.at << " count " << c.count);
        storage.seek(c.at, kSeekFromStart);
        // Each case starts with an absolute seek, which clears any Error the case before left, so
        // every seek must give Good, even one past the end.
        ASSERT_EQ(storage.state(), kStorageStateGood);
        EXPECT_EQ(storage.read(out.data(), c.count), c.got);
        EXPECT_EQ(storage.state(), c.state);
        EXPECT_EQ(storage.tell(), c.at + static_cast<std::int32_t>(c.got));
        if (c.got != 0) {
            EXPECT_EQ(std::memcmp(out.data(), bytes.data() + c.at, c.got), 0);
        }
    }

    // Small reads up to the very end stay good; the next one fails.
    storage.seek(0, kSeekFromStart);
    std::uint8_t value[8];
    // The size is even, so the 2-byte reads end exactly at the end and all stay Good.
    for (std::uint32_t at = 0; at < size; at += 2) {
        ASSERT_EQ(storage.read(value, 2), 2u) << at;
        ASSERT_EQ(std::memcmp(value, bytes.data() + at, 2), 0) << at;
    }
    EXPECT_EQ(storage.state(), kStorageStateGood);
    EXPECT_EQ(storage.remaining(), 0u);
    EXPECT_EQ(storage.read(value, 2), 0u);
    EXPECT_EQ(storage.state(), kStorageStateError);
    // A relative seek is refused in the error state, an absolute one clears it.
    storage.seek(-2, kSeekFromCurrent);
    EXPECT_EQ(storage.tell(), static_cast<std::int32_t>(size));
    storage.seek(-2, kSeekFromEnd);
    EXPECT_EQ(storage.state(), kStorageStateGood);
    EXPECT_EQ(storage.read(value, 2), 2u);
    EXPECT_EQ(std::memcmp(value, bytes.data() + size - 2, 2), 0);
}

// What a file storage must do, kept on a plain byte vector: the reference
// for the storage's behaviour under any mix of reads, writes and seeks.
class StorageModel {
public:
    // Reads and writes do nothing outside Good and End. A zero-count read changes nothing, while a
    // zero-count write sets Good. Reading in write mode and writing in read mode give Error.
    // Writes past the end fill the gap with zeros, and a short read gives Error. The model's state
    // never becomes End, matching a file that stays Good at its end.
    StorageModel(std::vector<std::uint8_t> bytes, EStorageMode mode) : bytes_(std::move(bytes)), mode_(mode) {}

    std::uint32_t read(std::uint8_t* out, std::uint32_t count) {
        if (!served()) return 0;
        if (count == 0) return 0;
        if (mode_ == kStorageModeWrite) {
            state_ = kStorageStateError;
            return 0;
        }
        // After a seek past the end, the position may exceed the size, and then nothing is
        // available.
        const std::uint64_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        const auto done = static_cast<std::uint32_t>(available < count ? available : count);
        std::memcpy(out, bytes_.data() + position_, done);
        position_ += done;
        // The position moves by what was read, even when the read is short.
        if (done < count) state_ = kStorageStateError;
        return done;
    }
    std::uint32_t write(const std::uint8_t* in, std::uint32_t count) {
        if (!served()) return 0;
        if (count == 0) {
            state_ = kStorageStateGood;
            return 0;
        }
        if (mode_ == kStorageModeRead) {
            state_ = kStorageStateError;
            return 0;
        }
        // For example, with 10 bytes, position 15 and a 3-byte write, the vector grows to 18 and
        // bytes 10 to 14 are zero.
        if (position_ + count > bytes_.size()) bytes_.resize(position_ + count, 0);   // a hole reads as zeros
        std::memcpy(bytes_.data() + position_, in, count);
        position_ += count;
        state_ = kStorageStateGood;
        return count;
    }
    void seek(std::int32_t offset, std::int32_t origin) {
        // A relative seek in any state other than Good or End is ignored and leaves the state as
        // it was.
        if (origin == kSeekFromCurrent && !served()) return;
        const std::int64_t base = origin == kSeekFromStart ? 0
                                  : origin == kSeekFromCurrent ? static_cast<std::int64_t>(position_)
                                                               : static_cast<std::int64_t>(bytes_.size());
        const std::int64_t target = base + offset;
        // The target is summed in 64 bits, so int32 extremes cannot wrap. Targets below 0 or above
        // INT32_MAX set Error and keep the position; any other target, even one past the end, is
        // taken.
        if (target < 0 || target > std::numeric_limits<std::int32_t>::max()) {
            state_ = kStorageStateError;
            return;
        }
        position_ = static_cast<std::uint64_t>(target);
        // A successful seek clears Error only; other states stay.
        if (state_ == kStorageStateError) state_ = kStorageStateGood;
    }
    std::uint64_t remaining() const { return position_ < bytes_.size() ? bytes_.size() - position_ : 0; }
    std::int32_t tell() const { return static_cast<std::int32_t>(position_); }
    EStorageState state() const { return state_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    // Good and End are the only states that let reads, writes and relative seeks through.
    bool served() const { return state_ == kStorageStateGood || state_ == kStorageStateEnd; }

    std::vector<std::uint8_t> bytes_;
    EStorageMode mode_;
    std::uint64_t position_ = 0;
    EStorageState state_ = kStorageStateGood;
};

// Thousands of reads, writes and seeks of sizes around the buffer's, at
// places around its edges, against the model: every count, byte, state,
// position and remaining length must agree, a flush must put the model's
// bytes into the file, and the close must leave them there.
TEST_F(FileStorageTest, MixedReadsWritesAndSeeksMatchThePlainRules) {
    // The sizes lie around 1 and around kBuffer. The places are positions near each buffer
    // boundary, reaching beyond the file's 3 * kBuffer + 123 bytes.
    const std::uint32_t sizes[] = {1, 2, 3, 4, 8, 100, kBuffer - 1, kBuffer, kBuffer + 1, 2 * kBuffer + 7};
    const std::int64_t places[] = {0, 1, kBuffer - 3, kBuffer, kBuffer + 1, 2 * kBuffer - 2, 3 * kBuffer + 5};
    for (EStorageMode mode : {kStorageModeReadWrite, kStorageModeRead, kStorageModeWrite}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const auto initial = pattern(3 * kBuffer + 123, 77);
        makeFile("mixed.wav", initial);
        // Write mode truncates the file at open, so its model starts empty.
        StorageModel model(mode == kStorageModeWrite ? std::vector<std::uint8_t>() : initial, mode);
        FileStorage storage;
        ASSERT_TRUE(storage.open(name("mixed.wav"), mode));

        // A fixed seed per mode makes every run take the same steps, so a failing step can be
        // repeated.
        std::uint32_t seed = 2024u + static_cast<std::uint32_t>(mode);
        auto next = [&seed](std::uint32_t below) {
            seed = seed * 1664525u + 1013904223u;
            // A linear congruential step. The low bits of such a generator cycle quickly, so they
            // are shifted off before the modulus.
            return (seed >> 8) % below;
        };
        std::vector<std::uint8_t> got(3 * kBuffer), want(3 * kBuffer), data(3 * kBuffer);
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            // op 0 to 3 reads, 4 to 6 writes, 7 and 8 seek, and 9 flushes, but only on a further
            // 1-in-10 chance.
            const std::uint32_t op = next(10);
            const std::uint32_t count = sizes[next(sizeof sizes / sizeof sizes[0])];
            if (op < 4) {
                const std::uint32_t a = storage.read(got.data(), count);
                const std::uint32_t b = model.read(want.data(), count);
                ASSERT_EQ(a, b);
                ASSERT_EQ(std::memcmp(got.data(), want.data(), a), 0);
            } else if (op < 7) {
                for (std::uint32_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(step + i * 3);
                ASSERT_EQ(storage.write(data.data(), count), model.write(data.data(), count));
            } else if (op < 9) {
                const std::int32_t origin = static_cast<std::int32_t>(next(3));
                // Each place is moved by -1, 0 or +1. From the end it is negated, so it counts
                // back from the end. From the current position, the model's position is
                // subtracted, so the target is the place itself.
                std::int64_t offset = places[next(sizeof places / sizeof places[0])] + static_cast<std::int64_t>(next(3)) - 1;
                if (origin == kSeekFromEnd) offset = -offset;
                if (origin == kSeekFromCurrent) offset -= model.tell();   // a place, reached from here
                storage.seek(static_cast<std::int32_t>(offset), origin);
                model.seek(static_cast<std::int32_t>(offset), origin);
            } else if (next(10) == 0) {
                // Each flush must leave the file on disk equal to the model's bytes.
                ASSERT_EQ(storage.flush(), true);
                ASSERT_EQ(contents("mixed.wav"), model.bytes());
            }
            // Checked after every step, including steps that did nothing.
            ASSERT_EQ(storage.state(), model.state());
            ASSERT_EQ(storage.tell(), model.tell());
            ASSERT_EQ(storage.remaining(), model.remaining());
        }
        EXPECT_TRUE(storage.close());
        EXPECT_EQ(contents("mixed.wav"), model.bytes());
    }
}

TEST_F(FileStorageTest, PositionsBeyond32BitsNeverWrap) {
    // Needs a sparse 3 GiB file, and the test is skipped where one cannot be made.
    const std::uintmax_t threeGiB = 3ull << 30;
    makeFile("big.wav", {});
    std::error_code error;
    fs::resize_file(native("big.wav"), threeGiB, error);
    if (error) GTEST_SKIP() << "no sparse 3 GiB file here: " << error.message();

    FileStorage storage;
    ASSERT_TRUE(storage.open(name("big.wav"), kStorageModeRead));
    EXPECT_EQ(storage.remaining(), threeGiB);

    // The end lies beyond 32 bits: refused, the position stays.
    storage.seek(0, kSeekFromEnd);
    EXPECT_EQ(storage.state(), kStorageStateError);
    EXPECT_EQ(storage.tell(), 0);
    storage.seek(std::numeric_limits<std::int32_t>::max(), kSeekFromEnd);
    EXPECT_EQ(storage.state(), kStorageStateError);
    EXPECT_EQ(storage.tell(), 0);

    // 3 GiB - 2 GiB is reachable from the end.
    storage.seek(std::numeric_limits<std::int32_t>::min(), kSeekFromEnd);
    EXPECT_EQ(storage.state(), kStorageStateGood);
    EXPECT_EQ(storage.tell(), 1 << 30);

    storage.seek(std::numeric_limits<std::int32_t>::max(), kSeekFromStart);
    EXPECT_EQ(storage.state(), kStorageStateGood);
    EXPECT_EQ(storage.tell(), std::numeric_limits<std::int32_t>::max());
    // INT32_MAX + 1 = 2^31 has no int32 form, so the relative seek is refused.
    storage.seek(1, kSeekFromCurrent);
    EXPECT_EQ(storage.state(), kStorageStateError);
    EXPECT_EQ(storage.tell(), std::numeric_limits<std::int32_t>::max());

    // Reading across 2 GiB works; the position then has no 32-bit form.
    storage.seek(std::numeric_limits<std::int32_t>::max(), kSeekFromStart);
    std::uint8_t out[2] = {0xFF, 0xFF};
    // The sparse file's hole reads as zeros. The read ends at 2^31 + 1: it returns 2, but tell
    // gives -1 and the state is Error, while remaining still counts in 64 bits, giving 3 GiB -
    // 2^31 - 1.
    EXPECT_EQ(storage.read(out, 2), 2u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(storage.tell(), -1);
    EXPECT_EQ(storage.state(), kStorageStateError);
    EXPECT_EQ(storage.remaining(), threeGiB - (1ull << 31) - 1);

    // An absolute seek to a small position clears the Error.
    storage.seek(16, kSeekFromStart);
    EXPECT_EQ(storage.state(), kStorageStateGood);
    EXPECT_EQ(storage.tell(), 16);
}

// ---------------------------------------------------------- ResourceStorage

TEST(ResourceStorageTest, TableLookupAndReadOnlyBytes) {
    // Until an open succeeds, the storage is closed and tell gives -1.
    ResourceStorage storage;
    EXPECT_FALSE(storage.open(nullptr, "NO_SUCH_TABLE", "TEXT"));
    EXPECT_FALSE(storage.isOpen());
    EXPECT_EQ(storage.tell(), -1);

    const std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    // Names compare without regard to case: the lower-case registration is a duplicate and is
    // refused, and the mixed-case open finds the table. A matching name with another type is not
    // found.
    ASSERT_TRUE(ResourceStorage::registerResource("STORAGE_TEST", "BIN", bytes, 5));
    EXPECT_FALSE(ResourceStorage::registerResource("storage_test", "bin", bytes, 5));
    EXPECT_FALSE(storage.open(nullptr, "STORAGE_TEST", "TEXT"));

    ASSERT_TRUE(storage.open(nullptr, "Storage_Test", "bin"));
    // A resource opens read-only, with its whole table remaining.
    EXPECT_EQ(storage.mode(), kStorageModeRead);
    EXPECT_EQ(storage.remaining(), 5u);
    std::uint8_t out[8] = {};
    EXPECT_EQ(storage.read(out, 3), 3u);
    EXPECT_EQ(std::memcmp(out, bytes, 3), 0);
    EXPECT_EQ(storage.state(), kStorageStateGood);

    const std::uint8_t junk[2] = {9, 9};
    // The write is refused with Error, and that Error blocks the next read.
    EXPECT_EQ(storage.write(junk, 2), 0u);
    EXPECT_EQ(storage.state(), kStorageStateError);
    EXPECT_EQ(storage.read(out, 1), 0u);   // sticky, as for memory

    storage.seek(3, kSeekFromStart);
    EXPECT_EQ(storage.state(), kStorageStateGood);
    // Reading the last two bytes gives End, as it does for memory.
    EXPECT_EQ(storage.read(out, 2), 2u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(storage.state(), kStorageStateEnd);

    // The table's bytes were not changed by the refused write.
    ResourceStorage again;
    ASSERT_TRUE(again.open(nullptr, "STORAGE_TEST", "BIN"));
    EXPECT_EQ(again.read(out, 5), 5u);
    EXPECT_EQ(std::memcmp(out, bytes, 5), 0);
    again.close();
    EXPECT_FALSE(again.isOpen());
}

}  // namespace
}  // namespace HV::KRN
