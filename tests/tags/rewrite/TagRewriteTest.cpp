// The shared safe rewrite: whatever step of a format fails, the file stays
// as it was, no copy is left beside it, and the trace says which step gave
// up; only a copy that passed every step replaces the file.
#include "tags/rewrite/TagRewrite.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Capture.h"
#include "common/Scratch.h"
#include "platform/Text.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/TagTrace.h"

namespace HV::DB {
namespace {

// A layout check that answers as it is told.
class FixedCheck : public LayoutCheck {
public:
    bool holds(FileRangeReader&, RewritePlan&, std::string& why) const override {
        if (!holds_) why = "the fixed check says no";
        return holds_;
    }
    bool holds_ = true;
};

// A format that appends to the file (or keeps it as it is) and fails where
// it is told to.
class AppendingSteps : public TagRewriteSteps {
public:
    enum class EFailAt { kNowhere, kPlan, kLayout, kReadBack };

    AppendingSteps(EFailAt failAt, std::string added) : failAt_(failAt), added_(std::move(added)) {
        check_.holds_ = failAt != EFailAt::kLayout;
    }

    bool plan(RewritePlan& plan, std::string& why) override {
        plan.keep(0, plan.source().size());
        plan.put(added_.data(), added_.size());
        if (duringPlan) duringPlan();
        if (failAt_ == EFailAt::kPlan) why = "the plan says no";
        return failAt_ != EFailAt::kPlan;
    }
    const LayoutCheck& layoutCheck() const override { return check_; }
    bool readBack(RewritePlan& plan, std::string& why) override {
        planSeen_.assign(static_cast<std::size_t>(plan.size()), '\0');
        EXPECT_TRUE(plan.readAt(0, planSeen_.data(), static_cast<std::uint32_t>(plan.size())));
        if (failAt_ == EFailAt::kReadBack) why = "the read-back says no";
        return failAt_ != EFailAt::kReadBack;
    }

    std::function<void()> duringPlan;  // another program at work
    std::string planSeen_;

private:
    EFailAt failAt_;
    std::string added_;
    FixedCheck check_;
};

class TagRewriteTest : public ::testing::Test {
protected:
    scratch::Folder folder_;
};

TEST_F(TagRewriteTest, EveryFailureLeavesTheFileAndTracesItsStep) {
    using EFailAt = AppendingSteps::EFailAt;
    struct Row {
        const char* name;
        EFailAt failAt;
        bool readOnly;
        bool changedMeanwhile;
        const char* why;  // empty: the rewrite succeeds
    } rows[] = {
        {"every step passes", EFailAt::kNowhere, false, false, ""},
        {"the format's plan fails", EFailAt::kPlan, false, false, "the plan says no"},
        {"the layout check fails", EFailAt::kLayout, false, false, "the fixed check says no"},
        {"the read-back fails", EFailAt::kReadBack, false, false, "the read-back says no"},
        {"the file may not be written", EFailAt::kNowhere, true, false,
         "the file may not be replaced (read-only, or no room for a copy)"},
        {"another program wrote the file after it was read", EFailAt::kNowhere, false, true,
         "the file changed while its tag was prepared"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string sub = folder_.native(std::string("case-") + std::to_string(&row - rows));
        ::mkdir(sub.c_str(), 0700);
        const std::string path = sub + "/song.mp3";
        scratch::writeBytes(path, "the old file", row.readOnly ? 0444 : 0644);
        const KRN::FileName file(HV::PAL::fromNative(path));
        auto source = std::make_shared<FileRangeReader>();
        ASSERT_TRUE(source->open(file));

        AppendingSteps steps(row.failAt, " and a new tag");
        if (row.changedMeanwhile) steps.duringPlan = [&] { scratch::writeBytes(path, "another program's file"); };
        capture::SinkCapture trace;
        const bool written = rewriteTags("MP3", file, source, steps);

        const bool succeeds = row.why[0] == '\0';
        EXPECT_EQ(written, succeeds);
        EXPECT_EQ(scratch::readBytes(path), succeeds             ? "the old file and a new tag"
                                            : row.changedMeanwhile ? "another program's file"
                                                                   : "the old file");
        EXPECT_EQ(scratch::namesIn(sub), std::vector<std::string>{"song.mp3"}) << "no new file is left behind";
        if (succeeds) {
            EXPECT_EQ(steps.planSeen_, "the old file and a new tag") << "the plan reads as the new file";
            EXPECT_TRUE(trace.texts.empty());
        } else {
            ASSERT_EQ(trace.texts.size(), 1u);
            EXPECT_EQ(trace.texts[0], std::string(kTagTraceChannel + 1) + ": MP3 write " + path + ": " + row.why + "\n");
        }
    }
}

// A plan that gives the file byte for byte writes nothing: the file keeps
// its inode and times, and its folder gains no entry even for a moment. A
// read-only file that would come out the same counts as written.
TEST_F(TagRewriteTest, AFileThatWouldComeOutTheSameIsNotWritten) {
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        const std::string path = folder_.native(readOnly ? "ro.mp3" : "rw.mp3");
        scratch::writeBytes(path, "the old file", readOnly ? 0444 : 0644);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        struct stat folderBefore {};
        ASSERT_EQ(::stat(folder_.native("").c_str(), &folderBefore), 0);
        const KRN::FileName file(HV::PAL::fromNative(path));
        auto source = std::make_shared<FileRangeReader>();
        ASSERT_TRUE(source->open(file));
        AppendingSteps steps(AppendingSteps::EFailAt::kNowhere, "");
        capture::SinkCapture trace;
        EXPECT_TRUE(rewriteTags("MP3", file, source, steps));
        EXPECT_TRUE(trace.texts.empty());
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        struct stat folderAfter {};
        ASSERT_EQ(::stat(folder_.native("").c_str(), &folderAfter), 0);
        EXPECT_EQ(folderAfter.st_mtim.tv_nsec, folderBefore.st_mtim.tv_nsec) << "no new file was made beside it";
    }
}

// With a finisher installed, a checked plan is handed over instead of being
// written: the file stays as it is until the finisher finishes it, on any
// thread, and then only while the file is still what was read.
TEST_F(TagRewriteTest, AFinisherTakesTheLastStepOffTheCallersThread) {
    struct Collecting : RewriteFinisher {
        std::unique_ptr<PendingRewrite> take(std::unique_ptr<PendingRewrite> rewrite) override {
            taken.push_back(std::move(rewrite));
            return nullptr;
        }
        std::vector<std::unique_ptr<PendingRewrite>> taken;
    } finisher;
    struct Installed {
        explicit Installed(RewriteFinisher* f) { setRewriteFinisher(f); }
        ~Installed() { setRewriteFinisher(nullptr); }
    } installed(&finisher);

    // A plan holding more new bytes than a finisher may hold is written at
    // once, not handed over.
    const auto plannedWrite = [&](const std::string& name, const std::string& added) {
        const std::string path = folder_.native(name);
        scratch::writeBytes(path, "the old file");
        const KRN::FileName file(HV::PAL::fromNative(path));
        auto source = std::make_shared<FileRangeReader>();
        EXPECT_TRUE(source->open(file));
        AppendingSteps steps(AppendingSteps::EFailAt::kNowhere, added);
        EXPECT_TRUE(rewriteTags("MP3", file, source, steps));
        const bool handedOver = added.size() <= kMaxHandedOverBytes;
        EXPECT_TRUE(scratch::readBytes(path) == (handedOver ? "the old file" : "the old file" + added))
            << "nothing written before the finisher's turn, unless the plan is too large to hand over";
        return path;
    };
    const std::string written = plannedWrite("written.mp3", " and a new tag");
    const std::string changed = plannedWrite("changed.mp3", " and a new tag");
    plannedWrite("same.mp3", "");   // a file that comes out the same is never handed over
    plannedWrite("large.mp3", std::string(kMaxHandedOverBytes + 1, 'x'));
    ASSERT_EQ(finisher.taken.size(), 2u);
    EXPECT_EQ(finisher.taken[0]->file().path(), HV::PAL::fromNative(written));

    scratch::writeBytes(changed, "another program's file");
    capture::SinkCapture trace;
    bool results[2] = {};
    std::thread worker([&] {
        for (std::size_t i = 0; i < 2; ++i) results[i] = finisher.taken[i]->finish();
    });
    worker.join();
    EXPECT_TRUE(results[0]);
    EXPECT_EQ(scratch::readBytes(written), "the old file and a new tag");
    EXPECT_FALSE(results[1]);
    EXPECT_EQ(scratch::readBytes(changed), "another program's file");
    EXPECT_EQ(trace.texts, std::vector<std::string>{std::string(kTagTraceChannel + 1) + ": MP3 write " + changed +
                                                    ": the file changed while its tag was prepared\n"});
}

}  // namespace
}  // namespace HV::DB
