// System facts (kernel release, processors, the processor's identification
// instruction, the user's language) and the mount-table watcher.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace HV::PAL {

// uname's release text ("6.1.0-18-amd64"). False when uname fails.
bool kernelRelease(std::string& out);

// Processors online (sysconf), at least 1.
std::uint32_t onlineProcessorCount();

// Runs the processor's identification instruction for leaf (and subleaf)
// into eax, ebx, ecx, edx. False, with all four 0, when the leaf is above the
// highest one of its range (standard or extended) or the processor has no
// such instruction.
bool cpuid(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t regs[4]);

// The first of LC_ALL, LC_MESSAGES, LANG that is set and not empty; empty
// when none is.
std::string userLocaleName();

// The value of the environment variable; empty when it is not set.
std::string environmentValue(const char* name);

// Watches the mount table of the process's mount namespace
// (/proc/self/mountinfo signals each mount and unmount to poll with POLLPRI).
// One thread waits; any thread may wake it or feed it a change.
class MountTableWatcher {
public:
    enum EWaitResult { kChanged, kWoken, kFailed };

    MountTableWatcher() = default;
    MountTableWatcher(const MountTableWatcher&) = delete;
    MountTableWatcher& operator=(const MountTableWatcher&) = delete;
    ~MountTableWatcher() { close(); }

    // Opens the mount table and the wake-up descriptors and counts the
    // mounts. False (nothing left open) when any of them fails.
    bool open(const char* mountTablePath = "/proc/self/mountinfo");
    // Not while a thread waits.
    void close();
    bool isOpen() const { return tableFd_ >= 0; }

    // Blocks until the mount table changes (kChanged, removed = the table
    // holds fewer mounts than before), a change is fed (kChanged with the
    // fed flag), or wake() (kWoken). kFailed when poll fails.
    EWaitResult wait(bool& removed);
    // Ends the current (or next) wait with kWoken.
    void wake();
    // Ends the current (or next) wait with kChanged as if the table had
    // changed; for tests of the code that reacts to changes.
    void feedChange(bool removed);

    // The mounts seen at the last open or change.
    std::size_t mountCount() const { return mountCount_; }

private:
    std::size_t countMounts();

    int tableFd_ = -1;
    int wakeFd_ = -1;
    int feedFd_ = -1;
    std::size_t mountCount_ = 0;
    std::atomic<bool> fedRemoved_{false};
};

}  // namespace HV::PAL
