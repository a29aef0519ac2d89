/*
 * Checks PathRegistry, which hands out dense `uint32_t` ids for stored copies of file names. Slot
 * 0 holds the empty path and answers every id that has not been given out. `insert` and
 * `findOrInsert` share one table, and references to stored paths stay put while the table grows.
 * Threads racing on the same paths must agree on one id each. The tests also fix what `init`,
 * `shutdown` and the process-wide `instance` do in every order, including misuse.
 */
#include "Base/Database/PathRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "krn/FileName.h"

namespace {

using HV::DB::PathRegistry;
using HV::KRN::FileName;
using HV::KRN::WString;

// Builds an ASCII name such as `\m\12.mp3` and widens it byte by byte; this is exact only because
// the text is ASCII.
WString numbered(const char* prefix, int n) {
    const std::string narrow = std::string(prefix) + std::to_string(n) + ".mp3";
    return WString(narrow.begin(), narrow.end());
}

class PathRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { registry.init(); }
    void TearDown() override { registry.shutdown(); }

    PathRegistry registry;
};

// A fresh table holds just slot 0. Ids 1, 5000 and 0xFFFFFFFF all return a reference to that same
// object, not an equal copy.
TEST_F(PathRegistryTest, UnassignedIdsGiveTheEmptyPathOfSlotZero) {
    EXPECT_EQ(registry.size(), 1u);
    const FileName& slot0 = registry.pathById(0);
    EXPECT_TRUE(slot0.isEmpty());
    EXPECT_TRUE(slot0.path().empty());
    for (std::uint32_t id : {1u, 5000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(&registry.pathById(id), &slot0) << id;
    }
}

// Matching is by exact text: a path differing only in case gets a new id (3). Empty text is an
// ordinary key with its own id 5. A trailing separator is kept as given. Seven entries means slot
// 0 plus six distinct paths.
TEST_F(PathRegistryTest, IdsAreDenseInOrderOfFirstInsertion) {
    struct Step {
        const char16_t* path;
        bool viaFindOrInsert;
        std::uint32_t expectedId;
    };
    const Step steps[] = {
        {u"\\home\\dj\\Music\\a.mp3", false, 1},
        {u"\\home\\dj\\Music\\b.mp3", false, 2},
        {u"\\home\\dj\\Music\\a.mp3", false, 1},  // repeat: same id, nothing added
        {u"\\home\\dj\\music\\a.mp3", false, 3},  // differs only in case
        {u"C:\\Music\\a.mp3", true, 4},
        {u"", false, 5},                          // empty text is not slot 0's key
        {u"", true, 5},
        {u"\\home\\dj\\Music\\b.mp3", true, 2},
        {u"\\home\\dj\\Music\\", false, 6},        // a directory
    };
    for (const Step& step : steps) {
        const FileName path{WString(step.path)};
        const std::uint32_t id = step.viaFindOrInsert ? registry.findOrInsert(path) : registry.insert(path);
        EXPECT_EQ(id, step.expectedId) << "path '" << std::string(path.path().begin(), path.path().end()) << "'";
    }
    EXPECT_EQ(registry.size(), 7u);

    // Every id, including the ones a repeat returned, maps back to exactly the text that first
    // claimed it.
    for (const Step& step : steps) {
        const FileName& stored = registry.pathById(step.expectedId);
        EXPECT_EQ(stored.path(), WString(step.path));
    }
    // Id 5 reads as empty like slot 0, yet it is a distinct stored object.
    EXPECT_TRUE(registry.pathById(5).isEmpty());
    EXPECT_NE(&registry.pathById(5), &registry.pathById(0));

    // This overload both returns the new id and writes it to its out parameter.
    std::uint32_t id = 0;
    EXPECT_EQ(registry.insert(FileName(u"\\x\\new.flac"), id), 7u);
    EXPECT_EQ(id, 7u);
}

// The registry keeps its own copy. Changing the caller's FileName afterwards leaves the stored
// path, directory (with its trailing separator), name without extension and kind as they were.
TEST_F(PathRegistryTest, StoresACopyWithItsParts) {
    FileName original(u"\\home\\dj\\Music\\Set 1\\track.mp3");
    const std::uint32_t id = registry.insert(original);
    original.setPath(u"\\elsewhere\\other.wav");

    const FileName& stored = registry.pathById(id);
    EXPECT_EQ(stored.path(), u"\\home\\dj\\Music\\Set 1\\track.mp3");
    EXPECT_EQ(stored.directory(), u"\\home\\dj\\Music\\Set 1\\");
    EXPECT_EQ(stored.name(), u"track");
    EXPECT_EQ(stored.kind(), HV::KRN::kFileKindFile);
    EXPECT_EQ(registry.insert(FileName(u"\\elsewhere\\other.wav")), id + 1);
}

// Crossing the growth steps must not move what earlier callers hold.
TEST_F(PathRegistryTest, GrowthKeepsReferencesAndIdsStable) {
    // Enough paths to run past two multiples of `kGrowthStep` after the first one.
    constexpr int kPaths = 2 * static_cast<int>(PathRegistry::kGrowthStep) + 5;
    const FileName& first = registry.pathById(registry.insert(FileName(numbered("\\m\\", 0))));
    const FileName* firstAddress = &first;
    for (int n = 1; n < kPaths; ++n) {
        // Path n gets id n + 1 because slot 0 is already taken.
        ASSERT_EQ(registry.insert(FileName(numbered("\\m\\", n))), static_cast<std::uint32_t>(n + 1));
    }
    EXPECT_EQ(registry.size(), static_cast<std::size_t>(kPaths) + 1);
    EXPECT_EQ(&registry.pathById(1), firstAddress);
    EXPECT_EQ(first.path(), numbered("\\m\\", 0));
    // Every 997th path is checked; `findOrInsert` of a known path returns its id and adds nothing,
    // so the size stays the same.
    for (int n = 0; n < kPaths; n += 997) {
        const auto id = static_cast<std::uint32_t>(n + 1);
        EXPECT_EQ(registry.pathById(id).path(), numbered("\\m\\", n));
        EXPECT_EQ(registry.findOrInsert(FileName(numbered("\\m\\", n))), id);
    }
    EXPECT_EQ(registry.size(), static_cast<std::size_t>(kPaths) + 1);
}

// Threads racing to add the same new paths must agree on one id per path.
// Half use insert, half findOrInsert; a reader walks the table meanwhile.
TEST(PathRegistryConcurrencyTest, ConcurrentInsertsOfOnePathGiveOneId) {
    // Eight threads, 100 paths, and ten fresh registries, so races have several chances to show.
    constexpr int kThreads = 8;
    constexpr int kPaths = 100;
    constexpr int kRounds = 10;
    std::vector<WString> texts;
    for (int n = 0; n < kPaths; ++n) {
        texts.push_back(numbered("\\race\\", n));
    }
    for (int round = 0; round < kRounds; ++round) {
        PathRegistry registry;
        registry.init();
        std::atomic<bool> go{false};
        std::atomic<int> finished{0};
        std::vector<std::vector<std::uint32_t>> ids(kThreads, std::vector<std::uint32_t>(kPaths));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                // Pairs of threads start at the same place to collide often.
                for (int k = 0; k < kPaths; ++k) {
                    // The offset `(t / 2) * 29` starts threads 0–1 at path 0, 2–3 at 29, 4–5 at 58
                    // and 6–7 at 87. Each pair pits an even thread using `insert` against an odd
                    // one using `findOrInsert`.
                    const int n = (k + (t / 2) * 29) % kPaths;
                    const FileName path(texts[n]);
                    ids[t][n] = (t % 2 == 0) ? registry.insert(path) : registry.findOrInsert(path);
                }
                finished.fetch_add(1);
            });
        }
        // While the writers run, ids 101 and above must always read empty, so no id beyond the 100
        // paths is ever handed out, even for a moment.
        std::thread reader([&] {
            while (!go.load()) std::this_thread::yield();
            while (finished.load() < kThreads) {
                for (std::uint32_t id = 0; id <= kPaths + 1; ++id) {
                    const FileName& path = registry.pathById(id);
                    if (id > kPaths && !path.isEmpty()) ADD_FAILURE() << "id " << id << " beyond the paths";
                }
            }
        });
        go = true;
        for (auto& thread : threads) thread.join();
        reader.join();

        // Afterwards each path is stored once. All threads saw the same id for it, and the ids,
        // once sorted, are exactly 1..100.
        ASSERT_EQ(registry.size(), static_cast<std::size_t>(kPaths) + 1) << "round " << round;
        std::vector<std::uint32_t> seen;
        for (int n = 0; n < kPaths; ++n) {
            for (int t = 1; t < kThreads; ++t) {
                ASSERT_EQ(ids[t][n], ids[0][n]) << "path " << n << " thread " << t << " round " << round;
            }
            EXPECT_EQ(registry.pathById(ids[0][n]).path(), texts[n]);
            seen.push_back(ids[0][n]);
        }
        std::sort(seen.begin(), seen.end());
        for (int n = 0; n < kPaths; ++n) {
            EXPECT_EQ(seen[n], static_cast<std::uint32_t>(n + 1));
        }
        registry.shutdown();
    }
}

// With no `init`, `shutdown` changes nothing and `pathById` still returns an empty path.
TEST(PathRegistryLifecycleTest, ShutdownOfANeverInitialisedRegistryDoesNothing) {
    PathRegistry registry;
    registry.shutdown();
    EXPECT_FALSE(registry.isInitialised());
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_TRUE(registry.pathById(0).isEmpty());
}

// Misuse in shutdown order: nothing dangles, nothing is stored, and an id
// never stands for a second path.
TEST(PathRegistryLifecycleTest, EmptyTableAnswersEmptyAndStoresNothing) {
    // Before `init`, inserts return `kEmptyPathId` and store nothing. After `shutdown`,
    // `isInitialised` stays true, but the table is empty and every insert is refused. This means
    // the old id 1 can never come to name a different path.
    PathRegistry registry;
    EXPECT_EQ(registry.insert(FileName(u"\\early.mp3")), PathRegistry::kEmptyPathId);
    EXPECT_EQ(registry.size(), 0u);

    registry.init();
    const std::uint32_t id = registry.insert(FileName(u"\\a.mp3"));
    EXPECT_EQ(id, 1u);
    registry.init();  // a second init keeps the table
    EXPECT_EQ(registry.insert(FileName(u"\\a.mp3")), 1u);
    EXPECT_EQ(registry.size(), 2u);

    registry.shutdown();
    EXPECT_TRUE(registry.isInitialised());
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_TRUE(registry.pathById(0).isEmpty());
    EXPECT_TRUE(registry.pathById(id).isEmpty());
    EXPECT_EQ(registry.insert(FileName(u"\\late.mp3")), PathRegistry::kEmptyPathId);
    EXPECT_EQ(registry.findOrInsert(FileName(u"\\late.mp3")), PathRegistry::kEmptyPathId);
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_TRUE(registry.pathById(0).isEmpty());
    registry.shutdown();  // twice is harmless
    EXPECT_EQ(registry.size(), 0u);
}

// `instance` returns the same registry until `destroyInstance`. The next call then builds a new,
// uninitialised registry; destroying when none exists does nothing.
TEST(PathRegistryLifecycleTest, InstanceIsOneRegistryUntilDestroyed) {
    PathRegistry& registry = PathRegistry::instance();
    EXPECT_EQ(&PathRegistry::instance(), &registry);
    EXPECT_FALSE(registry.isInitialised());
    registry.init();
    EXPECT_EQ(PathRegistry::instance().insert(FileName(u"\\one.mp3")), 1u);
    EXPECT_EQ(PathRegistry::instance().pathById(1).path(), u"\\one.mp3");
    registry.shutdown();
    PathRegistry::destroyInstance();

    PathRegistry& fresh = PathRegistry::instance();
    EXPECT_FALSE(fresh.isInitialised());
    EXPECT_EQ(fresh.size(), 0u);
    PathRegistry::destroyInstance();
    PathRegistry::destroyInstance();  // nothing left: harmless
}

}  // namespace
