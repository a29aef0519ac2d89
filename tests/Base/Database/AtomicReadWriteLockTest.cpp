/*
 * Tests AtomicReadWriteLock through its state word, which holds a count of readers inside, a count
 * of waiting readers in units of kWaitingOne, and a writer bit. Holder threads take one side and
 * keep it, so a test can check the word while they wait or hold. awaitState blocks until the word
 * has an exact value. writerWakeCount and readerReleaseCount show when a waiter had to be woken:
 * passes without contention leave both at zero. The tests also show that a waiting writer is
 * served before readers that arrive after it.
 */
#include "Base/Database/AtomicReadWriteLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/Waits.h"

namespace {

using HV::DB::AtomicReadWriteLock;
using waits::awaitOrDie;

constexpr std::uint32_t kWriter = AtomicReadWriteLock::kWriterBit;
constexpr std::uint32_t kWaitingOne = AtomicReadWriteLock::kWaitingOne;

void awaitState(const AtomicReadWriteLock& lock, std::uint32_t expected, const char* what) {
    // awaitOrDie passes the text along to name the wait.
    awaitOrDie([&] { return lock.stateWord() == expected; }, what);
}

// A thread that takes one side of the lock, reports that it is in, and holds
// the lock until told to leave.
class Holder {
public:
    // The thread is started in the body, after in_ and leave_ are initialized. The destructor
    // joins, so the thread never outlives the lock it refers to.
    Holder(AtomicReadWriteLock& lock, bool exclusive) : lock_(lock), exclusive_(exclusive) {
        thread_ = std::thread([this] {
            exclusive_ ? lock_.lockExclusive() : lock_.lockShared();
            in_ = true;
            awaitOrDie([this] { return leave_.load(); }, "holder may leave");
            // in_ is cleared before unlocking, so once another thread gets the lock this holder no
            // longer reports itself inside.
            in_ = false;
            exclusive_ ? lock_.unlockExclusive() : lock_.unlockShared();
        });
    }
    ~Holder() { leaveAndJoin(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool isIn() const { return in_.load(); }
    void awaitIn() const {
        awaitOrDie([this] { return in_.load(); }, "holder inside");
    }
    // Safe to call twice: the destructor calls it again after an explicit call, and joinable
    // guards the second join.
    void leaveAndJoin() {
        leave_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    AtomicReadWriteLock& lock_;
    const bool exclusive_;
    std::atomic<bool> in_{false};
    std::atomic<bool> leave_{false};
    std::thread thread_;
};

class AtomicReadWriteLockTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lock.create()); }
    void TearDown() override { lock.destroy(); }

    AtomicReadWriteLock lock;
};

TEST(AtomicReadWriteLockFieldsTest, StateWordFieldsDecode) {
    // Decodes to 3 readers inside and 7 waiting. 0x3FFF0000 giving 16383 places the waiting field
    // at bit 16, and 0x3FFFFFFF having no writer puts the writer bit above bit 29.
    const std::uint32_t state = kWriter | 7 * kWaitingOne | 3;
    EXPECT_EQ(AtomicReadWriteLock::readersInside(state), 3u);
    EXPECT_EQ(AtomicReadWriteLock::readersWaiting(state), 7u);
    EXPECT_TRUE(AtomicReadWriteLock::hasWriter(state));
    EXPECT_EQ(AtomicReadWriteLock::readersWaiting(0x3FFF0000u), 16383u);
    EXPECT_FALSE(AtomicReadWriteLock::hasWriter(0x3FFFFFFFu));
}

TEST(AtomicReadWriteLockFieldsTest, CreateDestroyAndRecreate) {
    AtomicReadWriteLock lock;
    EXPECT_FALSE(lock.isCreated());
    EXPECT_TRUE(lock.create());
    // create on an existing lock keeps it and still returns true.
    EXPECT_TRUE(lock.create());  // a second call keeps what exists
    EXPECT_TRUE(lock.isCreated());
    lock.destroy();
    EXPECT_FALSE(lock.isCreated());
    EXPECT_TRUE(lock.create());
    lock.lockExclusive();
    EXPECT_EQ(lock.stateWord(), kWriter);
    lock.unlockExclusive();
    EXPECT_EQ(lock.stateWord(), 0u);
}

// Three readers with no writer only change the count: the word goes 3 then 0, and neither counter
// moves.
TEST_F(AtomicReadWriteLockTest, ReadersWithoutWriterTouchOnlyTheWord) {
    {
        Holder r1(lock, false), r2(lock, false), r3(lock, false);
        awaitState(lock, 3, "three readers inside");
        r1.awaitIn();
        r2.awaitIn();
        r3.awaitIn();
    }
    EXPECT_EQ(lock.stateWord(), 0u);
    EXPECT_EQ(lock.writerWakeCount(), 0u);
    EXPECT_EQ(lock.readerReleaseCount(), 0u);
}

// Only the last reader out wakes the writer.
TEST_F(AtomicReadWriteLockTest, WriterWaitsForTheLastReader) {
    Holder r1(lock, false), r2(lock, false);
    awaitState(lock, 2, "two readers inside");

    Holder writer(lock, true);
    awaitState(lock, kWriter | 2, "writer announced");
    EXPECT_FALSE(writer.isIn());

    // The first reader to leave drops the count to 1 and wakes nobody.
    r1.leaveAndJoin();
    EXPECT_EQ(lock.stateWord(), kWriter | 1);
    EXPECT_EQ(lock.writerWakeCount(), 0u);
    EXPECT_FALSE(writer.isIn());

    r2.leaveAndJoin();
    writer.awaitIn();
    EXPECT_EQ(lock.writerWakeCount(), 1u);
    EXPECT_EQ(lock.stateWord(), kWriter);

    writer.leaveAndJoin();
    EXPECT_EQ(lock.stateWord(), 0u);
    EXPECT_EQ(lock.readerReleaseCount(), 0u);
}

// Readers that arrive while a writer is inside add to the waiting field, and unlockExclusive
// releases all four at once.
TEST_F(AtomicReadWriteLockTest, ReadersArrivingDuringWriterWaitAndEnterTogether) {
    lock.lockExclusive();
    EXPECT_EQ(lock.stateWord(), kWriter);

    std::vector<std::unique_ptr<Holder>> readers;
    for (int i = 0; i < 4; ++i) {
        readers.push_back(std::make_unique<Holder>(lock, false));
    }
    awaitState(lock, kWriter | 4 * kWaitingOne, "four readers waiting");
    for (const auto& reader : readers) {
        EXPECT_FALSE(reader->isIn());
    }

    lock.unlockExclusive();
    // Checked right after unlocking, before the readers run, so unlockExclusive itself sets the
    // release count.
    EXPECT_EQ(lock.readerReleaseCount(), 4u);
    awaitState(lock, 4, "four readers inside");
    for (const auto& reader : readers) {
        reader->awaitIn();
    }

    // Destroying the Holders makes each leave and join.
    readers.clear();
    EXPECT_EQ(lock.stateWord(), 0u);
    EXPECT_EQ(lock.writerWakeCount(), 0u);
}

// Writer preference: once the writer bit is set a new reader waits even
// though another reader is still inside.
TEST_F(AtomicReadWriteLockTest, ReaderArrivingAfterWriterWaitsBehindIt) {
    Holder early(lock, false);
    awaitState(lock, 1, "early reader inside");

    Holder writer(lock, true);
    awaitState(lock, kWriter | 1, "writer announced");

    Holder late(lock, false);
    awaitState(lock, kWriter | kWaitingOne | 1, "late reader waiting");
    EXPECT_FALSE(late.isIn());

    early.leaveAndJoin();
    writer.awaitIn();
    // The writer is inside and the late reader is still counted as waiting.
    EXPECT_EQ(lock.stateWord(), kWriter | kWaitingOne);
    EXPECT_FALSE(late.isIn());

    writer.leaveAndJoin();
    late.awaitIn();
    EXPECT_EQ(lock.stateWord(), 1u);
    late.leaveAndJoin();
    EXPECT_EQ(lock.stateWord(), 0u);
    EXPECT_EQ(lock.writerWakeCount(), 1u);
    EXPECT_EQ(lock.readerReleaseCount(), 1u);
}

// Mixed readers and writers: a writer never meets anyone inside, readers
// never meet a writer. The plain counter is what a sanitizer watches for a
// data race if the lock ever lets two sides in together.
TEST_F(AtomicReadWriteLockTest, MixedLoadKeepsWritersAlone) {
    // For each thread, the rounds where (i + t) is a multiple of 7 write and the rest read; the
    // offset t spreads the writes across threads. plain is changed only under the exclusive lock,
    // so its equality with writes shows that no increment was lost.
    constexpr int kThreads = 6;
    constexpr int kRounds = 3000;
    std::atomic<int> readersIn{0};
    std::atomic<int> writersIn{0};
    std::atomic<int> faults{0};
    std::atomic<bool> go{false};
    long plain = 0;
    std::atomic<long> writes{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            awaitOrDie([&] { return go.load(); }, "start");
            for (int i = 0; i < kRounds; ++i) {
                if ((i + t) % 7 == 0) {
                    lock.lockExclusive();
                    if (writersIn.fetch_add(1) != 0 || readersIn.load() != 0) faults.fetch_add(1);
                    ++plain;
                    writes.fetch_add(1);
                    writersIn.fetch_sub(1);
                    lock.unlockExclusive();
                } else {
                    lock.lockShared();
                    readersIn.fetch_add(1);
                    if (writersIn.load() != 0) faults.fetch_add(1);
                    volatile long seen = plain;
                    (void)seen;
                    readersIn.fetch_sub(1);
                    lock.unlockShared();
                }
            }
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(plain, writes.load());
    EXPECT_EQ(lock.stateWord(), 0u);
}

}  // namespace
