// The ID3v2 formats over hostile bytes. First from memory: each input is
// checked as the raw tag a write must find whole, then read three ways: as
// a bare tag through Id3V2TagStream (the path of a tag inside another
// container), as an MP3 file and as an AIFF file through TagLib's file
// classes over a memory stream. Every tag that parses goes through the
// whole reading path into a track: frames to fields, the SOLVANE4
// container, Serato's markers and their merge (no cover-art store: pictures
// are left to the picture targets). Then through files, as the program
// meets them: the input as an MP3 file through ID3Tag and as an AIFF file
// through AIFFTag, each read (with its bounds, its check of the format and,
// for an AIFF file, the form's own text chunks) into a track that already
// holds a cue, written with a new title and cue (TagLib's rendering of the
// changed frames, the check that the tag was read whole, the layout check,
// the read-back, the safe replacement) and read again (FuzzTagFile.h), with
// a memory-only cover-art store made per input. The sanitizers judge, and
// so do the rules of readWriteRead: a refused write leaves the file as it
// was and a written file reads again.
#include <taglib/aifffile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/RefCount.h"
#include "FuzzModel.h"
#include "FuzzTagFile.h"
#include "krn/Stream.h"
#include "solm/MetadataContainer.h"
#include "tags/formats/aiff/AIFFTag.h"
#include "tags/formats/mpeg/ID3Tag.h"
#include "tags/id3v2/Id3V2TagStream.h"
#include "tags/id3v2/Id3v2TagCheck.h"
#include "tags/id3v2/TagLibId3v2FileTag.h"

namespace {

// Inputs above this are cut: TagLib's frame search is linear, and larger
// inputs add time, not paths.
constexpr std::size_t kMaxInput = 256 * 1024;

// Without a cover-art store: pictures are left to the picture targets.
HV::DB::TagReadRequest request(HV::DB::EContainerAnalysis analysis) {
    HV::DB::TagReadRequest r;
    r.analysis = analysis;
    return r;
}

void readAsTag(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> copy(data, data + size);
    HV::KRN::MemoryStream stream;
    if (!stream.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, copy.data(),
                                           static_cast<std::uint32_t>(copy.size())))
        return;
    HV::DB::Id3V2TagStream tag(stream, static_cast<std::uint32_t>(size));
    HV::DB::readId3v2Tags(tag, tag, nullptr, fuzzmodel::newTrack(size), request(HV::DB::EContainerAnalysis::kLeftOut));
}

void readAsFiles(const std::uint8_t* data, std::size_t size) {
    const TagLib::ByteVector bytes(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size));
    {
        TagLib::ByteVectorStream stream(bytes);
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true,
                                TagLib::AudioProperties::Average);
        if (file.isValid() && file.tag() && file.ID3v2Tag(true))
            HV::DB::readId3v2Tags(*file.tag(), *file.ID3v2Tag(true), file.audioProperties(), fuzzmodel::newTrack(size),
                                  request(HV::DB::EContainerAnalysis::kIncluded));
    }
    {
        TagLib::ByteVectorStream stream(bytes);
        TagLib::RIFF::AIFF::File file(&stream, true, TagLib::AudioProperties::Average);
        if (file.isValid() && file.tag())
            HV::DB::readId3v2Tags(*file.tag(), *file.tag(), file.audioProperties(), fuzzmodel::newTrack(size),
                                  request(HV::DB::EContainerAnalysis::kLeftOut));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzmodel::setUpOnce();
    static const std::string mp3Path = fuzzmodel::inputFile("input.mp3");
    static const std::string aiffPath = fuzzmodel::inputFile("input.aiff");
    if (size > kMaxInput) size = kMaxInput;
    std::string why;
    HV::DB::id3v2TagReadWhole(data, size, why);
    readAsTag(data, size);
    readAsFiles(data, size);
    {
        const fuzzmodel::InputCoverArtStore store;
        HV::DB::ID3Tag mp3;
        fuzzmodel::readWriteRead(mp3, mp3Path, data, size, store.get());
        HV::DB::AIFFTag aiff;
        fuzzmodel::readWriteRead(aiff, aiffPath, data, size, store.get());
    }
    HV::KRN::RefCount::deleteQueuedObjects(false);
    return 0;
}
