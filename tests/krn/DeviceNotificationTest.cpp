/*
 * Tests the device-notification service: how it starts and stops, how listeners are added, the
 * order in which a mount change reaches them, and its link to the volume-info service. Listener
 * callbacks run on the notifier's thread and write strings into a shared Journal. Each test blocks
 * on waitFor until the expected number of calls has arrived. The fixture stops both services
 * before each test and afterwards restores the state it found, including the mount-table path and
 * drive-source overrides. The last test forks a helper in a private mount namespace and points the
 * watcher at that helper's mountinfo, so a real bind mount drives the whole chain.
 */
#include "krn/DeviceNotification.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "common/Mounts.h"
#include "common/Scratch.h"
#include "krn/VolumeInfo.h"

namespace {

using namespace HV::KRN;
using namespace std::chrono_literals;

// Calls noted from any thread; tests wait for a number of them.
class Journal {
public:
    // Appends under the lock and wakes every waiter, so each blocked waitFor checks its count
    // again.
    void note(std::string call) {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(std::move(call));
        changed_.notify_all();
    }
    // The calls once there are at least count of them (or after 10 s).
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        // The predicate form copes with spurious wakeups. On timeout it still returns whatever has
        // arrived: if waitFor(4) times out with three calls, it returns three entries, and the
        // comparison fails instead of hanging.
        changed_.wait_for(guard, 10s, [&] { return calls_.size() >= count; });
        // Returns a copy, so the caller can inspect it after the lock is released while the
        // notifier thread keeps appending.
        return calls_;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }
    // Tests clear the journal between phases, so the next waitFor counts only the calls of that
    // phase.
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

// Records each callback as "<tag> device +/-" or "<tag> volume +/- <letter as int>", so the
// expected vectors show which listener ran, what it was told and in what order.
class DeviceListener : public DeviceNotificationListener {
public:
    DeviceListener(Journal& journal, std::string tag) : journal_(journal), tag_(std::move(tag)) {}
    void onDeviceChange(bool removed) override {
        // The hook runs before anything is noted. A hook that blocks, or that tries to stop the
        // service, therefore acts while the callback is still under way.
        if (onDevice) onDevice();
        journal_.note(tag_ + " device " + (removed ? "-" : "+"));
    }
    void onVolumeChange(bool removed, WChar letter) override {
        // The letter is printed as an integer; every fed or bind-mount change in these tests is
        // expected to report 0.
        journal_.note(tag_ + " volume " + (removed ? "-" : "+") + " " +
                      std::to_string(static_cast<int>(letter)));
    }
    std::function<void()> onDevice;

private:
    Journal& journal_;
    std::string tag_;
};

// Logs VolumeInfo's callback with the record's letter and name. The name is narrowed one code unit
// at a time into a std::string.
class VolumeJournal : public VolumeListener {
public:
    explicit VolumeJournal(Journal& journal) : journal_(journal) {}
    void onVolumeChange(bool removed, const VolumeRecord& record) override {
        journal_.note(std::string("volumes ") + (removed ? "-" : "+") + " letter " +
                      std::to_string(static_cast<int>(record.letter)) + " name '" +
                      std::string(record.name.begin(), record.name.end()) + "'");
    }

private:
    Journal& journal_;
};

// Each test starts with both services stopped and leaves them as it found them.
class DeviceNotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Remembers which services were running, so TearDown can restart exactly those.
        volumesWereStarted = isVolumeInfoStarted();
        notificationWasStarted = isDeviceNotificationStarted();
        // Volume info, which registers a listener with the device notifier, is taken down before
        // the notifier itself.
        stopVolumeInfo();
        stopDeviceNotification();
    }
    void TearDown() override {
        stopVolumeInfo();
        stopDeviceNotification();
        // An empty path and a null source undo the overrides that the rescan and bind-mount tests
        // install.
        setMountTablePathForTest(std::string());
        VolumeInfo::setDriveSourceForTest(nullptr);
        // Restarts in dependency order: first the notifier, then volume info, which hooks into it.
        if (notificationWasStarted) startDeviceNotification();
        if (volumesWereStarted) startVolumeInfo();
    }

    bool volumesWereStarted = false;
    bool notificationWasStarted = false;
    Journal journal;
};

TEST_F(DeviceNotificationTest, StartsStopsAndJoinsRepeatedly) {
    DeviceListener listener(journal, "L");
    // Before the service starts, both adding a listener and feeding the watcher are refused.
    EXPECT_FALSE(addDeviceNotificationListener(&listener));
    EXPECT_FALSE(feedMountWatcherForTest(false));
    for (int round = 0; round < 3; ++round) {
        // Three rounds show that a fully stopped and joined service can start again. Adding the
        // same listener succeeds every round, so a stop drops the registered listeners.
        ASSERT_TRUE(startDeviceNotification());
        // A second start while already running still reports success.
        EXPECT_TRUE(startDeviceNotification());  // once
        EXPECT_TRUE(isDeviceNotificationStarted());
        ASSERT_TRUE(addDeviceNotificationListener(&listener));
        ASSERT_TRUE(feedMountWatcherForTest(false));
        // One fed change gives two calls: first the device call, then the volume call.
        EXPECT_EQ(journal.waitFor(2).size(), 2u) << "round " << round;
        journal.clear();

        stopDeviceNotification();
        EXPECT_FALSE(isDeviceNotificationStarted());
        EXPECT_FALSE(feedMountWatcherForTest(false));
        // A change reported after shutdown must reach no one, so the journal stays empty.
        notifyMountChange(false);  // nothing after shutdown
        EXPECT_TRUE(journal.calls().empty());
        stopDeviceNotification();  // harmless
    }
}

TEST_F(DeviceNotificationTest, AFedChangeReachesEveryListenerInOrder) {
    ASSERT_TRUE(startDeviceNotification());
    DeviceListener a(journal, "A"), b(journal, "B");
    ASSERT_TRUE(addDeviceNotificationListener(&a));
    ASSERT_TRUE(addDeviceNotificationListener(&b));
    // A listener already present, or a null pointer, is rejected.
    EXPECT_FALSE(addDeviceNotificationListener(&a));  // once only
    EXPECT_FALSE(addDeviceNotificationListener(nullptr));

    ASSERT_TRUE(feedMountWatcherForTest(false));
    // Each listener gets both of its calls before the next listener is called, in the order the
    // listeners were added.
    EXPECT_EQ(journal.waitFor(4), (std::vector<std::string>{"A device +", "A volume + 0",
                                                            "B device +", "B volume + 0"}));
    journal.clear();
    ASSERT_TRUE(feedMountWatcherForTest(true));
    EXPECT_EQ(journal.waitFor(4), (std::vector<std::string>{"A device -", "A volume - 0",
                                                            "B device -", "B volume - 0"}));

    journal.clear();
    // Removal succeeds once; removing the same listener again reports false.
    EXPECT_TRUE(removeDeviceNotificationListener(&a));
    EXPECT_FALSE(removeDeviceNotificationListener(&a));
    ASSERT_TRUE(feedMountWatcherForTest(false));
    EXPECT_EQ(journal.waitFor(2), (std::vector<std::string>{"B device +", "B volume + 0"}));
}

TEST_F(DeviceNotificationTest, AMountChangeRescansTheVolumeListAndTellsItsListeners) {
    std::vector<VolumeInfo::DriveString> drives = {{u"C:\\", kVolumeKindFixed}};
    std::mutex drivesLock;
    // The rescan calls this source on the notifier thread while the test pushes drives, so both
    // sides take drivesLock, and the source returns a copy.
    VolumeInfo::setDriveSourceForTest([&] {
        std::lock_guard<std::mutex> guard(drivesLock);
        return drives;
    });
    ASSERT_TRUE(startDeviceNotification());
    ASSERT_TRUE(startVolumeInfo());  // adds the helper as the first device listener
    VolumeJournal volumes(journal);
    DeviceListener after(journal, "after");
    ASSERT_TRUE(VolumeInfo::addVolumeListener(&volumes));
    ASSERT_TRUE(addDeviceNotificationListener(&after));
    // The first scan sees only the one fixed drive.
    ASSERT_EQ(VolumeInfo::getNumVolumes(), 1u);

    {
        std::lock_guard<std::mutex> guard(drivesLock);
        drives.push_back({u"D:\\", kVolumeKindRemovable});
    }
    ASSERT_TRUE(feedMountWatcherForTest(false));
    // The volume listener's entry comes first because volume info's helper was registered before
    // "after". The added drive raises the count from 1 to 2.
    EXPECT_EQ(journal.waitFor(3), (std::vector<std::string>{"volumes + letter 0 name ''",
                                                            "after device +", "after volume + 0"}));
    EXPECT_EQ(VolumeInfo::getNumVolumes(), 2u);

    // Volume shutdown takes the helper out: the volume side hears no more.
    journal.clear();
    // Only volume info stops; the notifier keeps running, so later changes still reach "after".
    stopVolumeInfo();
    ASSERT_TRUE(feedMountWatcherForTest(true));
    EXPECT_EQ(journal.waitFor(2), (std::vector<std::string>{"after device -", "after volume - 0"}));
}

TEST_F(DeviceNotificationTest, AListenerCannotStopTheThreadItRunsOn) {
    ASSERT_TRUE(startDeviceNotification());
    DeviceListener listener(journal, "L");
    // Calls stop from inside a callback, on the notifier thread; the service is expected to ignore
    // it and stay started.
    listener.onDevice = [] { stopDeviceNotification(); };
    ASSERT_TRUE(addDeviceNotificationListener(&listener));
    ASSERT_TRUE(feedMountWatcherForTest(false));
    EXPECT_EQ(journal.waitFor(2).size(), 2u);
    EXPECT_TRUE(isDeviceNotificationStarted());
    // The watcher still works.
    journal.clear();
    ASSERT_TRUE(feedMountWatcherForTest(true));
    // A later change is still delivered, so the thread survived the attempted stop.
    EXPECT_EQ(journal.waitFor(2).size(), 2u);
}

TEST_F(DeviceNotificationTest, ShutdownWaitsForAListenerUnderWay) {
    ASSERT_TRUE(startDeviceNotification());
    std::promise<void> entered, release;
    // The listener blocks on this future until the test releases it.
    std::shared_future<void> released = release.get_future().share();
    DeviceListener listener(journal, "L");
    listener.onDevice = [&] {
        entered.set_value();
        released.wait();
    };
    ASSERT_TRUE(addDeviceNotificationListener(&listener));
    ASSERT_TRUE(feedMountWatcherForTest(false));
    // Waits until the listener is inside its callback and blocked.
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

    // Stop runs on another thread because it is expected to block; still pending after 100 ms
    // shows that it waits for the callback.
    auto stopped = std::async(std::launch::async, [] { stopDeviceNotification(); });
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
    // Releasing the callback lets stop finish, well inside the 10 s limit.
    release.set_value();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(isDeviceNotificationStarted());
    // The change under way was reported to the end, and nothing after it.
    EXPECT_EQ(journal.calls(), (std::vector<std::string>{"L device +", "L volume + 0"}));
}

// In a child process with a mount namespace of its own, so the mounts never
// reach the rest of the system: answers 'R' when ready (or 'N' when the
// namespace cannot be had), then bind-mounts on 'M' and unmounts on 'U'.
[[noreturn]] void mountHelper(int in, int out, int otherIn, int otherOut, const char* source,
                              const char* target) {
    // The parent's ends: held here they would keep the pipes open for ever.
    ::close(otherIn);
    ::close(otherOut);
    std::string why;
    // Reports 'R' or 'N' first, so the parent knows whether a private namespace exists before it
    // relies on the child's mount table.
    char reply = mounts::enterPrivateNamespace(why) ? 'R' : 'N';
    // _exit skips the atexit handlers and stdio flushing inherited from the parent test process.
    // After 'N' the child quits at once.
    if (::write(out, &reply, 1) != 1 || reply == 'N') ::_exit(0);
    char command = 0;
    // The loop ends when the parent closes its write end (read returns 0) or on a read error.
    while (::read(in, &command, 1) == 1) {
        if (command == 'M') {
            // The bind mount lives only in the child's namespace; 'e' reports a failed mount or
            // unmount.
            reply = ::mount(source, target, nullptr, MS_BIND, nullptr) == 0 ? 'm' : 'e';
        } else if (command == 'U') {
            reply = ::umount2(target, 0) == 0 ? 'u' : 'e';
        } else {
            // Any other byte ends the helper.
            break;
        }
        if (::write(out, &reply, 1) != 1) break;
    }
    ::_exit(0);
}

// The helper's one-byte answer, or 0 after 10 s or at its end.
char readReply(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    char reply = 0;
    // Waits up to 10000 ms. A timeout, an error or end of file (read returns 0) all give 0, which
    // never equals an expected reply.
    if (::poll(&p, 1, 10000) == 1 && ::read(fd, &reply, 1) == 1) return reply;
    return 0;
}

TEST_F(DeviceNotificationTest, ABindMountRaisesTheVolumeChangeNotice) {
    scratch::Folder folder;
    const std::string source = folder.native("source");
    const std::string target = folder.native("target");
    ASSERT_EQ(::mkdir(source.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);

    int toChild[2], toParent[2];
    // The child explicitly closes the parent's ends after fork, so each pipe sees end of file once
    // its last writer closes.
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // mountHelper never returns, so the child never runs the rest of the test.
        mountHelper(toChild[0], toParent[1], toChild[1], toParent[0], source.c_str(), target.c_str());
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    // Closing the write end makes the helper's read return 0 so it exits; waitpid then reaps it.
    // Every exit path calls this.
    auto finishChild = [&] {
        ::close(toChild[1]);  // the helper ends at end of input
        ::close(toParent[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
    };
    const char ready = readReply(toParent[0]);
    // This file shows the mount table of the child's private namespace, and it exists only while
    // the child lives.
    const std::string table = "/proc/" + std::to_string(pid) + "/mountinfo";
    // Skips when the namespace could not be entered, the helper did not answer, or the table
    // cannot be opened.
    if (ready != 'R' || !std::ifstream(table)) {
        finishChild();
        GTEST_SKIP() << "no private mount namespace here (needs root or CAP_SYS_ADMIN)";
    }

    // Watch the helper's namespace; the chain to the volume list is the real one.
    setMountTablePathForTest(table);
    // The services start only after the table path is set, so the watcher reads the helper's
    // table.
    ASSERT_TRUE(startDeviceNotification());
    ASSERT_TRUE(startVolumeInfo());
    VolumeJournal volumes(journal);
    DeviceListener device(journal, "device");
    ASSERT_TRUE(VolumeInfo::addVolumeListener(&volumes));
    ASSERT_TRUE(addDeviceNotificationListener(&device));

    char reply = 0;
    // 'M' asks for the bind mount; the 'm' reply confirms it before any notification is expected.
    ASSERT_EQ(::write(toChild[1], "M", 1), 1);
    reply = readReply(toParent[0]);
    EXPECT_EQ(reply, 'm');
    // Notifications are checked only after a successful mount; a failure is already recorded by
    // the expectation above.
    if (reply == 'm') {
        EXPECT_EQ(journal.waitFor(3), (std::vector<std::string>{"volumes + letter 0 name ''",
                                                                "device device +", "device volume + 0"}));
        journal.clear();
        // Unmounting should give the same three calls, now as removals.
        ASSERT_EQ(::write(toChild[1], "U", 1), 1);
        EXPECT_EQ(readReply(toParent[0]), 'u');
        EXPECT_EQ(journal.waitFor(3), (std::vector<std::string>{"volumes - letter 0 name ''",
                                                                "device device -", "device volume - 0"}));
    }
    // Reaps the helper on every path that reaches here.
    finishChild();
}

}  // namespace
