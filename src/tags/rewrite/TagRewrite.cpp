#include "tags/rewrite/TagRewrite.h"

#include "platform/SafeReplace.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/TagTrace.h"

namespace HV::DB {

bool rewriteTags(const char* format, const HV::KRN::FileName& file, FileRangeReader& source, TagRewriteSteps& steps) {
    const auto giveUp = [&](const std::string& why) {
        traceTagGiveUp(format, "write", file.path(), why);
        return false;
    };
    RewritePlan plan(source);
    std::string why;
    if (!steps.plan(plan, why)) return giveUp(why);
    if (!plan.usable()) return giveUp("the plan keeps bytes the file does not hold");
    // A file that would come out the same already holds the new tag: nothing
    // is written, so there is nothing to check.
    if (plan.leavesSourceAsItIs()) return true;
    if (!steps.layoutCheck().holds(source, plan, why) || !steps.readBack(plan, why)) return giveUp(why);

    HV::PAL::FileReplacement replacement;
    if (!replacement.begin(file.path())) {
        return giveUp("the file may not be replaced (read-only, or no room for a copy)");
    }
    // The file planned from must be the one replaced: not another file put
    // in its place, nor the same one changed, since it was opened to be read.
    if (!(source.openedAs() == replacement.targetIdentity())) {
        replacement.abort();
        return giveUp("the file changed while its tag was prepared");
    }
    const auto write = [&](const void* data, std::size_t count) { return replacement.write(data, count); };
    const auto copy = [&](std::uint64_t offset, std::uint64_t count) {
        return replacement.copyFrom(source.file(), offset, count);
    };
    if (!plan.writeOut(write, copy)) {
        replacement.abort();
        return giveUp("the new file could not be written in full");
    }
    if (!replacement.commit()) return giveUp("the new file could not replace the file");
    return true;
}

}  // namespace HV::DB
