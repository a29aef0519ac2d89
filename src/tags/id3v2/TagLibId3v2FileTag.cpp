#include "tags/id3v2/TagLibId3v2FileTag.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/audioproperties.h>
#include <taglib/id3v2tag.h>
#include <taglib/privateframe.h>
#include <taglib/tfile.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "coverart/CoverArtManager.h"
#include "krn/FileSystem.h"
#include "krn/Stream.h"
#include "platform/Text.h"
#include "solm/MetadataContainer.h"
#include "tags/id3v2/Id3v2Fields.h"
#include "tags/id3v2/Id3v2Frames.h"
#include "tags/id3v2/SeratoGeobMarkers.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/rewrite/TagRewrite.h"
#include "tags/TagTrace.h"

namespace HV::DB {

using HV::KRN::WString;

namespace {

std::int32_t clampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// --- the container frame ----------------------------------------------------

// The PRIV frames that carry a container, in tag order.
std::vector<TagLib::ID3v2::PrivateFrame*> containerFrames(const TagLib::ID3v2::Tag& id3) {
    std::vector<TagLib::ID3v2::PrivateFrame*> found;
    if (const TagLib::ID3v2::FrameList* frames = framesOf(id3, "PRIV")) {
        for (TagLib::ID3v2::Frame* frame : *frames) {
            auto* priv = dynamic_cast<TagLib::ID3v2::PrivateFrame*>(frame);
            if (priv && priv->owner() == kContainerFrameOwner) found.push_back(priv);
        }
    }
    return found;
}

// The container of the track and the zero fill that keeps its frame's size
// from one write to the next. False when the container could not be made.
bool buildContainer(const ContentEntryTrackRef& track, const TagWriteRequest& request, TagLib::ByteVector& out) {
    HV::KRN::MemoryStream stream;
    if (!stream.memoryStorage().openNew(HV::KRN::kStorageModeReadWrite, 1024, 1024)) return false;
    const MetadataCoding coding{request.mode == kTagWriteContainerWithAnalysis ? 0u : kSuppressAnalysis,
                                request.coverArt};
    if (!MetadataContainer::write(stream, track, coding)) return false;
    const std::int32_t size = stream.tell();
    if (size <= 0) return false;
    const std::int32_t padding = containerPadding(*track, size);
    if (padding > 0 && !writeZeroFill(stream, padding)) return false;
    // The bytes written, never the block's size: the rest of the block was
    // never written.
    const std::int32_t end = stream.tell();
    out = TagLib::ByteVector(reinterpret_cast<const char*>(stream.memoryStorage().data()),
                             static_cast<unsigned int>(end));
    return true;
}

// The container frame of the tag (the first), decoded into a copy of the
// track made now, after the tag's values; false when it did not read (it
// then counts as absent).
bool readContainerFrame(const TagLib::ID3v2::PrivateFrame& priv, const ContentEntryTrackRef& copy,
                        const TagReadRequest& request, std::int32_t& size) {
    TagLib::ByteVector data = priv.data();
    HV::KRN::MemoryStream stream;
    const MetadataCoding coding{request.analysis == EContainerAnalysis::kIncluded ? 0u : kSuppressAnalysis,
                                request.coverArt};
    if (!stream.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, data.data(), data.size()) ||
        !MetadataContainer::read(stream, copy, coding)) {
        return false;
    }
    size = clampToInt32(data.size());
    return true;
}

// --- pictures -----------------------------------------------------------------

void takeCoverArt(const TagLib::ID3v2::Tag& id3, ContentEntryTrack& track, CoverArtManager* store) {
    const auto* picture = firstFrame<TagLib::ID3v2::AttachedPictureFrame>(id3, "APIC");
    if (!picture || !store) return;
    const TagLib::ByteVector bytes = picture->picture();
    WString id;
    if (store->storePicture(id, bytes.data(), bytes.size())) {
        track.setCoverArtId(id);
        return;
    }
    // Some writers put the MIME type in front of the picture bytes.
    TagLib::ByteVector retry = picture->mimeType().data(TagLib::String::Latin1);
    retry.append('\0');
    retry.append(bytes);
    if (store->storePicture(id, retry.data(), retry.size())) track.setCoverArtId(id);
    else traceTagGiveUp("ID3v2", "read", track.getFileName().path(), "the cover-art store refused the APIC picture");
}

// The track's file when it has one on disk; null (traced) otherwise.
const HV::KRN::FileName* existingFile(const ContentEntryTrackRef& track, const char* format, const char* action) {
    if (!track || track->getLocationIndex() == 0) return nullptr;
    const HV::KRN::FileName& file = track->getFileName();
    if (!HV::KRN::fileExists(file)) {
        traceTagGiveUp(format, action, file.path(), "the file does not exist");
        return nullptr;
    }
    routeTagLibDiagnostics();
    return &file;
}

}  // namespace

bool readId3v2Tags(TagLib::Tag& tag, TagLib::ID3v2::Tag& id3, const TagLib::AudioProperties* properties,
                   const ContentEntryTrackRef& trackRef, const TagReadRequest& request) {
    if (!trackRef) return false;
    ContentEntryTrack& track = *trackRef;

    // Cover art the store no longer holds is forgotten.
    if (!track.getCoverArtId().empty() &&
        (!request.coverArt || !request.coverArt->hasCoverArt(track.getCoverArtId()))) {
        track.setCoverArtId(WString());
    }
    const ContentEntryTrackRef snapshot = ContentEntryTrack::fromEntry(track.clone());
    if (!snapshot) return false;

    const Id3v2Tags tags{tag, id3};
    for (const Id3v2Field& field : id3v2Fields()) field.toTrack(tags, track);
    if (properties) {
        if (properties->lengthInSeconds() >= 0) track.setPlaytime(properties->lengthInSeconds());
        if (properties->bitrate() > 0) track.setBitrate(clampToInt32(std::int64_t{properties->bitrate()} * 1000));
    }

    // Without a container the merge does not look at the copy.
    ContentEntryTrackRef containerCopy;
    bool containerRead = false;
    std::int32_t containerSize = 0;
    const std::vector<TagLib::ID3v2::PrivateFrame*> frames = containerFrames(id3);
    if (!frames.empty()) {
        containerCopy = ContentEntryTrack::fromEntry(track.clone());
        if (!containerCopy) return false;
        containerRead = readContainerFrame(*frames.front(), containerCopy, request, containerSize);
        if (!containerRead) {
            traceTagGiveUp("ID3v2", "read", track.getFileName().path(),
                           "the SOLVANE4 container did not read; it counts as absent");
        }
    }

    const ContentEntryTrackRef merged =
        ContentEntryTrack::mergeTagFields(snapshot, containerCopy, trackRef, containerRead);
    if (!merged || !merged->copyTo(trackRef, false)) return false;
    if (containerRead) {
        track.setContainerSize(containerSize);
        // Chunks of newer writers travel on with the track.
        track.takeUnknownChunksFrom(*containerCopy);
    }

    // The file's own picture, unless a container that was read gave one.
    if (!containerRead || containerCopy->getCoverArtId().empty()) takeCoverArt(id3, track, request.coverArt);

    SeratoMarkerSet markers;
    if (readSeratoMarkersGeob(markers, &id3)) mergeSeratoMarkers(request.cueMode, markers, trackRef);
    return true;
}

std::unique_ptr<Id3v2File> TagLibId3v2FileTag::openFit(const std::string& native, EId3v2FileUse use,
                                                       std::string& why) const {
    std::unique_ptr<Id3v2File> opened = open(native, use);
    TagLib::File* file = opened ? &opened->file() : nullptr;
    bool fit = file != nullptr && file->isValid();
    if (fit && use == EId3v2FileUse::kRead) fit = file->isOpen() && file->tag() && file->audioProperties();
    if (fit && use == EId3v2FileUse::kWrite) fit = file->isOpen() && !file->readOnly();
    if (fit) return opened;
    why = std::string(use == EId3v2FileUse::kWrite ? "not a writable " : "not a readable ") + format_ + " file";
    return nullptr;
}

ETagResult TagLibId3v2FileTag::read(const ContentEntryTrackRef& track, const TagReadRequest& request) {
    const HV::KRN::FileName* file = existingFile(track, format_, "read");
    if (!file) return kTagResultFailed;
    std::string why;
    const std::unique_ptr<Id3v2File> opened = openFit(HV::PAL::toNative(file->path()), EId3v2FileUse::kRead, why);
    if (!opened) {
        traceTagGiveUp(format_, "read", file->path(), why);
        return kTagResultFailed;
    }
    TagLib::ID3v2::Tag* id3 = opened->id3v2Tag(true);
    return id3 && readId3v2Tags(*opened->tag(), *id3, opened->audioProperties(), track, request) ? kTagResultOk
                                                                                                 : kTagResultFailed;
}

// The write's steps inside the shared rewrite.
class TagLibId3v2FileTag::Rewrite final : public TagRewriteSteps {
public:
    Rewrite(const TagLibId3v2FileTag& format, const ContentEntryTrackRef& track, const TagWriteRequest& request)
        : format_(format), track_(track), request_(request) {}

    bool writeInto(const HV::KRN::FileName& copy, std::string& why) override {
        const std::unique_ptr<Id3v2File> file =
            format_.openFit(HV::PAL::toNative(copy.path()), EId3v2FileUse::kWrite, why);
        if (!file) return false;
        check_ = file->layoutCheck(why);
        if (!check_) return false;
        TagLib::Tag* tag = file->tag();
        TagLib::ID3v2::Tag* id3 = file->id3v2Tag(true);
        if (!tag || !id3) {
            why = "TagLib gave no ID3v2 tag";
            return false;
        }
        if (!writeTrack(*tag, *id3)) {
            why = "the container could not be built";
            return false;
        }
        if (!file->save()) {
            why = "TagLib could not save";
            return false;
        }
        return true;
    }

    const LayoutCheck& layoutCheck() const override { return *check_; }

    // The saved copy carries exactly the container frame written, or none
    // when none was written.
    bool readBack(const HV::KRN::FileName& copy, std::string& why) override {
        const std::unique_ptr<Id3v2File> file =
            format_.openFit(HV::PAL::toNative(copy.path()), EId3v2FileUse::kReadBack, why);
        const TagLib::ID3v2::Tag* id3 = file ? file->id3v2Tag(false) : nullptr;
        const std::vector<TagLib::ID3v2::PrivateFrame*> frames =
            id3 ? containerFrames(*id3) : std::vector<TagLib::ID3v2::PrivateFrame*>();
        const bool asWritten =
            hasContainer_ ? (frames.size() == 1 && frames.front()->data() == container_) : frames.empty();
        if (!file || !asWritten) {
            why = "the saved copy does not carry the container as written";
            return false;
        }
        return true;
    }

private:
    // The rows of the field map the request asks for, then the container
    // frame. False when the container could not be made (nothing is saved
    // then).
    bool writeTrack(TagLib::Tag& tag, TagLib::ID3v2::Tag& id3) {
        Id3v2Tags tags{tag, id3};
        for (const Id3v2Field& field : id3v2Fields()) {
            if (request_.fields == ETagFieldWrite::kContainerOnly && field.write == EId3v2FieldWrite::kWithFields)
                continue;
            field.toTag(*track_, tags);
        }
        for (TagLib::ID3v2::PrivateFrame* frame : containerFrames(id3)) id3.removeFrame(frame, true);
        hasContainer_ = false;
        if (request_.mode == kTagWriteFields) return true;
        if (!buildContainer(track_, request_, container_)) return false;
        auto* priv = new TagLib::ID3v2::PrivateFrame();
        priv->setOwner(kContainerFrameOwner);
        priv->setData(container_);
        id3.addFrame(priv);
        hasContainer_ = true;
        return true;
    }

    const TagLibId3v2FileTag& format_;
    const ContentEntryTrackRef& track_;
    const TagWriteRequest& request_;
    std::unique_ptr<LayoutCheck> check_;
    TagLib::ByteVector container_;
    bool hasContainer_ = false;
};

ETagResult TagLibId3v2FileTag::write(const ContentEntryTrackRef& track, const TagWriteRequest& request) {
    const HV::KRN::FileName* file = existingFile(track, format_, "write");
    if (!file) return kTagResultFailed;
    Rewrite steps(*this, track, request);
    return rewriteTags(format_, *file, steps) ? kTagResultOk : kTagResultFailed;
}

}  // namespace HV::DB
