// How a read of a format that walks its file itself meets the track: the
// tag's values are set on the track as they are found, the container is
// decoded into a copy of the track as it was before the read, and at the
// end the tag's values win over the container and the container over what
// the track held; Serato's markers then merge into the cue list.
#pragma once

#include <cstdint>

#include "tags/AudioFileTag.h"

namespace HV::DB {

// A track with every field at its default, to read values into and compare.
ContentEntryTrackRef blankTrack();

class TagReadMerge {
public:
    TagReadMerge(const char* format, const ContentEntryTrackRef& track, const TagReadRequest& request)
        : format_(format), track_(track), request_(request) {}

    // Forgets a cover the store no longer holds and takes the snapshot the
    // merge starts from; false when it cannot be made.
    bool begin();
    // Decodes container bytes into a fresh copy of the snapshot; a later
    // container replaces an earlier one, and one that does not decode
    // counts as none (traced).
    void container(const std::uint8_t* bytes, std::uint32_t count);
    // Forgets the container found so far (a container chunk whose bytes
    // cannot be had).
    void noContainer();
    // Whether the container (without one, the track as it was before the
    // read) has a cover, which the file's own picture does not replace.
    bool hasCover() const {
        const ContentEntryTrackRef& base = found_ ? copy_ : snapshot_;
        return base && !base->getCoverArtId().empty();
    }
    // A release year that is all the tag says of the date: it wins over the
    // container's date (as January 1st of the year) only when the years
    // differ, so a full date the container holds survives a tag that
    // carries its year alone.
    void tagYear(std::int32_t year) { tagYear_ = year; }
    // The merge, the container's size and foreign chunks, then the markers.
    bool finish(const SeratoMarkerSet& markers);

private:
    const char* format_;
    const ContentEntryTrackRef& track_;
    const TagReadRequest& request_;
    ContentEntryTrackRef snapshot_;
    ContentEntryTrackRef copy_;  // the container's, or null
    bool found_ = false;
    std::uint32_t size_ = 0;
    std::int32_t tagYear_ = 0;  // 0: none
};

}  // namespace HV::DB
