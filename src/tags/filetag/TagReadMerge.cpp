/*
 * Carries a format's own read through a merge in a fixed order. begin snapshots the track;
 * container or noContainer may then run any number of times. finish merges the snapshot, the
 * container copy and the values the read set on the track.
 */
#include "tags/ContainerCoding.h"
#include "tags/filetag/TagReadMerge.h"

#include "coverart/CoverArtManager.h"
#include "solm/MetadataContainer.h"
#include "tags/TagTrace.h"

namespace HV::DB {

ContentEntryTrackRef blankTrack() {
    return ContentEntryTrack::fromEntry(createContentEntry(kContentEntryTrack, HV::KRN::FileName(), nullptr, nullptr));
}

bool TagReadMerge::begin() {
    ContentEntryTrack& track = *track_;
    // A cover id the store no longer holds, or any id when the request has no store, is cleared
    // before the snapshot so it cannot return through the merge.
    if (!track.getCoverArtId().empty() &&
        (!request_.coverArt || !request_.coverArt->hasCoverArt(track.getCoverArtId()))) {
        track.setCoverArtId(HV::KRN::WString());
    }
    snapshot_ = ContentEntryTrack::fromEntry(track.clone());
    return static_cast<bool>(snapshot_);
}

void TagReadMerge::noContainer() {
    found_ = false;
    size_ = 0;
    copy_ = nullptr;
}

void TagReadMerge::container(const std::uint8_t* bytes, std::uint32_t count) {
    noContainer();
    // Each container starts from the snapshot, never from an earlier container's copy, so a later
    // one replaces the earlier one whole.
    copy_ = ContentEntryTrack::fromEntry(snapshot_->clone());
    if (!copy_) return;
    const MetadataCoding coding = readCoding(request_);
    if (readContainerBytes(bytes, count, copy_, coding)) {
        found_ = true;
        size_ = count;
        return;
    }
    // Nothing of a container that failed half-way reaches the merge.
    copy_ = nullptr;
    traceTagGiveUp(format_, "read", track_->getFileName().path(), "the container did not read; it counts as absent");
}

bool TagReadMerge::finish(const SeratoMarkerSet& markers) {
    const ContentEntryTrackRef merged = ContentEntryTrack::mergeTagFields(snapshot_, copy_, track_, found_);
    if (!merged || !merged->copyTo(track_, false)) return false;
    std::int32_t year = 0, month = 0, day = 0;
    track_->getReleaseDate(year, month, day);
    // For example, a tag year of 2019 over a container date of 2018-05-03 gives 2019-01-01, while
    // a tag year of 2018 keeps 2018-05-03.
    if (tagYear_ != 0 && tagYear_ != year) track_->setReleaseDate(tagYear_, 1, 1);
    if (found_) {
        track_->setContainerSize(static_cast<std::int32_t>(size_));
        // Chunks of newer writers travel on with the track.
        track_->takeUnknownChunksFrom(*copy_);
    }
    mergeSeratoMarkers(request_.cueMode, markers, track_);
    return true;
}

}  // namespace HV::DB
