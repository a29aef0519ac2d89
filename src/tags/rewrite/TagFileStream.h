// The one open of a file whose tags are read: opened without waiting and
// only when it is a regular file (a FIFO, a device or a link to one is
// refused at once, never read), then read by TagLib through this stream and
// by the format's own checks through reader(), so the file checked is the
// file read. Read-only: a write plans its new file from this same open
// (RewritePlan) and never edits the file in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <taglib/tiostream.h>

#include "krn/FileName.h"
#include "tags/rewrite/RewritePlan.h"

namespace HV::DB {

class TagFileStream final : public TagLib::IOStream {
public:
    // Opens file; isOpen() tells whether it was.
    explicit TagFileStream(const HV::KRN::FileName& file);
    // Reads file through a reader that already has it open and outlives the
    // stream. TagLib sees the file from start on: the bytes in front of it
    // (a tag of another kind some writers put before a stream) are never
    // handed to it.
    TagFileStream(const HV::KRN::FileName& file, FileRangeReader& opened, std::uint64_t start = 0);

    FileRangeReader& reader() { return *reader_; }
    // The reader, shared with a plan that outlives the stream.
    const std::shared_ptr<FileRangeReader>& sharedReader() const { return reader_; }

    TagLib::FileName name() const override { return native_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    // Nothing is written through this stream.
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    void truncate(long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return open_; }
    // Positions before the start are refused; past the end, reads give
    // nothing.
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return position_; }
    long length() override { return static_cast<long>(reader_->size() - start_); }

private:
    std::string native_;
    std::shared_ptr<FileRangeReader> reader_;
    std::uint64_t start_ = 0;
    bool open_ = false;
    long position_ = 0;
};

}  // namespace HV::DB
