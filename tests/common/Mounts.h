// Small file systems for tests: a tmpfs of a given size, mounted in a mount
// namespace of its own so that nothing outside the test ever sees it and
// everything goes when the test is done.
//
// A process can enter a private mount namespace only while it has one
// thread (unshare(CLONE_NEWNS) fails otherwise), and a test program has
// started threads long before. So the helper forks: the child enters the
// namespace, mounts the file systems and runs the test's body; its
// EXPECT/ASSERT failures are sent back and reported in the test at their own
// file and line. Mounting needs root; anywhere else the test is skipped with
// the reason.
//
// Use:
//
//     TEST_F(WriterTest, FullDiskLeavesTheFile) {
//         scratch::Folder dir;
//         const std::string volume = dir.native("volume");
//         mounts::inPrivateTmpfs({{volume, 256 * 1024}}, [&] {
//             // volume is a tmpfs of 256 KiB here, and only here.
//             scratch::writeBytes(volume + "/song.mp3", bytes);
//             EXPECT_FALSE(writeTags(volume + "/song.mp3"));
//         });
//     }
//
// Several volumes are mounted in the order given, so one may lie inside
// another. The body runs in the child: what it changes in memory is gone
// when it ends, and only its test results come back. Call the helper last in
// a test: a skip returns from the helper, not from the test.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace mounts {

struct Tmpfs {
    std::string mountPoint;   // made when missing
    std::size_t bytes;
};

// Makes the calling process's mounts its own: none it makes reaches the rest
// of the system. Works only in a process with one thread; false, with the
// reason, when it cannot be had.
inline bool enterPrivateNamespace(std::string& why) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("private mount namespace: ") + std::strerror(errno);
        return false;
    }
    return true;
}

namespace detail {

// What the child sends back, one record per result: a kind, the file, the
// line and the text, each ended by a NUL.
enum RecordKind : char { kFailure = 'F', kSkip = 'S', kNoMount = 'N' };

inline void sendRecord(int fd, RecordKind kind, const char* file, int line, const std::string& text) {
    std::string record;
    for (const std::string& field : {std::string(1, kind), std::string(file != nullptr ? file : ""),
                                     std::to_string(line), text}) {
        record += field;
        record += '\0';
    }
    for (std::size_t sent = 0; sent < record.size();) {
        const ssize_t n = ::write(fd, record.data() + sent, record.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Sends each failure or skip of the body as it happens, so that what was
// found before a crash still reaches the parent.
class PipeReporter : public testing::ScopedFakeTestPartResultReporter {
public:
    // The base's result array is never used: every result goes to the pipe.
    explicit PipeReporter(int fd) : ScopedFakeTestPartResultReporter(INTERCEPT_ALL_THREADS, nullptr), fd_(fd) {}

    void ReportTestPartResult(const testing::TestPartResult& result) override {
        if (!result.failed() && !result.skipped()) return;
        std::lock_guard<std::mutex> hold(lock_);   // one record at a time from the body's threads
        sendRecord(fd_, result.failed() ? kFailure : kSkip, result.file_name(), result.line_number(),
                   result.message());
    }

private:
    int fd_;
    std::mutex lock_;
};

[[noreturn]] inline void runChild(int fd, const std::vector<Tmpfs>& volumes, const std::function<void()>& body) {
    std::string why;
    if (!enterPrivateNamespace(why)) {
        sendRecord(fd, kNoMount, nullptr, 0, why);
        ::_exit(0);
    }
    for (const Tmpfs& volume : volumes) {
        std::error_code ignored;
        std::filesystem::create_directories(volume.mountPoint, ignored);
        const std::string options = "size=" + std::to_string(volume.bytes) + ",mode=0700";
        if (::mount("mirafold-test", volume.mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            sendRecord(fd, kNoMount, nullptr, 0, "tmpfs on " + volume.mountPoint + ": " + std::strerror(errno));
            ::_exit(0);
        }
    }
    {
        PipeReporter reporter(fd);
        try {
            body();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "exception in the private-mount body: " << error.what();
        } catch (...) {
            ADD_FAILURE() << "unknown exception in the private-mount body";
        }
    }
    // No exit handlers: the child must not run the parent's clean-ups.
    ::_exit(0);
}

inline std::string readAll(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace detail

// Runs body in a child process in whose own mount namespace each volume is a
// fresh tmpfs of its size; the body's failures become the test's. Skips the
// test when not root or when the mounts are refused.
inline void inPrivateTmpfs(const std::vector<Tmpfs>& volumes, const std::function<void()>& body) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root; this test runs only as root";
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        detail::runChild(fds[1], volumes, body);
    }
    const int forkError = errno;
    ::close(fds[1]);
    const std::string records = child > 0 ? detail::readAll(fds[0]) : std::string();
    ::close(fds[0]);
    ASSERT_GT(child, 0) << "fork: " << std::strerror(forkError);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    std::vector<std::string> fields;
    for (std::size_t at = 0; at < records.size();) {
        const std::size_t end = records.find('\0', at);
        if (end == std::string::npos) break;   // a record cut short by a crash
        fields.push_back(records.substr(at, end - at));
        at = end + 1;
    }
    std::string skipped;
    for (std::size_t i = 0; i + 3 < fields.size(); i += 4) {
        const std::string& text = fields[i + 3];
        const char kind = fields[i].empty() ? '\0' : fields[i][0];
        if (kind == detail::kNoMount) GTEST_SKIP() << "no private tmpfs here: " << text;
        if (kind == detail::kSkip) {
            skipped = text;
        } else {
            ADD_FAILURE_AT(fields[i + 1].c_str(), std::stoi(fields[i + 2])) << text;
        }
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the child running the test ended by signal " << WTERMSIG(status);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace mounts
