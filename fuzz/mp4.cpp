// The MP4 tag reader over hostile bytes, all from memory: each input is read
// as a whole MP4 file by readMp4Tags over a MemoryByteSource, into a track
// that already holds a cue (so Serato's markers merge into a list), once with
// the container's analysis chunks and once with the title, album and artist
// only. Every path of the read runs: the atom walk, the 'ilst' items, the
// 'HVSL' container, the 'covr' picture (handed to a memory-only cover-art
// store made per input, so thumbnails do not pile up) and the top-level
// '----' atom with Serato's markers and their merge. The sanitizers judge:
// whatever the bytes, the read ends without a fault, a leak or a hang.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "FuzzModel.h"
#include "tags/formats/mp4/MP4QtTag.h"
#include "tags/rewrite/RewritePlan.h"

using namespace HV::DB;

namespace {

ContentEntryTrackRef newTrack(std::size_t fileBytes) {
    ContentEntryTrackRef track = fuzzmodel::newTrack(fileBytes);
    ContentEntryTrackCue cue;
    cue.setStart(1000.0);
    track->insertCue(cue, true);
    return track;
}

void read(const std::uint8_t* data, std::size_t size, const TagReadRequest& request) {
    MemoryByteSource file(data, size);
    ContentEntryTrackRef track = newTrack(size);
    readMp4Tags(file, track, request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzmodel::setUpOnce();
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    const fuzzmodel::InputCoverArtStore store;

    TagReadRequest whole;
    whole.analysis = EContainerAnalysis::kIncluded;
    whole.cueMode = kCueModeMerge;
    whole.coverArt = store.get();
    read(data, size, whole);

    TagReadRequest titles;
    titles.scope = ETagReadScope::kTitleAlbumArtist;
    titles.analysis = EContainerAnalysis::kLeftOut;
    titles.cueMode = kCueModeOverwrite;
    titles.coverArt = store.get();
    read(data, size, titles);
    return 0;
}
