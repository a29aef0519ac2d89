/*
 * Tests the store that keeps one side file per audio id under two roots, stripes and transients.
 * It covers path building, round trips of both kinds, the exact bytes on disk, refusal of
 * malformed or hostile files, the transients payload read from and written to memory, and what a
 * failed or redirected write must leave behind. Each fixture test gets a fresh numbered folder
 * under the temp folder, sets both roots there and registers a file type for the side files.
 * TearDown clears the roots and the type again, because the store keeps them as process-wide
 * state. Expected files are built byte by byte with the helpers below, so a layout change in the
 * store must be mirrored in header, putArray and payload.
 */
#include "Base/Database/AnalysisSideFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/Fifo.h"
#include "common/Libraries.h"
#include "common/Scratch.h"
#include "krn/FileSystem.h"
#include "platform/Text.h"

namespace HV::DB {
namespace {

using Bytes = std::vector<std::uint8_t>;
using KRN::FileName;
using KRN::WString;

// Appends v lowest byte first: 0x01020304 gives 04 03 02 01, the order the store's length and
// count words take on disk.
void putU32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Copies n raw bytes from p. For arrays of 64-bit values this is the host's in-memory order, so
// those expected bytes equal a little-endian file only on a little-endian host.
void putBytes(Bytes& b, const void* p, std::size_t n) {
    const auto* q = static_cast<const std::uint8_t*>(p);
    b.insert(b.end(), q, q + n);
}

// The file layout, built byte by byte.
Bytes header(const AudioId& id, std::uint8_t format = 4) {
    // Format byte first (4 by default; the refused-file cases pass 5), then the word 256, then the
    // id's bytes. With the 256-byte id used here the header is 261 bytes long.
    Bytes b{format};
    putU32(b, 256);
    putBytes(b, id.data(), id.size());
    return b;
}

// The count is written as given, not taken from elements.size(), so a well-formed array needs the
// two to agree.
void putArray(Bytes& b, const std::vector<std::uint64_t>& elements, std::uint32_t count) {
    putU32(b, count);
    putBytes(b, elements.data(), elements.size() * 8);
}

// Byte i is i + seed, wrapping at 256. Because byte 0 equals the seed, seeds below 256 give
// distinct ids, and none of them is the all-zero id.
AudioId makeId(std::uint8_t seed) {
    AudioId id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i + seed);
    return id;
}

// The native form is what the POSIX calls in these tests expect.
std::string native(const FileName& f) { return PAL::toNative(f.path()); }

// lstat does not follow links, so a link to a folder is not reported as a folder.
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Also true for a link whose target is missing, since lstat looks at the link itself.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A folder of its own inside the program's private working folder, roots set
// there, and a registered type for the side files.
class AnalysisSideFilesTest : public ::testing::Test {
protected:
    // The type is registered and handed to the store before any path is asked for, because the
    // paths carry it and writes without it fail. Any failed ASSERT here stops the test before its
    // body runs.
    void SetUp() override {
        ASSERT_TRUE(fileTypes_.running());
        type_ = fileTypes_.registerType(u"Side File", u"Side Files", u"sidetest");
        ASSERT_NE(type_, nullptr);
        AnalysisFileStore::setSideFileType(type_);

        FileName temp;
        ASSERT_TRUE(KRN::getTempFolder(temp));
        // The counter is shared by every SetUp in the process, so each test gets its own leaf
        // (side-1\, side-2\, …) and never sees a folder left by an earlier one.
        static int counter = 0;
        WString text = temp.path();
        // The store's paths use backslash separators, and work_ must end in one to name a folder.
        if (text.back() != u'\\') text += u'\\';
        const std::string leaf = "side-" + std::to_string(++counter) + "\\";
        // The leaf is plain ASCII, so widening it byte by byte is exact.
        text += WString(leaf.begin(), leaf.end());
        ASSERT_TRUE(work_.setPath(text));
        ASSERT_TRUE(KRN::createDirectory(work_));
        ASSERT_TRUE(AnalysisFileStore::createStripesFolder(work_));
        ASSERT_TRUE(AnalysisFileStore::createTransientsFolder(work_));
    }
    // Roots and type are cleared first, so a later test that skips SetUp steps cannot inherit
    // them; then the whole folder tree goes.
    void TearDown() override {
        AnalysisFileStore::clearFolders();
        AnalysisFileStore::setSideFileType(nullptr);
        KRN::deleteFolderTree(work_);
    }

    // Asks with create true, so the numbered folder exists and a test can put a file, link or FIFO
    // there by hand. EXPECT is used because an ASSERT cannot return a value.
    std::string stripesFile(const AudioId& id) {
        FileName f;
        EXPECT_TRUE(AnalysisFileStore::stripesFilePath(id, f, true));
        return native(f);
    }
    std::string transientsFile(const AudioId& id) {
        FileName f;
        EXPECT_TRUE(AnalysisFileStore::transientsFilePath(id, f, true));
        return native(f);
    }

    // SetUp requires this scope to be running before it registers the side-file type.
    libraries::FileTypeScope fileTypes_;
    FileName work_;
    KRN::FileType* type_ = nullptr;
};

// Both roots sit directly under work_, and one id gives the same file name under each root. The
// path has no extension and carries the registered type.
TEST_F(AnalysisSideFilesTest, RootsAndFilePaths) {
    EXPECT_EQ(AnalysisFileStore::stripesRoot().path(), work_.path() + u"Stripes\\");
    EXPECT_EQ(AnalysisFileStore::transientsRoot().path(), work_.path() + u"Transients\\");
    EXPECT_TRUE(isDirectory(native(work_) + "Stripes"));
    EXPECT_TRUE(isDirectory(native(work_) + "Transients"));

    // Bytes 0..255: folder 098, one name under both roots.
    const AudioId id = makeId(0);
    // These calls pass create false, so they only build paths; the numbered folder is still absent
    // afterwards.
    FileName stripes;
    FileName transients;
    ASSERT_TRUE(AnalysisFileStore::stripesFilePath(id, stripes, false));
    ASSERT_TRUE(AnalysisFileStore::transientsFilePath(id, transients, false));
    EXPECT_EQ(stripes.path(), work_.path() + u"Stripes\\098\\CTPFBGASQA4Q5BRYNBCRBCEBXBLA");
    EXPECT_EQ(transients.path(), work_.path() + u"Transients\\098\\CTPFBGASQA4Q5BRYNBCRBCEBXBLA");
    EXPECT_EQ(stripes.kind(), KRN::kFileKindFile);
    EXPECT_TRUE(stripes.extension().empty());
    EXPECT_EQ(stripes.fileType(), type_);
    EXPECT_EQ(transients.fileType(), type_);

    // Without create nothing is made; with it the numbered folder is, and a
    // missing root too.
    EXPECT_FALSE(exists(native(work_) + "Stripes/098"));
    // The Transients root is removed to show that create true makes a missing root again. The side
    // file itself is never created by a path call.
    ASSERT_EQ(::rmdir((native(work_) + "Transients").c_str()), 0);
    ASSERT_TRUE(AnalysisFileStore::stripesFilePath(id, stripes, true));
    ASSERT_TRUE(AnalysisFileStore::transientsFilePath(id, transients, true));
    EXPECT_TRUE(isDirectory(native(work_) + "Stripes/098"));
    EXPECT_TRUE(isDirectory(native(work_) + "Transients/098"));
    EXPECT_FALSE(exists(native(stripes)));
}

// Roots must be set and absolute: a side file never lands relative to the
// current directory.
TEST_F(AnalysisSideFilesTest, UnsetOrRelativeRootIsRefused) {
    // After clearFolders every operation fails: path building, writes and hasStripes alike.
    const AudioId id = makeId(1);
    AnalysisFileStore::clearFolders();
    FileName out;
    EXPECT_FALSE(AnalysisFileStore::stripesFilePath(id, out, true));
    EXPECT_FALSE(AnalysisFileStore::transientsFilePath(id, out, false));
    EXPECT_FALSE(AnalysisFileStore::writeStripes(Bytes{1, 2, 3}, id));
    EXPECT_FALSE(AnalysisFileStore::writeTransients(TransientsData{}, id));
    EXPECT_FALSE(AnalysisFileStore::hasStripes(id));

    // An empty or relative folder is refused and leaves the root empty.
    EXPECT_FALSE(AnalysisFileStore::createStripesFolder(FileName()));
    EXPECT_TRUE(AnalysisFileStore::stripesRoot().path().empty());
    EXPECT_FALSE(AnalysisFileStore::createTransientsFolder(FileName(u"relative\\folder\\")));
    EXPECT_TRUE(AnalysisFileStore::transientsRoot().path().empty());

    // A folder whose parent is missing: the root is kept but not made.
    EXPECT_FALSE(AnalysisFileStore::createStripesFolder(FileName(work_.path() + u"missing\\deeper\\")));
    // The write fails, and nothing named missing is created, so intermediate parents are never
    // made.
    EXPECT_FALSE(AnalysisFileStore::writeStripes(Bytes{1}, id));
    EXPECT_FALSE(exists(native(work_) + "missing"));
}

// The layout is header, a 32-bit length, then the data. Byte i is i*31+5 mod 256, so any shift or
// reordering shows in the comparison.
TEST_F(AnalysisSideFilesTest, StripesRoundTripAndLayout) {
    const AudioId id = makeId(7);
    Bytes data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 5);

    EXPECT_FALSE(AnalysisFileStore::hasStripes(id));
    ASSERT_TRUE(AnalysisFileStore::writeStripes(data, id));
    EXPECT_TRUE(AnalysisFileStore::hasStripes(id));
    EXPECT_FALSE(AnalysisFileStore::hasTransients(id));

    Bytes expected = header(id);
    putU32(expected, 1000);
    putBytes(expected, data.data(), data.size());
    EXPECT_EQ(scratch::readBytes(stripesFile(id)), std::string(expected.begin(), expected.end()));

    // read starts as {9, 9} to show that readStripes replaces the vector rather than appending to
    // it. stored receives the id kept in the file.
    Bytes read{9, 9};
    AudioId stored{};
    ASSERT_TRUE(AnalysisFileStore::readStripes(read, id, &stored));
    EXPECT_EQ(read, data);
    EXPECT_EQ(stored, id);

    // Replaced whole by a shorter write, and an empty one.
    ASSERT_TRUE(AnalysisFileStore::writeStripes(Bytes{0xAA, 0xBB}, id));
    // 261 header bytes, a 4-byte length and 2 data bytes make 267, so nothing of the earlier
    // 1000-byte content remains.
    EXPECT_EQ(scratch::readBytes(stripesFile(id)).size(), 261u + 4 + 2);
    ASSERT_TRUE(AnalysisFileStore::readStripes(read, id));
    EXPECT_EQ(read, (Bytes{0xAA, 0xBB}));
    // An empty write still yields a valid file, which reads back as empty.
    ASSERT_TRUE(AnalysisFileStore::writeStripes(Bytes{}, id));
    ASSERT_TRUE(AnalysisFileStore::readStripes(read, id));
    EXPECT_TRUE(read.empty());
}

// The layout is header, then the payload: byte 1, block count 2, and each array as a count
// followed by 8-byte elements. read.arrays[1] starts as {42}, so reading an empty stored array
// must clear it.
TEST_F(AnalysisSideFilesTest, TransientsRoundTripAndLayout) {
    const AudioId id = makeId(9);
    TransientsData data;
    // The all-ones and zero elements catch truncation or sign errors in the 64-bit path.
    data.arrays[0] = {0x0102030405060708ull, 0xFFFFFFFFFFFFFFFFull, 0};
    data.arrays[1] = {};
    ASSERT_TRUE(AnalysisFileStore::writeTransients(data, id));
    EXPECT_TRUE(AnalysisFileStore::hasTransients(id));
    EXPECT_FALSE(AnalysisFileStore::hasStripes(id));

    Bytes expected = header(id);
    expected.push_back(1);
    putU32(expected, 2);
    putArray(expected, data.arrays[0], 3);
    putArray(expected, data.arrays[1], 0);
    EXPECT_EQ(scratch::readBytes(transientsFile(id)), std::string(expected.begin(), expected.end()));

    TransientsData read;
    read.arrays[1] = {42};
    ASSERT_TRUE(AnalysisFileStore::readTransients(read, id));
    EXPECT_EQ(read.arrays[0], data.arrays[0]);
    EXPECT_TRUE(read.arrays[1].empty());
}

// Files made by hand at the id's place; each must be refused without a large
// allocation, and out ends up empty.
TEST_F(AnalysisSideFilesTest, BadStripesFilesAreRefused) {
    // Each case is written over the same file and read with out preset to {1, 2, 3}, so every
    // refusal must also clear out.
    const AudioId id = makeId(3);
    struct Case {
        const char* label;
        Bytes bytes;
    };
    // Writes the header, a length n, then only `present` filler bytes, so n can claim more than
    // the file holds.
    auto withLength = [&](std::uint32_t n, std::size_t present) {
        Bytes b = header(id);
        putU32(b, n);
        b.resize(b.size() + present, 0x5A);
        return b;
    };
    // Cut at 100 bytes, which falls inside the 256-byte id.
    Bytes shortId = header(id);
    shortId.resize(100);
    const Case cases[] = {
        {"format byte 5", [&] { Bytes b = header(id, 5); putU32(b, 0); return b; }()},
        {"cut inside the id", shortId},
        {"no length field", header(id)},
        {"length cut short", [&] { Bytes b = header(id); b.push_back(1); return b; }()},
        {"huge length, 10 bytes present", withLength(0xFFFFFFF0u, 10)},
        {"length 20, 10 bytes present", withLength(20, 10)},
        {"empty file", Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        scratch::writeBytes(stripesFile(id), c.bytes);
        Bytes out{1, 2, 3};
        EXPECT_FALSE(AnalysisFileStore::readStripes(out, id));
        EXPECT_TRUE(out.empty());
    }
    // With the file gone, the read is refused and still clears out.
    ASSERT_EQ(::unlink(stripesFile(id).c_str()), 0);
    Bytes out{1};
    EXPECT_FALSE(AnalysisFileStore::readStripes(out, id));
    EXPECT_TRUE(out.empty());
}

// The stored id is handed back but not checked against the id asked for: this file, at id's place,
// holds other's id and still reads. The 0xEE byte after the 3 data bytes is ignored.
TEST_F(AnalysisSideFilesTest, StoredIdIsNotComparedButZeroIdIsRefused) {
    const AudioId id = makeId(4);
    const AudioId other = makeId(200);
    Bytes file = header(other);
    putU32(file, 3);
    file.insert(file.end(), {7, 8, 9});
    file.push_back(0xEE);   // after the data: ignored
    scratch::writeBytes(stripesFile(id), file);
    Bytes out;
    AudioId stored{};
    ASSERT_TRUE(AnalysisFileStore::readStripes(out, id, &stored));
    EXPECT_EQ(out, (Bytes{7, 8, 9}));
    EXPECT_EQ(stored, other);

    // The all-zero id names a file like any other, but is never read.
    const AudioId none{};
    file = header(none);
    putU32(file, 1);
    file.push_back(1);
    scratch::writeBytes(stripesFile(none), file);
    // hasStripes sees the file, yet the read is refused and out is cleared.
    EXPECT_TRUE(AnalysisFileStore::hasStripes(none));
    out = {5};
    EXPECT_FALSE(AnalysisFileStore::readStripes(out, none));
    EXPECT_TRUE(out.empty());
    TransientsData t;
    t.arrays[0] = {1};
    // Unlike readStripes, a refused readTransients leaves the arrays as they were, here {1}.
    EXPECT_FALSE(AnalysisFileStore::readTransients(t, none));
    EXPECT_EQ(t.arrays[0], (std::vector<std::uint64_t>{1}));
}

// The payload as it travels in a container: read from memory.
struct PayloadCase {
    const char* label;
    Bytes bytes;
    bool ok;
    std::vector<std::uint64_t> first;    // expected arrays afterwards
    std::vector<std::uint64_t> second;
    // Compared with the stream position only when ok is true.
    std::size_t consumed;                // bytes read on success
};

// The block count is stored as 32 bits, so -1 becomes 0xFFFFFFFF. Each array is written with its
// true size.
Bytes payload(std::int32_t blocks, const std::vector<std::vector<std::uint64_t>>& arrays,
              std::uint8_t format = 1) {
    Bytes b{format};
    putU32(b, static_cast<std::uint32_t>(blocks));
    for (const auto& a : arrays) putArray(b, a, static_cast<std::uint32_t>(a.size()));
    return b;
}

// The reader fills at most the two arrays. On success it stops after the last block it takes; on
// failure both arrays keep their earlier values.
TEST(TransientsPayloadTest, ReadCases) {
    const std::vector<std::uint64_t> keep1{111};
    const std::vector<std::uint64_t> keep2{222, 333};
    const std::vector<std::uint64_t> a{1, 2, 3};
    const std::vector<std::uint64_t> b{0x8000000000000001ull};
    const std::vector<std::uint64_t> c{77};
    // 1 format byte + 4 count bytes + (4 + 3×8) for a + (4 + 1×8) for b = 45. A count of 0 or -1
    // still consumes the 5-byte prefix.
    const std::size_t twoBlocks = 1 + 4 + 4 + 24 + 4 + 8;

    // 0x20000000 × 8 is 2^32, which wraps to 0 in 32 bits; 0x10000000 × 8 is 2^31. Only 16 zero
    // bytes follow, so the count must be checked against what remains. In the inSecond case the
    // valid first array must not be kept either.
    auto hostileCount = [&](std::uint32_t count, bool inSecond) {
        Bytes p{1};
        putU32(p, 2);
        if (inSecond) putArray(p, a, 3);
        putU32(p, count);
        p.resize(p.size() + 16, 0);
        return p;
    };
    // Drops the last byte of b's only element.
    Bytes cutElements = payload(2, {a, b});
    cutElements.pop_back();

    const PayloadCase cases[] = {
        {"two blocks", payload(2, {a, b}), true, a, b, twoBlocks},
        {"count 5: two blocks read, the rest left", payload(5, {a, b, c}), true, a, b, twoBlocks},
        {"count 1: second array kept", payload(1, {a, b}), true, a, keep2, 1 + 4 + 4 + 24},
        {"count 0: nothing read", payload(0, {a}), true, keep1, keep2, 5},
        {"count -1: nothing read", payload(-1, {a}), true, keep1, keep2, 5},
        {"payload byte 2", payload(2, {a, b}, 2), false, keep1, keep2, 0},
        {"empty", Bytes{}, false, keep1, keep2, 0},
        {"no block count", Bytes{1, 2}, false, keep1, keep2, 0},
        {"count whose byte size wraps 32 bits", hostileCount(0x20000000u, false), false, keep1, keep2, 0},
        {"count 0xFFFFFFFF", hostileCount(0xFFFFFFFFu, false), false, keep1, keep2, 0},
        {"hostile count in the second block", hostileCount(0x10000000u, true), false, keep1, keep2, 0},
        {"elements cut short", cutElements, false, keep1, keep2, 0},
    };
    for (const PayloadCase& pc : cases) {
        SCOPED_TRACE(pc.label);
        // A copy, because openBuffer takes a writable pointer. buffer is declared before the
        // stream, so it outlives it.
        Bytes buffer = pc.bytes;
        KRN::MemoryStream stream;
        ASSERT_TRUE(stream.memoryStorage().openBuffer(KRN::kStorageModeRead, buffer.data(),
                                                     static_cast<std::uint32_t>(buffer.size())));
        TransientsData data;
        data.arrays[0] = keep1;
        data.arrays[1] = keep2;
        // false selects reading.
        EXPECT_EQ(AnalysisFileStore::transientsPayload(stream, data, false), pc.ok);
        EXPECT_EQ(data.arrays[0], pc.first);
        EXPECT_EQ(data.arrays[1], pc.second);
        if (pc.ok) {
            EXPECT_EQ(static_cast<std::size_t>(stream.tell()), pc.consumed);
        }
    }
}

// The stream is set to big-endian, yet the bytes must match the little-endian payload, and the
// stream's order is restored afterwards.
TEST(TransientsPayloadTest, WriteIsLittleEndianAndReportsAFullStream) {
    TransientsData data;
    data.arrays[0] = {0x1122334455667788ull};
    data.arrays[1] = {1, 2};

    KRN::MemoryStream stream;
    ASSERT_TRUE(stream.memoryStorage().openNew(KRN::kStorageModeWrite, 0, 64));
    stream.setByteOrder(KRN::kByteOrderBigEndian);
    ASSERT_TRUE(AnalysisFileStore::transientsPayload(stream, data, true));
    EXPECT_EQ(stream.byteOrder(), KRN::kByteOrderBigEndian);
    const Bytes written(stream.memoryStorage().data(), stream.memoryStorage().data() + stream.tell());
    EXPECT_EQ(written, payload(2, {data.arrays[0], data.arrays[1]}));

    // A block that cannot grow: the write is reported as failed.
    std::uint8_t small[20] = {};
    KRN::MemoryStream full;
    ASSERT_TRUE(full.memoryStorage().openBuffer(KRN::kStorageModeWrite, small, sizeof small));
    EXPECT_FALSE(AnalysisFileStore::transientsPayload(full, data, true));
}

// A write that fails part-way (file size limit) is a failure, and the
// incomplete file is removed.
TEST_F(AnalysisSideFilesTest, FailedWriteIsReportedAndLeavesNoFile) {
    // 100000 stripe bytes and 20000 × 8 = 160000 transient bytes both exceed the 300-byte limit,
    // so each write fails part-way.
    const AudioId id = makeId(11);
    const Bytes data(100000, 0x33);
    TransientsData t;
    t.arrays[0].assign(20000, 5);
    {
        scratch::FileSizeLimit limit(300);
        EXPECT_FALSE(AnalysisFileStore::writeStripes(data, id));
        EXPECT_FALSE(AnalysisFileStore::writeTransients(t, id));
    }
    EXPECT_FALSE(AnalysisFileStore::hasStripes(id));
    EXPECT_FALSE(AnalysisFileStore::hasTransients(id));
    EXPECT_FALSE(exists(stripesFile(id)));

    // Without a registered type nothing is written, and no folder is made.
    AnalysisFileStore::setSideFileType(nullptr);
    const AudioId fresh = makeId(12);
    FileName path;
    ASSERT_TRUE(AnalysisFileStore::stripesFilePath(fresh, path, false));
    EXPECT_FALSE(AnalysisFileStore::writeStripes(Bytes{1}, fresh));
    EXPECT_FALSE(exists(native(path)));
    EXPECT_FALSE(exists(PAL::toNative(path.getDirectory(true))));
}

// A write that fails part-way leaves the previous side file whole, and no
// new file beside it.
TEST_F(AnalysisSideFilesTest, FailedWriteKeepsThePreviousFile) {
    // The old files are small, so they are written before the limit takes effect. The bigger
    // writes fail under it.
    const AudioId id = makeId(21);
    const Bytes before{1, 2, 3, 4, 5};
    TransientsData oldTransients;
    oldTransients.arrays[0] = {7, 8};
    ASSERT_TRUE(AnalysisFileStore::writeStripes(before, id));
    ASSERT_TRUE(AnalysisFileStore::writeTransients(oldTransients, id));
    const std::string stripesBefore = scratch::readBytes(stripesFile(id));
    const std::string transientsBefore = scratch::readBytes(transientsFile(id));

    TransientsData bigger;
    bigger.arrays[0].assign(20000, 5);
    {
        scratch::FileSizeLimit limit(1000);
        EXPECT_FALSE(AnalysisFileStore::writeStripes(Bytes(100000, 0x33), id));
        EXPECT_FALSE(AnalysisFileStore::writeTransients(bigger, id));
    }
    EXPECT_EQ(scratch::readBytes(stripesFile(id)), stripesBefore);
    EXPECT_EQ(scratch::readBytes(transientsFile(id)), transientsBefore);
    StripeData stripes;
    ASSERT_TRUE(AnalysisFileStore::readStripes(stripes, id));
    EXPECT_EQ(stripes, before);
    TransientsData transients;
    ASSERT_TRUE(AnalysisFileStore::readTransients(transients, id));
    EXPECT_EQ(transients.arrays[0], oldTransients.arrays[0]);
    // Only id 21 was written in this test's folder, so a single name there means the failed write
    // left no partial or temporary file.
    const std::string folder = stripesFile(id).substr(0, stripesFile(id).rfind('/'));
    EXPECT_EQ(scratch::namesIn(folder).size(), 1u);
}

// The store never writes through a link out of its root (to a file, a
// missing file or in place of a numbered folder), never replaces a read-only
// side file, and what those point at stays as it was.
TEST_F(AnalysisSideFilesTest, WritesStayInsideTheStoreAndSpareReadOnlyFiles) {
    // These targets live in work_, outside both roots.
    const std::string outside = native(work_) + "outside.bin";
    const std::string missing = native(work_) + "missing.bin";
    const std::string outsideFolder = native(work_) + "elsewhere";
    scratch::writeBytes(outside, "keep");
    ASSERT_EQ(::mkdir(outsideFolder.c_str(), 0700), 0);

    const AudioId toFile = makeId(31);
    const AudioId toMissing = makeId(32);
    const AudioId readOnly = makeId(33);
    // stripesFile creates the numbered folder, so the links can be placed where the side files
    // would go.
    ASSERT_EQ(::symlink(outside.c_str(), stripesFile(toFile).c_str()), 0);
    ASSERT_EQ(::symlink(missing.c_str(), stripesFile(toMissing).c_str()), 0);
    ASSERT_TRUE(AnalysisFileStore::writeStripes(Bytes{9}, readOnly));
    const std::string readOnlyBefore = scratch::readBytes(stripesFile(readOnly));
    ASSERT_EQ(::chmod(stripesFile(readOnly).c_str(), 0444), 0);

    // An id whose numbered folder is a link out of the root.
    AudioId viaFolder = makeId(34);
    FileName viaFolderPath;
    ASSERT_TRUE(AnalysisFileStore::transientsFilePath(viaFolder, viaFolderPath, false));
    // The numbered folder is the file path's parent. It was asked for with create false, so it
    // does not exist yet and a link can take its place.
    const std::string numbered = native(viaFolderPath).substr(0, native(viaFolderPath).rfind('/'));
    ASSERT_EQ(::symlink(outsideFolder.c_str(), numbered.c_str()), 0);

    TransientsData t;
    t.arrays[1] = {42};
    EXPECT_FALSE(AnalysisFileStore::writeStripes(Bytes{1, 2}, toFile));
    EXPECT_FALSE(AnalysisFileStore::writeStripes(Bytes{1, 2}, toMissing));
    EXPECT_FALSE(AnalysisFileStore::writeStripes(Bytes{1, 2}, readOnly));
    EXPECT_FALSE(AnalysisFileStore::writeTransients(t, viaFolder));

    EXPECT_EQ(scratch::readBytes(outside), "keep");
    EXPECT_FALSE(exists(missing));
    EXPECT_TRUE(scratch::namesIn(outsideFolder).empty());
    EXPECT_EQ(scratch::readBytes(stripesFile(readOnly)), readOnlyBefore);
    struct stat st;
    // The link at toFile's place must still be a link, not replaced by a regular file.
    ASSERT_EQ(::lstat(stripesFile(toFile).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A side file that is a FIFO (or a folder) is not a side file: the readers
// refuse it at once instead of waiting for a writer.
TEST_F(AnalysisSideFilesTest, ReadersRefuseWhatIsNotAFile) {
    // A reader that opened the FIFO would block until a writer appeared; a released FifoRelease
    // marks exactly that, per the failure message.
    const AudioId fifo = makeId(41);
    const AudioId folder = makeId(42);
    scratch::makeFifo(stripesFile(fifo));
    scratch::makeFifo(transientsFile(fifo));
    // A folder made at the stripes file's path.
    ASSERT_EQ(::mkdir(stripesFile(folder).c_str(), 0700), 0);
    for (const std::string& path : {stripesFile(fifo), transientsFile(fifo)}) {
        scratch::FifoRelease release(path);
        StripeData stripes;
        TransientsData transients;
        EXPECT_FALSE(AnalysisFileStore::readStripes(stripes, fifo));
        EXPECT_FALSE(AnalysisFileStore::readTransients(transients, fifo));
        EXPECT_FALSE(release.released()) << "a reader waited for a writer: " << path;
    }
    StripeData stripes;
    EXPECT_FALSE(AnalysisFileStore::readStripes(stripes, folder));
}

}  // namespace
}  // namespace HV::DB
