// Small helpers over TagLib's ID3v2 frames, shared by the field map, the
// container frame and Serato's GEOB reader.
#pragma once

#include <taglib/id3v2tag.h>

#include <string>

#include "krn/WString.h"

namespace HV::DB {

// The frames of the id, or null when the tag has none.
const TagLib::ID3v2::FrameList* framesOf(const TagLib::ID3v2::Tag& id3, const char* id);

// The text of the first frame of the id when that frame is a text frame.
bool firstText(const TagLib::ID3v2::Tag& id3, const char* id, TagLib::String& out);

// The first frame of the id that is of the type.
template <class FrameType>
FrameType* firstFrame(const TagLib::ID3v2::Tag& id3, const char* id) {
    const TagLib::ID3v2::FrameList* frames = framesOf(id3, id);
    if (!frames) return nullptr;
    for (TagLib::ID3v2::Frame* frame : *frames) {
        if (auto* typed = dynamic_cast<FrameType*>(frame)) return typed;
    }
    return nullptr;
}

// Every frame of the id goes; a non-empty value comes back as one text
// frame (Latin-1 unless the text needs more, which TagLib decides).
void replaceTextFrame(TagLib::ID3v2::Tag& id3, const char* id, const HV::KRN::WString& value);
// A text frame of the id with the UTF-8 value added.
void addTextFrame(TagLib::ID3v2::Tag& id3, const char* id, const std::string& value);

}  // namespace HV::DB
