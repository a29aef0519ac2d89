/*
 * Routes a track's tag reads and writes to the tag class that matches its file type, and reports
 * the outcome as a tag result code. dispatch resolves the file and picks ID3Tag or AIFFTag through
 * tagClassForType. It builds that object on the stack and runs the given operation on it. Both
 * classes forward to the shared ID3 codec with their own file kind. Missing files and types
 * without a class are traced rather than opened, and AudioFileTagAccess wraps the two entry points
 * and the cover-art lookup.
 */
#include "Base/Database/AudioFileTags/AudioFileTag.h"

#include <string>

#include "Base/Database/AudioFileTags/Id3Codec.h"
#include "Base/Database/ContentFileTypes.h"
#include "coverart/CoverArtManager.h"
#include "krn/Assert.h"
#include "krn/FileName.h"
#include "krn/FileSystem.h"
#include "platform/Text.h"

namespace HV::DB {

namespace {

// The codec reports only success or failure, so this path never yields kTagResultUnsupported.
std::int32_t fromCodec(bool succeeded) { return succeeded ? kTagResultOk : kTagResultFailed; }

// The track's file with its registered type; false when it is not on disk.
bool findTrackFile(const ContentEntryTrack& track, HV::KRN::FileName& file) {
    file = track.getFileName();
    // The type is refreshed before the existence check so that the caller's switch sees it. file
    // is filled even when missing, which lets the trace print its path.
    HV::KRN::FileName::updateFileType(file);
    return HV::KRN::fileExists(file);
}

// Runs op on a stack object of the file's tag class; the dispatcher's own
// answers for a missing file and a type without a class.
template <class Op>
std::int32_t dispatch(const char* what, const ContentEntryTrackRef& track, Op op) {
    // A null track fails without a trace.
    if (!track) return kTagResultFailed;
    HV::KRN::FileName file;
    if (!findTrackFile(*track, file)) {
        traceTagGiveUp(what, file.path(), "file missing");
        return kTagResultFailed;
    }
    // Each branch builds its tag object on the stack, so the object lives only for the one op
    // call.
    switch (tagClassForType(file.fileType())) {
    case ETagClass::Id3: {
        ID3Tag tag;
        return op(tag);
    }
    case ETagClass::Aiff: {
        AIFFTag tag;
        return op(tag);
    }
    default:
        // Also MP4, WAV, FLAC, WMA and Ogg Vorbis until their tag classes
        // come: nothing is opened or changed.
        traceTagGiveUp(what, file.path(), "no tag class for its type");
        return kTagResultUnsupported;
    }
}

}  // namespace

const char kTagTraceChannel[] = "+tags";

void traceTagGiveUp(const char* what, const HV::KRN::WString& path, const std::string& why) {
    HV::KRN::trace(kTagTraceChannel, std::string(what) + " " + HV::PAL::toNative(path) + ": " + why);
}

// The second parameter is unnamed, so readId3File never receives it.
std::int32_t ID3Tag::read(const ContentEntryTrackRef& track, std::int32_t, bool withAnalysis) {
    return fromCodec(readId3File(kId3FileMpeg, track, withAnalysis));
}

std::int32_t ID3Tag::write(const ContentEntryTrackRef& track, bool writeContainer, bool withAnalysis,
                           bool containerOnly) {
    return fromCodec(writeId3File(kId3FileMpeg, track, writeContainer, withAnalysis, containerOnly));
}

std::int32_t AIFFTag::read(const ContentEntryTrackRef& track, std::int32_t, bool withAnalysis) {
    return fromCodec(readId3File(kId3FileAiff, track, withAnalysis));
}

std::int32_t AIFFTag::write(const ContentEntryTrackRef& track, bool writeContainer, bool withAnalysis,
                            bool containerOnly) {
    return fromCodec(writeId3File(kId3FileAiff, track, writeContainer, withAnalysis, containerOnly));
}

ETagClass tagClassForType(const HV::KRN::FileType* type) {
    const ContentFileTypes* const table = ContentFileTypes::instance();
    // Without a type or the file-type table, no class is found.
    if (type == nullptr || table == nullptr) return ETagClass::None;
    // First match wins; the slots hold distinct types.
    static constexpr struct {
        int slot;
        ETagClass tagClass;
    } kClasses[] = {
        {ContentFileTypes::kSlotMp3, ETagClass::Id3},   {ContentFileTypes::kSlotMp4, ETagClass::Mp4Qt},
        {ContentFileTypes::kSlotWav, ETagClass::Wav},   {ContentFileTypes::kSlotFlac, ETagClass::Flac},
        {ContentFileTypes::kSlotWma, ETagClass::Wma},   {ContentFileTypes::kSlotOgg, ETagClass::Vorbis},
        {ContentFileTypes::kSlotAiff, ETagClass::Aiff},
    };
    for (const auto& entry : kClasses) {
        // Types are compared by pointer, so type must be the table's own object for that slot.
        if (table->type(entry.slot) == type) return entry.tagClass;
    }
    return ETagClass::None;
}

std::int32_t readAudioFileTags(const ContentEntryTrackRef& track, std::int32_t titleArtistOnly) {
    // Reads always ask for analysis data.
    return dispatch("read", track, [&](AudioFileTag& tag) { return tag.read(track, titleArtistOnly, true); });
}

std::int32_t writeAudioFileTags(const ContentEntryTrackRef& track, bool writeContainer, bool withAnalysis) {
    // containerOnly is always false on this path.
    return dispatch("write", track,
                    [&](AudioFileTag& tag) { return tag.write(track, writeContainer, withAnalysis, false); });
}

ETagResult AudioFileTagAccess::readTags(const ContentEntryTrackRef& track) {
    // Passes 0 as titleArtistOnly.
    return static_cast<ETagResult>(readAudioFileTags(track, 0));
}

ETagResult AudioFileTagAccess::writeTags(const ContentEntryTrackRef& track, ETagWriteMode mode) {
    // Any mode at or above kTagWriteContainer writes the container; only
    // kTagWriteContainerWithAnalysis also writes analysis.
    return static_cast<ETagResult>(
        writeAudioFileTags(track, mode >= kTagWriteContainer, mode == kTagWriteContainerWithAnalysis));
}

bool AudioFileTagAccess::hasCoverArt(const HV::KRN::WString& id) {
    CoverArtManager* const store = CoverArtManager::instance();
    // A missing cover-art manager counts as no cover art.
    return store != nullptr && store->hasCoverArt(id);
}

}  // namespace HV::DB
