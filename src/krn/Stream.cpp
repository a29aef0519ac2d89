/*
 * Turns typed values into bytes and back over a storage the stream points to but does not own,
 * except in ResourceStream, which owns its storage. Every typed read goes through readExactly,
 * which marks the storage failed on a short count, so a caller can read a run of values and check
 * failed() once at the end. encode and decode place bytes by shift, so the stream's byte order
 * alone fixes the layout.
 */
#include "krn/Stream.h"

#include <cstring>
#include <limits>
#include <vector>

namespace HV::KRN {

namespace {

// The wire bytes of an unsigned value of N bytes: least significant first, or
// reversed when swapping. Built with shifts, so the host's order never matters.
template <int N, class T>
void encode(T value, bool swap, std::uint8_t (&bytes)[N]) {
    for (int i = 0; i < N; ++i) {
        // For N = 2 and 0x1234 this writes 34 12, or 12 34 when swapping.
        const int shift = 8 * (swap ? N - 1 - i : i);
        bytes[i] = static_cast<std::uint8_t>(value >> shift);
    }
}

template <int N, class T>
T decode(const std::uint8_t (&bytes)[N], bool swap) {
    T value = 0;
    for (int i = 0; i < N; ++i) {
        const int shift = 8 * (swap ? N - 1 - i : i);
        // Each byte is widened to T before shifting, so shifts up to 56 for an 8-byte value stay
        // inside the type.
        value = static_cast<T>(value | static_cast<T>(static_cast<T>(bytes[i]) << shift));
    }
    return value;
}

}  // namespace

Stream::~Stream() = default;

std::uint32_t Stream::read(void* buffer, std::uint32_t count) {
    return storage_ != nullptr ? storage_->read(buffer, count) : 0;
}

// With no storage the count is 0, which every typed write reports as false.
std::uint32_t Stream::write(const void* buffer, std::uint32_t count) {
    return storage_ != nullptr ? storage_->write(buffer, count) : 0;
}

std::int32_t Stream::tell() const {
    return storage_ != nullptr ? storage_->tell() : -1;
}

// Gate for typed reads: false with no storage or on any short count, and the short case leaves the
// storage in the error state for failed().
bool Stream::readExactly(void* buffer, std::uint32_t count) {
    if (storage_ == nullptr) return false;
    if (storage_->read(buffer, count) == count) return true;
    // A short read is an error even where the storage left its state alone
    // (a storage in the error state refuses reads without a new mark).
    storage_->markError();
    return false;
}

bool Stream::writeUInt8(std::uint8_t value) {
    return write(&value, 1) == 1;
}

bool Stream::writeBool(bool value) {
    return writeUInt8(value ? 1 : 0);
}

bool Stream::writeUInt16(std::uint16_t value) {
    std::uint8_t bytes[2];
    encode<2>(value, swaps(), bytes);
    return write(bytes, 2) == 2;
}

bool Stream::writeUInt32(std::uint32_t value) {
    std::uint8_t bytes[4];
    encode<4>(value, swaps(), bytes);
    return write(bytes, 4) == 4;
}

bool Stream::writeUInt64(std::uint64_t value) {
    std::uint8_t bytes[8];
    encode<8>(value, swaps(), bytes);
    return write(bytes, 8) == 8;
}

bool Stream::writeWString(const WString& text) {
    // Past half the u32 range, count * 2 bytes would not fit the u32 write count, so the text is
    // refused before its prefix goes out.
    if (text.size() > std::numeric_limits<std::uint32_t>::max() / 2) return false;
    const auto count = static_cast<std::uint32_t>(text.size());
    if (!writeUInt32(count)) return false;
    if (count == 0) return true;
    WString::size_type i = 0;
    // Units are encoded into one buffer so the text goes out in a single write after its count.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 2);
    for (char16_t unit : text) {
        std::uint8_t pair[2];
        encode<2>(static_cast<std::uint16_t>(unit), swaps(), pair);
        bytes[2 * i] = pair[0];
        bytes[2 * i + 1] = pair[1];
        ++i;
    }
    return write(bytes.data(), count * 2) == count * 2;
}

std::uint8_t Stream::readUInt8() {
    std::uint8_t value = 0;
    return readExactly(&value, 1) ? value : 0;
}

std::uint16_t Stream::readUInt16() {
    std::uint8_t bytes[2];
    if (!readExactly(bytes, 2)) return 0;
    return decode<2, std::uint16_t>(bytes, swaps());
}

std::uint32_t Stream::readUInt32() {
    std::uint8_t bytes[4];
    if (!readExactly(bytes, 4)) return 0;
    return decode<4, std::uint32_t>(bytes, swaps());
}

float Stream::readFloat() {
    static_assert(sizeof(float) == 4, "IEEE single expected");
    std::uint8_t bytes[4];
    if (!readExactly(bytes, 4)) return 0.0f;
    const std::uint32_t bits = decode<4, std::uint32_t>(bytes, swaps());
    float value;
    // The bits are copied unchanged, so the stored IEEE pattern comes back exactly.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool Stream::failed() const {
    // Any other storage state counts as usable.
    return storage_ == nullptr || storage_->state() == kStorageStateError || storage_->state() == kStorageStateClosed;
}

double Stream::readDouble() {
    static_assert(sizeof(double) == 8, "IEEE double expected");
    std::uint8_t bytes[8];
    if (!readExactly(bytes, 8)) return 0.0;
    const std::uint64_t bits = decode<8, std::uint64_t>(bytes, swaps());
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

WString Stream::readWString() {
    std::uint8_t countBytes[4];
    if (!readExactly(countBytes, 4)) return WString();
    const std::uint32_t count = decode<4, std::uint32_t>(countBytes, swaps());
    if (count == 0) return WString();

    // The count comes from the data: it must fit in what remains before
    // anything is allocated.
    const std::uint64_t byteCount = static_cast<std::uint64_t>(count) * 2;
    // Example: count 0x80000000 needs 0x100000000 bytes, past a u32 read; count 10 with 15 bytes
    // left needs 20. Both are refused.
    if (byteCount > std::numeric_limits<std::uint32_t>::max() || byteCount > storage_->remaining()) {
        storage_->markError();
        return WString();
    }

    // The units' wire bytes land in the text's own storage, then each unit is
    // decoded in place.
    WString text(count, u'\0');
    if (!readExactly(&text[0], static_cast<std::uint32_t>(byteCount))) return WString();
    const bool swap = swaps();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t pair[2];
        // Unit i still holds its raw wire pair; it is copied out as bytes and replaced by its
        // decoded value.
        std::memcpy(pair, &text[i], 2);
        text[i] = static_cast<char16_t>(decode<2, std::uint16_t>(pair, swap));
    }
    return text;
}

// ------------------------------------------------------------ ResourceStream

ResourceStream::ResourceStream() {
    setStorage(&resourceStorage_);
    setByteOrder(kByteOrderLittleEndian);
}

ResourceStream::~ResourceStream() {
    // Closed and unpointed before the member storage itself is destroyed after this body.
    resourceStorage_.close();
    setStorage(nullptr);
}

}  // namespace HV::KRN
