// The one safe way a tag write reaches the user's file. The format plans the
// new file from the file as it was read (the same open file: the new tag in
// memory, every other byte a run kept from the file). A plan that would
// leave the file byte for byte as it is writes nothing: the file keeps its
// inode and its times. Otherwise the plan's layout is checked against the
// file (only the tag's place may differ), the format reads the planned tag
// back (the container it wrote must be there as written), and the new file
// is written beside the file in one pass and replaces it only once complete
// and on disk, and only while the file is still what was read. Any failure
// on the way leaves the file as it was and no new file behind, and is
// traced as "<format> write <path>: <why>".
//
// A caller may take the last step (writing the new file and putting it in
// place) off its thread: with a RewriteFinisher installed, a checked plan
// is handed over as a PendingRewrite and the caller learns its result from
// the finisher.
#pragma once

#include <memory>
#include <string>

#include "krn/FileName.h"
#include "platform/Files.h"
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

// A checked plan whose new file is still to be written and put in place. It
// keeps the file open and touches nothing else, so it may finish on any
// thread.
class PendingRewrite {
public:
    PendingRewrite(const char* format, HV::KRN::FileName file, std::unique_ptr<RewritePlan> plan);
    PendingRewrite(const PendingRewrite&) = delete;
    PendingRewrite& operator=(const PendingRewrite&) = delete;

    // Writes the new file and puts it in the file's place; true when it did,
    // else traced and the file left as it was.
    bool finish();
    const HV::KRN::FileName& file() const { return file_; }
    // The format's name in the trace ("MP3").
    const char* format() const { return format_; }
    // What the file was when it was read.
    const HV::PAL::TargetIdentity& readAs() const { return plan_->source().openedAs(); }
    // The bytes the rewrite holds in memory until it is finished.
    std::uint64_t newBytes() const { return plan_->newBytes(); }

private:
    const char* format_;
    HV::KRN::FileName file_;
    std::unique_ptr<RewritePlan> plan_;
};

// Takes the last steps of rewrites from the thread that planned them.
class RewriteFinisher {
public:
    virtual ~RewriteFinisher() = default;
    // Null when the rewrite was taken; a rewrite it gives back is the
    // caller's to finish.
    virtual std::unique_ptr<PendingRewrite> take(std::unique_ptr<PendingRewrite> rewrite) = 0;
};

// The process's finisher; null (the default): every rewrite finishes before
// rewriteTags returns. A plan that holds more than kMaxHandedOverBytes of
// new bytes is never handed over, but finished at once: the plans a
// finisher holds, a few per worker, stay small whatever the files.
constexpr std::uint64_t kMaxHandedOverBytes = 16u << 20;
void setRewriteFinisher(RewriteFinisher* finisher);

// Rewrites file, open as source, through the steps; true when the file holds
// the new tag (replaced, or already byte for byte what the plan gives) or
// when the finisher took its checked plan. format names the format in the
// trace ("MP3").
bool rewriteTags(const char* format, const HV::KRN::FileName& file, const std::shared_ptr<FileRangeReader>& source,
                 TagRewriteSteps& steps);

}  // namespace HV::DB
