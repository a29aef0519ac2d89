// Typed reads over hostile bytes: the first byte picks the byte order, then
// each following byte picks the next value to read, until the storage leaves
// the good state. The reads come from the same bytes, so counts and lengths
// are attacker-chosen.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "krn/Storage.h"
#include "krn/Stream.h"

using namespace HV::KRN;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > std::numeric_limits<std::int32_t>::max()) return 0;
    // A copy, so that the storage may hold a writable block as it expects.
    std::vector<std::uint8_t> block(data, data + size);
    MemoryStorage storage;
    if (!storage.openBuffer(kStorageModeRead, block.data(), static_cast<std::uint32_t>(block.size()))) return 0;
    Stream stream(&storage);
    stream.setByteOrder(static_cast<EByteOrder>(block[0] & 3));
    storage.seek(1, kSeekFromStart);

    std::uint64_t sink = 0;
    while (storage.state() == kStorageStateGood) {
        const std::uint8_t op = stream.readUInt8();
        switch (op % 8) {
        case 0: sink += stream.readUInt8(); break;
        case 1: sink += stream.readUInt16(); break;
        case 2: sink += stream.readUInt32(); break;
        case 3: {
            const float value = stream.readFloat();
            std::uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            sink += bits;
            break;
        }
        case 4: {
            const double value = stream.readDouble();
            std::uint64_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            sink += bits;
            break;
        }
        case 5:
        case 6: {
            const WString text = stream.readWString();
            sink += text.size();
            // A text never claims more than the input held.
            if (text.size() * 2 > size) __builtin_trap();
            break;
        }
        default: {
            // A relative seek from the data, as readers skip unknown records.
            const std::int32_t offset = static_cast<std::int32_t>(stream.readUInt32());
            if (storage.state() != kStorageStateGood) break;
            const std::int32_t before = storage.tell();
            storage.seek(offset, kSeekFromCurrent);
            const std::int32_t after = storage.tell();
            if (storage.state() == kStorageStateError && after != before) __builtin_trap();
            if (after < 0 || after > static_cast<std::int32_t>(size)) __builtin_trap();
            // Only forward moves, so every input ends.
            if (after <= before) return 0;
            break;
        }
        }
    }
    volatile std::uint64_t keep = sink;
    (void)keep;
    return 0;
}
