/*
 * Tests the volume list and its listener chain against drive strings fed from the fixture, so the
 * results do not depend on the machine. The list is filled from the drive source on start and on
 * each rescan. onVolumeChange then updates or rescans the list and passes the change to registered
 * listeners, newest first, filtered by name or letter. DeviceNotificationHelper is checked as the
 * entry point that turns a drive letter into such a change.
 */
#include "krn/VolumeInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krn/DeviceNotification.h"

namespace {

using namespace HV::KRN;

// Runs each test on a fresh volume list fed by the test's drive strings, and
// leaves the list as it found it (started or not, scanned from the system).
class VolumeInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The started state is read before stopping, so TearDown can restore it.
        wasStarted = isVolumeInfoStarted();
        stopVolumeInfo();
        // The lambda returns the fixture's vector by value on every call, so a test can edit
        // drives and the next start or rescan sees the new contents.
        VolumeInfo::setDriveSourceForTest([this] { return drives; });
    }
    void TearDown() override {
        stopVolumeInfo();
        // Clearing the override before restarting makes the restored list come from the system
        // again.
        VolumeInfo::setDriveSourceForTest(nullptr);
        if (wasStarted) startVolumeInfo();
    }

    bool wasStarted = false;
    std::vector<VolumeInfo::DriveString> drives;
};

// Notes each call, tagged with the listener's name.
struct Journal {
    std::vector<std::string> calls;
};

class RecordingListener : public VolumeListener {
public:
    RecordingListener(Journal& journal, std::string tag) : journal_(journal), tag_(std::move(tag)) {}
    // Narrows the UTF-16 name unit by unit, which suffices for the ASCII drive names used here;
    // the letter is printed as a number, so 'D' appears as 68.
    void onVolumeChange(bool removed, const VolumeRecord& record) override {
        std::string name(record.name.begin(), record.name.end());
        journal_.calls.push_back(tag_ + (removed ? " -" : " +") + name + " kind " +
                                 std::to_string(record.kind) + " letter " +
                                 std::to_string(static_cast<int>(record.letter)));
        // An optional hook lets a test act from inside a notification, as the removal-during-walk
        // test does.
        if (onCall) onCall();
    }
    std::function<void()> onCall;

private:
    Journal& journal_;
    std::string tag_;
};

TEST_F(VolumeInfoTest, NothingBeforeStartAndAnEmptyListFromLinux) {
    drives = {{u"C:\\", kVolumeKindFixed}};
    VolumeRecord record;
    // Before start, every lookup fails and adding a listener is refused, so the change below
    // reaches no one.
    EXPECT_EQ(VolumeInfo::getNumVolumes(), 0u);
    EXPECT_FALSE(VolumeInfo::findByName(u"C:", record));
    EXPECT_FALSE(VolumeInfo::getByIndex(0, record));
    Journal journal;
    RecordingListener listener(journal, "L");
    EXPECT_FALSE(VolumeInfo::addVolumeListener(&listener));
    VolumeInfo::onVolumeChange(false, VolumeRecord{u"C:", 0, u'C'});
    EXPECT_TRUE(journal.calls.empty());

    // The system itself has no drive letters.
    VolumeInfo::setDriveSourceForTest(nullptr);
    ASSERT_TRUE(startVolumeInfo());
    EXPECT_TRUE(isVolumeInfoStarted());
    // _rescan reports false when the scan finds nothing; the later rescan that finds one drive
    // returns true.
    EXPECT_FALSE(VolumeInfo::_rescan());
    EXPECT_EQ(VolumeInfo::getNumVolumes(), 0u);
    EXPECT_FALSE(VolumeInfo::findByName(u"C:", record));

    stopVolumeInfo();
    EXPECT_FALSE(isVolumeInfoStarted());
    stopVolumeInfo();  // harmless
}

TEST_F(VolumeInfoTest, LookupsOnAnInjectedList) {
    drives = {{u"c:\\", kVolumeKindFixed}, {u"A:\\", kVolumeKindFloppy}, {u"Z:\\", kVolumeKindRemote}};
    ASSERT_TRUE(startVolumeInfo());
    ASSERT_EQ(VolumeInfo::getNumVolumes(), 3u);

    struct Case {
        const char16_t* name;
        bool found;
        std::uint32_t kind;
        char16_t letter;
    };
    const Case cases[] = {
        {u"C:", true, kVolumeKindFixed, u'C'},  // the drive string's letter is upper-cased
        {u"c:", false, 0, 0},                   // exact match: callers upper-case first
        {u"A:", true, kVolumeKindFloppy, u'A'},
        {u"Z:", true, kVolumeKindRemote, u'Z'},
        {u"D:", false, 0, 0},
        {u"C", false, 0, 0},
        {u"C:\\", false, 0, 0},
        {u"", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Filled with sentinel values so a failed lookup can be shown to leave the record as it
        // was.
        VolumeRecord record{u"untouched", 99, u'?'};
        const std::u16string name(c.name);
        EXPECT_EQ(VolumeInfo::findByName(name, record), c.found) << std::string(name.begin(), name.end());
        if (c.found) {
            EXPECT_EQ(record.name, name);
            EXPECT_EQ(record.kind, c.kind);
            EXPECT_EQ(record.letter, c.letter);
        } else {
            EXPECT_EQ(record.name, u"untouched");
        }
    }

    // In the order of the drive strings; out of range is refused.
    const char16_t* order[] = {u"C:", u"A:", u"Z:"};
    for (std::size_t i = 0; i < 3; ++i) {
        VolumeRecord record;
        ASSERT_TRUE(VolumeInfo::getByIndex(i, record));
        EXPECT_EQ(record.name, order[i]);
    }
    VolumeRecord record;
    EXPECT_FALSE(VolumeInfo::getByIndex(3, record));
    // The largest possible index must be refused like any other index past the end.
    EXPECT_FALSE(VolumeInfo::getByIndex(static_cast<std::size_t>(-1), record));

    // A rescan follows the system.
    drives = {{u"E:\\", kVolumeKindRemovable}};
    // The rescan replaces the whole list: C: from the earlier source is gone, not merged.
    EXPECT_TRUE(VolumeInfo::_rescan());
    EXPECT_EQ(VolumeInfo::getNumVolumes(), 1u);
    EXPECT_TRUE(VolumeInfo::findByName(u"E:", record));
    EXPECT_FALSE(VolumeInfo::findByName(u"C:", record));
}

TEST_F(VolumeInfoTest, ChangesReachFilteredListenersLastToFirst) {
    drives = {{u"C:\\", kVolumeKindFixed}};
    ASSERT_TRUE(startVolumeInfo());
    Journal journal;
    RecordingListener all1(journal, "all1"), byLetter(journal, "letterD"), byName(journal, "nameE"),
        all2(journal, "all2"), byKind(journal, "kind2");
    // Listeners are called newest first, so the expected orders below run from all2 back to all1,
    // skipping filtered listeners that do not match.
    ASSERT_TRUE(VolumeInfo::addVolumeListener(&all1));
    // An empty name and zero kind leave only the letter filter, so byLetter hears changes for D
    // only.
    ASSERT_TRUE(VolumeInfo::addVolumeListener(&byLetter, u"", 0, u'D'));
    ASSERT_TRUE(VolumeInfo::addVolumeListener(&byName, u"E:", 0, 0));
    // The kind filter is recorded but does not restrict what is heard.
    ASSERT_TRUE(VolumeInfo::addVolumeListener(&byKind, u"", kVolumeKindCdRom, 0));
    ASSERT_TRUE(VolumeInfo::addVolumeListener(&all2));

    // Arrival: the list is rescanned and the record takes the list's name and kind.
    drives.push_back({u"D:\\", kVolumeKindRemovable});
    // The record passed in has kind 0; after the rescan it carries the list's kind instead,
    // printed as 8 for the removable D: drive.
    VolumeInfo::onVolumeChange(false, VolumeRecord{u"D:", 0, u'D'});
    EXPECT_EQ(VolumeInfo::getNumVolumes(), 2u);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"all2 +D: kind 8 letter 68",
                                                       "kind2 +D: kind 8 letter 68",
                                                       "letterD +D: kind 8 letter 68",
                                                       "all1 +D: kind 8 letter 68"}));

    // Removal: the record is erased without a rescan (the system may still
    // list the drive at that moment).
    journal.calls.clear();
    VolumeInfo::onVolumeChange(true, VolumeRecord{u"D:", 0, u'D'});
    VolumeRecord record;
    EXPECT_FALSE(VolumeInfo::findByName(u"D:", record));
    EXPECT_TRUE(VolumeInfo::findByName(u"C:", record));
    // The removal still carries kind 8, taken from the list before the record was erased.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"all2 -D: kind 8 letter 68",
                                                       "kind2 -D: kind 8 letter 68",
                                                       "letterD -D: kind 8 letter 68",
                                                       "all1 -D: kind 8 letter 68"}));

    // A letter the system does not list: the record goes out as given.
    journal.calls.clear();
    // E: is not in the list, so kind stays 0; of the filtered listeners only nameE matches, and
    // letterD stays silent.
    VolumeInfo::onVolumeChange(false, VolumeRecord{u"E:", 0, u'E'});
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"all2 +E: kind 0 letter 69",
                                                       "kind2 +E: kind 0 letter 69",
                                                       "nameE +E: kind 0 letter 69",
                                                       "all1 +E: kind 0 letter 69"}));

    // A mount change has no letter: the list is rebuilt (D: is back) and
    // only unfiltered listeners hear of it.
    journal.calls.clear();
    // An empty name and letter 0 count as a mount change even with removed set; the rebuild finds
    // D: in drives again, giving two volumes.
    VolumeInfo::onVolumeChange(true, VolumeRecord{u"", 0, 0});
    EXPECT_EQ(VolumeInfo::getNumVolumes(), 2u);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"all2 - kind 0 letter 0",
                                                       "kind2 - kind 0 letter 0",
                                                       "all1 - kind 0 letter 0"}));

    // Removed listeners hear nothing more.
    journal.calls.clear();
    EXPECT_TRUE(VolumeInfo::removeVolumeListener(&all2));
    // Removing the same listener twice fails the second time.
    EXPECT_FALSE(VolumeInfo::removeVolumeListener(&all2));
    EXPECT_TRUE(VolumeInfo::removeVolumeListener(&byKind));
    // letterD and nameE do not match C:, so among the listeners still registered only all1 hears
    // it.
    VolumeInfo::onVolumeChange(false, VolumeRecord{u"C:", 0, u'C'});
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"all1 +C: kind 1 letter 67"}));
}

TEST_F(VolumeInfoTest, AListenerMayRemoveOthersDuringTheWalk) {
    ASSERT_TRUE(startVolumeInfo());
    Journal journal;
    RecordingListener first(journal, "first"), second(journal, "second"), third(journal, "third");
    ASSERT_TRUE(VolumeInfo::addVolumeListener(&first));
    ASSERT_TRUE(VolumeInfo::addVolumeListener(&second));
    ASSERT_TRUE(VolumeInfo::addVolumeListener(&third));
    // third is called first and takes first out of the list.
    third.onCall = [&] {
        VolumeInfo::removeVolumeListener(&first);
        VolumeInfo::removeVolumeListener(&third);
    };
    // The walk visits third, second, first. third removes first and then itself, yet second is
    // still called and first is skipped. No drives are injected, so F: goes out with kind 0.
    VolumeInfo::onVolumeChange(false, VolumeRecord{u"F:", 0, u'F'});
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"third +F: kind 0 letter 70",
                                                       "second +F: kind 0 letter 70"}));
}

TEST_F(VolumeInfoTest, TheHelperPassesVolumeChangesOn) {
    drives = {{u"G:\\", kVolumeKindCdRom}};
    ASSERT_TRUE(startVolumeInfo());
    Journal journal;
    RecordingListener listener(journal, "L");
    ASSERT_TRUE(VolumeInfo::addVolumeListener(&listener));
    // The helper is a process-wide singleton; its volume hook takes a letter and forwards it to
    // VolumeInfo::onVolumeChange.
    DeviceNotificationHelper& helper = DeviceNotificationHelper::instance();
    // Device and interface changes, including a null interface, produce no volume notification.
    helper.onDeviceChange(false);  // ignored
    helper.onDeviceInterfaceChange(false, nullptr);
    // G: is in the list as a CD-ROM drive, so both the arrival and the removal carry its kind,
    // printed as 2.
    helper.onVolumeChange(false, u'G');
    helper.onVolumeChange(true, u'G');
    // Letter 0 is forwarded with an empty name, the mount-change form, and reaches this unfiltered
    // listener.
    helper.onVolumeChange(false, 0);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"L +G: kind 2 letter 71",
                                                       "L -G: kind 2 letter 71",
                                                       "L + kind 0 letter 0"}));
}

}  // namespace
