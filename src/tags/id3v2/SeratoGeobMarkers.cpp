/*
 * Finds the Serato markers object among a tag's GEOB frames by its text form (MIME type and
 * description) and parses its payload with the 7-bit entry layout.
 */
#include "tags/id3v2/SeratoGeobMarkers.h"

#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>

#include "tags/id3v2/Id3v2Frames.h"

namespace HV::DB {

namespace {

constexpr char kGeobText[] = "[application/octet-stream] \"Serato Markers_\"";

}  // namespace

bool readSeratoMarkersGeob(SeratoMarkerSet& set, const TagLib::ID3v2::Tag* tag) {
    if (!tag) return false;
    const TagLib::ID3v2::FrameList* frames = framesOf(*tag, "GEOB");
    if (!frames) return false;
    for (TagLib::ID3v2::Frame* frame : *frames) {
        const auto* object = dynamic_cast<const TagLib::ID3v2::GeneralEncapsulatedObjectFrame*>(frame);
        if (!object || object->toString() != TagLib::String(kGeobText, TagLib::String::UTF8)) continue;
        const TagLib::ByteVector bytes = object->object();
        // The first matching frame decides the result: whether it parses or not, a later matching
        // frame is never tried.
        return parseSeratoMarkers(set, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                  kSeratoGeobLayout);
    }
    return false;
}

}  // namespace HV::DB
