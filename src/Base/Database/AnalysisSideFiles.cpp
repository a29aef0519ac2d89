/*
 * Keeps two kinds of per-track analysis side files, stripes as raw bytes and transients as arrays
 * of 64-bit values, under two root folders held in one process-wide StoreState. A file's place
 * comes from an MD5 digest of its audio id: a subfolder below the root, then a file name, both
 * taken from the digest. A write builds the whole file in a little-endian memory stream (format
 * byte, u32 id length, the id, then the body), checks its size against a length computed
 * beforehand, and only then replaces the file on disk through FileReplacement kept within the
 * root. A read parses the same layout and hands back the caller's byte order. Writes fail until a
 * root folder has been created and a side file type has been set.
 */
#include "Base/Database/AnalysisSideFiles.h"

#include <limits>

#include "krn/FileSystem.h"
#include "platform/SafeReplace.h"

namespace HV::DB {

using HV::KRN::FileName;
using HV::KRN::FileStream;
using HV::KRN::FileType;
using HV::KRN::Stream;
using HV::KRN::WString;

namespace {

// Paths use backslashes throughout, including the Linux root in the program's form.
constexpr char16_t kSeparator = u'\\';
// Each transients element takes 8 bytes on disk; lengths multiply counts by this in 64 bits.
constexpr std::uint64_t kElementSize = sizeof(std::uint64_t);
// The format byte, the u32 id length and the id.
constexpr std::uint64_t kHeaderBytes = 1 + 4 + sizeof(AudioId);

// Shared by every AnalysisFileStore method. The roots stay empty until created, and a null
// sideFileType blocks every write.
struct StoreState {
    FileName stripesRoot;
    FileName transientsRoot;
    FileType* sideFileType = nullptr;
};

StoreState& state() {
    static StoreState s;
    return s;
}

// Adds the separator only when it is missing, so "a" and "a\" both become "a\"; an empty text
// stays empty.
void appendSeparator(WString& text) {
    if (!text.empty() && text.back() != kSeparator) text.push_back(kSeparator);
}

// An absolute folder: a volume, or the Linux root in the program's form.
bool isAbsolute(const FileName& folder) {
    return !folder.volume().empty() || (!folder.directory().empty() && folder.directory().front() == kSeparator);
}

}  // namespace

// Clears root first, so any failure before setPath leaves it empty. For example, folder "\data\"
// with leaf "Stripes" gives "\data\Stripes\".
bool createStoreFolder(FileName& root, const FileName& folder, const char16_t* leaf) {
    root.clear();
    WString text = folder.getDirectory(true);
    if (text.empty() || !isAbsolute(folder)) return false;
    appendSeparator(text);
    text += leaf;
    text.push_back(kSeparator);
    if (!root.setPath(text)) {
        root.clear();
        return false;
    }
    // The root stays set even when it cannot be made now: filePath tries
    // again when it writes.
    if (HV::KRN::directoryExists(root)) return true;
    return HV::KRN::createDirectory(root) && HV::KRN::directoryExists(root);
}

// Makes at most the root and the one digest folder directly below it; deeper paths are not
// created.
bool ensureStoreSubfolder(const FileName& root, const WString& subfolder) {
    if (!HV::KRN::directoryExists(root) && !HV::KRN::createDirectory(root)) return false;
    FileName folder;
    if (!folder.setPath(subfolder)) return false;
    return HV::KRN::directoryExists(folder) || HV::KRN::createDirectory(folder);
}

namespace {

// An empty root fails. With create set, the digest folder is made before the file name is
// appended, so a failure there returns before out is touched. The file type may still be null
// here.
bool filePath(const FileName& root, const AudioId& id, FileName& out, bool create) {
    if (root.isEmpty() || root.path().empty()) return false;
    const Md5Digest digest = md5BlocksNoPadding(id.data(), static_cast<std::int32_t>(id.size()));

    WString text = root.path();
    appendSeparator(text);
    text += digestFolderText(digest);
    text.push_back(kSeparator);

    if (create && !ensureStoreSubfolder(root, text)) return false;

    text += digestFileName(digest);
    out.clear();
    if (!out.setPath(text)) {
        out.clear();
        return false;
    }
    out.setFileType(state().sideFileType);
    return true;
}

// Reads count bytes after checking them against what remains, so a hostile
// length never leads to a large allocation.
bool readCounted(Stream& stream, std::uint64_t byteCount, void* buffer) {
    // A zero count succeeds without touching the storage, even when none is attached.
    if (byteCount == 0) return true;
    HV::KRN::IStorage* storage = stream.storage();
    // The storage is marked in error so the failure stays visible to later reads on the same
    // stream.
    if (storage == nullptr || byteCount > storage->remaining() ||
        byteCount > std::numeric_limits<std::uint32_t>::max()) {
        if (storage != nullptr) storage->markError();
        return false;
    }
    const auto count = static_cast<std::uint32_t>(byteCount);
    // Both a short read and a stream failure count as failure.
    return stream.read(buffer, count) == count && !stream.failed();
}

bool writeHeader(Stream& stream, const AudioId& id) {
    // Each later write is placed before "&& ok", so every write still runs after an earlier one
    // fails, and the result is false if any of them failed.
    bool ok = stream.writeUInt8(AnalysisFileStore::kFileFormat);
    ok = stream.writeUInt32(static_cast<std::uint32_t>(id.size())) && ok;
    ok = stream.write(id.data(), static_cast<std::uint32_t>(id.size())) == id.size() && ok;
    return ok;
}

// Format byte, id length (ignored) and the stored id.
bool readHeader(Stream& stream, AudioId& storedId) {
    // The stored id length is read and dropped; the id always fills all of sizeof(AudioId).
    if (stream.readUInt8() != AnalysisFileStore::kFileFormat || stream.failed()) return false;
    stream.readUInt32();
    if (stream.failed()) return false;
    return readCounted(stream, storedId.size(), storedId.data());
}

// Arrays whose byte count would overflow u32 are refused before anything is written. The layout
// is: format byte, u32 block count, then for each array a u32 element count followed by its
// elements.
bool writePayload(Stream& stream, const TransientsData& data) {
    for (const auto& array : data.arrays) {
        if (array.size() > std::numeric_limits<std::uint32_t>::max() / kElementSize) return false;
    }
    bool ok = stream.writeUInt8(AnalysisFileStore::kPayloadFormat);
    ok = stream.writeUInt32(AnalysisFileStore::kPayloadBlocks) && ok;
    for (const auto& array : data.arrays) {
        const auto count = static_cast<std::uint32_t>(array.size());
        ok = stream.writeUInt32(count) && ok;
        const std::uint32_t bytes = count * static_cast<std::uint32_t>(kElementSize);
        if (bytes != 0) ok = stream.write(array.data(), bytes) == bytes && ok;
    }
    return ok;
}

bool readPayload(Stream& stream, TransientsData& data) {
    if (stream.readUInt8() != AnalysisFileStore::kPayloadFormat || stream.failed()) return false;
    // The count is read as signed: 0xFFFFFFFF becomes -1 and reads no blocks, 5 reads two, and
    // arrays whose blocks are not read keep their old contents.
    const auto blocks = static_cast<std::int32_t>(stream.readUInt32());
    if (stream.failed()) return false;
    const int used = blocks <= 0 ? 0 : (blocks > 2 ? 2 : blocks);

    // Read whole before anything of data changes.
    std::array<std::vector<std::uint64_t>, 2> read;
    for (int i = 0; i < used; ++i) {
        const std::uint32_t count = stream.readUInt32();
        if (stream.failed()) return false;
        // Computed in 64 bits: a count of 0x20000000 needs 4 GiB, which would wrap to 0 in 32
        // bits.
        const std::uint64_t bytes = static_cast<std::uint64_t>(count) * kElementSize;
        HV::KRN::IStorage* storage = stream.storage();
        // Checked before resize, so a hostile count never allocates more than the input holds.
        if (bytes > storage->remaining()) {
            storage->markError();
            return false;
        }
        read[i].resize(count);
        if (!readCounted(stream, bytes, read[i].data())) return false;
    }
    // data changes only once every block has been read, so a failure leaves it as it was.
    for (int i = 0; i < used; ++i) data.arrays[i] = std::move(read[i]);
    return true;
}

// When storedId is null, the id goes into scratch.
bool readStripesBody(Stream& stream, StripeData& out, AudioId* storedId) {
    AudioId scratch{};
    if (!readHeader(stream, storedId != nullptr ? *storedId : scratch)) return false;
    const std::uint32_t length = stream.readUInt32();
    if (stream.failed()) return false;
    // Checked before the buffer is made, so a large length never allocates.
    if (length > stream.storage()->remaining()) return false;
    StripeData data(length);
    if (!readCounted(stream, length, data.data())) return false;
    // out is replaced only on success.
    out = std::move(data);
    return true;
}

bool readTransientsBody(Stream& stream, TransientsData& out) {
    AudioId storedId{};
    if (!readHeader(stream, storedId)) return false;
    return readPayload(stream, out);
}

// Makes the whole side file of length bytes in memory through body, then puts
// it in place through the program's one way of replacing a file: the
// previous side file stays whole until the new one is complete, a link
// planted in the store never leads the write out of it, and a read-only file
// is refused. Success needs every byte in the file.
template <class Body>
bool writeSideFile(const FileName& root, const AudioId& id, std::uint64_t length, Body body) {
    // Side files are written only under a registered type; without one stop
    // before any folder is made.
    if (state().sideFileType == nullptr) return false;
    // Must fit in u32, the size openNew takes.
    if (length > std::numeric_limits<std::uint32_t>::max()) return false;
    FileName path;
    // create set: the digest folder is made here, before the file is written.
    if (!filePath(root, id, path, true)) return false;

    HV::KRN::MemoryStream stream;
    // The buffer is sized to length up front.
    if (!stream.memoryStorage().openNew(HV::KRN::kStorageModeReadWrite, static_cast<std::uint32_t>(length), 0)) {
        return false;
    }
    stream.setByteOrder(HV::KRN::kByteOrderLittleEndian);
    bool ok = writeHeader(stream, id);
    ok = body(stream) && ok;
    // Catches a body that writes more or fewer bytes than length promised; e.g. 3 stripe bytes
    // must end at 1 + 4 + sizeof(AudioId) + 4 + 3.
    if (!ok || static_cast<std::uint64_t>(stream.tell()) != length) return false;

    HV::PAL::FileReplacement file;
    return file.beginWithin(path.path(), root.path()) &&
           file.write(stream.memoryStorage().data(), static_cast<std::size_t>(length)) && file.commit();
}

bool openForReading(const FileName& root, const AudioId& id, FileStream& stream) {
    // A null id is refused before any path is made.
    if (isNullAudioId(id)) return false;
    FileName path;
    if (!filePath(root, id, path, false)) return false;
    // Set before opening, so every read from this stream is little-endian.
    stream.setByteOrder(HV::KRN::kByteOrderLittleEndian);
    return stream.fileStorage().open(path, HV::KRN::kStorageModeRead);
}

bool sideFileExists(const FileName& root, const AudioId& id) {
    FileName path;
    return filePath(root, id, path, false) && HV::KRN::fileExists(path);
}

}  // namespace

bool AnalysisFileStore::createStripesFolder(const FileName& folder) {
    return createStoreFolder(state().stripesRoot, folder, u"Stripes");
}

bool AnalysisFileStore::createTransientsFolder(const FileName& folder) {
    return createStoreFolder(state().transientsRoot, folder, u"Transients");
}

const FileName& AnalysisFileStore::stripesRoot() { return state().stripesRoot; }

const FileName& AnalysisFileStore::transientsRoot() { return state().transientsRoot; }

// With the roots cleared, filePath fails until a create call sets them again.
void AnalysisFileStore::clearFolders() {
    state().stripesRoot.clear();
    state().transientsRoot.clear();
}

void AnalysisFileStore::setSideFileType(FileType* type) { state().sideFileType = type; }

FileType* AnalysisFileStore::sideFileType() { return state().sideFileType; }

bool AnalysisFileStore::stripesFilePath(const AudioId& id, FileName& out, bool create) {
    return filePath(state().stripesRoot, id, out, create);
}

bool AnalysisFileStore::transientsFilePath(const AudioId& id, FileName& out, bool create) {
    return filePath(state().transientsRoot, id, out, create);
}

bool AnalysisFileStore::writeStripes(const StripeData& data, const AudioId& id) {
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    // For 10 bytes of data: header (1 + 4 + sizeof(AudioId)), u32 length 4, data 10.
    const std::uint64_t length = kHeaderBytes + 4 + static_cast<std::uint64_t>(data.size());
    return writeSideFile(state().stripesRoot, id, length, [&data](Stream& stream) {
        const auto length = static_cast<std::uint32_t>(data.size());
        bool ok = stream.writeUInt32(length);
        if (length != 0) ok = stream.write(data.data(), length) == length && ok;
        return ok;
    });
}

bool AnalysisFileStore::hasStripes(const AudioId& id) { return sideFileExists(state().stripesRoot, id); }

bool AnalysisFileStore::readStripes(StripeData& out, const AudioId& id, AudioId* storedId) {
    // Cleared before opening, so a missing file reads as empty.
    out.clear();
    FileStream stream;
    if (!openForReading(state().stripesRoot, id, stream)) return false;
    return readStripesStream(stream, out, storedId);
}

bool AnalysisFileStore::writeTransients(const TransientsData& data, const AudioId& id) {
    // Header, then the payload's format byte and block count. Each array adds its u32 count and 8
    // bytes per element; arrays of 1 and 2 elements add 12 + 20.
    std::uint64_t length = kHeaderBytes + 1 + 4;
    for (const auto& array : data.arrays) length += 4 + kElementSize * array.size();
    return writeSideFile(state().transientsRoot, id, length,
                         [&data](Stream& stream) { return writePayload(stream, data); });
}

bool AnalysisFileStore::hasTransients(const AudioId& id) { return sideFileExists(state().transientsRoot, id); }

bool AnalysisFileStore::readTransients(TransientsData& out, const AudioId& id) {
    FileStream stream;
    if (!openForReading(state().transientsRoot, id, stream)) return false;
    return readTransientsStream(stream, out);
}

// The caller's byte order is saved and restored around the call, so the stream leaves it
// unchanged.
bool AnalysisFileStore::transientsPayload(Stream& stream, TransientsData& data, bool write) {
    // The payload is little-endian wherever it travels.
    const HV::KRN::EByteOrder order = stream.byteOrder();
    stream.setByteOrder(HV::KRN::kByteOrderLittleEndian);
    const bool ok = write ? writePayload(stream, data) : readPayload(stream, data);
    stream.setByteOrder(order);
    return ok;
}

bool AnalysisFileStore::readStripesStream(Stream& stream, StripeData& out, AudioId* storedId) {
    // Cleared even on failure. readTransientsStream does not clear its out, so a failed transients
    // read leaves the caller's data as it was.
    out.clear();
    const HV::KRN::EByteOrder order = stream.byteOrder();
    stream.setByteOrder(HV::KRN::kByteOrderLittleEndian);
    const bool ok = readStripesBody(stream, out, storedId);
    stream.setByteOrder(order);
    return ok;
}

bool AnalysisFileStore::readTransientsStream(Stream& stream, TransientsData& out) {
    const HV::KRN::EByteOrder order = stream.byteOrder();
    stream.setByteOrder(HV::KRN::kByteOrderLittleEndian);
    const bool ok = readTransientsBody(stream, out);
    stream.setByteOrder(order);
    return ok;
}

}  // namespace HV::DB
