// The WAV tag class over hostile bytes. First from memory: the chunk walk,
// the INFO items and their text decoding, the container in HVSL/HVCB/'data'
// and Serato's markers and text frames in the ID3v2 tag of an ID3 chunk,
// each merged into a track as a file's read does it, with and without the
// container's analysis (no cover-art store: pictures are left to the
// picture targets). The input read as an item's text never decodes to more
// than an item may hold. Then through a file, as the program meets one:
// WavTag's read (with its bounds) into a track that already holds a cue,
// its write with a new title and cue (the INFO list rebuilt, the layout
// check, the read-back, the safe replacement) and a read again
// (FuzzTagFile.h), with a memory-only cover-art store made per input. The
// sanitizers judge, and so do the rules of readWriteRead: a refused write
// leaves the file as it was and a written file reads again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/RefCount.h"
#include "FuzzModel.h"
#include "FuzzTagFile.h"
#include "tags/formats/wav/WavTag.h"
#include "tags/rewrite/RewritePlan.h"
#include "tags/TagText.h"

namespace {

// Inputs above this are cut: a longer file only repeats chunks.
constexpr std::size_t kMaxInput = 256 * 1024;

void read(const std::uint8_t* data, std::size_t size, HV::DB::EContainerAnalysis analysis) {
    HV::DB::MemoryByteSource source(data, size);
    HV::DB::TagReadRequest request;
    request.analysis = analysis;
    HV::DB::readWavTags(source, fuzzmodel::newTrack(size), request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzmodel::setUpOnce();
    static const std::string path = fuzzmodel::inputFile("input.wav");
    if (size > kMaxInput) size = kMaxInput;
    read(data, size, HV::DB::EContainerAnalysis::kIncluded);
    read(data, size, HV::DB::EContainerAnalysis::kLeftOut);
    // No more UTF-16 units than the bytes an item's text may take.
    if (HV::DB::decodeChunkText(data, size).size() > HV::DB::kMaxChunkTextBytes) __builtin_trap();
    {
        const fuzzmodel::InputCoverArtStore store;
        HV::DB::WavTag tag;
        fuzzmodel::readWriteRead(tag, path, data, size, store.get());
    }
    HV::KRN::RefCount::deleteQueuedObjects(false);
    return 0;
}
