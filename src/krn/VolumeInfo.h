// The machine's volume list: drive letters with a kind. Linux has no drive
// letters, so the scan finds nothing and the list stays empty; the list, its
// lookups and the change notification keep their behaviour for the code that
// consults them (and for tests, which inject a list).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "krn/DeviceNotification.h"
#include "krn/WString.h"

namespace HV::KRN {

// Volume kinds (flags).
enum EVolumeKind : std::uint32_t {
    kVolumeKindOther = 0,
    kVolumeKindFixed = 1,       // fixed disk, RAM disk, drive without root
    kVolumeKindCdRom = 2,
    kVolumeKindFloppy = 4,      // removable drive A: or B:
    kVolumeKindRemovable = 8,
    kVolumeKindRemote = 16,
    kVolumeKindRamDisk = 32     // a RAM disk's own kind; the scan counts one as fixed
};

struct VolumeRecord {
    WString name;              // "C:" form, upper case
    std::uint32_t kind = 0;    // EVolumeKind flags
    WChar letter = kNoDriveLetter;
};

// Hears of volumes that come and go (called on the notification thread).
class VolumeListener {
public:
    virtual ~VolumeListener() = default;
    virtual void onVolumeChange(bool removed, const VolumeRecord& record) = 0;
};

class VolumeInfo {
public:
    // Rebuilds the list from the system (under the volume lock); true when
    // it is not empty. Always empty on Linux unless a test source is set.
    static bool _rescan();

    static std::size_t getNumVolumes();
    // False when the index is out of range.
    static bool getByIndex(std::size_t index, VolumeRecord& out);
    // Exact, code unit for code unit: callers upper-case the name first.
    static bool findByName(WStringView name, VolumeRecord& out);

    // Nothing before volume start-up. An arrival rescans; a removal erases
    // the record with the letter (kNoDriveLetter, a mount change, rescans
    // either way). Then the volume listeners are called last to first when
    // their filters admit the record (an empty name filter or the same name;
    // a letter filter of kNoDriveLetter or the same letter; the kind filter
    // is kept but not applied).
    static void onVolumeChange(bool removed, const VolumeRecord& record);

    // False before volume start-up or for a null listener.
    static bool addVolumeListener(VolumeListener* listener, WString nameFilter = WString(),
                                  std::uint32_t kindFilter = 0, WChar letterFilter = kNoDriveLetter);
    static bool removeVolumeListener(VolumeListener* listener);

    // What the system reports: a drive root ("c:\" form) and its kind.
    struct DriveString {
        WString root;
        std::uint32_t kind = 0;
    };
    // Test hook: replaces the system's (empty) drive list for _rescan; an
    // empty function restores it.
    static void setDriveSourceForTest(std::function<std::vector<DriveString>()> source);
};

// Whether a medium is in the drive. Linux cannot probe drive letters: true.
bool isMediumPresent(const VolumeRecord& record);

// Volume start-up (from Init_KRN): once; creates the locks, scans, and adds
// the DeviceNotificationHelper to the device listeners (device notification
// must be started first). True.
bool startVolumeInfo();
// Volume shutdown (from Exit_KRN, before stopDeviceNotification): removes the
// helper, empties both lists, deletes the locks. A later start begins afresh.
void stopVolumeInfo();
bool isVolumeInfoStarted();

}  // namespace HV::KRN
