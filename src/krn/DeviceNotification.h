// Device notification: tells listeners when devices or volumes come and go.
// On Linux a watcher thread polls /proc/self/mountinfo (which signals every
// mount or unmount in the process's mount namespace) and reports each change
// as a device change followed by a volume change with no drive letter; the
// change counts as a removal when the table lists fewer mounts than before.
#pragma once

#include <string>

#include "krn/WString.h"

namespace HV::KRN {

// The drive letter of a volume change that names no drive: on Linux every
// change is a mount change, which has no drive letter.
constexpr WChar kNoDriveLetter = 0;

// Called on the notification thread, under the listener lock.
class DeviceNotificationListener {
public:
    virtual ~DeviceNotificationListener() = default;
    virtual void onDeviceChange(bool /*removed*/) {}
    // broadcastHeader is opaque; nothing produces it on Linux.
    virtual void onDeviceInterfaceChange(bool /*removed*/, const void* /*broadcastHeader*/) {}
    // kNoDriveLetter: a mount change.
    virtual void onVolumeChange(bool /*removed*/, WChar /*letter*/) {}
};

// Passes volume changes on to the volume list (VolumeInfo::onVolumeChange
// with the record {letter ":", kVolumeKindOther, letter}, or an empty name
// for kNoDriveLetter); ignores the rest.
class DeviceNotificationHelper : public DeviceNotificationListener {
public:
    static DeviceNotificationHelper& instance();
    void onVolumeChange(bool removed, WChar letter) override;
};

// Device-notification start-up (from Init_KRN): once; creates the listener
// lock and starts the mount watcher thread. False (with nothing left behind)
// when the watcher cannot be started.
bool startDeviceNotification();
// Device-notification shutdown (from Exit_KRN): stops and joins the watcher,
// destroys the listener lock. A later start begins afresh.
void stopDeviceNotification();
bool isDeviceNotificationStarted();

// Under the listener lock; false before start-up or for a null listener (or
// one not in the list, for remove).
bool addDeviceNotificationListener(DeviceNotificationListener* listener);
bool removeDeviceNotificationListener(DeviceNotificationListener* listener);

// Reports a mount change as the watcher does: to each listener in the order
// added, onDeviceChange(removed) and then onVolumeChange(removed,
// kNoDriveLetter). Nothing before start-up.
void notifyMountChange(bool removed);

// Test hook: the mount table the next start-up watches (for example
// /proc/<pid>/mountinfo of a process in its own mount namespace); empty
// restores /proc/self/mountinfo.
void setMountTablePathForTest(const std::string& path);

// Test hook: makes the running watcher wake and report a change as if the
// mount table had changed (removed as given). False when no watcher runs.
bool feedMountWatcherForTest(bool removed);

}  // namespace HV::KRN
