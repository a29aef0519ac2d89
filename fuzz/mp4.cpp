// The MP4 tag class over hostile bytes. First from memory: each input is
// read as a whole MP4 file by readMp4Tags over a MemoryByteSource, into a
// track that already holds a cue (so Serato's markers merge into a list),
// once with the container's analysis chunks and once with the title, album
// and artist only. Every path of the read runs: the atom walk, the 'ilst'
// items, the 'HVSL' container, the 'covr' picture (handed to a memory-only
// cover-art store made per input, so thumbnails do not pile up) and the
// top-level '----' atom with Serato's markers and their merge. Then through
// a file, as the program meets one: MP4QtTag's read, its write with a new
// title and cue (the 'moov' rebuilt with its items, the chunk offsets
// moved, the layout check, the read-back, the safe replacement) and a read
// again (FuzzTagFile.h). The sanitizers judge, and so do the rules of
// readWriteRead: whatever the bytes, nothing faults, leaks or hangs, a
// refused write leaves the file as it was and a written file reads again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "FuzzModel.h"
#include "FuzzTagFile.h"
#include "tags/formats/mp4/MP4QtTag.h"
#include "tags/rewrite/RewritePlan.h"

using namespace HV::DB;

namespace {

// Inputs above this are cut: larger ones add atoms, not paths.
constexpr std::size_t kMaxInput = 256 * 1024;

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
    static const std::string path = fuzzmodel::inputFile("input.m4a");
    if (size > kMaxInput) size = kMaxInput;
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

    MP4QtTag tag;
    fuzzmodel::readWriteRead(tag, path, data, size, store.get());
    return 0;
}
