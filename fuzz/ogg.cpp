// The Ogg Vorbis reader over hostile bytes: from memory, the page and packet
// walker the write and its layout check use, the comment's bytes as the
// write splices them, and TagLib's Ogg Vorbis file over a memory stream with
// every comment it reads going through the Xiph comment codec into a track
// (fields, the SOLVANE4 container, Serato's markers and their merge); then
// through a file, VorbisTag's read (with its bounds), its write with a new
// title and cue (the comment spliced and paginated, pages numbered anew, the
// layout check, the read-back, the safe replacement) and a read again
// (FuzzTagFile.h).
#include <taglib/tbytevectorstream.h>
#include <taglib/vorbisfile.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/RefCount.h"
#include "FuzzModel.h"
#include "FuzzTagFile.h"
#include "solm/MetadataContainer.h"
#include "tags/formats/ogg/OggPages.h"
#include "tags/formats/ogg/VorbisTag.h"
#include "tags/xiph/XiphComment.h"
#include "tags/xiph/XiphCommentBytes.h"

namespace {

// Inputs above this are cut: larger ones add pages, not paths.
constexpr std::size_t kMaxInput = 256 * 1024;
constexpr std::size_t kHeaderIdBytes = 7;

void walkPackets(const std::uint8_t* data, std::size_t size) {
    HV::DB::MemoryByteSource source(data, size);
    HV::DB::ogg::PacketReader reader(source);
    HV::DB::ogg::Packet packet;
    std::string why;
    for (int index = 0; reader.next(packet, index < 3, why) == HV::DB::ogg::PacketReader::EResult::kPacket; ++index) {
        if (index == 1 && packet.bytes.size() >= kHeaderIdBytes) {
            HV::DB::XiphCommentBytes raw;
            HV::DB::parseXiphCommentBytes(packet.bytes.data() + kHeaderIdBytes, packet.bytes.size() - kHeaderIdBytes,
                                          raw, why);
        }
    }
}

void readAsFile(const std::uint8_t* data, std::size_t size) {
    const TagLib::ByteVector bytes(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size));
    TagLib::ByteVectorStream stream(bytes);
    TagLib::Ogg::Vorbis::File file(&stream, true, TagLib::AudioProperties::Average);
    if (!file.isValid() || file.tag() == nullptr) return;
    const HV::DB::ContentEntryTrackRef track = fuzzmodel::newTrack(size);
    if (!track) return;
    HV::DB::readXiphComment("Ogg", *file.tag(), file.audioProperties(), track, HV::DB::TagReadRequest());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzmodel::setUpOnce();
    static const std::string path = fuzzmodel::inputFile("input.ogg");
    if (size > kMaxInput) size = kMaxInput;
    walkPackets(data, size);
    readAsFile(data, size);
    {
        const fuzzmodel::InputCoverArtStore store;
        HV::DB::VorbisTag tag;
        fuzzmodel::readWriteRead(tag, path, data, size, store.get());
    }
    HV::KRN::RefCount::deleteQueuedObjects(false);
    return 0;
}
