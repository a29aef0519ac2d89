// The tracks of a list run one after the other, except for the last step of
// their tag writes: writing a track's new file and putting it in place runs
// on worker threads while the next tracks are read and planned. Each
// track's console lines are held until every track before it is through,
// so the console shows exactly what one track after the other shows, and a
// track is read only once no write of its file is under way. A write that
// throws on its worker is that track's failed write; the run goes on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "importer/ConsoleStreams.h"
#include "krn/FileName.h"
#include "platform/Files.h"
#include "tags/rewrite/TagRewrite.h"

namespace HV::Importer {

class TrackPipeline final : public DB::RewriteFinisher {
public:
    // Installs itself as the process's rewrite finisher with workers threads
    // (at least one); console is where the lines finally go.
    TrackPipeline(ConsoleStreams console, unsigned workers);
    // Finishes every write handed over, shows every line, uninstalls itself.
    ~TrackPipeline() override;
    TrackPipeline(const TrackPipeline&) = delete;
    TrackPipeline& operator=(const TrackPipeline&) = delete;

    // Before a track's steps: waits for writes of the same file (named by
    // file) to finish, then gives the streams the track's lines go to.
    ConsoleStreams beginTrack(const KRN::FileName& file);
    // Whether the track begun last handed a write over.
    bool writeHandedOver() const;
    // For a track whose write was handed over: what to do with its result,
    // on this thread, before its lines and the lines of the tracks after it
    // are shown; out and err are the track's own streams.
    void whenWritten(std::function<void(bool written, std::ostream& out, std::ostream& err)> onWritten);
    // After a track's steps: shows the lines of every track that is through,
    // and waits while too many writes are under way.
    void endTrack();
    // Finishes every write handed over and shows every line.
    void drain();

    // RewriteFinisher: the track begun last hands its write over. Outside a
    // track's steps, or for a second write of a track, the write is given
    // back to be finished at once.
    std::unique_ptr<DB::PendingRewrite> take(std::unique_ptr<DB::PendingRewrite> rewrite) override;

private:
    struct Track {
        std::ostringstream out, err;
        // Set on this thread when the write is handed over; a worker takes
        // it, and lets it go (closing the old file) on its own thread.
        std::unique_ptr<DB::PendingRewrite> write;
        bool handedOver = false;
        PAL::TargetIdentity file;   // what the file was when read
        std::function<void(bool, std::ostream&, std::ostream&)> onWritten;
        bool ended = false;
        bool finished = false;   // the write, when there is one
        bool written = false;
    };

    // Shows the tracks at the front that are through; with wait, waits for
    // the front track's write first while more than keep tracks are held.
    void showThrough(std::size_t keep);
    void work();

    ConsoleStreams console_;
    std::size_t maxHeld_;
    std::deque<std::unique_ptr<Track>> tracks_;   // in run order; only this thread changes it
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Track*> queue_;   // writes waiting for a worker
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace HV::Importer
