/*
 * Reads system facts through uname, sysconf, the processor identification instruction and the
 * environment, and implements MountTableWatcher. The watcher holds three descriptors: the mount
 * table, polled for POLLPRI, and two non-blocking eventfds, one to wake the waiter and one to feed
 * a change. open must succeed before wait. Each reported table change recounts the table's lines
 * and compares them with mountCount_. wake and feedChange only write to an eventfd, so other
 * threads can call them while one thread blocks in wait.
 */
#include "platform/System.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define HV_PAL_HAS_CPUID 1
#else
#define HV_PAL_HAS_CPUID 0
#endif

namespace HV::PAL {

bool kernelRelease(std::string& out) {
    struct utsname name;
    if (::uname(&name) != 0) {
        out.clear();
        return false;
    }
    out = name.release;
    return true;
}

std::uint32_t onlineProcessorCount() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; that and 0 become 1, and anything above 0x7fffffff is capped
    // there.
    if (count < 1) return 1;
    if (count > 0x7fffffffL) return 0x7fffffffu;
    return static_cast<std::uint32_t>(count);
}

bool cpuid(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t regs[4]) {
    // Zeroed first so that every false return leaves all four registers at 0.
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#if HV_PAL_HAS_CPUID
    unsigned int a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid_count checks the leaf against the highest of its range.
    if (!__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d)) return false;
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
    return true;
#else
    (void)leaf;
    (void)subleaf;
    return false;
#endif
}

std::string userLocaleName() {
    // LC_ALL is checked before LC_MESSAGES, then LANG; an empty value is skipped as if unset.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return std::string();
}

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// ---- MountTableWatcher ----

namespace {

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        // Reset to -1 so a later close, such as the destructor's after an explicit close, does
        // nothing.
        fd = -1;
    }
}

void signalEventFd(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    // A full counter (never reached) still leaves the descriptor readable.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void drainEventFd(int fd) {
    std::uint64_t value = 0;
    // One read empties the eventfd counter, so several signals before a wait end only one wait;
    // EAGAIN on an empty counter just ends the loop.
    while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool MountTableWatcher::open(const char* mountTablePath) {
    // Closing first lets open run again on an open watcher without leaking descriptors.
    close();
    tableFd_ = ::open(mountTablePath, O_RDONLY | O_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    feedFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (tableFd_ < 0 || wakeFd_ < 0 || feedFd_ < 0) {
        close();
        return false;
    }
    mountCount_ = countMounts();
    // The first poll of a mount table reports nothing old: the kernel takes
    // the table's state at open.
    return true;
}

void MountTableWatcher::close() {
    closeFd(tableFd_);
    closeFd(wakeFd_);
    closeFd(feedFd_);
    mountCount_ = 0;
}

std::size_t MountTableWatcher::countMounts() {
    // When seeking or reading fails, the previous count is returned, so that change never reports
    // a removal.
    if (tableFd_ < 0 || ::lseek(tableFd_, 0, SEEK_SET) < 0) return mountCount_;
    std::size_t lines = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(tableFd_, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return mountCount_;
        }
        if (got == 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') ++lines;
        }
    }
    return lines;
}

MountTableWatcher::EWaitResult MountTableWatcher::wait(bool& removed) {
    removed = false;
    if (tableFd_ < 0) return kFailed;
    for (;;) {
        struct pollfd fds[3];
        fds[0] = {wakeFd_, POLLIN, 0};
        fds[1] = {feedFd_, POLLIN, 0};
        fds[2] = {tableFd_, POLLPRI, 0};
        const int ready = ::poll(fds, 3, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return kFailed;
        }
        // A wake is checked first, then a table change, then a fed change; an undrained feed
        // eventfd stays readable for the next poll.
        if (fds[0].revents & POLLIN) {
            drainEventFd(wakeFd_);
            return kWoken;
        }
        if (fds[2].revents & (POLLPRI | POLLERR)) {
            // poll itself takes the new state, so the next poll waits again.
            const std::size_t count = countMounts();
            // For example, 30 lines before and 28 now set removed; 30 before and 31 now do not.
            removed = count < mountCount_;
            mountCount_ = count;
            return kChanged;
        }
        if (fds[1].revents & POLLIN) {
            drainEventFd(feedFd_);
            // feedChange stores the flag before signalling, so this read sees the flag of the
            // latest feed.
            removed = fedRemoved_.load();
            return kChanged;
        }
        // POLLERR on the table is handled as a change above, so only POLLNVAL makes it fail here.
        if (fds[0].revents & (POLLERR | POLLNVAL) || fds[1].revents & (POLLERR | POLLNVAL) ||
            fds[2].revents & POLLNVAL) {
            return kFailed;
        }
    }
}

void MountTableWatcher::wake() { signalEventFd(wakeFd_); }

void MountTableWatcher::feedChange(bool removed) {
    fedRemoved_.store(removed);
    signalEventFd(feedFd_);
}

}  // namespace HV::PAL
