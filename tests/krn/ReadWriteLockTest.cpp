#include "krn/ReadWriteLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/Waits.h"

namespace {

using HV::KRN::ReadWriteLock;
using Clock = std::chrono::steady_clock;
using waits::awaitOrDie;

constexpr int kShared = ReadWriteLock::kLockShared;
constexpr int kExclusive = ReadWriteLock::kLockExclusive;

// Hands out increasing stamps so tests can check the order of events.
struct Order {
    std::atomic<int> next{1};
    int stamp() { return next.fetch_add(1); }
};

TEST(ReadWriteLockTest, ManyReadersAreInsideTogether) {
    ReadWriteLock lock;
    constexpr int kReaders = 6;
    std::atomic<int> inside{0};
    std::atomic<bool> leave{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            lock.lock(kShared);
            inside.fetch_add(1);
            awaitOrDie([&] { return leave.load(); }, "leave");
            inside.fetch_sub(1);
            lock.unlock(kShared);
        });
    }
    // Only reachable when every reader holds the lock at once.
    awaitOrDie([&] { return inside.load() == kReaders; }, "all readers inside");
    leave = true;
    for (auto& reader : readers) {
        reader.join();
    }
}

// Two readers in; a writer asks and waits; a reader arriving meanwhile still
// gets in; the writer enters only after the last reader leaves; a reader
// asking while the writer is in waits for the writer to unlock.
TEST(ReadWriteLockTest, WriterWaitsForReadersAndReadersWaitForWriter) {
    ReadWriteLock lock;
    Order order;
    lock.lock(kShared);  // reader 1: this thread
    std::atomic<bool> reader2In{false};
    std::atomic<bool> reader2Leave{false};
    std::atomic<int> reader2Out{0};
    std::thread reader2([&] {
        lock.lock(kShared);
        reader2In = true;
        awaitOrDie([&] { return reader2Leave.load(); }, "reader 2 may leave");
        reader2Out = order.stamp();
        lock.unlock(kShared);
    });
    awaitOrDie([&] { return reader2In.load(); }, "reader 2 inside");

    std::atomic<int> writerIn{0};
    std::atomic<int> writerOut{0};
    std::atomic<bool> writerLeave{false};
    std::thread writer([&] {
        lock.lock(kExclusive);
        writerIn = order.stamp();
        awaitOrDie([&] { return writerLeave.load(); }, "writer may leave");
        writerOut = order.stamp();
        lock.unlock(kExclusive);
    });
    awaitOrDie([&] { return lock.isWriterWaiting(); }, "writer waiting");
    EXPECT_EQ(writerIn.load(), 0);

    // Readers are preferred: this one gets in although a writer waits.
    std::atomic<int> reader3In{0};
    std::thread reader3([&] {
        lock.lock(kShared);
        reader3In = order.stamp();
        lock.unlock(kShared);
    });
    reader3.join();
    EXPECT_NE(reader3In.load(), 0);
    EXPECT_EQ(writerIn.load(), 0);

    const int reader1Out = order.stamp();
    lock.unlock(kShared);
    reader2Leave = true;
    awaitOrDie([&] { return writerIn.load() != 0; }, "writer inside");
    reader2.join();
    EXPECT_GT(writerIn.load(), reader1Out);
    EXPECT_GT(writerIn.load(), reader2Out.load());
    EXPECT_FALSE(lock.isWriterWaiting());

    std::atomic<int> reader4In{0};
    std::thread reader4([&] {
        lock.lock(kShared);
        reader4In = order.stamp();
        lock.unlock(kShared);
    });
    // Still blocked after a bounded wait (the writer is in).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(reader4In.load(), 0);
    writerLeave = true;
    reader4.join();
    writer.join();
    EXPECT_GT(reader4In.load(), writerOut.load());
}

TEST(ReadWriteLockTest, WriterMayLockAgainInEitherMode) {
    ReadWriteLock lock;
    lock.lock(3);  // unknown modes do nothing
    lock.unlock(3);
    lock.lock(kExclusive);
    lock.lock(kExclusive);
    lock.lock(kShared);  // passes straight through on the writer's thread
    lock.unlock(kShared);
    lock.unlock(kExclusive);

    std::atomic<bool> otherIn{false};
    std::thread other([&] {
        lock.lock(kShared);
        otherIn = true;
        lock.unlock(kShared);
    });
    // One exclusive lock is still held: still blocked after a bounded wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(otherIn.load());
    lock.unlock(kExclusive);
    other.join();
    EXPECT_TRUE(otherIn.load());

    // Released in full: another thread takes it exclusively.
    std::thread writer([&] {
        lock.lock(kExclusive);
        lock.unlock(kExclusive);
    });
    writer.join();
}

// Readers and writers hammer the lock; every one checks what it sees inside.
// A lost wake-up shows as a thread that never finishes.
TEST(ReadWriteLockTest, StressKeepsWritersAloneAndLosesNoWakeUp) {
    ReadWriteLock lock;
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> violations{0};
    std::atomic<int> finished{0};
    long shared = 0;  // written only by writers, read by readers
    std::atomic<long> readsDone{0};
    std::atomic<long> writesDone{0};
    const auto stopAt = Clock::now() + std::chrono::milliseconds(1500);
    constexpr int kReaders = 4;
    constexpr int kWriters = 3;
    constexpr long kMinimumRounds = 200;

    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            for (long round = 0; round < kMinimumRounds || Clock::now() < stopAt; ++round) {
                lock.lock(kShared);
                readersInside.fetch_add(1);
                if (writersInside.load() != 0) {
                    violations.fetch_add(1);
                }
                const long seen = shared;
                if (seen < 0) {
                    violations.fetch_add(1);
                }
                readersInside.fetch_sub(1);
                lock.unlock(kShared);
                readsDone.fetch_add(1);
            }
            finished.fetch_add(1);
        });
    }
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (long round = 0; round < kMinimumRounds || Clock::now() < stopAt; ++round) {
                lock.lock(kExclusive);
                if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) {
                    violations.fetch_add(1);
                }
                if (w == 0) {
                    lock.lock(kShared);  // pass-through under stress
                    lock.unlock(kShared);
                }
                ++shared;
                writersInside.fetch_sub(1);
                lock.unlock(kExclusive);
                writesDone.fetch_add(1);
            }
            finished.fetch_add(1);
        });
    }
    awaitOrDie([&] { return finished.load() == kReaders + kWriters; }, "every thread finished");
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(shared, writesDone.load());
    EXPECT_GE(writesDone.load(), kWriters * kMinimumRounds);
    EXPECT_GE(readsDone.load(), kReaders * kMinimumRounds);
}

}  // namespace
