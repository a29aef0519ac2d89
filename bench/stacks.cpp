// Push/consume throughput of the lock-free pre-allocated stack against a
// std::mutex-guarded std::vector, with 1, 2 and 4 threads. Every thread
// pushes 16-byte items (the size of the listener and entry-commit queues);
// thread 0 also consumes everything queued after each 64 of its own pushes,
// as the collection manager drains what foreign threads hand it. Items per
// second count pushes, wall clock; each run checks that every pushed item was
// consumed exactly once.
//
//   bench_stacks
//   bench_stacks --benchmark_filter=LockFree
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "krn/AtomicStack.h"

namespace {

using namespace HV::KRN;

struct Item {
    std::uint32_t thread;
    std::uint32_t seq;
    std::uint64_t weight;
};
static_assert(sizeof(Item) == 16, "the size of the program's small queue payloads");

constexpr std::uint64_t kConsumeEvery = 64;

template <class Cell>
class LockFreeQueue {
public:
    LockFreeQueue() {
        stack_.setGrowthPolicy(kAtomicStackGrowDouble);
        stack_.reserve(16);
    }
    void push(const Item& item) { stack_.push(item); }
    template <class F>
    void consumeAll(F&& f) {
        stack_.consumeAll(f);
    }

private:
    PreAllocatedAtomicStack<Item, Cell> stack_;
};

class MutexVectorQueue {
public:
    void push(const Item& item) {
        std::lock_guard<std::mutex> guard(lock_);
        items_.push_back(item);
    }
    // Swaps the filled vector out under the lock and walks it outside; the
    // two vectors keep their capacity, so the steady state allocates nothing.
    template <class F>
    void consumeAll(F&& f) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            items_.swap(taken_);
        }
        for (Item& item : taken_) f(item);
        taken_.clear();
    }

private:
    std::mutex lock_;
    std::vector<Item> items_;
    std::vector<Item> taken_;   // consumer only
};

template <class Queue>
void pushConsume(benchmark::State& state) {
    static Queue queue;
    static std::atomic<std::uint64_t> pushedWeight{0};
    static std::atomic<int> finished{0};
    const bool consumer = state.thread_index() == 0;
    if (consumer) {
        pushedWeight.store(0);
        finished.store(0);
    }

    const auto thread = static_cast<std::uint32_t>(state.thread_index());
    std::uint64_t pushed = 0, ownWeight = 0, consumedWeight = 0;
    auto consume = [&consumedWeight](Item& item) { consumedWeight += item.weight; };
    for (auto _ : state) {
        const std::uint64_t weight = (std::uint64_t{thread} << 40) + pushed + 1;
        queue.push(Item{thread, static_cast<std::uint32_t>(pushed), weight});
        ownWeight += weight;
        ++pushed;
        if (consumer && pushed % kConsumeEvery == 0) queue.consumeAll(consume);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(pushed));

    // The loop ends behind a barrier, so nothing is pushed any more; wait for
    // the others' totals, take the rest and compare.
    pushedWeight.fetch_add(ownWeight);
    finished.fetch_add(1);
    if (consumer) {
        while (finished.load() < state.threads()) std::this_thread::yield();
        queue.consumeAll(consume);
        if (consumedWeight != pushedWeight.load()) state.SkipWithError("items lost or duplicated");
    }
}

void lockFreeStack(benchmark::State& state) { pushConsume<LockFreeQueue<AtomicStackCell>>(state); }
void mutexVector(benchmark::State& state) { pushConsume<MutexVectorQueue>(state); }

#define STACK_BENCH(fn) BENCHMARK(fn)->Threads(1)->Threads(2)->Threads(4)->UseRealTime()->MinTime(0.2)

STACK_BENCH(lockFreeStack);
#if defined(MIRAFOLD_WIDE_STACK_CELL)
// The cell a ThreadSanitizer build uses, for comparison.
void lockFreeStackPackedCell(benchmark::State& state) { pushConsume<LockFreeQueue<PackedStackCell>>(state); }
STACK_BENCH(lockFreeStackPackedCell);
#endif
STACK_BENCH(mutexVector);

}  // namespace
