#include "tags/ContainerCoding.h"
#include "tags/id3v2/TagLibId3v2FileTag.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/audioproperties.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/privateframe.h>
#include <taglib/tfile.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "coverart/CoverArtManager.h"
#include "krn/Stream.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "solm/MetadataContainer.h"
#include "tags/filetag/TagFileAccess.h"
#include "tags/id3v2/Id3v2Fields.h"
#include "tags/id3v2/Id3V2TagStream.h"
#include "tags/id3v2/Id3v2Frames.h"
#include "tags/id3v2/Id3v2TagSplice.h"
#include "tags/id3v2/SeratoGeobMarkers.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/rewrite/TagRewrite.h"
#include "tags/TagText.h"
#include "tags/TagTrace.h"

namespace HV::DB {

using HV::KRN::WString;

namespace {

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

// How many frames of each id the tag holds, this program's container frame
// left out.
std::map<std::string, std::size_t> frameCounts(const TagLib::ID3v2::Tag& id3) {
    std::map<std::string, std::size_t> counts;
    for (const auto& [id, frames] : id3.frameListMap()) {
        std::size_t count = frames.size();
        if (id == "PRIV") count -= containerFrames(id3).size();
        if (count > 0) counts[std::string(id.data(), id.size())] = count;
    }
    return counts;
}

// The container of the track, with the zero fill that keeps its frame's size
// from one write to the next. False when it could not be made.
bool buildContainer(const ContentEntryTrackRef& track, const TagWriteRequest& request, TagLib::ByteVector& out) {
    std::vector<std::uint8_t> bytes;
    const MetadataCoding coding = writeCoding(request);
    if (!containerBytes(track, coding, bytes)) return false;
    out = TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
    return true;
}

// The container frame of the tag (the first), decoded into a copy of the
// track made now, after the tag's values; false when it did not read (it
// then counts as absent).
bool readContainerFrame(const TagLib::ID3v2::PrivateFrame& priv, const ContentEntryTrackRef& copy,
                        const TagReadRequest& request, std::int32_t& size) {
    const TagLib::ByteVector data = priv.data();
    const MetadataCoding coding = readCoding(request);
    if (!readContainerBytes(data.data(), data.size(), copy, coding)) return false;
    size = clampToInt32(data.size());
    return true;
}

// --- pictures -----------------------------------------------------------------

// The front cover, else the first picture.
const TagLib::ID3v2::AttachedPictureFrame* coverPicture(const TagLib::ID3v2::Tag& id3) {
    const TagLib::ID3v2::FrameList* frames = framesOf(id3, "APIC");
    if (!frames) return nullptr;
    const TagLib::ID3v2::AttachedPictureFrame* first = nullptr;
    for (TagLib::ID3v2::Frame* frame : *frames) {
        const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (!picture) continue;
        if (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) return picture;
        if (!first) first = picture;
    }
    return first;
}

void takeCoverArt(const TagLib::ID3v2::Tag& id3, ContentEntryTrack& track, CoverArtManager* store) {
    const auto* picture = coverPicture(id3);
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

// What the file gives beside its tags into the track, for each of the
// title, artist and comment the tags give no value of. False when there was
// no memory to tell.
bool fillInBesideTag(const Id3v2Tags& tags, const TextsBesideTag& beside, ContentEntryTrack& track) {
    const ContentEntryTrackRef fromTags = id3v2FieldsOf(tags);
    if (!fromTags) return false;
    if (fromTags->getTitle().empty() && !beside.title.empty()) track.setTitle(beside.title);
    if (fromTags->getArtist().empty() && !beside.artist.empty()) track.setArtist(beside.artist);
    if (fromTags->getComment().empty() && !beside.comment.empty()) track.setComment(beside.comment);
    return true;
}

// The file the last read opened and parsed, kept for the write of the same
// track that usually follows at once: the write then plans from the tag the
// read parsed instead of parsing the file again, as long as the file is
// still what was read.
struct LastRead {
    std::mutex lock;
    const char* format = nullptr;
    WString path;
    std::unique_ptr<Id3v2File> file;
};

LastRead& lastRead() {
    static LastRead last;
    return last;
}

// The track's file when it has one on disk; null (traced) otherwise. TagLib,
// which opens it next, says what it finds through the trace.
const HV::KRN::FileName* existingFile(const ContentEntryTrackRef& track, const char* format, const char* action) {
    const HV::KRN::FileName* file = trackFileOnDisk(format, track, action);
    if (file) routeTagLibDiagnostics();
    return file;
}

}  // namespace

bool readId3v2Tags(TagLib::Tag& tag, TagLib::ID3v2::Tag& id3, const TagLib::AudioProperties* properties,
                   const ContentEntryTrackRef& trackRef, const TagReadRequest& request,
                   const TextsBesideTag& beside) {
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
    if (!beside.empty() && !fillInBesideTag(tags, beside, track)) return false;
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

std::unique_ptr<Id3v2File> TagLibId3v2FileTag::openFit(const HV::KRN::FileName& path, EId3v2FileUse use,
                                                       std::string& why) const {
    std::unique_ptr<Id3v2File> opened = open(path, use);
    if (opened && !opened->withinBounds(why)) return nullptr;
    TagLib::File* file = opened ? &opened->file() : nullptr;
    bool fit = file != nullptr && file->isValid() && file->isOpen() && file->tag();
    if (fit && use == EId3v2FileUse::kRead) fit = file->audioProperties() != nullptr;
    if (!fit) {
        why = file != nullptr && !file->isOpen() ? "not a regular file of less than 2 GiB, or it cannot be read"
                                                 : std::string("not a readable ") + format_ + " file";
        return nullptr;
    }
    if (!opened->holdsFormat(why)) return nullptr;
    return opened;
}

ETagResult TagLibId3v2FileTag::read(const ContentEntryTrackRef& track, const TagReadRequest& request) {
    const HV::KRN::FileName* file = existingFile(track, format_, "read");
    if (!file) return kTagResultFailed;
    std::string why;
    std::unique_ptr<Id3v2File> opened = openFit(*file, EId3v2FileUse::kRead, why);
    if (!opened) {
        traceTagGiveUp(format_, "read", file->path(), why);
        return kTagResultFailed;
    }
    TagLib::ID3v2::Tag* id3 = opened->id3v2Tag(true);
    if (!id3 ||
        !readId3v2Tags(*opened->tag(), *id3, opened->audioProperties(), track, request, opened->textsBesideTag()))
        return kTagResultFailed;
    LastRead& last = lastRead();
    const std::lock_guard<std::mutex> guard(last.lock);
    last.format = format_;
    last.path = file->path();
    last.file = std::move(opened);
    return kTagResultOk;
}

std::unique_ptr<Id3v2File> TagLibId3v2FileTag::takeLastRead(const HV::KRN::FileName& file) const {
    LastRead& last = lastRead();
    const std::lock_guard<std::mutex> guard(last.lock);
    std::unique_ptr<Id3v2File> taken = std::move(last.file);
    HV::PAL::TargetIdentity now;
    if (!taken || last.format == nullptr || std::strcmp(last.format, format_) != 0 || last.path != file.path() ||
        !HV::PAL::pathIdentity(file.path(), now) || !(now == taken->source()->openedAs())) {
        return nullptr;
    }
    return taken;
}

// The write's steps inside the shared rewrite, on the file as it was read.
class TagLibId3v2FileTag::Rewrite final : public TagRewriteSteps {
public:
    Rewrite(Id3v2File& file, const ContentEntryTrackRef& track, const TagWriteRequest& request)
        : file_(file), track_(track), request_(request) {}

    bool plan(RewritePlan& plan, std::string& why) override {
        if (!file_.tagReadWhole(stored_, why)) return false;
        check_ = file_.layoutCheck(why);
        if (!check_) return false;
        TagLib::Tag* tag = file_.tag();
        TagLib::ID3v2::Tag* id3 = file_.id3v2Tag(true);
        if (!tag || !id3) {
            why = "TagLib gave no ID3v2 tag";
            return false;
        }
        // TagLib writes versions 2.3 and 2.4; a tag keeps its own. A version
        // 2.2 tag becomes 2.4, every frame rendered anew.
        const int stored = id3->header()->majorVersion();
        version_ = stored == 3 ? 3 : 4;
        spliced_ = stored != 2;
        if (spliced_ && !splice_.start(stored_, *id3, why)) return false;
        framesBefore_ = frameCounts(*id3);
        if (!writeTrack(*tag, *id3)) {
            why = "the tag or its container could not be built";
            return false;
        }
        if (spliced_) {
            std::vector<std::uint8_t> bytes;
            if (!splice_.render(*id3, version_, bytes, why)) return false;
            rendered_ = TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<unsigned int>(bytes.size()));
        } else {
            // A tag left without frames is not written: the file keeps none.
            rendered_ = id3->isEmpty() ? TagLib::ByteVector() : id3->render(TagLib::ID3v2::v4);
        }
        return file_.planTag(rendered_, plan, why);
    }

    const LayoutCheck& layoutCheck() const override { return *check_; }

    // The planned tag, read as TagLib reads it, carries exactly the container
    // frame written, or none when none was written, and every frame the write
    // did not replace.
    bool readBack(RewritePlan&, std::string& why) override {
        HV::KRN::MemoryStream stream;
        if (!stream.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, rendered_.data(), rendered_.size())) {
            why = "the planned tag cannot be read back";
            return false;
        }
        const Id3V2TagStream id3(stream, rendered_.size());
        const std::vector<TagLib::ID3v2::PrivateFrame*> frames = containerFrames(id3);
        const bool asWritten =
            hasContainer_ ? (frames.size() == 1 && frames.front()->data() == container_) : frames.empty();
        if (!asWritten) {
            why = "the planned tag does not carry the container as written";
            return false;
        }
        const std::map<std::string, std::size_t> after = frameCounts(id3);
        for (const auto& [id, count] : framesBefore_) {
            const auto found = after.find(id);
            if (written_.count(id) == 0 && (found == after.end() || found->second != count)) {
                why = "TagLib would not keep the " + id + " frames";
                return false;
            }
        }
        return true;
    }

private:
    // The rows of the field map the request asks for and whose values the
    // tags do not give already, then the container frame. False when the
    // container could not be made (nothing is saved then).
    bool writeTrack(TagLib::Tag& tag, TagLib::ID3v2::Tag& id3) {
        Id3v2Tags tags{tag, id3};
        const ContentEntryTrackRef fromTags = id3v2FieldsOf(tags);
        if (!fromTags) return false;
        std::vector<const Id3v2Field*> rows;
        for (const Id3v2Field& field : id3v2Fields()) {
            if (request_.fields == ETagFieldWrite::kContainerOnly && field.write == EId3v2FieldWrite::kWithFields)
                continue;
            if (id3v2FieldUnchanged(field, *fromTags, *track_)) continue;
            rows.push_back(&field);
            written_.insert(field.frame);
            // A version 2.3 tag stores the date as TYER, TDAT and TIME.
            if (std::string(field.frame) == "TDRC") written_.insert({"TDAT", "TIME"});
        }
        hasContainer_ = request_.mode != kTagWriteFields;
        if (hasContainer_ && !buildContainer(track_, request_, container_)) return false;
        const std::vector<TagLib::ID3v2::PrivateFrame*> containers = containerFrames(id3);
        // The one container frame that already holds the container stays.
        const bool containerKept = hasContainer_ && containers.size() == 1 && containers.front()->data() == container_;

        if (spliced_) {
            // A frame the write deletes may leave its address to a new one:
            // every frame of an id the write may delete is told by its render.
            std::set<std::string> touched = written_;
            if (!containerKept) touched.insert("PRIV");
            splice_.remember(id3, touched);
        }
        for (const Id3v2Field* field : rows) field->toTag(*track_, tags);
        if (version_ == 3 && written_.count("TDRC") != 0) {
            // The date's other parts, which TagLib set aside: its render of
            // the new date gives them back.
            id3.removeFrames("TDAT");
            id3.removeFrames("TIME");
        }
        if (containerKept) return true;
        for (TagLib::ID3v2::PrivateFrame* frame : containers) id3.removeFrame(frame, true);
        if (!hasContainer_) return true;
        auto* priv = new TagLib::ID3v2::PrivateFrame();
        priv->setOwner(kContainerFrameOwner);
        priv->setData(container_);
        id3.addFrame(priv);
        return true;
    }

    Id3v2File& file_;
    const ContentEntryTrackRef& track_;
    const TagWriteRequest& request_;
    std::unique_ptr<LayoutCheck> check_;
    std::vector<std::uint8_t> stored_;  // the tag as the file holds it
    Id3v2TagSplice splice_;
    bool spliced_ = false;
    int version_ = 4;
    TagLib::ByteVector rendered_;  // the new tag, as the plan puts it
    TagLib::ByteVector container_;
    bool hasContainer_ = false;
    std::map<std::string, std::size_t> framesBefore_;
    std::set<std::string> written_;  // the frame ids of the rows written
};

ETagResult TagLibId3v2FileTag::write(const ContentEntryTrackRef& track, const TagWriteRequest& request) {
    const HV::KRN::FileName* file = existingFile(track, format_, "write");
    if (!file) return kTagResultFailed;
    std::string why;
    std::unique_ptr<Id3v2File> opened = takeLastRead(*file);
    if (!opened) opened = openFit(*file, EId3v2FileUse::kWrite, why);
    if (!opened) {
        traceTagGiveUp(format_, "write", file->path(), why);
        return kTagResultFailed;
    }
    Rewrite steps(*opened, track, request);
    return rewriteTags(format_, *file, opened->source(), steps) ? kTagResultOk : kTagResultFailed;
}

}  // namespace HV::DB
