// The one safe way a tag write reaches the user's file. A copy is made
// beside the file; the format writes its tag into the copy; the copy's
// layout is checked against the file (only the tag's place may differ); the
// format reads the copy back (the container it wrote must be there as
// written); only then does the copy replace the file. Any failure on the way
// leaves the file as it was and no copy behind, and is traced as
// "<format> write <path>: <why>".
#pragma once

#include <string>

#include "krn/FileName.h"

namespace HV::DB {

class LayoutCheck;

// What a format does inside a rewrite. Each step says why it failed.
class TagRewriteSteps {
public:
    // Writes the tag into the copy, which starts as a byte copy of the file.
    virtual bool writeInto(const HV::KRN::FileName& copy, std::string& why) = 0;
    // The check of the written copy against the file; asked after writeInto.
    virtual const LayoutCheck& layoutCheck() const = 0;
    // Reads the written copy back.
    virtual bool readBack(const HV::KRN::FileName& copy, std::string& why) = 0;

protected:
    ~TagRewriteSteps() = default;
};

// Rewrites file through the steps; true only when the checked copy replaced
// it. format names the format in the trace ("MP3").
bool rewriteTags(const char* format, const HV::KRN::FileName& file, TagRewriteSteps& steps);

}  // namespace HV::DB
