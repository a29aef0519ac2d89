/*
 * Keeps one process-wide list of device-change listeners and a background thread that waits on a
 * mount-table watcher and passes each change on to them. startDeviceNotification creates the
 * listener lock, opens the watcher (on the test path if one was set) and starts the thread.
 * stopDeviceNotification aborts, wakes and joins that thread, then closes the watcher, empties the
 * list and destroys the lock. All shared state lives in one heap-held DeviceState: startLock
 * serialises the lifecycle calls and listenerLock guards the list. notifyMountChange is the single
 * delivery path, used by the thread and callable directly.
 */
#include "krn/DeviceNotification.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "krn/Assert.h"
#include "krn/Sync.h"
#include "krn/Thread.h"
#include "krn/VolumeInfo.h"
#include "platform/System.h"

namespace HV::KRN {

namespace {

constexpr char kTraceChannel[] = "+KRN.DeviceNotification";

// Set for the whole of run(), so stopDeviceNotification can tell when a listener on the watcher
// thread is calling it.
thread_local bool t_onWatcherThread = false;

class MountWatcherThread;

struct DeviceState {
    std::mutex startLock;  // serialises start-up, shutdown and the test feed
    // Atomic so add, remove and notify can check it without taking startLock. It stays true even
    // when the watcher could not be opened, so a later start returns true at once without retrying
    // the open.
    std::atomic<bool> started{false};
    CriticalSection listenerLock;
    std::vector<DeviceNotificationListener*> listeners;
    PAL::MountTableWatcher watcher;
    // Null before start-up and also when the mount table could not be opened; stop and the test
    // feed rely on this to skip the thread.
    MountWatcherThread* thread = nullptr;
    std::string mountTablePath;  // empty: the process's own
};

// Never destroyed: a watcher left running at exit must not find it gone.
DeviceState& state() {
    static DeviceState* s = new DeviceState;
    return *s;
}

void traceText(const char* text) {
    const std::string line(text);
    trace(kTraceChannel, TextRef(line));
}

// Waits for mount-table changes and reports each one until aborted.
class MountWatcherThread : public AbortReadyThread {
public:
    explicit MountWatcherThread(PAL::MountTableWatcher& watcher)
        : AbortReadyThread("DeviceNotify"), watcher_(watcher) {}

    void run() override {
        t_onWatcherThread = true;
        while (!isAbortRequested()) {
            bool removed = false;
            // wait fills in removed. kChanged is reported and kFailed ends the loop; any other
            // result goes round again and rechecks the abort flag.
            const PAL::MountTableWatcher::EWaitResult result = watcher_.wait(removed);
            // Rechecked right after wait because stop requests the abort and then calls wake, so a
            // return caused by that wake is not reported to listeners.
            if (isAbortRequested()) break;
            if (result == PAL::MountTableWatcher::kChanged) {
                notifyMountChange(removed);
            } else if (result == PAL::MountTableWatcher::kFailed) {
                traceText("waiting for mount changes failed; no further device notification");
                break;
            }
        }
        t_onWatcherThread = false;
    }

private:
    PAL::MountTableWatcher& watcher_;
};

bool isListening(const DeviceState& s, DeviceNotificationListener* listener) {
    return std::find(s.listeners.begin(), s.listeners.end(), listener) != s.listeners.end();
}

}  // namespace

DeviceNotificationHelper& DeviceNotificationHelper::instance() {
    static DeviceNotificationHelper* helper = new DeviceNotificationHelper;
    return *helper;
}

void DeviceNotificationHelper::onVolumeChange(bool removed, WChar letter) {
    VolumeRecord record;
    if (letter != kNoDriveLetter) record.name = WString{letter, u':'};
    record.kind = kVolumeKindOther;
    record.letter = letter;
    VolumeInfo::onVolumeChange(removed, record);
}

bool startDeviceNotification() {
    DeviceState& s = state();
    std::lock_guard<std::mutex> guard(s.startLock);
    if (s.started.load()) return true;
    // The lock is created before started is set, so any thread that sees started as true can take
    // the listener lock.
    if (!s.listenerLock.create()) return false;
    s.started.store(true);
    const bool opened = s.mountTablePath.empty() ? s.watcher.open()
                                                 : s.watcher.open(s.mountTablePath.c_str());
    if (!opened) {
        // Without /proc there is nothing to watch; the program does not
        // depend on these notices, so start-up goes on without them.
        traceText("the mount table cannot be watched; no device notification");
        return true;
    }
    s.thread = new MountWatcherThread(s.watcher);
    // A failed thread start undoes every earlier step in reverse order, leaving started false so a
    // later call can begin afresh.
    if (!s.thread->start()) {
        delete s.thread;
        s.thread = nullptr;
        s.watcher.close();
        s.started.store(false);
        s.listenerLock.destroy();
        return false;
    }
    return true;
}

void stopDeviceNotification() {
    DeviceState& s = state();
    // A listener cannot stop the thread it is called on: it would wait for
    // itself.
    if (t_onWatcherThread) {
        traceText("device notification cannot be stopped from a listener");
        return;
    }
    std::lock_guard<std::mutex> guard(s.startLock);
    // A stop before any start, or a second stop, does nothing.
    if (!s.started.load()) return;
    if (s.thread != nullptr) {
        // The abort is requested before the wake so the thread sees it as soon as wait returns and
        // leaves its loop; waitForEnd then joins it before the handle is closed and the object
        // deleted.
        s.thread->requestAbort();
        s.watcher.wake();
        s.thread->waitForEnd();
        s.thread->closeHandle();
        delete s.thread;
        s.thread = nullptr;
    }
    s.watcher.close();
    {
        CriticalSectionLock lock(s.listenerLock);
        s.listeners.clear();
    }
    // started is cleared before the lock is destroyed, so later add, remove and notify calls
    // return early instead of locking a destroyed lock.
    s.started.store(false);
    s.listenerLock.destroy();
}

bool isDeviceNotificationStarted() { return state().started.load(); }

bool addDeviceNotificationListener(DeviceNotificationListener* listener) {
    DeviceState& s = state();
    if (listener == nullptr || !s.started.load()) return false;
    CriticalSectionLock lock(s.listenerLock);
    if (isListening(s, listener)) return false;
    s.listeners.push_back(listener);
    return true;
}

bool removeDeviceNotificationListener(DeviceNotificationListener* listener) {
    DeviceState& s = state();
    if (listener == nullptr || !s.started.load()) return false;
    CriticalSectionLock lock(s.listenerLock);
    auto it = std::find(s.listeners.begin(), s.listeners.end(), listener);
    if (it == s.listeners.end()) return false;
    s.listeners.erase(it);
    return true;
}

void notifyMountChange(bool removed) {
    DeviceState& s = state();
    if (!s.started.load()) return;
    CriticalSectionLock lock(s.listenerLock);
    // Listeners may add or remove listeners from their calls: walk a copy and
    // skip those removed meanwhile.
    const std::vector<DeviceNotificationListener*> snapshot = s.listeners;
    // For example, if A's onDeviceChange removes B, B is skipped because it is no longer listed.
    // If A adds C, C is not in the snapshot and gets no call for this change.
    for (DeviceNotificationListener* listener : snapshot) {
        if (!isListening(s, listener)) continue;
        listener->onDeviceChange(removed);
        // Checked again because onDeviceChange may have removed this same listener.
        if (!isListening(s, listener)) continue;
        listener->onVolumeChange(removed, kNoDriveLetter);
    }
}

void setMountTablePathForTest(const std::string& path) {
    DeviceState& s = state();
    std::lock_guard<std::mutex> guard(s.startLock);
    // Takes effect only at the next start, because the open happens in startDeviceNotification.
    s.mountTablePath = path;
}

bool feedMountWatcherForTest(bool removed) {
    DeviceState& s = state();
    std::lock_guard<std::mutex> guard(s.startLock);
    // Null when the program has not started or when the open failed, so in both cases the hook
    // reports false.
    if (s.thread == nullptr) return false;
    s.watcher.feedChange(removed);
    return true;
}

}  // namespace HV::KRN
