// The SOLM container reader over hostile bytes. A failed read must keep the
// track's foreign-chunk store; a successful one is written back, read again
// and written once more: both writes must give the same bytes, so whatever
// a read accepts survives a rewrite unchanged.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "FuzzModel.h"
#include "coverart/CoverArtManager.h"
#include "krn/Storage.h"
#include "krn/Stream.h"
#include "solm/MetadataContainer.h"

using namespace HV::DB;
using namespace HV::KRN;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Large enough that the file-size bound never decides.
constexpr std::int32_t kFileSizeKiB = 1 << 20;

ContentEntryTrackRef makeTrack() {
    ContentEntryTrackRef track =
        ContentEntryTrack::fromEntry(createContentEntry(kContentEntryTrack, FileName(), nullptr, nullptr));
    track->setFileSize(kFileSizeKiB);
    return track;
}

bool readInto(Bytes& bytes, const ContentEntryTrackRef& track) {
    MemoryStream stream;
    if (!stream.memoryStorage().openBuffer(kStorageModeRead, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
        __builtin_trap();
    }
    return MetadataContainer::read(stream, track, MetadataCoding{0, CoverArtManager::instance()});
}

Bytes writeFrom(const ContentEntryTrackRef& track) {
    MemoryStream stream;
    if (!stream.memoryStorage().openNew(kStorageModeReadWrite, 1024, 1024)) __builtin_trap();
    if (!MetadataContainer::write(stream, track, MetadataCoding{0, CoverArtManager::instance()})) __builtin_trap();
    const std::uint8_t* data = stream.memoryStorage().data();
    return Bytes(data, data + stream.tell());
}

void check(const std::uint8_t* data, std::size_t size) {
    Bytes input(data, data + size);
    ContentEntryTrackRef track = makeTrack();
    const UnknownChunks sentinel = {{7, {{7, Bytes{1, 2, 3}}}}};
    track->setUnknownChunks(sentinel);
    if (!readInto(input, track)) {
        if (track->unknownChunks() != sentinel) __builtin_trap();
        return;
    }
    Bytes first = writeFrom(track);
    ContentEntryTrackRef again = makeTrack();
    if (!readInto(first, again)) __builtin_trap();
    if (writeFrom(again) != first) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzmodel::setUpOnce();
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    const fuzzmodel::InputCoverArtStore store;
    check(data, size);
    return 0;
}
