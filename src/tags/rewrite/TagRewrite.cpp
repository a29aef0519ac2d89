#include "tags/rewrite/TagRewrite.h"

#include "platform/SafeReplace.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/TagTrace.h"

namespace HV::DB {

bool rewriteTags(const char* format, const HV::KRN::FileName& file, TagRewriteSteps& steps) {
    const auto giveUp = [&](const std::string& why) {
        traceTagGiveUp(format, "write", file.path(), why);
        return false;
    };
    // Tag libraries edit files in place; here they edit a copy, which
    // replaces the file only once it is complete and checked.
    HV::PAL::FileReplacement replacement;
    if (!replacement.begin(file.path(), HV::PAL::EReplacementStart::kCopyOfTarget)) {
        return giveUp("the file may not be replaced (read-only, or no room for a copy)");
    }
    const HV::KRN::FileName copy(replacement.temporaryPath());
    std::string why;
    if (!steps.writeInto(copy, why) || !steps.layoutCheck().holds(file, copy, why) || !steps.readBack(copy, why)) {
        replacement.abort();
        return giveUp(why);
    }
    if (!replacement.commit()) return giveUp("the checked copy could not replace the file");
    return true;
}

}  // namespace HV::DB
