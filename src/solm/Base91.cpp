/*
 * Implements the basE91 coders over kernel streams. Each call resets the Base91State, moves bytes
 * through a 4096-byte BlockWriter that remembers any short write, then resets the state and seeks
 * both storages back to 0. The encoder takes the input from position 0 up to its position at the
 * call and adds a zero byte. The decoder reads from the input's current position until an empty
 * read or a storage that is no longer good. Both directions index the one alphabet, the decoder
 * through a table built from it at compile time.
 */
#include "solm/Base91.h"

#include <array>
#include <cstddef>

#include "krn/Storage.h"
#include "krn/Stream.h"

namespace HV::DB {

using HV::KRN::IStorage;
using HV::KRN::Stream;

namespace {

// A digit's value is its index here. The terminating zero makes sizeof one more than kRadix, which
// the static_assert below checks.
constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,./:;<=>?@[]^_`{|}~\"";
constexpr std::uint32_t kRadix = 91;
static_assert(sizeof(kAlphabet) == kRadix + 1, "91 characters");

// Character -> value, kRadix for a character outside the alphabet.
constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    // Every byte first maps to kRadix, the mark the decoder skips. The loop below then overwrites
    // the 91 alphabet bytes with their indices.
    for (auto& entry : table) entry = kRadix;
    // The unsigned char cast keeps the index in 0..255 whatever the signedness of char.
    for (std::uint32_t i = 0; i < kRadix; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}
constexpr std::array<std::uint8_t, 256> kDecodeTable = makeDecodeTable();

// Bytes move in blocks rather than one virtual call per byte; what the
// storage reports is the same.
constexpr std::uint32_t kBlock = 4096;

class BlockWriter {
public:
    explicit BlockWriter(Stream& stream) : stream_(stream) {}
    // used_ is below kBlock between calls because a full buffer flushes at once, so the index
    // never passes the array.
    void put(std::uint8_t byte) {
        buffer_[used_++] = byte;
        if (used_ == kBlock) flush();
    }
    // Writes what is buffered; false once any write came up short.
    bool flush() {
        // A short write clears complete_ for good, so later flushes that succeed still report
        // failure. The buffer is emptied either way.
        if (used_ != 0 && stream_.write(buffer_.data(), used_) != used_) complete_ = false;
        used_ = 0;
        return complete_;
    }

private:
    Stream& stream_;
    std::array<std::uint8_t, kBlock> buffer_{};
    std::uint32_t used_ = 0;
    bool complete_ = true;
};

// A stream with no storage is left where it is.
void rewind(Stream& stream) {
    if (IStorage* storage = stream.storage()) storage->seek(0, HV::KRN::kSeekFromStart);
}

// False both for a stream without storage and for one whose storage has left the good state.
bool isGood(const Stream& stream) {
    const IStorage* storage = stream.storage();
    return storage != nullptr && storage->state() == HV::KRN::kStorageStateGood;
}

}  // namespace

std::int32_t encodeBase91(Stream& input, Stream& output, Base91State& state) {
    state.reset();
    std::int32_t count = 0;
    // The position at the call counts the bytes written. A position of 0 or below takes the else
    // branch, which writes only the terminator.
    const std::int32_t end = input.tell();
    IStorage* storage = input.storage();
    if (storage != nullptr && end > 0) {
        storage->seek(0, HV::KRN::kSeekFromStart);
        BlockWriter out(output);
        std::array<std::uint8_t, kBlock> block{};
        std::int32_t left = end;
        while (left > 0) {
            // Never asks past end. With end 5000 the reads ask for 4096, then 904.
            const std::uint32_t want = left < static_cast<std::int32_t>(kBlock) ? static_cast<std::uint32_t>(left) : kBlock;
            const std::uint32_t got = input.read(block.data(), want);
            if (got == 0) break;
            left -= static_cast<std::int32_t>(got);
            for (std::uint32_t i = 0; i < got; ++i) {
                state.queue |= static_cast<std::uint32_t>(block[i]) << state.bits;
                state.bits += 8;
                // Once more than 13 bits are queued, one pair of digits goes out. It takes 13 bits
                // when their value is above 88, otherwise 14, and the decoder repeats the same
                // test on the low 13 bits to learn the width.
                if (state.bits > 13) {
                    std::uint32_t value = state.queue & 8191;
                    if (value > 88) {
                        state.queue >>= 13;
                        state.bits -= 13;
                    } else {
                        value = state.queue & 16383;
                        state.queue >>= 14;
                        state.bits -= 14;
                    }
                    // Low digit first. The value is at most 8192 + 88 = 8280, so value / kRadix
                    // stays within 0..90. For example, 100 goes out as digits 9 then 1.
                    out.put(static_cast<std::uint8_t>(kAlphabet[value % kRadix]));
                    out.put(static_cast<std::uint8_t>(kAlphabet[value / kRadix]));
                    count += 2;
                }
            }
            // A short read ends the input early. The characters for bytes already queued are still
            // flushed below.
            if (got < want) break;
        }
        // The 1..13 leftover bits go out as one digit, plus a second when they span more than 7
        // bits or exceed one digit's range.
        if (state.bits != 0) {
            out.put(static_cast<std::uint8_t>(kAlphabet[state.queue % kRadix]));
            ++count;
            if (state.bits > 7 || state.queue > 90) {
                out.put(static_cast<std::uint8_t>(kAlphabet[state.queue / kRadix]));
                ++count;
            }
        }
        // Sent through the buffer, so a failure to write the terminator also turns the result into
        // -1.
        out.put(0);
        if (!out.flush()) count = -1;
    } else {
        if (!output.writeUInt8(0)) count = -1;
    }
    state.reset();
    rewind(input);
    rewind(output);
    return count;
}

std::int32_t decodeBase91(Stream& input, Stream& output, Base91State& state) {
    state.reset();
    std::int32_t count = 0;
    {
        BlockWriter out(output);
        std::array<std::uint8_t, kBlock> block{};
        // A memory storage read past its end goes to the error state, not to
        // end of data: stop on anything but good, and on an empty read.
        while (isGood(input)) {
            const std::uint32_t got = input.read(block.data(), kBlock);
            if (got == 0) break;
            for (std::uint32_t i = 0; i < got; ++i) {
                // An outside character leaves the state untouched, so a pair may be split by
                // spaces or line breaks.
                const std::uint32_t digit = kDecodeTable[block[i]];
                if (digit == kRadix) continue;
                // value holds the first digit of a pair, and is -1 while none is pending.
                if (state.value == -1) {
                    state.value = static_cast<std::int32_t>(digit);
                    continue;
                }
                // Low digit first: digits 9 and 1 give 9 + 1 * 91 = 100.
                const std::uint32_t value = static_cast<std::uint32_t>(state.value) + digit * kRadix;
                state.queue |= value << state.bits;
                state.bits += (value & 8191) > 88 ? 13 : 14;
                // Each pair adds at least 13 bits, so at least one byte comes out. Whole bytes are
                // emitted until 0..7 bits remain.
                do {
                    out.put(static_cast<std::uint8_t>(state.queue));
                    ++count;
                    state.queue >>= 8;
                    state.bits -= 8;
                } while (state.bits > 7);
                state.value = -1;
            }
        }
        // A lone trailing digit carries the last byte. It is shifted above the bits still queued,
        // and the low 8 bits are written.
        if (state.value != -1) {
            out.put(static_cast<std::uint8_t>(state.queue | static_cast<std::uint32_t>(state.value) << state.bits));
            ++count;
        }
        if (!out.flush()) count = -1;
    }
    state.reset();
    rewind(input);
    rewind(output);
    return count;
}

}  // namespace HV::DB
