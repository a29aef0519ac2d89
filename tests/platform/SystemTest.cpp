/*
 * Checks the platform layer's system queries and its mount table watcher against the running Linux
 * host. The first tests compare kernelRelease, onlineProcessorCount, cpuid and userLocaleName with
 * what /proc, sysconf, the processor and the environment report. The watcher tests open a plain
 * file in a scratch folder in place of the mount table, so a wait can end only through wake() or
 * feedChange(), and they run each wait on its own thread through std::async. The last test opens
 * the system's real table.
 */
#include "platform/System.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "common/Scratch.h"

namespace {

using HV::PAL::MountTableWatcher;

TEST(SystemFacts, KernelReleaseAndProcessorsMatchTheSystem) {
    std::string release;
    ASSERT_TRUE(HV::PAL::kernelRelease(release));
    std::ifstream in("/proc/sys/kernel/osrelease");
    std::string expected;
    // The release is compared only when /proc can be read; the non-empty check below holds either
    // way.
    if (std::getline(in, expected)) {
        EXPECT_EQ(release, expected);
    }
    EXPECT_FALSE(release.empty());

    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, so the expected value is clamped to at least one; a reading
    // of 0 or -1 expects 1.
    EXPECT_EQ(HV::PAL::onlineProcessorCount(), static_cast<std::uint32_t>(online < 1 ? 1 : online));
}

#if defined(__x86_64__)
TEST(SystemFacts, CpuidAnswersKnownLeavesAndRefusesOthers) {
    std::uint32_t r[4] = {1, 1, 1, 1};
    ASSERT_TRUE(HV::PAL::cpuid(0, 0, r));
    const std::uint32_t highest = r[0];
    EXPECT_GE(highest, 1u);
    EXPECT_NE(r[1], 0u);  // vendor text

    // Seeded with ones so the check below shows that a refused leaf clears all four outputs.
    std::uint32_t past[4] = {1, 1, 1, 1};
    // Leaf 0 reports the highest basic leaf in r[0], so one past it must be refused.
    EXPECT_FALSE(HV::PAL::cpuid(highest + 1, 0, past));
    EXPECT_EQ(past[0] | past[1] | past[2] | past[3], 0u);

    // Leaf 0x80000000 reports the highest extended leaf in r[0], and the same one-past check
    // applies to that range.
    ASSERT_TRUE(HV::PAL::cpuid(0x80000000u, 0, r));
    EXPECT_GE(r[0], 0x80000001u);
    EXPECT_FALSE(HV::PAL::cpuid(r[0] + 1, 0, past));
}
#endif

TEST(SystemFacts, UserLocaleNameTakesTheFirstSetVariable) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "fr_FR", "it_IT", "de_DE.UTF-8"},
        {nullptr, "fr_FR", "it_IT", "fr_FR"},
        {"", "fr_FR", "it_IT", "fr_FR"},  // set but empty counts as unset
        {nullptr, nullptr, "ja_JP.eucJP", "ja_JP.eucJP"},
        {"", "", "", ""},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        // The three overrides are scoped to one pass of the loop, so one row's variables do not
        // reach the next row.
        scratch::EnvOverride a("LC_ALL", c.lcAll);
        scratch::EnvOverride m("LC_MESSAGES", c.lcMessages);
        scratch::EnvOverride l("LANG", c.lang);
        EXPECT_EQ(HV::PAL::userLocaleName(), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

// A plain file stands in for the mount table: it never signals a change, so
// only wake-ups and fed changes end a wait.
class MountWatcherOnFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(folder.native("table")) << "line 1\nline 2\nline 3\n";
        ASSERT_TRUE(watcher.open(folder.native("table").c_str()));
    }

    // removed starts true, so a kWoken result paired with false shows that wait itself set the
    // flag.
    std::future<std::pair<MountTableWatcher::EWaitResult, bool>> waitAsync() {
        return std::async(std::launch::async, [this] {
            bool removed = true;
            const auto result = watcher.wait(removed);
            return std::make_pair(result, removed);
        });
    }

    scratch::Folder folder;
    MountTableWatcher watcher;
};

TEST_F(MountWatcherOnFile, CountsEntriesAndEndsWaitsOnWakeAndFeed) {
    EXPECT_EQ(watcher.mountCount(), 3u);

    auto woken = waitAsync();
    // Having no result after 50 ms shows the wait is blocked rather than returning at once.
    EXPECT_EQ(woken.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    watcher.wake();
    ASSERT_EQ(woken.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(woken.get(), std::make_pair(MountTableWatcher::kWoken, false));

    for (bool removed : {false, true}) {
        auto fed = waitAsync();
        // The feed may land before or after the wait begins; either way the wait returns kChanged
        // with the same removed flag.
        watcher.feedChange(removed);
        ASSERT_EQ(fed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(fed.get(), std::make_pair(MountTableWatcher::kChanged, removed));
    }

    // A wake given before the wait is not lost.
    watcher.wake();
    bool removed = true;
    EXPECT_EQ(watcher.wait(removed), MountTableWatcher::kWoken);
}

TEST(MountWatcher, OpenFailsCleanlyAndReadsTheRealTable) {
    MountTableWatcher watcher;
    // A failed open leaves the watcher closed, and wait on a closed watcher then returns kFailed
    // instead of blocking.
    EXPECT_FALSE(watcher.open("/nonexistent/mountinfo"));
    EXPECT_FALSE(watcher.isOpen());
    bool removed = false;
    EXPECT_EQ(watcher.wait(removed), MountTableWatcher::kFailed);

    // With no argument, open reads the system's own mount table.
    ASSERT_TRUE(watcher.open());
    EXPECT_TRUE(watcher.isOpen());
    EXPECT_GE(watcher.mountCount(), 1u);  // at least the root
    // Opening afresh finds no change pending.
    watcher.wake();
    EXPECT_EQ(watcher.wait(removed), MountTableWatcher::kWoken);
    watcher.close();
    EXPECT_FALSE(watcher.isOpen());
}

}  // namespace
