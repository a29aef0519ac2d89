// A tag read or write of a format that walks its file itself: the track's
// file opened once, through the same open the read or the rewrite works on,
// and each give-up traced as "<format> <read|write> <path>: <why>".
#pragma once

#include <functional>
#include <string>

#include "krn/FileName.h"
#include "tags/AudioFileTag.h"

namespace HV::DB {

class FileRangeReader;
class TagRewriteSteps;

// The track's file when it has one on disk; null when the track has no
// location, or the file does not exist (traced for format and action, "read"
// or "write").
const HV::KRN::FileName* trackFileOnDisk(const char* format, const ContentEntryTrackRef& track, const char* action);

// Ok when read, given the open file, gives true; else why it did not.
ETagResult readTagFile(const char* format, const ContentEntryTrackRef& track,
                       const std::function<bool(FileRangeReader& file, std::string& why)>& read);

// Ok when the shared safe rewrite put the steps' plan in the file's place
// (or the file already was what it plans).
ETagResult writeTagFile(const char* format, const ContentEntryTrackRef& track, TagRewriteSteps& steps);

}  // namespace HV::DB
