/*
 * Maps a track's file to a tag format through a fixed table keyed by ContentFileTypes slots. It
 * then checks that the file exists and runs a fresh object of the format's class for one read or
 * write. AudioFileTagAccess builds each request from its stored cue mode and cover-art store, and
 * then takes the same path.
 */
#include "tags/formats/TagDispatcher.h"

#include "Base/Database/ContentFileTypes.h"
#include "coverart/CoverArtManager.h"
#include "krn/FileName.h"
#include "krn/FileSystem.h"
#include "tags/formats/aiff/AIFFTag.h"
#include "tags/formats/flac/FLACTag.h"
#include "tags/formats/mp4/MP4QtTag.h"
#include "tags/formats/mpeg/ID3Tag.h"
#include "tags/formats/wav/WavTag.h"
#include "tags/formats/wma/WMATag.h"
#include "tags/formats/ogg/VorbisTag.h"
#include "tags/TagTrace.h"

namespace HV::DB {

namespace {

// Each call makes its own object, so no state carries from one read or write to the next.
template <class Tag>
ETagResult readAs(const ContentEntryTrackRef& track, const TagReadRequest& request) {
    Tag tag;
    return tag.read(track, request);
}

template <class Tag>
ETagResult writeAs(const ContentEntryTrackRef& track, const TagWriteRequest& request) {
    Tag tag;
    return tag.write(track, request);
}

// Ties a class's kFormatName and its read and write instantiations to a slot, giving the table
// plain function pointers.
template <class Tag>
constexpr TagFormat formatOf(int slot) {
    return {slot, Tag::kFormatName, readAs<Tag>, writeAs<Tag>};
}

// One row per format. The first match wins; the program's types are
// distinct, so the order has no visible effect.
constexpr TagFormat kTagFormats[] = {
    formatOf<ID3Tag>(ContentFileTypes::kSlotMp3),
    formatOf<MP4QtTag>(ContentFileTypes::kSlotMp4),
    formatOf<WavTag>(ContentFileTypes::kSlotWav),
    formatOf<FLACTag>(ContentFileTypes::kSlotFlac),
    formatOf<WMATag>(ContentFileTypes::kSlotWma),
    formatOf<VorbisTag>(ContentFileTypes::kSlotOgg),
    formatOf<AIFFTag>(ContentFileTypes::kSlotAiff),
};

// Runs op on the format of the track's file; the dispatcher's own answers
// for a missing file and a type without a format.
template <class Op>
ETagResult dispatch(const char* action, const ContentEntryTrackRef& track, Op op) {
    if (!track) return kTagResultFailed;
    HV::KRN::FileName file = track->getFileName();
    // Works on a copy of the file name, so refreshing its type leaves the track's name as it was.
    HV::KRN::FileName::updateFileType(file);
    // The format is looked up before the existence check so a missing file's trace can carry the
    // format's name. A missing file fails even when its type has no format.
    const TagFormat* format = tagFormatForType(file.fileType());
    if (!HV::KRN::fileExists(file)) {
        traceTagGiveUp(format ? format->name : "Tags", action, file.path(), "the file does not exist");
        return kTagResultFailed;
    }
    if (!format) {
        traceTagGiveUp("Tags", action, file.path(), "no tag format for its type");
        // Unsupported rather than failed, and reached only for a file that exists.
        return kTagResultUnsupported;
    }
    return op(*format);
}

}  // namespace

const TagFormat* tagFormatForType(const HV::KRN::FileType* type) {
    const ContentFileTypes* const table = ContentFileTypes::instance();
    if (type == nullptr || table == nullptr) return nullptr;
    for (const TagFormat& format : kTagFormats) {
        // Types compare by pointer, so a match needs the very type object the table registered for
        // the slot.
        if (table->type(format.slot) == type) return &format;
    }
    return nullptr;
}

ETagResult readAudioFileTags(const ContentEntryTrackRef& track, const TagReadRequest& request) {
    return dispatch("read", track, [&](const TagFormat& format) { return format.read(track, request); });
}

ETagResult writeAudioFileTags(const ContentEntryTrackRef& track, const TagWriteRequest& request) {
    return dispatch("write", track, [&](const TagFormat& format) { return format.write(track, request); });
}

ETagResult AudioFileTagAccess::readTags(const ContentEntryTrackRef& track) {
    // Scope and analysis stay at their defaults: all fields, with the container's analysis chunks.
    TagReadRequest request;
    request.cueMode = cueMode_;
    request.coverArt = coverArt_;
    return readAudioFileTags(track, request);
}

ETagResult AudioFileTagAccess::writeTags(const ContentEntryTrackRef& track, ETagWriteMode mode) {
    // fields stays kAll, so a write through this class also rewrites the tag's text fields.
    TagWriteRequest request;
    request.mode = mode;
    request.coverArt = coverArt_;
    return writeAudioFileTags(track, request);
}

bool AudioFileTagAccess::hasCoverArt(const HV::KRN::WString& id) {
    return coverArt_ != nullptr && coverArt_->hasCoverArt(id);
}

}  // namespace HV::DB
