// What a tag write makes of a file, before any byte of it is written: the
// new file as runs of the file as it is (kept) and bytes made in memory (the
// new tag). The plan can be read like a file, so a format's layout check
// and read-back look at the new file before it exists; a range the plan
// keeps from the same place of the file needs no comparison. The new file is
// then written in one pass: nothing is copied that is not kept, nothing is
// edited in place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "krn/FileName.h"
#include "krn/Storage.h"

namespace HV::DB {

// Bytes at positions, of a file or of a file to be.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // count bytes at offset; false when they are not all there or cannot be
    // read.
    virtual bool readAt(std::uint64_t offset, void* buffer, std::uint32_t count) = 0;
};

// Largest value a tag read takes into memory (a picture, a container, a
// tag inside a chunk); a larger one counts as absent.
constexpr std::uint32_t kMaxTagValueBytes = 64u << 20;

// count bytes at offset into out; false when count is above
// kMaxTagValueBytes (nothing is allocated then) or the bytes are not there.
bool readTagValue(ByteSource& source, std::uint64_t offset, std::uint32_t count, std::vector<std::uint8_t>& out);

// Whether the count bytes of source at offset are the bytes given; read and
// compared a block at a time, so a large range costs no copy of itself.
bool holdsBytes(ByteSource& source, std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);

// A file opened for reading (regular files only, never waiting), with its
// size; positions travel as 32 bits, so larger files are refused.
class FileRangeReader final : public ByteSource {
public:
    bool open(const HV::KRN::FileName& name);
    std::uint64_t size() const override { return size_; }
    bool readAt(std::uint64_t offset, void* buffer, std::uint32_t count) override;
    // What the file was when it was opened: a file changed since (or another
    // file in its place) is not the one that was read.
    const HV::PAL::TargetIdentity& openedAs() const { return openedAs_; }
    // The open file, to copy runs of it.
    const HV::PAL::RegularFile& file() const { return storage_.regularFile(); }

private:
    HV::KRN::FileStorage storage_;
    std::uint64_t size_ = 0;
    HV::PAL::TargetIdentity openedAs_;
};

// Bytes in memory, read like a file (a tag parsed from memory, a fuzz
// input); the bytes must outlive it.
class MemoryByteSource final : public ByteSource {
public:
    MemoryByteSource(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool readAt(std::uint64_t offset, void* buffer, std::uint32_t count) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

class RewritePlan final : public ByteSource {
public:
    // The plan keeps its file open as long as it lives.
    explicit RewritePlan(std::shared_ptr<FileRangeReader> source) : source_(std::move(source)) {}
    RewritePlan(const RewritePlan&) = delete;
    RewritePlan& operator=(const RewritePlan&) = delete;

    FileRangeReader& source() { return *source_; }

    // Appends count bytes of the file at offset; false, with the plan marked
    // unusable, when they are not all in the file.
    bool keep(std::uint64_t offset, std::uint64_t count);
    // Appends new bytes.
    void put(const void* data, std::size_t count);
    // Appends new bytes, taking them over without a copy.
    void put(std::vector<std::uint8_t>&& bytes);
    // False once a keep was refused: the plan must not be written.
    bool usable() const { return usable_; }
    // The bytes the plan holds in memory: those of its new runs.
    std::uint64_t newBytes() const { return newBytes_; }

    std::uint64_t size() const override { return size_; }
    bool readAt(std::uint64_t offset, void* buffer, std::uint32_t count) override;

    // Whether count bytes of the new file at offset are the file's bytes at
    // sourceOffset by a keep (proven without reading either).
    bool keeps(std::uint64_t offset, std::uint64_t sourceOffset, std::uint64_t count) const;
    // Whether the new file would be the file, byte for byte.
    bool leavesSourceAsItIs();
    // Hands the new file, front to back, to write (new bytes) and copy (runs
    // of the file, offset and count); false when one of them failed.
    bool writeOut(const std::function<bool(const void* data, std::size_t count)>& write,
                  const std::function<bool(std::uint64_t offset, std::uint64_t count)>& copy);

private:
    struct Piece {
        std::uint64_t at;                 // in the new file
        std::uint64_t from;               // in the file, for a kept run
        std::uint64_t count;
        std::vector<std::uint8_t> bytes;  // a new run's bytes; empty for a kept run
        bool kept;
    };
    // The first piece that holds bytes at or after offset.
    std::vector<Piece>::const_iterator pieceAt(std::uint64_t offset) const;

    std::shared_ptr<FileRangeReader> source_;
    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
    std::uint64_t newBytes_ = 0;
    bool usable_ = true;
};

}  // namespace HV::DB
