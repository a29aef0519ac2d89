// The stream TagLib reads an MP3 or AIFF file through, over the file's one
// open (TagFileStream): every block TagLib asks for is bounded before it is
// read, and the blocks TagLib parses into many objects are looked at before
// TagLib sees them. TagLib reads an ID3v2 tag whole and makes an object of
// every frame, inflating compressed ones, and an APE tag's items as many as
// its footer counts; a file that claims more than a read may take (a tag of
// 256 MB, frames that inflate a thousandfold, millions of items) would drive
// the run out of memory. A block refused reaches TagLib empty, and the
// stream keeps why, so the format refuses the file: neither read nor
// written.
#pragma once

#include <string>

#include <taglib/tiostream.h>

#include "tags/rewrite/TagFileStream.h"

namespace HV::DB {

// The most items an APE tag may count; each costs TagLib a map entry.
constexpr std::uint32_t kMaxApeItems = 1u << 16;

class BoundedTagLibStream final : public TagLib::IOStream {
public:
    // Reads through file, which must outlive the stream.
    explicit BoundedTagLibStream(TagFileStream& file) : file_(file) {}

    // Why a block was refused; empty while none was.
    const std::string& refusal() const { return refusal_; }

    TagLib::FileName name() const override { return file_.name(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override { file_.writeBlock(data); }
    void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override {
        file_.insert(data, start, replace);
    }
    void removeBlock(unsigned long start, unsigned long length) override { file_.removeBlock(start, length); }
    bool readOnly() const override { return file_.readOnly(); }
    bool isOpen() const override { return file_.isOpen(); }
    void seek(long offset, Position p = Beginning) override { file_.seek(offset, p); }
    long tell() const override { return file_.tell(); }
    long length() override { return file_.length(); }
    void truncate(long length) override { file_.truncate(length); }

private:
    // Refuses the block: it reaches TagLib empty; the first refusal is kept.
    TagLib::ByteVector refuse(std::string why);

    TagFileStream& file_;
    std::string refusal_;
};

}  // namespace HV::DB
