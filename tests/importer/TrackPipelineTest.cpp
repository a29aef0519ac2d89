// The tracks of a list with their tag writes finishing on worker threads:
// the console shows each track's lines in the run's order whatever order
// the writes finish in, a track whose file is still being written waits
// for that write, and nothing is left unfinished when the pipeline ends.
#include "importer/TrackPipeline.h"

#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "common/Scratch.h"
#include "platform/SafeReplace.h"
#include "platform/Text.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/rewrite/TagRewrite.h"

namespace HV::Importer {
namespace {

using DB::FileRangeReader;
using DB::RewritePlan;

class AlwaysHolds : public DB::LayoutCheck {
public:
    bool holds(FileRangeReader&, RewritePlan&, std::string&) const override { return true; }
};

// A format that appends a text to the file; meanwhile runs once the plan
// is checked, before it is handed over.
class Appending : public DB::TagRewriteSteps {
public:
    Appending(std::string added, std::function<void()> meanwhile)
        : added_(std::move(added)), meanwhile_(std::move(meanwhile)) {}
    bool plan(RewritePlan& plan, std::string&) override {
        plan.keep(0, plan.source().size());
        plan.put(added_.data(), added_.size());
        return true;
    }
    const DB::LayoutCheck& layoutCheck() const override { return check_; }
    bool readBack(RewritePlan&, std::string&) override {
        if (meanwhile_) meanwhile_();
        return true;
    }

private:
    std::string added_;
    std::function<void()> meanwhile_;
    AlwaysHolds check_;
};

class TrackPipelineTest : public ::testing::Test {
protected:
    // What a track's tag write does: reads the file, plans it with added
    // appended and hands the plan over (or finishes it, without a pipeline).
    bool write(const std::string& path, const std::string& added, std::function<void()> meanwhile = {}) {
        const KRN::FileName file(PAL::fromNative(path));
        auto source = std::make_shared<FileRangeReader>();
        if (!source->open(file)) return false;
        Appending steps(added, std::move(meanwhile));
        return DB::rewriteTags("MP3", file, source, steps);
    }
    KRN::FileName name(const std::string& path) { return KRN::FileName(PAL::fromNative(path)); }

    scratch::Folder folder_;
    std::ostringstream out_, err_;
};

TEST_F(TrackPipelineTest, LinesComeInTheRunsOrderWhateverOrderTheWritesFinishIn) {
    std::vector<std::string> files;
    {
        TrackPipeline pipeline(ConsoleStreams{&out_, &err_}, 3);
        for (int i = 0; i < 24; ++i) {
            // Large files, small files and tracks without a write, mixed.
            const std::string path = folder_.native("t" + std::to_string(i) + ".mp3");
            scratch::writeBytes(path, std::string(i % 3 == 0 ? 4 << 20 : 10, 'a'));
            files.push_back(path);
            const ConsoleStreams console = pipeline.beginTrack(name(path));
            *console.out << "processing " << i << " ... ";
            if (i % 4 == 3) {
                *console.out << "done\n";
            } else {
                ASSERT_TRUE(write(path, "+tag"));
                ASSERT_TRUE(pipeline.writeHandedOver());
                pipeline.whenWritten([i](bool written, std::ostream& out, std::ostream& err) {
                    if (written) out << "done\n";
                    else err << "error " << i << "\n";
                });
            }
            pipeline.endTrack();
        }
    }
    std::string expected;
    for (int i = 0; i < 24; ++i) expected += "processing " + std::to_string(i) + " ... done\n";
    EXPECT_EQ(out_.str(), expected);
    EXPECT_EQ(err_.str(), "");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string bytes = scratch::readBytes(files[i]);
        EXPECT_EQ(bytes.size() >= 4 && bytes.compare(bytes.size() - 4, 4, "+tag") == 0, i % 4 != 3) << files[i];
    }
}

// The same file met again while its write is under way: the second track
// reads it only once the first one's new file is in place.
TEST_F(TrackPipelineTest, ATrackWaitsForTheWriteOfItsOwnFile) {
    const std::string path = folder_.native("twice.mp3");
    scratch::writeBytes(path, std::string(8 << 20, 'a'));
    TrackPipeline pipeline(ConsoleStreams{&out_, &err_}, 2);
    pipeline.beginTrack(name(path));
    ASSERT_TRUE(write(path, "first"));
    ASSERT_TRUE(pipeline.writeHandedOver());
    pipeline.endTrack();
    pipeline.beginTrack(name(path));
    const std::string now = scratch::readBytes(path);
    EXPECT_EQ(now.compare(now.size() - 5, 5, "first"), 0) << "read before the first write was in place";
    ASSERT_TRUE(write(path, "second"));
    pipeline.endTrack();
    pipeline.drain();
    const std::string last = scratch::readBytes(path);
    EXPECT_EQ(last.compare(last.size() - 11, 11, "firstsecond"), 0);
}

// A write that fails on the worker (the file changed after it was read)
// gives its track's error line, in its place.
TEST_F(TrackPipelineTest, AFailedWriteReportsInItsPlace) {
    const std::string changed = folder_.native("changed.mp3");
    const std::string fine = folder_.native("fine.mp3");
    scratch::writeBytes(changed, "old");
    scratch::writeBytes(fine, "old");
    {
        TrackPipeline pipeline(ConsoleStreams{&out_, &err_}, 1);
        for (const std::string& path : {changed, fine}) {
            const ConsoleStreams console = pipeline.beginTrack(name(path));
            *console.out << path << " ... ";
            // Another program writes the file after it was read for the write
            // and before the worker can put the new one in place.
            const auto otherProgram = [&] { scratch::writeBytes(changed, "another program's"); };
            ASSERT_TRUE(write(path, "+tag", path == changed ? std::function<void()>(otherProgram) : nullptr));
            pipeline.whenWritten([path](bool written, std::ostream& out, std::ostream& err) {
                if (written) out << "done\n";
                else err << "error: " << path << "\n";
            });
            pipeline.endTrack();
        }
    }
    EXPECT_EQ(scratch::readBytes(changed), "another program's");
    EXPECT_EQ(scratch::readBytes(fine), "old+tag");
    EXPECT_EQ(out_.str(), changed + " ... " + fine + " ... done\n");
    EXPECT_EQ(err_.str(), "error: " + changed + "\n");
}

// Without a track under way, or once the pipeline is gone, a write
// finishes before rewriteTags returns.
TEST_F(TrackPipelineTest, WritesOutsideATrackFinishAtOnce) {
    const std::string path = folder_.native("alone.mp3");
    scratch::writeBytes(path, "old");
    {
        TrackPipeline pipeline(ConsoleStreams{&out_, &err_}, 2);
        ASSERT_TRUE(write(path, "+in"));
        EXPECT_EQ(scratch::readBytes(path), "old+in");
    }
    ASSERT_TRUE(write(path, "+after"));
    EXPECT_EQ(scratch::readBytes(path), "old+in+after");
}

// A write the pipeline does not take (outside a track, after the track
// ended, a track's second write) finishes before rewriteTags returns, and
// one that fails there is reported as failed, not as done.
TEST_F(TrackPipelineTest, AWriteFinishedAtOnceThatFailsIsReportedAsFailed) {
    enum class EWhen { kOutsideATrack, kAfterTheTrackEnded, kSecondWriteOfATrack };
    for (const EWhen when : {EWhen::kOutsideATrack, EWhen::kAfterTheTrackEnded, EWhen::kSecondWriteOfATrack}) {
        SCOPED_TRACE(static_cast<int>(when));
        const std::string first = folder_.native("first.mp3");
        const std::string path = folder_.native("failing.mp3");
        scratch::writeBytes(first, "old");
        scratch::writeBytes(path, "old");
        TrackPipeline pipeline(ConsoleStreams{&out_, &err_}, 1);
        if (when != EWhen::kOutsideATrack) {
            // The track hands a write of another file over first.
            pipeline.beginTrack(name(first));
            ASSERT_TRUE(write(first, "+tag"));
            ASSERT_TRUE(pipeline.writeHandedOver());
        }
        if (when == EWhen::kAfterTheTrackEnded) pipeline.endTrack();
        // Another program writes the file after it was read for the write.
        EXPECT_FALSE(write(path, "+tag", [&] { scratch::writeBytes(path, "another program's"); }));
        EXPECT_EQ(scratch::readBytes(path), "another program's");
        pipeline.endTrack();
        pipeline.drain();
        EXPECT_EQ(scratch::readBytes(first), when == EWhen::kOutsideATrack ? "old" : "old+tag");
    }
}

// A write that throws on its worker (memory runs out once the new file is
// made) is that track's failed write: its error line comes in its place, the
// file keeps its bytes and no new file is left beside it, and the tracks
// after it are written.
TEST_F(TrackPipelineTest, AWriteThatThrowsOnItsWorkerIsThatTracksFailedWrite) {
    const std::string failing = folder_.native("b.mp3");
    PAL::ReplacementHooksForTest hooks;
    hooks.created = [&](const std::string& target) {
        if (target == failing) throw std::bad_alloc();
    };
    PAL::setReplacementHooksForTest(hooks);
    struct Unhook {
        ~Unhook() { PAL::setReplacementHooksForTest({}); }
    } unhook;
    std::vector<std::string> paths;
    {
        TrackPipeline pipeline(ConsoleStreams{&out_, &err_}, 2);
        for (const char* track : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) {
            const std::string path = folder_.native(track);
            paths.push_back(path);
            scratch::writeBytes(path, std::string(1 << 20, 'a'));
            const ConsoleStreams console = pipeline.beginTrack(name(path));
            *console.out << track << " ... ";
            ASSERT_TRUE(write(path, "+tag"));
            ASSERT_TRUE(pipeline.writeHandedOver());
            pipeline.whenWritten([track](bool written, std::ostream& out, std::ostream& err) {
                if (written) out << "done\n";
                else err << "error: " << track << "\n";
            });
            pipeline.endTrack();
        }
    }
    EXPECT_EQ(out_.str(), "a.mp3 ... done\nb.mp3 ... c.mp3 ... done\nd.mp3 ... done\n");
    EXPECT_EQ(err_.str(), "error: b.mp3\n");
    for (const std::string& path : paths)
        EXPECT_EQ(scratch::readBytes(path), std::string(1 << 20, 'a') + (path == failing ? "" : "+tag")) << path;
    EXPECT_EQ(scratch::namesIn(folder_.root()), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3", "d.mp3"}));
}

}  // namespace
}  // namespace HV::Importer
