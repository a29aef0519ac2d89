// The shared safe rewrite: whatever step of a format fails, the file stays
// as it was, no copy is left beside it, and the trace says which step gave
// up; only a copy that passed every step replaces the file.
#include "tags/rewrite/TagRewrite.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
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
    bool holds(const KRN::FileName&, const KRN::FileName&, std::string& why) const override {
        if (!holds_) why = "the fixed check says no";
        return holds_;
    }
    bool holds_ = true;
};

// A format that appends to the copy and fails where it is told to.
class AppendingSteps : public TagRewriteSteps {
public:
    enum class EFailAt { kNowhere, kWrite, kLayout, kReadBack };

    explicit AppendingSteps(EFailAt failAt) : failAt_(failAt) { check_.holds_ = failAt != EFailAt::kLayout; }

    bool writeInto(const KRN::FileName& copy, std::string& why) override {
        const std::string native = HV::PAL::toNative(copy.path());
        scratch::writeBytes(native, scratch::readBytes(native) + " and a new tag");
        if (failAt_ == EFailAt::kWrite) why = "the write says no";
        return failAt_ != EFailAt::kWrite;
    }
    const LayoutCheck& layoutCheck() const override { return check_; }
    bool readBack(const KRN::FileName& copy, std::string& why) override {
        copySeen_ = scratch::readBytes(HV::PAL::toNative(copy.path()));
        if (failAt_ == EFailAt::kReadBack) why = "the read-back says no";
        return failAt_ != EFailAt::kReadBack;
    }

    std::string copySeen_;

private:
    EFailAt failAt_;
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
        const char* why;  // empty: the rewrite succeeds
    } rows[] = {
        {"every step passes", EFailAt::kNowhere, false, ""},
        {"the format's write fails", EFailAt::kWrite, false, "the write says no"},
        {"the layout check fails", EFailAt::kLayout, false, "the fixed check says no"},
        {"the read-back fails", EFailAt::kReadBack, false, "the read-back says no"},
        {"the file may not be written", EFailAt::kNowhere, true,
         "the file may not be replaced (read-only, or no room for a copy)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string sub = folder_.native(std::string("case-") + std::to_string(&row - rows));
        ::mkdir(sub.c_str(), 0700);
        const std::string path = sub + "/song.mp3";
        scratch::writeBytes(path, "the old file", row.readOnly ? 0444 : 0644);
        const KRN::FileName file(HV::PAL::fromNative(path));

        AppendingSteps steps(row.failAt);
        capture::SinkCapture trace;
        const bool written = rewriteTags("MP3", file, steps);

        const bool succeeds = row.why[0] == '\0';
        EXPECT_EQ(written, succeeds);
        EXPECT_EQ(scratch::readBytes(path), succeeds ? "the old file and a new tag" : "the old file");
        EXPECT_EQ(scratch::namesIn(sub), std::vector<std::string>{"song.mp3"}) << "no copy is left behind";
        if (succeeds) {
            EXPECT_EQ(steps.copySeen_, "the old file and a new tag") << "the copy started as the file";
            EXPECT_TRUE(trace.texts.empty());
        } else {
            ASSERT_EQ(trace.texts.size(), 1u);
            EXPECT_EQ(trace.texts[0], std::string(kTagTraceChannel + 1) + ": MP3 write " + path + ": " + row.why + "\n");
        }
    }
}

}  // namespace
}  // namespace HV::DB
