#include "tags/rewrite/TagRewrite.h"

#include <atomic>
#include <utility>

#include "platform/SafeReplace.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/TagTrace.h"

namespace HV::DB {

namespace {

std::atomic<RewriteFinisher*> g_finisher{nullptr};

}  // namespace

void setRewriteFinisher(RewriteFinisher* finisher) { g_finisher.store(finisher, std::memory_order_release); }

PendingRewrite::PendingRewrite(const char* format, HV::KRN::FileName file, std::unique_ptr<RewritePlan> plan)
    : format_(format), file_(std::move(file)), plan_(std::move(plan)) {}

bool PendingRewrite::finish() {
    const auto giveUp = [&](const std::string& why) {
        traceTagGiveUp(format_, "write", file_.path(), why);
        return false;
    };
    HV::PAL::FileReplacement replacement;
    if (!replacement.begin(file_.path())) {
        return giveUp("the file may not be replaced (read-only, or no room for a copy)");
    }
    // The file planned from must be the one replaced: not another file put
    // in its place, nor the same one changed, since it was opened to be read.
    FileRangeReader& source = plan_->source();
    if (!(source.openedAs() == replacement.targetIdentity())) {
        replacement.abort();
        return giveUp("the file changed while its tag was prepared");
    }
    const auto write = [&](const void* data, std::size_t count) { return replacement.write(data, count); };
    const auto copy = [&](std::uint64_t offset, std::uint64_t count) {
        return replacement.copyFrom(source.file(), offset, count);
    };
    if (!plan_->writeOut(write, copy)) {
        replacement.abort();
        return giveUp("the new file could not be written in full");
    }
    if (!replacement.commit()) return giveUp("the new file could not replace the file");
    return true;
}

bool rewriteTags(const char* format, const HV::KRN::FileName& file, const std::shared_ptr<FileRangeReader>& source,
                 TagRewriteSteps& steps) {
    const auto giveUp = [&](const std::string& why) {
        traceTagGiveUp(format, "write", file.path(), why);
        return false;
    };
    auto plan = std::make_unique<RewritePlan>(source);
    std::string why;
    if (!steps.plan(*plan, why)) return giveUp(why);
    if (!plan->usable()) return giveUp("the plan keeps bytes the file does not hold");
    // A file that would come out the same already holds the new tag: nothing
    // is written, so there is nothing to check.
    if (plan->leavesSourceAsItIs()) return true;
    if (!steps.layoutCheck().holds(*source, *plan, why) || !steps.readBack(*plan, why)) return giveUp(why);

    auto pending = std::make_unique<PendingRewrite>(format, file, std::move(plan));
    RewriteFinisher* finisher = g_finisher.load(std::memory_order_acquire);
    if (finisher && pending->newBytes() <= kMaxHandedOverBytes) {
        pending = finisher->take(std::move(pending));
        if (!pending) return true;
    }
    return pending->finish();
}

}  // namespace HV::DB
