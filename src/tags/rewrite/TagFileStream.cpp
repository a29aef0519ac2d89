/*
 * Lets TagLib read a file through a FileRangeReader while showing it only the bytes from start_
 * on; position_ counts from start_, and every write call does nothing.
 */
#include "tags/rewrite/TagFileStream.h"

#include <algorithm>

#include "platform/Text.h"

namespace HV::DB {

TagFileStream::TagFileStream(const HV::KRN::FileName& file)
    : native_(HV::PAL::toNative(file.path())),
      reader_(std::make_shared<FileRangeReader>()),
      open_(reader_->open(file)) {}

// start_ is clamped to the file's size, so length(), size minus start_, never goes below zero.
TagFileStream::TagFileStream(const HV::KRN::FileName& file, FileRangeReader& opened, std::uint64_t start)
    : native_(HV::PAL::toNative(file.path())),
      // Shares no ownership: the caller keeps the reader.
      reader_(std::shared_ptr<FileRangeReader>(), &opened),
      start_(std::min(start, opened.size())),
      open_(true) {}

TagLib::ByteVector TagFileStream::readBlock(unsigned long length) {
    const std::uint64_t size = reader_->size();
    const std::uint64_t at = start_ + static_cast<std::uint64_t>(position_);
    // At or past the end an empty block comes back and position_ stays; near the end only the
    // bytes left are read, and a failed read also leaves position_ as it was.
    if (!open_ || length == 0 || at >= size) return TagLib::ByteVector();
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - at));
    TagLib::ByteVector block(count, '\0');
    if (!reader_->readAt(at, block.data(), count)) return TagLib::ByteVector();
    position_ += static_cast<long>(count);
    return block;
}

void TagFileStream::seek(long offset, Position p) {
    if (!open_) return;
    const long base = p == Beginning ? 0 : p == Current ? position_ : length();
    const long target = base + offset;
    // A negative target is ignored and the position stays where it was.
    if (target >= 0) position_ = target;
}

}  // namespace HV::DB
