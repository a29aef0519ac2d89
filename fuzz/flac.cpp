// The FLAC tag class over hostile bytes, through a file as the program meets
// one: each input is written to a file and read by FLACTag (the layout walk
// and its bounds, TagLib's FLAC file over the stream from "fLaC" on, the
// Xiph comment codec into a track that already holds a cue, the PICTURE
// blocks through libFLAC's metadata chain over our own reads into a
// memory-only cover-art store made per input), then written with a new
// title and cue (TagLib's rendering, the layout check, the read-back, the
// safe replacement), then read again (FuzzTagFile.h). The sanitizers judge,
// and so do the rules of readWriteRead.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzModel.h"
#include "FuzzTagFile.h"
#include "tags/formats/flac/FLACTag.h"

namespace {

// Inputs above this are cut: larger ones add blocks or frames, not paths.
constexpr std::size_t kMaxInput = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzmodel::setUpOnce();
    static const std::string path = fuzzmodel::inputFile("input.flac");
    if (size > kMaxInput) size = kMaxInput;
    const fuzzmodel::InputCoverArtStore store;
    HV::DB::FLACTag tag;
    fuzzmodel::readWriteRead(tag, path, data, size, store.get());
    return 0;
}
