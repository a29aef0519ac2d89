/*
 * Looks up a tag's frames by id through TagLib's frame-list map, and builds or replaces text
 * frames. framesOf is the lookup the other helpers go through, and it treats an id whose list is
 * empty as absent.
 */
#include "tags/id3v2/Id3v2Frames.h"

#include <taglib/textidentificationframe.h>

#include "tags/TagText.h"

namespace HV::DB {

const TagLib::ID3v2::FrameList* framesOf(const TagLib::ID3v2::Tag& id3, const char* id) {
    const TagLib::ID3v2::FrameListMap& map = id3.frameListMap();
    const auto found = map.find(id);
    // An id mapped to an empty list counts as missing, so a non-null result always has a front()
    // to read.
    return found == map.end() || found->second.isEmpty() ? nullptr : &found->second;
}

bool firstText(const TagLib::ID3v2::Tag& id3, const char* id, TagLib::String& out) {
    const TagLib::ID3v2::FrameList* frames = framesOf(id3, id);
    if (!frames) return false;
    // Only the first frame of the id is looked at: when it is not a text frame the result is
    // false, even if a later frame of the id is one.
    const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frames->front());
    if (!text) return false;
    out = text->toString();
    return true;
}

void replaceTextFrame(TagLib::ID3v2::Tag& id3, const char* id, const HV::KRN::WString& value) {
    // Removing first means an empty value leaves the tag without any frame of the id.
    id3.removeFrames(id);
    if (value.empty()) return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::Latin1);
    frame->setText(toTagLibString(value));
    id3.addFrame(frame);
}

void addTextFrame(TagLib::ID3v2::Tag& id3, const char* id, const std::string& value) {
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::Latin1);
    frame->setText(TagLib::String(value, TagLib::String::UTF8));
    id3.addFrame(frame);
}

}  // namespace HV::DB
