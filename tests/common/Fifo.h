// A FIFO for tests of opens that must never wait for its other end. While a
// FifoRelease lives, a watcher waits; if the scope is still open after the
// grace period, it opens both ends of the FIFO itself, which lets a waiting
// open return, so the test reports the wait (released() is true) instead of
// hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace scratch {

inline void makeFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path);
}

class FifoRelease {
public:
    explicit FifoRelease(std::string path, std::chrono::milliseconds grace = std::chrono::seconds(5))
        : path_(std::move(path)), watcher_([this, grace] { watch(grace); }) {}
    ~FifoRelease() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        watcher_.join();
        if (reader_ >= 0) ::close(reader_);
        if (writer_ >= 0) ::close(writer_);
    }
    FifoRelease(const FifoRelease&) = delete;
    FifoRelease& operator=(const FifoRelease&) = delete;

    // True when something in the scope waited on the FIFO past the grace period.
    bool released() const { return released_.load(); }

private:
    void watch(std::chrono::milliseconds grace) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, grace, [this] { return done_; })) return;
        // A reader end first: a waiting writer needs it, and it lets the
        // writer end below open without waiting itself.
        reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        released_.store(true);
    }

    std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<bool> released_{false};
    int reader_ = -1;
    int writer_ = -1;
    std::thread watcher_;
};

}  // namespace scratch
