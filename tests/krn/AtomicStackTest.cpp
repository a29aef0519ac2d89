/*
 * Tests PreAllocatedAtomicStack, a stack of pooled nodes that producers push into and consumeAll
 * delivers oldest first. It also tests the cell types and AtomicStackSteps, which push, pop and
 * detach intrusive AtomicStackLink nodes. The typed suites run each test over every cell type
 * built in and, for the stack, over 16- and 40-byte payloads. Each payload carries check words
 * derived by mix from its producer and sequence, so a torn or stale copy fails intact(). The tests
 * cover growth policies and node reuse, discardAll and destroyAll, a throwing consumer, concurrent
 * producers with one consumer, the tag on the top pointer, and a drainer that frees what it takes.
 */
#include "krn/AtomicStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace HV::KRN;

std::uint64_t mix(std::uint64_t producer, std::uint64_t seq) {
    // Packs producer into the high 32 bits and seq into the low 32, then multiplies and folds high
    // bits down, so the check word does not equal either raw field.
    std::uint64_t x = (producer << 32 | seq) * 0x9E3779B97F4A7C15ull;
    return x ^ (x >> 29);
}

// The real payload sizes: a listener request and an entry commit are 16
// bytes, a list commit 40. The check words catch a torn or stale copy.
struct SmallItem {
    std::uint32_t producer = 0;
    std::uint32_t seq = 0;
    std::uint64_t check = 0;

    static SmallItem make(std::uint32_t producer, std::uint32_t seq) { return {producer, seq, mix(producer, seq)}; }
    bool intact() const { return check == mix(producer, seq); }
};
static_assert(sizeof(SmallItem) == 16, "payload size of the listener and entry queues");

struct LargeItem {
    std::uint64_t producer = 0;
    std::uint64_t seq = 0;
    std::uint64_t check[3] = {};

    static LargeItem make(std::uint32_t producer, std::uint32_t seq) {
        LargeItem item;
        item.producer = producer;
        item.seq = seq;
        // Each word is offset by its index, so a copy that mixed words from two payloads fails
        // intact().
        for (int i = 0; i < 3; ++i) item.check[i] = mix(producer, seq) + static_cast<std::uint64_t>(i);
        return item;
    }
    bool intact() const {
        for (int i = 0; i < 3; ++i)
            if (check[i] != mix(producer, seq) + static_cast<std::uint64_t>(i)) return false;
        return true;
    }
};
static_assert(sizeof(LargeItem) == 40, "payload size of the list queue");

// Bundles a cell type and a payload type so one typed suite can vary both.
template <class C, class P>
struct Config {
    using Cell = C;
    using Payload = P;
};

#if defined(MIRAFOLD_WIDE_STACK_CELL)
using StackConfigs = ::testing::Types<Config<WideStackCell, SmallItem>, Config<WideStackCell, LargeItem>,
                                      Config<PackedStackCell, SmallItem>, Config<PackedStackCell, LargeItem>>;
using CellTypes = ::testing::Types<WideStackCell, PackedStackCell>;
#else
using StackConfigs = ::testing::Types<Config<PackedStackCell, SmallItem>, Config<PackedStackCell, LargeItem>>;
using CellTypes = ::testing::Types<PackedStackCell>;
#endif

template <class C>
class PreAllocatedAtomicStackTest : public ::testing::Test {
protected:
    using Payload = typename C::Payload;
    using Stack = PreAllocatedAtomicStack<Payload, typename C::Cell>;

    static void pushRange(Stack& stack, std::uint32_t from, std::uint32_t to) {
        // All items come from producer 0, with seq from..to-1.
        for (std::uint32_t seq = from; seq < to; ++seq) stack.push(Payload::make(0, seq));
    }

    // Sequence numbers in delivery order; every payload must be intact.
    static std::vector<std::uint32_t> drain(Stack& stack) {
        std::vector<std::uint32_t> seen;
        // Each delivered seq is appended, so the vector shows delivery order.
        stack.consumeAll([&](Payload& item) {
            EXPECT_TRUE(item.intact()) << "seq " << item.seq;
            seen.push_back(static_cast<std::uint32_t>(item.seq));
        });
        return seen;
    }

    static std::vector<std::uint32_t> iota(std::uint32_t from, std::uint32_t to) {
        std::vector<std::uint32_t> v;
        for (std::uint32_t i = from; i < to; ++i) v.push_back(i);
        return v;
    }
};
TYPED_TEST_SUITE(PreAllocatedAtomicStackTest, StackConfigs);

TYPED_TEST(PreAllocatedAtomicStackTest, GrowthPoliciesDecideNodesAndDelivery) {
    struct Case {
        const char* what;
        std::int32_t policy;
        std::int32_t reserved;
        std::uint32_t pushes;
        std::int32_t nodesAfter;
        std::uint32_t delivered;   // the oldest ones, in order
    };
    // Doubling from empty: push 0 makes 1 node, push 1 grows to 2, push 2 grows to 4. With a fixed
    // pool of 2, only seq 0 and 1 are delivered. Policy 7 behaves like never growing.
    const Case cases[] = {
        {"never grows, no nodes: every push dropped", 3, 0, 5, 0, 0},
        {"never grows: pushes beyond the pool dropped", 3, 2, 5, 2, 2},
        {"doubling: 17 pushes grow 16 to 32", 1, 16, 17, 32, 17},
        {"doubling from empty: 1, 2, 4", 1, 0, 3, 4, 3},
        {"one at a time", 2, 0, 3, 3, 3},
        {"unknown policy grows nothing", 7, 1, 3, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        typename TestFixture::Stack stack;
        stack.setGrowthPolicy(c.policy);
        stack.reserve(c.reserved);
        TestFixture::pushRange(stack, 0, c.pushes);
        EXPECT_EQ(stack.nodeCount(), c.nodesAfter);
        EXPECT_EQ(TestFixture::drain(stack), TestFixture::iota(0, c.delivered));
        // A second drain finds nothing, so consumeAll took every item.
        EXPECT_TRUE(TestFixture::drain(stack).empty());
    }
}

TYPED_TEST(PreAllocatedAtomicStackTest, ConsumedNodesAreReusedBeforeGrowing) {
    typename TestFixture::Stack stack;
    stack.setGrowthPolicy(kAtomicStackGrowDouble);
    stack.reserve(16);
    TestFixture::pushRange(stack, 0, 17);
    // All 17 nodes are back in the pool of 32 after this drain.
    EXPECT_EQ(TestFixture::drain(stack).size(), 17u);

    // 32 pushes fit the 32 existing nodes, so nothing grows; the 33rd push doubles to 64.
    TestFixture::pushRange(stack, 100, 132);
    EXPECT_EQ(stack.nodeCount(), 32);
    TestFixture::pushRange(stack, 132, 133);
    EXPECT_EQ(stack.nodeCount(), 64);
    EXPECT_EQ(TestFixture::drain(stack), TestFixture::iota(100, 133));
}

TYPED_TEST(PreAllocatedAtomicStackTest, DiscardAllDeliversNothingAndFreesEveryNode) {
    typename TestFixture::Stack stack;
    stack.setGrowthPolicy(kAtomicStackGrowDouble);
    stack.reserve(16);
    TestFixture::pushRange(stack, 0, 10);
    // The 10 queued items are dropped and their nodes go back to the pool.
    stack.discardAll();
    EXPECT_TRUE(TestFixture::drain(stack).empty());

    // With growth off, all 16 nodes must be usable again.
    stack.setGrowthPolicy(kAtomicStackGrowNever);
    // 16 pushes with growth off succeed only if all 16 nodes came back.
    TestFixture::pushRange(stack, 20, 36);
    EXPECT_EQ(stack.nodeCount(), 16);
    EXPECT_EQ(TestFixture::drain(stack), TestFixture::iota(20, 36));
}

TYPED_TEST(PreAllocatedAtomicStackTest, ThrowingFunctorKeepsTheItemsAfterIt) {
    using Payload = typename TestFixture::Payload;
    typename TestFixture::Stack stack;
    stack.reserve(8);   // policy 3: a lost node would show as a dropped push below
    TestFixture::pushRange(stack, 0, 5);

    std::vector<std::uint32_t> seen;
    EXPECT_THROW(stack.consumeAll([&](Payload& item) {
        seen.push_back(static_cast<std::uint32_t>(item.seq));
        // Delivery stops with item 2, so items 0 to 2 are seen and 3 and 4 stay queued.
        if (item.seq == 2) throw std::runtime_error("handler failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(seen, TestFixture::iota(0, 3));

    // The rest come before anything newer.
    TestFixture::pushRange(stack, 5, 7);
    // Leftovers 3 and 4 come before the newer 5 and 6.
    EXPECT_EQ(TestFixture::drain(stack), TestFixture::iota(3, 7));

    TestFixture::pushRange(stack, 10, 18);
    // 8 pushes into 8 nodes with growth off: any node lost in the failed walk would drop a push.
    EXPECT_EQ(stack.nodeCount(), 8);
    EXPECT_EQ(TestFixture::drain(stack), TestFixture::iota(10, 18));

    // discardAll drops leftovers of a failed walk too.
    TestFixture::pushRange(stack, 20, 23);
    EXPECT_THROW(stack.consumeAll([](Payload&) { throw std::runtime_error("handler failed"); }), std::runtime_error);
    stack.discardAll();
    EXPECT_TRUE(TestFixture::drain(stack).empty());
}

// Producers push numbered items while this thread consumes. Each producer's
// items must arrive exactly once and in the order pushed, across and within
// batches; the pool starts at 16 and grows while producers race.
TYPED_TEST(PreAllocatedAtomicStackTest, ConcurrentProducersLoseNothingAndKeepOrder) {
    using Payload = typename TestFixture::Payload;
    // Items per producer.
    constexpr std::uint32_t kItems = 10000;
    for (std::uint32_t producers : {2u, 4u}) {
        SCOPED_TRACE(producers);
        typename TestFixture::Stack stack;
        stack.setGrowthPolicy(kAtomicStackGrowDouble);
        stack.reserve(16);

        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (std::uint32_t p = 0; p < producers; ++p) {
            threads.emplace_back([&stack, &go, p] {
                while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
                for (std::uint32_t seq = 0; seq < kItems; ++seq) stack.push(Payload::make(p, seq));
            });
        }

        // expected[p] is the next seq due from producer p; any other seq means a loss, duplicate
        // or reorder.
        std::vector<std::uint32_t> expected(producers, 0);
        std::uint64_t received = 0, faults = 0;
        const std::uint64_t total = std::uint64_t{producers} * kItems;
        // A deadline turns a lost item into a failure instead of an endless loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        go.store(true, std::memory_order_release);
        while (received < total && std::chrono::steady_clock::now() < deadline) {
            std::uint64_t before = received;
            stack.consumeAll([&](Payload& item) {
                ++received;
                if (!item.intact() || item.producer >= producers || item.seq != expected[item.producer]) {
                    // Only the first 5 faults are reported.
                    if (faults++ < 5)
                        ADD_FAILURE() << "producer " << item.producer << " seq " << item.seq << " intact "
                                      << item.intact();
                    return;
                }
                ++expected[item.producer];
            });
            // Yield when a pass delivered nothing, so producers get time.
            if (received == before) std::this_thread::yield();
        }
        for (std::thread& t : threads) t.join();
        // Collects whatever arrived after the deadline ended the loop.
        stack.consumeAll([&](Payload&) { ++received; });

        EXPECT_EQ(faults, 0u);
        EXPECT_EQ(received, total);
        for (std::uint32_t p = 0; p < producers; ++p) EXPECT_EQ(expected[p], kItems) << "producer " << p;
        EXPECT_GE(stack.nodeCount(), 16);
        // Growth must have happened at most as doubling allows, bounded loosely by four nodes per
        // item.
        EXPECT_LE(stack.nodeCount(), static_cast<std::int32_t>(4 * total));
    }
}

// Counts live payloads, to see that destroyAll destroys each node once.
struct Counted {
    // Constructions minus destructions across all Counted objects.
    static int live;
    int value = 0;
    Counted() { ++live; }
    Counted(int v) : value(v) { ++live; }
    Counted(const Counted& other) : value(other.value) { ++live; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { --live; }
};
int Counted::live = 0;

TEST(PreAllocatedAtomicStackLifetime, DestroyAllFreesQueuedFreeAndLeftoverNodes) {
    ASSERT_EQ(Counted::live, 0);
    {
        PreAllocatedAtomicStack<Counted> stack;
        stack.setGrowthPolicy(kAtomicStackGrowDouble);
        stack.reserve(4);
        // The temporary is destroyed after the push, so live counts only the copies the stack
        // holds.
        stack.push(Counted(1));
        stack.push(Counted(2));
        stack.push(Counted(3));
        EXPECT_THROW(stack.consumeAll([](Counted&) { throw std::runtime_error("stop"); }), std::runtime_error);
        stack.push(Counted(4));   // now: leftovers, a queued item and free nodes
        // Four payloads still live: those left by the failed walk plus the new push.
        EXPECT_EQ(Counted::live, 4);

        stack.destroyAll();
        // destroyAll destroyed every held payload and released every node.
        EXPECT_EQ(Counted::live, 0);
        EXPECT_EQ(stack.nodeCount(), 0);
        std::vector<int> seen;
        stack.consumeAll([&](Counted& c) { seen.push_back(c.value); });
        EXPECT_TRUE(seen.empty());

        stack.push(Counted(5));   // usable again; grows from nothing
        // Doubling from zero nodes gives 1 node for the first push.
        EXPECT_EQ(stack.nodeCount(), 1);
        EXPECT_EQ(Counted::live, 1);
    }
    EXPECT_EQ(Counted::live, 0);   // the destructor frees what is left
}

TEST(AtomicMode, CellsSetLockFreeAndThePlainModeIsRefused) {
    PackedStackCell cell;
    // The mode is checked after a cell exists; once lock-free, Plain and Unset are refused and it
    // stays lock-free, while lock-free can be set again.
    EXPECT_EQ(atomicMode(), kAtomicModeLockFree);
    EXPECT_FALSE(setAtomicMode(kAtomicModePlain));
    EXPECT_FALSE(setAtomicMode(kAtomicModeUnset));
    EXPECT_EQ(atomicMode(), kAtomicModeLockFree);
    EXPECT_TRUE(setAtomicMode(kAtomicModeLockFree));
}

template <class Cell>
class AtomicStackCellTest : public ::testing::Test {};
TYPED_TEST_SUITE(AtomicStackCellTest, CellTypes);

// The tag is what makes a stale snapshot fail when the same node is on top
// again.
TYPED_TEST(AtomicStackCellTest, StaleSnapshotFailsAfterPopAndPushOfTheSameTop) {
    using Steps = AtomicStackSteps<TypeParam>;
    TypeParam cell;
    AtomicStackLink a, b;
    Steps::pushNode(cell, &b);
    Steps::pushNode(cell, &a);

    // The snapshot holds a as top together with its tag.
    AtomicStackTop stale = cell.load();
    ASSERT_EQ(stale.top, &a);
    ASSERT_EQ(Steps::popNode(cell), &a);
    ASSERT_EQ(Steps::popNode(cell), &b);
    // The top pointer equals the snapshot's again, but its tag has changed.
    Steps::pushNode(cell, &a);   // a on top again, next now null

    AtomicStackTop expected = stale;
    // Same pointer, older tag, so the exchange fails and expected is loaded with the current top
    // and tag.
    EXPECT_FALSE(cell.compareExchange(expected, &b));
    EXPECT_EQ(expected.top, &a);
    EXPECT_NE(expected.tag, stale.tag);
    EXPECT_EQ(Steps::popNode(cell), &a);
    EXPECT_EQ(Steps::popNode(cell), nullptr);
}

// 70,000 changes wrap the packed cell's 16-bit tag; the pointer must survive.
TYPED_TEST(AtomicStackCellTest, TagWrapLeavesThePointerIntact) {
    using Steps = AtomicStackSteps<TypeParam>;
    TypeParam cell;
    AtomicStackLink bottom, node;
    Steps::pushNode(cell, &bottom);
    // 35000 push-pop pairs make 70000 changes, more than a 16-bit tag can count.
    for (int i = 0; i < 35000; ++i) {
        Steps::pushNode(cell, &node);
        ASSERT_EQ(Steps::popNode(cell), &node) << i;
        ASSERT_EQ(cell.load().top, &bottom) << i;
    }
    // detachAll takes the whole chain and leaves the cell empty, so a second call gets null.
    EXPECT_EQ(Steps::detachAll(cell), &bottom);
    EXPECT_EQ(Steps::detachAll(cell), nullptr);
}

// The deferred-deletion queue's use: heap nodes pushed from many threads,
// taken whole by one drainer that frees them at once.
struct QueuedObject : AtomicStackLink {
    std::uint32_t producer;
    std::uint32_t seq;
    QueuedObject(std::uint32_t p, std::uint32_t s) : producer(p), seq(s) {}
};

TYPED_TEST(AtomicStackCellTest, PushAndDetachServeAFreeingDrainer) {
    using Steps = AtomicStackSteps<TypeParam>;
    constexpr std::uint32_t kProducers = 4, kItems = 10000;
    TypeParam queue;
    std::atomic<bool> done{false};
    std::vector<std::vector<bool>> seen(kProducers, std::vector<bool>(kItems, false));
    std::uint64_t faults = 0, drained = 0;

    auto drain = [&] {
        AtomicStackLink* chain = Steps::detachAll(queue);
        // Each chain is newest first, so a producer's seqs must strictly fall within it; kItems is
        // above any seq.
        std::vector<std::int64_t> last(kProducers, kItems);   // newest first within a chain
        while (chain != nullptr) {
            // Every node pushed into this queue is a QueuedObject.
            auto* object = static_cast<QueuedObject*>(chain);
            // next is read before the object is deleted.
            chain = chain->next.load(std::memory_order_relaxed);
            if (object->producer >= kProducers || object->seq >= kItems || seen[object->producer][object->seq] ||
                static_cast<std::int64_t>(object->seq) >= last[object->producer]) {
                ++faults;
            } else {
                seen[object->producer][object->seq] = true;
                last[object->producer] = object->seq;
            }
            ++drained;
            delete object;
        }
    };
    std::thread drainer([&] {
        // Keeps taking and freeing chains until the producers are joined.
        while (!done.load(std::memory_order_acquire)) {
            drain();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> producers;
    for (std::uint32_t p = 0; p < kProducers; ++p)
        producers.emplace_back([&queue, p] {
            for (std::uint32_t seq = 0; seq < kItems; ++seq) Steps::pushNode(queue, new QueuedObject(p, seq));
        });
    for (std::thread& t : producers) t.join();
    done.store(true, std::memory_order_release);
    drainer.join();
    // One last drain after the drainer stopped collects anything pushed after its final pass.
    drain();

    EXPECT_EQ(faults, 0u);
    // Each of the 40000 objects must be drained and freed exactly once.
    EXPECT_EQ(drained, std::uint64_t{kProducers} * kItems);
}

}  // namespace
