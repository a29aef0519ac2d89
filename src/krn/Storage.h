// Byte storages: a positioned byte container with an open mode and a state.
// A storage is a file (FileStorage), a block of memory (MemoryStorage) or a
// read-only resource compiled into the program (ResourceStorage). Typed reads
// and writes go through a Stream (krn/Stream.h) on top of one storage.
//
// Positions are signed 32-bit in the interface. A position or a seek target
// above INT32_MAX is never reported or reached through it: the storage takes
// the error state instead of wrapping.
#pragma once

#include <cstdint>
#include <memory>

#include "krn/FileName.h"
#include "platform/Files.h"

namespace HV::KRN {

enum EStorageMode : std::int32_t {
    kStorageModeNone = 0,
    kStorageModeRead = 1,
    kStorageModeWrite = 2,
    kStorageModeReadWrite = 3
};

enum EStorageState : std::int32_t {
    kStorageStateClosed = 0,
    kStorageStateGood = 1,
    kStorageStateEnd = 2,
    kStorageStateError = 3
};

enum ESeekOrigin : std::int32_t {
    kSeekFromStart = 0,
    kSeekFromCurrent = 1,
    kSeekFromEnd = 2
};

class IStorage {
public:
    IStorage() = default;
    IStorage(const IStorage&) = delete;
    IStorage& operator=(const IStorage&) = delete;
    virtual ~IStorage();

    // Open whenever the state is not closed (a file storage whose file could
    // not be opened counts as open, in the error state).
    virtual bool isOpen() const;
    // Served only in kStorageStateGood and kStorageStateEnd (an error stays
    // until a seek clears it); the result is the number of bytes moved.
    virtual std::uint32_t read(void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t write(const void* buffer, std::uint32_t count) = 0;
    // -1 when not open, or (with the error state) when the position does not
    // fit in 32 bits.
    virtual std::int32_t tell() = 0;
    // origin: ESeekOrigin. The outcome is the state.
    virtual void seek(std::int32_t offset, std::int32_t origin) = 0;

    // Bytes between the position and the end of the data; 0 when not open or
    // unknown. Counted reads check a length taken from the data against this
    // before they allocate.
    virtual std::uint64_t remaining() = 0;
    // Puts an open storage into the error state (a caller found the data bad,
    // for example a count larger than what remains). Does nothing when closed.
    virtual void markError();

    EStorageMode mode() const { return mode_; }
    EStorageState state() const { return state_; }

protected:
    bool served() const { return state_ == kStorageStateGood || state_ == kStorageStateEnd; }

    EStorageMode mode_ = kStorageModeNone;
    EStorageState state_ = kStorageStateClosed;
};

// A file read and written through a buffer of its own: typed values of a few
// bytes are copied from (or into) the buffer without a system call, and only
// whole buffers travel to and from the file. The state follows the rules of
// the run-time file functions it replaces:
// - a read that gets fewer bytes than asked (the end of the file, a failed
//   read) sets kStorageStateError and returns what it got; a full read
//   leaves the state as it is, also when it ends exactly at the end of the
//   file (the end shows as the next read coming up short);
// - a write that fails sets kStorageStateError and returns 0; a full write
//   sets kStorageStateGood. Written bytes may wait in the buffer: a failure
//   to put them into the file shows in the state of the operation that
//   tried (a read, or a write elsewhere in the file), in flush() and in
//   close(), which both report false from then on;
// - a seek from the current position is served only in kStorageStateGood
//   and kStorageStateEnd; seeks from the start or the end in any open
//   state. A target outside 0..INT32_MAX (or an unknown origin) sets
//   kStorageStateError and keeps the position; a valid one turns
//   kStorageStateError into kStorageStateGood and leaves the other states;
// - reading right after writing, and writing right after reading, need no
//   seek in between.
class FileStorage : public IStorage {
public:
    // Bytes held in memory per open file; reads and writes of at least this
    // many bytes go straight to the file.
    static constexpr std::uint32_t kBufferSize = 64 * 1024;

    FileStorage() = default;
    ~FileStorage() override;

    // Closes first. kStorageModeRead opens an existing file for reading.
    // kStorageModeWrite needs a file name (kFileKindFile) with a registered
    // type, creates the file when missing and empties it. kStorageModeReadWrite
    // creates a missing file of a registered type and opens it for reading
    // and writing. Only a regular file is opened, and the open never waits (a
    // FIFO without a writer, a device or a folder is refused at once).
    // False, with the storage closed, for any other mode or a
    // kStorageModeWrite name without a type. False when the file cannot be
    // opened: the storage then holds no file but counts as open, in
    // kStorageStateError, refusing reads and writes until close.
    bool open(const FileName& fileName, EStorageMode mode);
    // Writes out the buffer and closes the file; false when a write failed
    // since the open, the buffer could not be written or the close failed
    // (closed either way).
    bool close();
    // Writes out the buffer; false when that failed or a write failed before.
    bool flush();

    std::uint32_t read(void* buffer, std::uint32_t count) override;
    std::uint32_t write(const void* buffer, std::uint32_t count) override;
    std::int32_t tell() override;
    void seek(std::int32_t offset, std::int32_t origin) override;
    std::uint64_t remaining() override;

    const FileName& fileName() const { return fileName_; }
    // The open file itself, for asking what it is (PAL::RegularFile::identity).
    const PAL::RegularFile& regularFile() const { return file_; }

private:
    std::uint32_t readFromFile(std::uint8_t* out, std::uint32_t count);
    // Puts the written bytes waiting in the buffer into the file.
    bool writePending();
    bool canRead() const { return mode_ == kStorageModeRead || mode_ == kStorageModeReadWrite; }
    bool canWrite() const { return mode_ == kStorageModeWrite || mode_ == kStorageModeReadWrite; }

    FileName fileName_;
    PAL::RegularFile file_;
    // kBufferSize bytes while a file is open. It holds either bytes read from
    // the file (the window) or written bytes not yet in the file (pending),
    // never both.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint64_t windowStart_ = 0;     // file offset of buffer_[0] while reading
    std::uint64_t windowLength_ = 0;    // 0: no window
    std::uint64_t pendingStart_ = 0;    // file offset of buffer_[0] while writing
    std::uint64_t pendingLength_ = 0;   // 0: nothing waits
    std::int64_t position_ = 0;
    // The file's length with the pending bytes; taken from the file at open
    // and at a seek from the end, kept up to date by the writes in between.
    std::uint64_t size_ = 0;
    bool writeFailed_ = false;
};

class MemoryStorage : public IStorage {
public:
    MemoryStorage() = default;
    ~MemoryStorage() override;

    // Closes first, then allocates a zero-filled block of initialSize bytes
    // (growStep bytes when initialSize is 0), owned. growStep 0: the block
    // cannot grow. False when the block cannot be allocated.
    bool openNew(EStorageMode mode, std::uint32_t initialSize, std::uint32_t growStep);
    // Closes first, then opens over a block the caller keeps: not owned, never
    // grown. length is the size of the data. False for a missing block with a
    // length.
    bool openBuffer(EStorageMode mode, void* block, std::uint32_t length);
    // Frees an owned block; every field back to 0.
    void close();

    std::uint32_t read(void* buffer, std::uint32_t count) override;
    // Only in kStorageModeWrite and kStorageModeReadWrite: a storage opened
    // for reading refuses every write (kStorageStateError, nothing written),
    // so a caller's block handed over for reading is never changed.
    std::uint32_t write(const void* buffer, std::uint32_t count) override;
    std::int32_t tell() override;
    void seek(std::int32_t offset, std::int32_t origin) override;
    std::uint64_t remaining() override;

    // The block (a writer takes the bytes written as data(), tell()).
    std::uint8_t* data() const { return data_; }
    std::uint32_t size() const { return size_; }
    std::uint32_t growStep() const { return growStep_; }
    bool owned() const { return owned_; }

private:
    bool grow(std::uint64_t needed);

    bool owned_ = false;
    std::uint8_t* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t growStep_ = 0;
    std::uint32_t position_ = 0;
};

// Read-only bytes compiled into the program, found by a narrow name and type.
// Linux has no resources inside the program file, so they come from a table
// linked into the program (empty unless something registers an entry).
class ResourceStorage : public IStorage {
public:
    ResourceStorage();
    ~ResourceStorage() override;

    // Adds an entry to the table. The bytes are copied and live until the
    // program ends. False when an entry of that name and type exists already
    // or an argument is missing. Names and types compare ignoring ASCII case.
    static bool registerResource(const char* name, const char* type, const void* bytes,
                                 std::uint32_t size);

    // Closes first, then opens the resource for reading (kStorageStateGood). module is
    // kept for the callers' sake and ignored. False when there is no such
    // resource (storage closed).
    bool open(const void* module, const char* name, const char* type);
    void close();

    std::uint32_t read(void* buffer, std::uint32_t count) override;
    // Resources are read-only: refused, error state.
    std::uint32_t write(const void* buffer, std::uint32_t count) override;
    std::int32_t tell() override;
    void seek(std::int32_t offset, std::int32_t origin) override;
    std::uint64_t remaining() override;
    void markError() override;

private:
    void copyState();

    std::unique_ptr<MemoryStorage> inner_;
};

}  // namespace HV::KRN
