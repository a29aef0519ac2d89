/*
 * Implements three byte storages behind IStorage: a buffered file, a block of memory, and
 * read-only entries from a table held for the life of the program. FileStorage keeps one buffer
 * that holds either a read window of the file or written bytes not yet in the file, and moves
 * between the two as reads and writes alternate. MemoryStorage works over a zero-filled block it
 * owns and may grow, or over a caller's block it never frees. ResourceStorage puts a read-only
 * MemoryStorage over a table entry and copies that storage's state after each call. All three keep
 * positions within kMaxPosition for tell and seek.
 */
#include "krn/Storage.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "krn/FileSystem.h"
#include "krn/FileTypeRegistry.h"
#include "platform/Files.h"

namespace HV::KRN {

namespace {

// The largest position tell reports and seek reaches; reads and writes may move past it, and tell
// then reports the error.
constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();

}  // namespace

// ---------------------------------------------------------------- IStorage

IStorage::~IStorage() = default;

// Also true after a failed FileStorage::open, which leaves the error state, not the closed one.
bool IStorage::isOpen() const {
    return state_ != kStorageStateClosed;
}

// A closed storage stays closed, so markError never makes it look open.
void IStorage::markError() {
    if (state_ != kStorageStateClosed) state_ = kStorageStateError;
}

// ------------------------------------------------------------- FileStorage

FileStorage::~FileStorage() {
    // Pending bytes are written out here too, but a failure cannot be reported from the
    // destructor.
    close();
}

bool FileStorage::open(const FileName& fileName, EStorageMode mode) {
    // Writes out and releases any earlier file first; an unknown mode below then returns false
    // with the storage closed.
    close();

    PAL::RegularFile::Access access;
    switch (mode) {
    case kStorageModeRead: access = PAL::RegularFile::Access::Read; break;
    case kStorageModeWrite: access = PAL::RegularFile::Access::Write; break;
    case kStorageModeReadWrite: access = PAL::RegularFile::Access::ReadWrite; break;
    default: return false;
    }

    if (mode == kStorageModeWrite) {
        // Only files of a known type are ever written.
        FileType* type = fileName.fileType();
        // The built-in all-files type counts as having no type, so a name with it is refused for
        // writing.
        if (fileName.kind() != kFileKindFile || type == nullptr ||
            type == FileTypeRegistry::builtinType(kFileTypeAllFiles)) {
            return false;
        }
    }
    if (mode == kStorageModeWrite || mode == kStorageModeReadWrite) {
        // Creates only names of a registered type; read-write then fails for the rest.
        createFileIfMissing(fileName);
    }

    std::uint64_t size = 0;
    // The length is taken once here; remaining() relies on size_, which writes and seeks from the
    // end keep current.
    if (!file_.open(fileName.path(), access) || !file_.size(size)) {
        file_.close();
        // Counts as open holding nothing: reads and writes are refused until close.
        mode_ = kStorageModeNone;
        state_ = kStorageStateError;
        return false;
    }
    // The buffer exists only while a file is open, so every buffer_ access below sits behind
    // file_.isOpen() or a non-zero window or pending length.
    buffer_.reset(new std::uint8_t[kBufferSize]);
    fileName_ = fileName;
    mode_ = mode;
    state_ = kStorageStateGood;
    position_ = 0;
    size_ = size;
    return true;
}

bool FileStorage::close() {
    bool ok = true;
    if (file_.isOpen()) {
        // Pending bytes are tried even after an earlier failure; file_.close() stands first in the
        // next line so the file is closed even when ok is already false.
        ok = writePending() && !writeFailed_;
        ok = file_.close() && ok;
    }
    buffer_.reset();
    windowStart_ = windowLength_ = 0;
    pendingStart_ = pendingLength_ = 0;
    position_ = 0;
    size_ = 0;
    writeFailed_ = false;
    fileName_.clear();
    mode_ = kStorageModeNone;
    state_ = kStorageStateClosed;
    return ok;
}

bool FileStorage::flush() {
    if (!file_.isOpen()) return false;
    return writePending() && !writeFailed_;
}

// pendingLength_ is cleared even when the write fails: the bytes are dropped, not retried, and
// writeFailed_ keeps flush() and close() reporting false.
bool FileStorage::writePending() {
    if (pendingLength_ == 0) return true;
    const bool ok = file_.writeAt(pendingStart_, buffer_.get(), static_cast<std::size_t>(pendingLength_));
    pendingLength_ = 0;
    if (!ok) {
        writeFailed_ = true;
        // The bytes counted for the length but never arrived.
        std::uint64_t size = 0;
        if (file_.size(size)) size_ = size;
    }
    return ok;
}

std::uint32_t FileStorage::read(void* buffer, std::uint32_t count) {
    // The common case, a few bytes that the window holds: no call out.
    const std::uint64_t at = static_cast<std::uint64_t>(position_) - windowStart_;
    if (served() && at <= windowLength_ && count <= windowLength_ - at) {
        std::memcpy(buffer, buffer_.get() + at, count);
        position_ += count;
        return count;
    }
    // A count of 0 returns 0 without touching the state.
    if (!file_.isOpen() || !served() || count == 0) return 0;
    // Pending bytes go to the file first so the read sees them; the buffer is then free to become
    // a window.
    if (!canRead() || !writePending()) {
        state_ = kStorageStateError;
        return 0;
    }
    const std::uint32_t done = readFromFile(static_cast<std::uint8_t*>(buffer), count);
    position_ += done;
    // Only a short read changes the state; a full read that ends exactly at the end of the file
    // does not.
    if (done < count) state_ = kStorageStateError;
    return done;
}

// The window's part first, then whole buffers from the file; a request of a
// buffer or more goes straight into the caller's memory.
std::uint32_t FileStorage::readFromFile(std::uint8_t* out, std::uint32_t count) {
    const auto position = static_cast<std::uint64_t>(position_);
    std::uint32_t done = 0;
    // Example: count 100 and a window holding 30 bytes from the position: those 30 are copied, and
    // the loop refills the buffer from position + 30 for the other 70.
    if (position >= windowStart_ && position - windowStart_ < windowLength_) {
        const std::uint64_t held = windowLength_ - (position - windowStart_);
        done = static_cast<std::uint32_t>(held < count ? held : count);
        std::memcpy(out, buffer_.get() + (position - windowStart_), done);
    }
    while (done < count) {
        const std::uint64_t from = position + done;
        const std::uint32_t wanted = count - done;
        // A large remainder bypasses the buffer; the old window stays, since its bytes still match
        // the file.
        if (wanted >= kBufferSize) {
            const std::int64_t got = file_.readAt(from, out + done, wanted);
            if (got > 0) done += static_cast<std::uint32_t>(got);
            break;   // all of it, or the end of the file, or a failure
        }
        const std::int64_t got = file_.readAt(from, buffer_.get(), kBufferSize);
        windowStart_ = from;
        // A failed or empty read leaves no window, so the next read asks the file again.
        windowLength_ = got > 0 ? static_cast<std::uint64_t>(got) : 0;
        const std::uint32_t taken = static_cast<std::uint32_t>(windowLength_ < wanted ? windowLength_ : wanted);
        std::memcpy(out + done, buffer_.get(), taken);
        done += taken;
        // Fewer bytes than the buffer could give means the end of the file or a failure, so there
        // is nothing more to read.
        if (taken < wanted) break;
    }
    return done;
}

std::uint32_t FileStorage::write(const void* buffer, std::uint32_t count) {
    if (!file_.isOpen() || !served()) return 0;
    // An empty write still counts as a full write and sets kStorageStateGood, turning
    // kStorageStateEnd into good as well.
    if (count == 0) {
        state_ = kStorageStateGood;
        return 0;
    }
    if (!canWrite()) {
        state_ = kStorageStateError;
        return 0;
    }
    // The buffer changes from the file's bytes to the caller's.
    windowStart_ = windowLength_ = 0;

    const auto at = static_cast<std::uint64_t>(position_);
    // Joins the pending bytes when it overlaps or continues them within one
    // buffer (a writer going back to fill in a length); else they go first.
    const std::uint64_t pendingEnd = pendingStart_ + pendingLength_;
    // Example: 10 bytes pending from 0; a write of 4 at 4 joins (length stays 10); a write of 5 at
    // 10 continues them (length 15); a write at 11 leaves a gap and puts the 10 bytes out first.
    // The last test keeps offset + count within kBufferSize for the memcpy below.
    if (pendingLength_ != 0 && (at < pendingStart_ || at > pendingEnd || at + count > pendingStart_ + kBufferSize)) {
        if (!writePending()) {
            state_ = kStorageStateError;
            return 0;
        }
    }
    if (pendingLength_ == 0) {
        pendingStart_ = at;
        // Nothing is pending, so a large write goes straight to the file; pendingStart_ is
        // harmless with length 0.
        if (count >= kBufferSize) {
            if (!file_.writeAt(at, buffer, count)) {
                writeFailed_ = true;
                state_ = kStorageStateError;
                return 0;
            }
            position_ += count;
            // A write past the known end lengthens size_, which remaining() and seeks from the end
            // use.
            if (static_cast<std::uint64_t>(position_) > size_) size_ = static_cast<std::uint64_t>(position_);
            state_ = kStorageStateGood;
            return count;
        }
    }
    const std::uint64_t offset = at - pendingStart_;
    std::memcpy(buffer_.get() + offset, buffer, count);
    if (offset + count > pendingLength_) pendingLength_ = offset + count;
    position_ += count;
    if (static_cast<std::uint64_t>(position_) > size_) size_ = static_cast<std::uint64_t>(position_);
    state_ = kStorageStateGood;
    return count;
}

std::int32_t FileStorage::tell() {
    if (!file_.isOpen()) return -1;
    // Reads and writes can carry the position past INT32_MAX even though seek never does.
    if (position_ > kMaxPosition) {
        state_ = kStorageStateError;
        return -1;
    }
    return static_cast<std::int32_t>(position_);
}

void FileStorage::seek(std::int32_t offset, std::int32_t origin) {
    if (!file_.isOpen()) return;
    // Refused without changing the state, as the header describes for a seek from the current
    // position.
    if (origin == kSeekFromCurrent && !served()) return;

    std::int64_t base = 0;
    switch (origin) {
    case kSeekFromStart:
        base = 0;
        break;
    case kSeekFromCurrent:
        base = position_;
        break;
    case kSeekFromEnd: {
        // Asked afresh: another writer may have changed the file. Bytes still
        // in the buffer count.
        std::uint64_t size = 0;
        if (!file_.size(size)) {
            state_ = kStorageStateError;
            return;
        }
        const std::uint64_t pendingEnd = pendingStart_ + pendingLength_;
        // Bytes still pending past the file's end count toward the length.
        size_ = pendingLength_ != 0 && pendingEnd > size ? pendingEnd : size;
        // Keeps base + offset far from overflowing; the range check below then rejects anything
        // over kMaxPosition.
        if (size_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2)) {
            state_ = kStorageStateError;
            return;
        }
        base = static_cast<std::int64_t>(size_);
        break;
    }
    default:
        state_ = kStorageStateError;
        return;
    }

    const std::int64_t target = base + offset;
    if (target < 0 || target > kMaxPosition) {
        state_ = kStorageStateError;
        return;
    }
    // The buffer stays: its bytes still belong where they were.
    position_ = target;
    // Pending bytes are not written here; the next write decides whether it joins them or puts
    // them out first.
    if (state_ == kStorageStateError) state_ = kStorageStateGood;
}

std::uint64_t FileStorage::remaining() {
    // A failed open leaves no file, so this reports 0 in the error state.
    if (!file_.isOpen() || state_ == kStorageStateClosed) return 0;
    const auto at = static_cast<std::uint64_t>(position_);
    return size_ > at ? size_ - at : 0;
}

// ----------------------------------------------------------- MemoryStorage

MemoryStorage::~MemoryStorage() {
    close();
}

bool MemoryStorage::openNew(EStorageMode mode, std::uint32_t initialSize, std::uint32_t growStep) {
    close();
    // Example: initialSize 0 and growStep 4096 give a 4096-byte block. Both 0 leave no block, and
    // every write then fails, since grow needs a step.
    const std::uint32_t length = initialSize != 0 ? initialSize : growStep;
    std::uint8_t* block = nullptr;
    if (length != 0) {
        // Zero-filled, so bytes behind the written ones are never heap garbage.
        block = static_cast<std::uint8_t*>(std::calloc(length, 1));
        if (block == nullptr) return false;
    }
    owned_ = true;
    data_ = block;
    size_ = length;
    growStep_ = growStep;
    position_ = 0;
    mode_ = mode;
    state_ = kStorageStateGood;
    return true;
}

bool MemoryStorage::openBuffer(EStorageMode mode, void* block, std::uint32_t length) {
    close();
    // A null block with length 0 opens an empty storage.
    if (block == nullptr && length != 0) return false;
    owned_ = false;
    data_ = static_cast<std::uint8_t*>(block);
    size_ = length;
    growStep_ = 0;
    position_ = 0;
    mode_ = mode;
    state_ = kStorageStateGood;
    return true;
}

void MemoryStorage::close() {
    // Only an owned block is freed; a caller's block is left alone.
    if (owned_) std::free(data_);
    owned_ = false;
    data_ = nullptr;
    size_ = 0;
    growStep_ = 0;
    position_ = 0;
    mode_ = kStorageModeNone;
    state_ = kStorageStateClosed;
}

std::uint32_t MemoryStorage::read(void* buffer, std::uint32_t count) {
    if (!served()) return 0;
    // Cannot wrap: seek, read and write never move the position past size_.
    const std::uint32_t available = size_ - position_;
    const std::uint32_t done = count <= available ? count : available;
    if (done != 0) std::memcpy(buffer, data_ + position_, done);
    position_ += done;
    // A short read is an error; a read that lands exactly on the end sets kStorageStateEnd.
    if (done < count) {
        state_ = kStorageStateError;
    } else if (position_ == size_) {
        state_ = kStorageStateEnd;
    }
    return done;
}

bool MemoryStorage::grow(std::uint64_t needed) {
    if (!owned_ || growStep_ == 0) return false;
    // In 64 bits: the sum and the rounding must not wrap into a small block.
    const std::uint64_t step = growStep_;
    // Rounds up to a whole number of steps: needed 5000 with step 4096 gives 8192. size_ then
    // becomes that whole block, zero-filled past the copied bytes.
    const std::uint64_t length = (needed + step - 1) / step * step;
    if (length > std::numeric_limits<std::uint32_t>::max()) return false;
    auto* block = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(length), 1));
    if (block == nullptr) return false;
    // Everything from the position on is overwritten by the write that grows.
    if (position_ != 0) std::memcpy(block, data_, position_);
    std::free(data_);
    data_ = block;
    size_ = static_cast<std::uint32_t>(length);
    state_ = kStorageStateGood;
    return true;
}

std::uint32_t MemoryStorage::write(const void* buffer, std::uint32_t count) {
    if (!served()) return 0;
    if (mode_ != kStorageModeWrite && mode_ != kStorageModeReadWrite) {
        state_ = kStorageStateError;
        return 0;
    }
    const std::uint64_t needed = static_cast<std::uint64_t>(position_) + count;
    std::uint32_t done = count;
    // When the block cannot grow, the write fills what is left up to its end and reports the error
    // with the shorter count.
    if (needed > size_ && !grow(needed)) {
        done = size_ - position_;
        state_ = kStorageStateError;
    }
    if (done != 0) std::memcpy(data_ + position_, buffer, done);
    position_ += done;
    // A write that fills the block exactly sets kStorageStateEnd, like a read that reaches the
    // end.
    if (state_ != kStorageStateError && position_ == size_) state_ = kStorageStateEnd;
    return done;
}

std::int32_t MemoryStorage::tell() {
    if (state_ == kStorageStateClosed) return -1;
    if (position_ > kMaxPosition) {
        state_ = kStorageStateError;
        return -1;
    }
    return static_cast<std::int32_t>(position_);
}

void MemoryStorage::seek(std::int32_t offset, std::int32_t origin) {
    if (state_ == kStorageStateClosed) return;
    std::int64_t base = 0;
    switch (origin) {
    case kSeekFromStart: base = 0; break;
    case kSeekFromCurrent:
        if (!served()) return;
        base = position_;
        break;
    case kSeekFromEnd: base = size_; break;
    // An unknown origin returns without changing the state.
    default: return;
    }
    const std::int64_t target = base + offset;
    // A memory storage cannot seek past its data, unlike a file; a target of exactly size_ gives
    // kStorageStateEnd.
    if (target < 0 || target > static_cast<std::int64_t>(size_) || target > kMaxPosition) {
        state_ = kStorageStateError;
        return;
    }
    position_ = static_cast<std::uint32_t>(target);
    state_ = position_ == size_ ? kStorageStateEnd : kStorageStateGood;
}

std::uint64_t MemoryStorage::remaining() {
    if (state_ == kStorageStateClosed) return 0;
    return size_ - position_;
}

// --------------------------------------------------------- ResourceStorage

namespace {

// One table entry: a name, a type and its own copy of the bytes.
struct Resource {
    std::string name;
    std::string type;
    std::vector<std::uint8_t> bytes;
};

// The program's own resources: none are linked in on Linux. Entries live until
// the program ends, so open storages never lose their bytes.
std::deque<Resource>& resourceTable() {
    // A deque keeps existing elements in place when push_back adds one, so the pointers open
    // storages hold stay valid.
    static std::deque<Resource> table;
    return table;
}

// Folds only a to z; bytes above ASCII must match exactly.
bool equalsAsciiNoCase(const std::string& a, const char* b) {
    const std::size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Linear scan; registerResource refuses duplicates, so at most one entry matches.
const Resource* findResource(const char* name, const char* type) {
    for (const Resource& entry : resourceTable()) {
        if (equalsAsciiNoCase(entry.name, name) && equalsAsciiNoCase(entry.type, type)) return &entry;
    }
    return nullptr;
}

}  // namespace

ResourceStorage::ResourceStorage() = default;

ResourceStorage::~ResourceStorage() {
    close();
}

bool ResourceStorage::registerResource(const char* name, const char* type, const void* bytes,
                                       std::uint32_t size) {
    if (name == nullptr || type == nullptr || (bytes == nullptr && size != 0)) return false;
    if (findResource(name, type) != nullptr) return false;
    Resource entry;
    entry.name = name;
    entry.type = type;
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    // A size of 0 leaves the vector empty; its data() may then be null, which openBuffer accepts
    // with length 0.
    if (size != 0) entry.bytes.assign(first, first + size);
    resourceTable().push_back(std::move(entry));
    return true;
}

bool ResourceStorage::open(const void* /*module*/, const char* name, const char* type) {
    close();
    if (name == nullptr || type == nullptr) return false;
    const Resource* resource = findResource(name, type);
    if (resource == nullptr) return false;
    inner_ = std::make_unique<MemoryStorage>();
    // Never written through: write() below refuses.
    void* block = const_cast<std::uint8_t*>(resource->bytes.data());
    if (!inner_->openBuffer(kStorageModeRead, block, static_cast<std::uint32_t>(resource->bytes.size()))) {
        inner_.reset();
        return false;
    }
    mode_ = kStorageModeRead;
    copyState();
    // An empty resource also opens, in kStorageStateGood.
    return state_ == kStorageStateGood || state_ == kStorageStateEnd;
}

void ResourceStorage::close() {
    inner_.reset();
    mode_ = kStorageModeNone;
    state_ = kStorageStateClosed;
}

void ResourceStorage::copyState() {
    // Keeps this storage's state equal to the inner one, so state() and served() report what the
    // inner storage did.
    state_ = inner_ ? inner_->state() : kStorageStateClosed;
}

std::uint32_t ResourceStorage::read(void* buffer, std::uint32_t count) {
    if (!inner_) return 0;
    const std::uint32_t done = inner_->read(buffer, count);
    copyState();
    return done;
}

std::uint32_t ResourceStorage::write(const void* /*buffer*/, std::uint32_t /*count*/) {
    // The error goes through the inner storage and is copied back; when closed, nothing changes.
    markError();
    return 0;
}

std::int32_t ResourceStorage::tell() {
    if (!inner_) return -1;
    const std::int32_t position = inner_->tell();
    copyState();
    return position;
}

void ResourceStorage::seek(std::int32_t offset, std::int32_t origin) {
    if (!inner_) return;
    inner_->seek(offset, origin);
    copyState();
}

std::uint64_t ResourceStorage::remaining() {
    // No state copy is needed: MemoryStorage::remaining never changes the state.
    return inner_ ? inner_->remaining() : 0;
}

void ResourceStorage::markError() {
    if (!inner_) return;
    inner_->markError();
    copyState();
}

}  // namespace HV::KRN
