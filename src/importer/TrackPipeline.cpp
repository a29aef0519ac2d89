#include "importer/TrackPipeline.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "platform/Files.h"
#include "tags/TagTrace.h"

namespace HV::Importer {

namespace {

// Tracks held per worker: enough that a worker finds the next write waiting,
// few enough that open files and planned tags stay bounded.
constexpr std::size_t kHeldPerWorker = 2;

bool sameFile(const PAL::TargetIdentity& a, const PAL::TargetIdentity& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// Says on the trace why a write that threw stopped, as far as memory
// allows; called while the exception is handled.
void traceThrown(const DB::PendingRewrite& write) noexcept {
    try {
        std::string why = "stopped by an exception";
        try {
            throw;
        } catch (const std::exception& e) {
            why = std::string("stopped by ") + e.what();
        } catch (...) {
        }
        DB::traceTagGiveUp(write.format(), "write", write.file().path(), why);
    } catch (...) {
        // Not even the trace's text fits: the result says enough.
    }
}

// Finishes a write on a worker. Whatever it throws (memory running out, say)
// is that track's failed write, as any other: the replacement has left the
// file as it was, and the run goes on with the next tracks.
bool finishWrite(DB::PendingRewrite& write) noexcept {
    try {
        return write.finish();
    } catch (...) {
        traceThrown(write);
    }
    return false;
}

}  // namespace

TrackPipeline::TrackPipeline(ConsoleStreams console, unsigned workers)
    : console_(console), maxHeld_(kHeldPerWorker * std::max(1u, workers)) {
    for (unsigned i = 0; i < std::max(1u, workers); ++i) workers_.emplace_back([this] { work(); });
    DB::setRewriteFinisher(this);
}

TrackPipeline::~TrackPipeline() {
    DB::setRewriteFinisher(nullptr);
    drain();
    {
        const std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

ConsoleStreams TrackPipeline::beginTrack(const KRN::FileName& file) {
    // A file read while its new file is still being written would be read
    // as it was, and its own write refused. Without a write held there is
    // nothing to compare with, and the file is not asked.
    const bool anyHandedOver = std::any_of(tracks_.begin(), tracks_.end(),
                                           [](const std::unique_ptr<Track>& t) { return t->handedOver; });
    PAL::TargetIdentity identity;
    if (anyHandedOver && PAL::pathIdentity(file.path(), identity)) {
        const bool underWay = std::any_of(tracks_.begin(), tracks_.end(), [&](const std::unique_ptr<Track>& t) {
            return t->handedOver && sameFile(t->file, identity);
        });
        if (underWay) drain();
    }
    tracks_.push_back(std::make_unique<Track>());
    Track& track = *tracks_.back();
    return ConsoleStreams{&track.out, &track.err};
}

bool TrackPipeline::writeHandedOver() const { return !tracks_.empty() && tracks_.back()->handedOver; }

void TrackPipeline::whenWritten(std::function<void(bool, std::ostream&, std::ostream&)> onWritten) {
    if (!tracks_.empty()) tracks_.back()->onWritten = std::move(onWritten);
}

std::unique_ptr<DB::PendingRewrite> TrackPipeline::take(std::unique_ptr<DB::PendingRewrite> rewrite) {
    // Outside a track's steps there is nobody to tell: the caller finishes
    // it at once and learns its result.
    if (tracks_.empty() || tracks_.back()->ended || tracks_.back()->handedOver) return rewrite;
    Track& track = *tracks_.back();
    track.handedOver = true;
    track.file = rewrite->readAs();
    {
        const std::lock_guard<std::mutex> guard(lock_);
        track.write = std::move(rewrite);
        queue_.push_back(&track);
    }
    changed_.notify_all();
    return nullptr;
}

void TrackPipeline::endTrack() {
    if (!tracks_.empty()) tracks_.back()->ended = true;
    showThrough(maxHeld_);
}

void TrackPipeline::drain() { showThrough(0); }

void TrackPipeline::showThrough(std::size_t keep) {
    while (!tracks_.empty() && tracks_.front()->ended) {
        Track& front = *tracks_.front();
        if (front.handedOver) {
            std::unique_lock<std::mutex> guard(lock_);
            if (!front.finished && tracks_.size() <= keep) return;
            changed_.wait(guard, [&] { return front.finished; });
            guard.unlock();
            if (front.onWritten) front.onWritten(front.written, front.out, front.err);
        }
        *console_.out << front.out.str() << std::flush;
        *console_.err << front.err.str() << std::flush;
        tracks_.pop_front();
    }
}

void TrackPipeline::work() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Track* track = queue_.front();
        queue_.pop_front();
        std::unique_ptr<DB::PendingRewrite> write = std::move(track->write);
        guard.unlock();
        const bool written = finishWrite(*write);
        write.reset();   // the old file's last reader closes here
        guard.lock();
        track->written = written;
        track->finished = true;
        changed_.notify_all();
    }
}

}  // namespace HV::Importer
