// Typed values over a byte storage, in a chosen byte order. The Serato files
// are read big-endian, the metadata container and the analysis side files are
// little-endian.
#pragma once

#include <cstdint>

#include "krn/Storage.h"
#include "krn/WString.h"

namespace HV::KRN {

// kByteOrderLittleEndian keeps the bytes of every value least significant
// first; any other value byte-swaps every multi-byte value and every UTF-16
// unit, and kByteOrderBigEndian is the one the program uses for that.
enum EByteOrder : std::int32_t {
    kByteOrderLittleEndian = 1,
    kByteOrderBigEndian = 2
};

class Stream {
public:
    Stream() = default;
    explicit Stream(IStorage* storage) : storage_(storage) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream();

    IStorage* storage() const { return storage_; }
    void setStorage(IStorage* storage) { storage_ = storage; }
    // True when there is no storage, or it is closed or in the error state:
    // a value read or written while it was so did not get through whole.
    bool failed() const;
    EByteOrder byteOrder() const { return byteOrder_; }
    void setByteOrder(EByteOrder order) { byteOrder_ = order; }

    // Each value goes to the storage as one write; true when all its bytes
    // were written. A float or double travels as its bit pattern through
    // writeUInt32 / writeUInt64.
    bool writeUInt8(std::uint8_t value);
    bool writeBool(bool value);
    bool writeUInt16(std::uint16_t value);
    bool writeUInt32(std::uint32_t value);
    bool writeUInt64(std::uint64_t value);
    // A u32 count of UTF-16 units, then the units; no terminator.
    bool writeWString(const WString& text);

    // Each value comes from one storage read. When the storage delivers fewer
    // bytes than the value's width the result is 0 and the storage is left in
    // the error state.
    std::uint8_t readUInt8();
    std::uint16_t readUInt16();
    std::uint32_t readUInt32();
    float readFloat();
    double readDouble();
    // A count larger than the bytes that remain puts the storage into the
    // error state and gives an empty text, without allocating.
    WString readWString();

    // Raw bytes; the storage's count.
    std::uint32_t read(void* buffer, std::uint32_t count);
    std::uint32_t write(const void* buffer, std::uint32_t count);
    // The storage's position; -1 without a storage.
    std::int32_t tell() const;

private:
    bool swaps() const { return byteOrder_ != kByteOrderLittleEndian; }
    bool readExactly(void* buffer, std::uint32_t count);

    IStorage* storage_ = nullptr;
    EByteOrder byteOrder_ = kByteOrderLittleEndian;
};

// A stream that carries its own storage (closed until opened through
// fileStorage()). Base is Stream or a class derived from it.
template <class Base>
class FileStreamBase : public Base {
public:
    FileStreamBase() {
        this->setStorage(&fileStorage_);
        this->setByteOrder(kByteOrderLittleEndian);
    }
    ~FileStreamBase() override {
        fileStorage_.close();
        this->setStorage(nullptr);
    }
    FileStorage& fileStorage() { return fileStorage_; }

private:
    FileStorage fileStorage_;
};

template <class Base>
class MemoryStreamBase : public Base {
public:
    MemoryStreamBase() {
        this->setStorage(&memoryStorage_);
        this->setByteOrder(kByteOrderLittleEndian);
    }
    ~MemoryStreamBase() override {
        memoryStorage_.close();
        this->setStorage(nullptr);
    }
    MemoryStorage& memoryStorage() { return memoryStorage_; }

private:
    MemoryStorage memoryStorage_;
};

class FileStream : public FileStreamBase<Stream> {};
class MemoryStream : public MemoryStreamBase<Stream> {};

class ResourceStream : public Stream {
public:
    ResourceStream();
    ~ResourceStream() override;
    ResourceStorage& resourceStorage() { return resourceStorage_; }

private:
    ResourceStorage resourceStorage_;
};

}  // namespace HV::KRN
