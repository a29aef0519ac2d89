// The one safe way a tag write reaches the user's file. The format plans the
// new file from the file as it was read (the same open file: the new tag in
// memory, every other byte a run kept from the file). A plan that would
// leave the file byte for byte as it is writes nothing: the file keeps its
// inode and its times. Otherwise the plan's layout is checked against the
// file (only the tag's place may differ), the format reads the planned tag
// back (the container it wrote must be there as written), and the new file
// is written beside the file in one pass and replaces it only once complete
// and on disk. Any failure on the way leaves the file as it was and no new
// file behind, and is traced as "<format> write <path>: <why>".
#pragma once

#include <string>

#include "krn/FileName.h"
#include "tags/rewrite/RewritePlan.h"

namespace HV::DB {

class LayoutCheck;

// What a format does inside a rewrite. Each step says why it failed.
class TagRewriteSteps {
public:
    // Plans the new file from the plan's source, the file as it was read.
    virtual bool plan(RewritePlan& plan, std::string& why) = 0;
    // The check of the plan against the file; asked after plan.
    virtual const LayoutCheck& layoutCheck() const = 0;
    // Reads the planned tag back.
    virtual bool readBack(RewritePlan& plan, std::string& why) = 0;

protected:
    ~TagRewriteSteps() = default;
};

// Rewrites file, open as source, through the steps; true when the file holds
// the new tag (replaced, or already byte for byte what the plan gives).
// format names the format in the trace ("MP3").
bool rewriteTags(const char* format, const HV::KRN::FileName& file, FileRangeReader& source, TagRewriteSteps& steps);

}  // namespace HV::DB
