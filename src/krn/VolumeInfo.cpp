/*
 * Keeps the process-wide volume list and the list of volume listeners in one state object, created
 * on first use and never freed. startVolumeInfo creates the two critical sections, fills the
 * volume list by scanning the drive source and hooks the device-notification helper;
 * stopVolumeInfo undoes these steps in reverse. Every public call tests the started flag first,
 * returns its empty answer when the flag is clear, and then takes the volume lock or the listener
 * lock. A change updates the volume list under the volume lock and releases it before the
 * listeners are called under the listener lock.
 */
#include "krn/VolumeInfo.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "krn/DeviceNotification.h"
#include "krn/Sync.h"

namespace HV::KRN {

namespace {

// One registration per addVolumeListener call, so the same listener may appear in several entries.
struct ListenerEntry {
    WString nameFilter;
    std::uint32_t kindFilter = 0;
    WChar letterFilter = kNoDriveLetter;
    VolumeListener* listener = nullptr;
};

// started is atomic so the public calls can test it without a lock; volumeLock guards volumes and
// listenerLock guards listeners, and both exist only between start-up and shutdown.
struct VolumeState {
    std::mutex startLock;               // serialises start-up and shutdown
    std::atomic<bool> started{false};
    CriticalSection volumeLock;
    CriticalSection listenerLock;
    std::vector<VolumeRecord> volumes;  // in the order of the drive strings
    std::vector<ListenerEntry> listeners;
    std::mutex sourceLock;
    // Guarded by sourceLock; an empty function means the system's own list, which is empty.
    std::function<std::vector<VolumeInfo::DriveString>()> driveSource;
};

// Never destroyed: the notification thread may still look at it while static
// objects are torn down at exit.
VolumeState& state() {
    static VolumeState* s = new VolumeState;
    return *s;
}

// Linux has no drive letters.
std::vector<VolumeInfo::DriveString> systemDriveStrings() {
    VolumeState& s = state();
    // The source runs while sourceLock is held, so a test that replaces it waits for a scan in
    // progress to get its list.
    std::lock_guard<std::mutex> guard(s.sourceLock);
    if (s.driveSource) return s.driveSource();
    return {};
}

// Only a to z change, since they lie 0x20 above A to Z; any other code unit is returned as it is.
WChar upperAscii(WChar c) { return (c >= u'a' && c <= u'z') ? static_cast<WChar>(c - 0x20) : c; }

// Under the volume lock.
bool rescanLocked() {
    VolumeState& s = state();
    // Cleared first, so a scan that finds nothing leaves an empty list rather than the old one.
    s.volumes.clear();
    for (VolumeInfo::DriveString drive : systemDriveStrings()) {
        if (drive.root.empty()) continue;
        // drive is a copy, so only this scan's record is upper-cased. Example: root u"e:\" of kind
        // kVolumeKindCdRom gives letter 'E', name "E:" and kind kVolumeKindCdRom; an empty root is
        // skipped.
        drive.root[0] = upperAscii(drive.root[0]);
        VolumeRecord record;
        record.letter = drive.root[0];
        // The volume part of "C:\" is "C:"; a root without a colon has none
        // beyond its first character.
        record.name = drive.root.size() >= 2 && drive.root[1] == u':' ? drive.root.substr(0, 2)
                                                                       : drive.root.substr(0, 1);
        record.kind = drive.kind;
        // isMediumPresent is true here, so every non-empty root is listed, in the order of the
        // source.
        if (record.kind == kVolumeKindFloppy || isMediumPresent(record)) s.volumes.push_back(record);
    }
    return !s.volumes.empty();
}

bool listenerRegistered(const VolumeState& s, VolumeListener* listener) {
    // Checked against the live list rather than the snapshot, to skip a listener removed after the
    // snapshot was taken.
    return std::any_of(s.listeners.begin(), s.listeners.end(),
                       [listener](const ListenerEntry& e) { return e.listener == listener; });
}

}  // namespace

bool VolumeInfo::_rescan() {
    VolumeState& s = state();
    // The flag is tested before locking because the critical sections are destroyed at shutdown.
    if (!s.started.load()) return false;
    CriticalSectionLock lock(s.volumeLock);
    return rescanLocked();
}

std::size_t VolumeInfo::getNumVolumes() {
    VolumeState& s = state();
    if (!s.started.load()) return 0;
    CriticalSectionLock lock(s.volumeLock);
    return s.volumes.size();
}

bool VolumeInfo::getByIndex(std::size_t index, VolumeRecord& out) {
    VolumeState& s = state();
    if (!s.started.load()) return false;
    CriticalSectionLock lock(s.volumeLock);
    if (index >= s.volumes.size()) return false;
    // The record is copied out under the lock, so the caller keeps it after a later rescan or
    // removal.
    out = s.volumes[index];
    return true;
}

bool VolumeInfo::findByName(WStringView name, VolumeRecord& out) {
    VolumeState& s = state();
    if (!s.started.load()) return false;
    CriticalSectionLock lock(s.volumeLock);
    for (const VolumeRecord& record : s.volumes) {
        if (record.name == name) {
            out = record;
            return true;
        }
    }
    return false;
}

void VolumeInfo::onVolumeChange(bool removed, const VolumeRecord& record) {
    VolumeState& s = state();
    if (!s.started.load()) return;
    // Example: removing 'E' while the list holds "E:" as a CD-ROM reports name "E:" and kind
    // CD-ROM and erases the record without a rescan; an arrival of 'E' rescans first, then reports
    // the fresh record and keeps it.
    VolumeRecord reported = record;
    {
        CriticalSectionLock lock(s.volumeLock);
        // A mount change (kNoDriveLetter) names no record: the list is rebuilt.
        if (!removed || record.letter == kNoDriveLetter) rescanLocked();
        if (record.letter != kNoDriveLetter) {
            auto it = std::find_if(s.volumes.begin(), s.volumes.end(),
                                   [&](const VolumeRecord& r) { return r.letter == record.letter; });
            if (it != s.volumes.end()) {
                reported.name = it->name;
                reported.kind = it->kind;
                if (removed) s.volumes.erase(it);
            }
        }
    }
    // The volume lock has already been released, so listeners run without it and can read the
    // volume list.
    CriticalSectionLock lock(s.listenerLock);
    // A listener may add or remove listeners from its call: walk a copy and
    // skip those removed meanwhile.
    const std::vector<ListenerEntry> snapshot = s.listeners;
    // The listener added last is called first; a listener with two admitting entries is called
    // twice.
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        if (!it->nameFilter.empty() && it->nameFilter != reported.name) continue;
        if (it->letterFilter != kNoDriveLetter && it->letterFilter != reported.letter) continue;
        if (!listenerRegistered(s, it->listener)) continue;
        it->listener->onVolumeChange(removed, reported);
    }
}

bool VolumeInfo::addVolumeListener(VolumeListener* listener, WString nameFilter,
                                   std::uint32_t kindFilter, WChar letterFilter) {
    VolumeState& s = state();
    if (listener == nullptr || !s.started.load()) return false;
    CriticalSectionLock lock(s.listenerLock);
    s.listeners.push_back(ListenerEntry{std::move(nameFilter), kindFilter, letterFilter, listener});
    return true;
}

bool VolumeInfo::removeVolumeListener(VolumeListener* listener) {
    VolumeState& s = state();
    if (listener == nullptr || !s.started.load()) return false;
    CriticalSectionLock lock(s.listenerLock);
    const auto before = s.listeners.size();
    s.listeners.erase(std::remove_if(s.listeners.begin(), s.listeners.end(),
                                     [listener](const ListenerEntry& e) { return e.listener == listener; }),
                      s.listeners.end());
    // True when at least one entry was removed; every entry of that listener goes.
    return s.listeners.size() != before;
}

void VolumeInfo::setDriveSourceForTest(std::function<std::vector<DriveString>()> source) {
    VolumeState& s = state();
    std::lock_guard<std::mutex> guard(s.sourceLock);
    s.driveSource = std::move(source);
}

bool isMediumPresent(const VolumeRecord& /*record*/) {
    // There is no drive device to ask; a volume that is listed is present.
    return true;
}

bool startVolumeInfo() {
    VolumeState& s = state();
    // A second start returns true without scanning again.
    std::lock_guard<std::mutex> guard(s.startLock);
    if (s.started.load()) return true;
    // When either lock cannot be created, both are destroyed and the flag stays clear, so a later
    // call can try again.
    if (!s.volumeLock.create() || !s.listenerLock.create()) {
        s.volumeLock.destroy();
        s.listenerLock.destroy();
        return false;
    }
    // Set before the helper is hooked, so a notification that arrives at once passes the started
    // test.
    s.started.store(true);
    {
        CriticalSectionLock lock(s.volumeLock);
        rescanLocked();
    }
    addDeviceNotificationListener(&DeviceNotificationHelper::instance());
    return true;
}

void stopVolumeInfo() {
    VolumeState& s = state();
    std::lock_guard<std::mutex> guard(s.startLock);
    if (!s.started.load()) return;
    // Waits for a notification under way, so none reaches the list below.
    removeDeviceNotificationListener(&DeviceNotificationHelper::instance());
    {
        // The order is needed: the helper is unhooked, both lists are emptied under their locks,
        // the flag is cleared, and only then are the locks destroyed.
        CriticalSectionLock lock(s.volumeLock);
        s.volumes.clear();
    }
    {
        CriticalSectionLock lock(s.listenerLock);
        s.listeners.clear();
    }
    s.started.store(false);
    s.volumeLock.destroy();
    s.listenerLock.destroy();
}

bool isVolumeInfoStarted() { return state().started.load(); }

}  // namespace HV::KRN
