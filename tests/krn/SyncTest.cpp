/*
 * Exercises the synchronisation layer: the chunked slot pool behind critical sections, the
 * recursive critical section, auto-reset and manual events, the counting semaphore and the atomic
 * integer. The pool tests drive a RegularAllocator directly through init, allocateLocked and
 * freeLocked, then read its chunk list back. The critical-section pool test checks that create and
 * destroy on real sections grow and shrink the shared pool in the same way. The threaded tests
 * wait on a second Semaphore named done, so each check runs only after the woken threads have
 * counted themselves.
 */
#include "krn/Sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <thread>
#include <vector>

namespace {

using HV::KRN::AtomicValue;
using HV::KRN::CriticalSection;
using HV::KRN::CriticalSectionLock;
using HV::KRN::Event;
using HV::KRN::Semaphore;
using HV::KRN::DA::RegularAllocator;

// ---- Pool ----

// The critical-section block on x86_64 glibc: a 40-byte mutex and a flag.
constexpr std::size_t kElement = 48;

TEST(RegularAllocatorTest, GrowsByDoublingAndFreesAnEmptiedChunk) {
    RegularAllocator pool;
    // With a 48-byte element the slot is expected to be 56 bytes, so the per-chunk cap is 20480 /
    // 56 = 365 slots; the first chunk holds the 40 asked for.
    ASSERT_TRUE(pool.init(kElement, 40, 20480, 0));
    EXPECT_TRUE(pool.init(8, 1, 64, 0)) << "a second init changes nothing";
    EXPECT_EQ(pool.slotSize(), 56u);
    EXPECT_EQ(pool.maxCountPerChunk(), 20480u / 56u);
    EXPECT_EQ(pool.chunkCapacities(), (std::vector<std::size_t>{40}));

    std::vector<void*> slots;
    for (int i = 0; i < 40; ++i) {
        // The first 40 allocations fill the first chunk exactly, so no second chunk exists yet.
        slots.push_back(pool.allocateLocked(kElement));
    }
    EXPECT_EQ(pool.chunkCount(), 1u);
    slots.push_back(pool.allocateLocked(kElement));  // the 41st
    // One slot past the first chunk adds a chunk of twice its count, 80, and the count planned for
    // the next chunk doubles again to 160.
    EXPECT_EQ(pool.chunkCapacities(), (std::vector<std::size_t>{40, 80}));
    EXPECT_EQ(pool.nextChunkCount(), 160u);

    // This slot is the only used one in the 80-slot chunk, so freeing it empties that chunk, which
    // is released at once.
    pool.freeLocked(slots.back());
    slots.pop_back();
    EXPECT_EQ(pool.chunkCapacities(), (std::vector<std::size_t>{40}));
    EXPECT_EQ(pool.nextChunkCount(), 80u) << "the freed chunk's size comes back, not the doubled";
    // Allocating again builds an 80-slot chunk, the size that was given back.
    slots.push_back(pool.allocateLocked(kElement));
    EXPECT_EQ(pool.chunkCapacities(), (std::vector<std::size_t>{40, 80}));

    // The first chunk stays even when empty.
    for (void* slot : slots) {
        pool.freeLocked(slot);
    }
    // With every slot freed only the first chunk is left, and releaseAll can then free it because
    // none of its slots are in use.
    EXPECT_EQ(pool.chunkCapacities(), (std::vector<std::size_t>{40}));
    EXPECT_EQ(pool.usedSlots(), 0u);
    EXPECT_TRUE(pool.releaseAll());
    EXPECT_EQ(pool.chunkCount(), 0u);
}

TEST(RegularAllocatorTest, ChunksStopGrowingAtTheCapAndSlotsNeverOverlap) {
    RegularAllocator pool;
    ASSERT_TRUE(pool.init(kElement, 40, 20480, 0));
    const std::size_t cap = pool.maxCountPerChunk();
    // Doubling from 40 gives 80, 160 and 320; the next, 640, is above the cap of 365, so each
    // later chunk holds the cap. 40 + 80 + 160 + 320 + 365 + 365 = 1330 slots fill exactly six
    // chunks.
    const std::vector<std::size_t> expected{40, 80, 160, 320, cap, cap};
    std::size_t total = 0;
    for (std::size_t count : expected) {
        total += count;
    }
    std::vector<unsigned char*> slots;
    for (std::size_t i = 0; i < total; ++i) {
        auto* slot = static_cast<unsigned char*>(pool.allocateLocked(kElement));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(slot) % alignof(void*), 0u);
        // Every slot is filled with its own index byte and all are read back afterwards, which
        // shows that no two slots share a byte.
        std::memset(slot, static_cast<int>(i & 0xFF), kElement);
        slots.push_back(slot);
    }
    EXPECT_EQ(pool.chunkCapacities(), expected);
    EXPECT_EQ(pool.freeSlots(), 0u);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        for (std::size_t b = 0; b < kElement; ++b) {
            ASSERT_EQ(slots[i][b], static_cast<unsigned char>(i & 0xFF)) << "slot " << i;
        }
    }

    EXPECT_FALSE(pool.releaseAll()) << "slots in use are never freed from under their owners";
    // A refused releaseAll leaves every chunk in place.
    EXPECT_EQ(pool.chunkCount(), expected.size());

    std::mt19937 random(7);
    // The fixed seed makes the mixed free order repeatable; chunks empty in any order and only the
    // first survives.
    std::shuffle(slots.begin(), slots.end(), random);
    for (unsigned char* slot : slots) {
        pool.freeLocked(slot);
    }
    EXPECT_EQ(pool.chunkCapacities(), (std::vector<std::size_t>{40}));
}

// Gives the first chunk only.
class OneChunkAllocator : public HV::KRN::DA::RegularAllocatorBase {
public:
    // The chunks are released here because, once the base destructor runs, virtual calls no longer
    // reach this class's freeChunk.
    ~OneChunkAllocator() override { releaseEverything(); }

protected:
    void* allocateChunk(std::size_t bytes) override {
        // Only the first call mallocs and every later call returns null, so once the first chunk
        // is full the pool cannot grow.
        return given_++ == 0 ? std::malloc(bytes) : nullptr;
    }
    void freeChunk(void* chunk) override { std::free(chunk); }

private:
    int given_ = 0;
};

TEST(RegularAllocatorTest, ThrowsBadAllocWhenItCannotGrow) {
    OneChunkAllocator failing;
    // Two 16-byte slots fit the one chunk; the third allocation needs a new chunk, gets null and
    // throws std::bad_alloc.
    ASSERT_TRUE(failing.init(16, 2, 0, 0));
    void* a = failing.allocateLocked(16);
    void* b = failing.allocateLocked(16);
    EXPECT_THROW(failing.allocateLocked(16), std::bad_alloc);
    failing.freeLocked(a);
    EXPECT_EQ(failing.allocateLocked(16), a) << "a freed slot is handed out again";
    EXPECT_THROW(failing.allocateLocked(17), std::bad_alloc) << "larger than the element";
    failing.freeLocked(a);
    failing.freeLocked(b);

    RegularAllocator single;
    // kFlagSingleChunk stops growth even though the allocator could grow: the fourth slot throws
    // and the chunk count stays at one.
    ASSERT_TRUE(single.init(16, 3, 0, RegularAllocator::kFlagSingleChunk));
    for (int i = 0; i < 3; ++i) {
        single.allocateLocked(16);
    }
    EXPECT_THROW(single.allocateLocked(16), std::bad_alloc);
    EXPECT_EQ(single.chunkCount(), 1u);

    RegularAllocator uninitialised;
    // A pool that was never initialised throws instead of returning null.
    EXPECT_THROW(uninitialised.allocateLocked(1), std::bad_alloc);
}

TEST(RegularAllocatorTest, WideFlagGives32ByteAlignedSlots) {
    RegularAllocator pool;
    ASSERT_TRUE(pool.init(40, 5, 0, RegularAllocator::kFlagAlign32));
    EXPECT_EQ(pool.slotSize() % 32, 0u);
    std::vector<void*> slots;
    for (int i = 0; i < 12; ++i) {  // across three chunks
        slots.push_back(pool.allocateLocked(40));
        // Every slot must start on a 32-byte boundary, in later chunks as well as the first, and
        // the memset shows all 40 bytes are writable.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slots.back()) % 32, 0u);
        std::memset(slots.back(), 0xAB, 40);
    }
    for (void* slot : slots) {
        pool.freeLocked(slot);
    }
}

TEST(CriticalSectionPoolTest, SectionsPastTheFreeSlotsAddAChunkThatGoesWithThem) {
    ASSERT_TRUE(HV::KRN::initCriticalSectionPool());
    auto& pool = HV::KRN::DA::criticalSectionPool();
    // The shared pool may already hold chunks, so counts are read first and compared relative to
    // them.
    const std::size_t chunksBefore = pool.chunkCount();
    const std::size_t nextCount = pool.nextChunkCount();
    // On a fresh pool this is the first chunk of 40 plus one.
    std::vector<CriticalSection> sections(pool.freeSlots() + 1);
    for (auto& section : sections) {
        // Each create takes one slot; the last one finds none free and adds a chunk of nextCount
        // slots.
        ASSERT_TRUE(section.create());
    }
    EXPECT_EQ(pool.chunkCount(), chunksBefore + 1);
    EXPECT_EQ(pool.chunkCapacities().back(), nextCount);
    // The last section sits alone in the new chunk, so destroying it frees that chunk and leaves
    // the next count where it was.
    sections.back().destroy();
    EXPECT_EQ(pool.chunkCount(), chunksBefore) << "the emptied chunk is freed";
    EXPECT_EQ(pool.nextChunkCount(), nextCount);
    EXPECT_FALSE(HV::KRN::releaseCriticalSectionPool()) << "sections are still created";
}

// ---- CriticalSection ----

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
    // A section starts uncreated, and create on an already created section still reports true.
    CriticalSection section;
    EXPECT_FALSE(section.isCreated());
    ASSERT_TRUE(section.create());
    ASSERT_TRUE(section.create()) << "created before: true";

    // The probe runs on a fresh thread, because the owner's own tryEnter succeeds recursively and
    // so cannot test exclusion.
    auto otherThreadGetsIn = [&section] {
        bool entered = false;
        std::thread other([&] {
            entered = section.tryEnter();
            if (entered) {
                section.leave();
            }
        });
        other.join();
        return entered;
    };

    section.enter();
    section.enter();
    // The owner now holds three entries: two enters and this tryEnter.
    ASSERT_TRUE(section.tryEnter());
    EXPECT_FALSE(otherThreadGetsIn());
    // Each leave undoes one entry, and other threads get in only when all three are undone.
    section.leave();
    section.leave();
    EXPECT_FALSE(otherThreadGetsIn()) << "one enter is still held";
    section.leave();
    EXPECT_TRUE(otherThreadGetsIn());

    // destroy clears the created state, and a second destroy is allowed.
    section.destroy();
    EXPECT_FALSE(section.isCreated());
    section.destroy();
}

TEST(CriticalSectionTest, GuardsACounterAcrossThreads) {
    CriticalSection section;
    ASSERT_TRUE(section.create());
    long counter = 0;  // deliberately not atomic
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CriticalSectionLock lock(section);
                // The second lock takes the section again on the same thread, so a non-recursive
                // section would deadlock; 4 threads × 20000 increments give 80000 only if no
                // increment is lost.
                CriticalSectionLock again(section);
                ++counter;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 80000);
}

TEST(CriticalSectionTest, EnterCreatesASectionNeverCreated) {
    CriticalSection section;
    section.leave();  // nothing held, nothing happens
    // enter on a section never created creates it first.
    section.enter();
    EXPECT_TRUE(section.isCreated());
    section.leave();
}

// ---- Event ----

TEST(EventTest, AutoResetSetsDoNotAddUp) {
    Event event;
    // Before create, wait and waitFor fail at once instead of blocking.
    EXPECT_FALSE(event.wait()) << "not created";
    EXPECT_FALSE(event.waitFor(0));
    event.set();  // ignored while not created
    ASSERT_TRUE(event.create());
    EXPECT_FALSE(event.waitFor(0)) << "created not signalled";
    event.set();
    event.set();
    // The two sets left a single signal; this wait takes it and the event resets itself.
    EXPECT_TRUE(event.waitFor(0));
    EXPECT_FALSE(event.waitFor(0)) << "two sets before a wait give one wake";
    event.set();
    // reset clears a pending signal.
    event.reset();
    EXPECT_FALSE(event.waitFor(0));
    event.set();
    EXPECT_TRUE(event.wait());
    // wait took the only signal, so a 10 ms wait times out.
    EXPECT_FALSE(event.waitFor(10));
    event.close();
    EXPECT_FALSE(event.isCreated());
}

TEST(EventTest, ManualEventStaysSetUntilReset) {
    Event event;
    // create(true) makes a manual-reset event that stays signalled through successful waits.
    ASSERT_TRUE(event.create(true));
    EXPECT_FALSE(event.waitFor(0));
    event.set();
    EXPECT_TRUE(event.waitFor(0));
    EXPECT_TRUE(event.wait());
    // Every waiter goes through.
    std::vector<std::thread> waiters;
    std::atomic<int> woken{0};
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            // Each thread may wait up to 10000 ms; the event is already set, so all four pass
            // without a set of their own.
            if (event.waitFor(10000)) {
                woken.fetch_add(1);
            }
        });
    }
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken.load(), 4);
    event.reset();
    EXPECT_FALSE(event.waitFor(0));
}

TEST(EventTest, EachAutoResetSetWakesOneWaiter) {
    Event event;
    ASSERT_TRUE(event.create());
    Semaphore done(0);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            event.wait();
            woken.fetch_add(1);
            done.release();
        });
    }
    for (int i = 1; i <= 3; ++i) {
        // Each set must free exactly one waiter, whose done release lets the loop check the count
        // before the next set.
        event.set();
        ASSERT_TRUE(done.waitFor(10000));
        EXPECT_EQ(woken.load(), i);
    }
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_FALSE(event.waitFor(0)) << "every set was taken by a waiter";
}

// ---- Semaphore ----

TEST(SemaphoreTest, CountsAndRefusesAboveTheMaximum) {
    // The constructor argument is the starting count: two waits succeed and a third finds zero.
    Semaphore two(2);
    ASSERT_TRUE(two.isValid());
    EXPECT_TRUE(two.waitFor(0));
    EXPECT_TRUE(two.wait());
    EXPECT_FALSE(two.waitFor(0));
    EXPECT_TRUE(two.release());
    EXPECT_TRUE(two.waitFor(0));

    Semaphore full(Semaphore::kMaximumCount);
    ASSERT_TRUE(full.isValid());
    // Starting at kMaximumCount, a release would exceed the maximum and fails; after one wait
    // there is room again.
    EXPECT_FALSE(full.release());
    EXPECT_TRUE(full.waitFor(0));
    EXPECT_TRUE(full.release());

    // A starting count above the maximum gives an invalid semaphore on which both wait and release
    // fail.
    Semaphore tooMany(Semaphore::kMaximumCount + 1);
    EXPECT_FALSE(tooMany.isValid());
    EXPECT_FALSE(tooMany.wait());
    EXPECT_FALSE(tooMany.release());
}

TEST(SemaphoreTest, ReleasesWakeExactlyThatManyWaiters) {
    Semaphore semaphore(0);
    Semaphore done(0);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 5; ++i) {
        waiters.emplace_back([&] {
            semaphore.wait();
            woken.fetch_add(1);
            done.release();
        });
    }
    for (int i = 0; i < 3; ++i) {
        // Three releases against five blocked waiters.
        ASSERT_TRUE(semaphore.release());
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(done.waitFor(10000));
    }
    EXPECT_FALSE(done.waitFor(100)) << "a fourth waiter woke";
    EXPECT_EQ(woken.load(), 3);
    // Two more releases free the last two waiters so every thread can be joined.
    ASSERT_TRUE(semaphore.release());
    ASSERT_TRUE(semaphore.release());
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken.load(), 5);
    // Every release was consumed, so the count is back at zero.
    EXPECT_FALSE(semaphore.waitFor(0));
}

// ---- AtomicValue ----

TEST(AtomicValueTest, CountsAcrossThreadsAndWraps) {
    AtomicValue value(5);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // Each pass adds 1, then 2, then takes 1, a net of 2; 4 threads × 10000 passes × 2
                // = 80000, plus the starting 5 gives 80005.
                value.increment();
                value.add(2);
                value.decrement();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(value.get(), 5 + 4 * 10000 * 2);

    // compareExchange reports false and changes nothing when the current value differs, then
    // succeeds against 80005 and stores 1.
    EXPECT_FALSE(value.compareExchange(0, 1));
    EXPECT_TRUE(value.compareExchange(80005, 1));
    // exchange returns the previous value; increment and decrement return the new value and wrap
    // past INT32_MAX and INT32_MIN.
    EXPECT_EQ(value.exchange(INT32_MAX), 1);
    EXPECT_EQ(value.increment(), INT32_MIN);
    EXPECT_EQ(value.decrement(), INT32_MAX);
}

}  // namespace
