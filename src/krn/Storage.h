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
#include <cstdio>
#include <memory>

#include "krn/FileName.h"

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

    // Open whenever the state is not closed (an open that failed in the run
    // time counts as open in the error state).
    virtual bool isOpen() const;
    // Served in states 1 and 2 only; the result is the number of bytes moved.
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

class FileStorage : public IStorage {
public:
    FileStorage() = default;
    ~FileStorage() override;

    // Closes first. Mode 1 "rb"; mode 2 needs a file name (kind 1) with a
    // registered type, creates it when missing and opens it truncated; mode 3
    // creates a missing file of a registered type and opens it "r+b". False
    // for any other mode or a mode-2 name without a type (storage closed), and
    // when the run-time open fails (storage left in state 3 holding no file,
    // until close).
    bool open(const FileName& fileName, EStorageMode mode);
    // Closes the file; false when a write failed since the open, buffered
    // bytes could not be written or the close failed (closed either way).
    bool close();
    // Flushes the run-time buffers; false when that failed.
    bool flush();

    std::uint32_t read(void* buffer, std::uint32_t count) override;
    std::uint32_t write(const void* buffer, std::uint32_t count) override;
    std::int32_t tell() override;
    void seek(std::int32_t offset, std::int32_t origin) override;
    std::uint64_t remaining() override;

    const FileName& fileName() const { return fileName_; }

private:
    enum class LastOp { None, Read, Write };
    // stdio needs a positioning call between a write and a read on one file.
    bool switchTo(LastOp op);
    // The position and the size are kept here: ftello and fstat are system
    // calls, and counted reads ask for what remains once per string.
    std::int64_t position();
    bool refreshSize();

    FileName fileName_;
    std::FILE* file_ = nullptr;
    LastOp lastOp_ = LastOp::None;
    std::int64_t position_ = -1;     // -1: unknown, ask the run time
    std::uint64_t size_ = 0;         // valid when sizeKnown_
    bool sizeKnown_ = false;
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

    // Closes first, then opens the resource for reading (state 1). module is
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
