/*
 * Opens a track's file for the formats that parse it themselves. It first checks that the track
 * has a location and that the file exists, then opens one range reader over it. That reader goes
 * either to a read callback or, with the format's steps, to the shared rewrite. Each give-up is
 * traced with the format, the action and the path.
 */
#include "tags/filetag/TagFileAccess.h"

#include <memory>

#include "krn/FileSystem.h"
#include "tags/rewrite/RewritePlan.h"
#include "tags/rewrite/TagRewrite.h"
#include "tags/TagTrace.h"

namespace HV::DB {

const HV::KRN::FileName* trackFileOnDisk(const char* format, const ContentEntryTrackRef& track, const char* action) {
    // A null track or a location index of 0 gives null without a trace, as there is no path to
    // name.
    if (!track || track->getLocationIndex() == 0) return nullptr;
    const HV::KRN::FileName& file = track->getFileName();
    if (!HV::KRN::fileExists(file)) {
        traceTagGiveUp(format, action, file.path(), "the file does not exist");
        return nullptr;
    }
    return &file;
}

namespace {

// The track's file open for reading; null (traced) when the track has no
// location, the file is gone or is no regular file that can be read.
std::shared_ptr<FileRangeReader> openTrackFile(const char* format, const ContentEntryTrackRef& track,
                                               const char* action) {
    const HV::KRN::FileName* file = trackFileOnDisk(format, track, action);
    if (!file) return nullptr;
    auto source = std::make_shared<FileRangeReader>();
    // The open only reports success or failure, so the trace names every condition it checks.
    if (source->open(*file)) return source;
    traceTagGiveUp(format, action, file->path(), "not a regular file of less than 2 GiB, or it cannot be read");
    return nullptr;
}

}  // namespace

ETagResult readTagFile(const char* format, const ContentEntryTrackRef& track,
                       const std::function<bool(FileRangeReader& file, std::string& why)>& read) {
    const std::shared_ptr<FileRangeReader> source = openTrackFile(format, track, "read");
    if (!source) return kTagResultFailed;
    std::string why;
    if (read(*source, why)) return kTagResultOk;
    // The callback's own why is traced; a callback that fails without setting it leaves the text
    // after the colon empty.
    traceTagGiveUp(format, "read", track->getFileName().path(), why);
    return kTagResultFailed;
}

ETagResult writeTagFile(const char* format, const ContentEntryTrackRef& track, TagRewriteSteps& steps) {
    const std::shared_ptr<FileRangeReader> source = openTrackFile(format, track, "write");
    if (!source) return kTagResultFailed;
    // The reader opened here is the one the rewrite works from, so the file is opened once per
    // write.
    return rewriteTags(format, track->getFileName(), source, steps) ? kTagResultOk : kTagResultFailed;
}

}  // namespace HV::DB
