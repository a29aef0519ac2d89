// Lock-free stacks over a {top, tag} cell, and the pre-allocated stack that
// hands items from any number of producer threads to one consumer.
//
// Cell choice on x86_64: the {pointer, tag} pair is one 16-byte cell changed
// with a 16-byte compare-and-swap (cmpxchg16b, built with -mcx16); the tag is
// a full 64 bits, so it never wraps in practice.
// ThreadSanitizer does not understand the 128-bit __sync builtins, so a TSan
// build (and any target without a 16-byte compare-and-swap) uses the packed
// cell instead: a 48-bit pointer and a 16-bit tag in one std::atomic<uint64_t>.
// Both cells have the same interface; the TSan run therefore checks the same
// stack algorithm on real lock-free code, with the packed cell.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__SANITIZE_THREAD__)
#define MIRAFOLD_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MIRAFOLD_THREAD_SANITIZER 1
#endif
#endif

#if defined(__x86_64__) && defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16) && !defined(MIRAFOLD_THREAD_SANITIZER)
#define MIRAFOLD_WIDE_STACK_CELL 1
#endif

namespace HV::KRN {

// Process-wide atomic mode word: kAtomicModeUnset until start-up sets
// kAtomicModeLockFree. kAtomicModePlain (a non-atomic variant) is not built;
// asking for it is refused.
enum : std::uint32_t { kAtomicModeUnset = 0, kAtomicModeLockFree = 1, kAtomicModePlain = 2 };

std::uint32_t atomicMode() noexcept;
void setAtomicModeLockFree() noexcept;
// Only kAtomicModeLockFree is accepted; anything else returns false and
// leaves the word as it was.
bool setAtomicMode(std::uint32_t mode) noexcept;

// Link at the head of every node kept on a cell. `next` is atomic because a
// popper may read the next of a node another thread popped and is reusing;
// its compare-exchange then fails on the tag.
struct AtomicStackLink {
    std::atomic<AtomicStackLink*> next{nullptr};
};

// One snapshot of a cell.
struct AtomicStackTop {
    AtomicStackLink* top = nullptr;
    std::uint64_t tag = 0;
};

namespace AtomicStackDetail {
[[noreturn]] void pointerTooWide(const void* pointer) noexcept;
}

// 48-bit pointer, 16-bit tag. User-space pointers on x86_64 and arm64 Linux
// fit in 48 bits unless a mapping asks for a higher address; none here does.
class PackedStackCell {
public:
    PackedStackCell() noexcept { setAtomicModeLockFree(); }
    PackedStackCell(const PackedStackCell&) = delete;
    PackedStackCell& operator=(const PackedStackCell&) = delete;

    AtomicStackTop load() const noexcept { return unpack(word_.load(std::memory_order_acquire)); }

    // Stores {newTop, expected.tag + 1} when the cell holds `expected`;
    // otherwise puts the cell's current pair into `expected`.
    bool compareExchange(AtomicStackTop& expected, AtomicStackLink* newTop) noexcept {
        std::uint64_t seen = pack(expected.top, expected.tag);
        const std::uint64_t wanted = pack(newTop, expected.tag + 1);
        if (word_.compare_exchange_strong(seen, wanted, std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
        expected = unpack(seen);
        return false;
    }

private:
    static constexpr unsigned kPointerBits = 48;
    static constexpr std::uint64_t kPointerMask = (std::uint64_t{1} << kPointerBits) - 1;

    static std::uint64_t pack(AtomicStackLink* top, std::uint64_t tag) noexcept {
        const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(top));
        if ((address & ~kPointerMask) != 0) AtomicStackDetail::pointerTooWide(top);
        return address | (tag << kPointerBits);   // the tag wraps in its 16 bits
    }
    static AtomicStackTop unpack(std::uint64_t word) noexcept {
        return {reinterpret_cast<AtomicStackLink*>(static_cast<std::uintptr_t>(word & kPointerMask)),
                word >> kPointerBits};
    }

    std::atomic<std::uint64_t> word_{0};
};

#if defined(MIRAFOLD_WIDE_STACK_CELL)
// Full pointer and 64-bit tag in one 16-byte cell (low half pointer, high
// half tag, little-endian).
class alignas(16) WideStackCell {
public:
    WideStackCell() noexcept { setAtomicModeLockFree(); }
    WideStackCell(const WideStackCell&) = delete;
    WideStackCell& operator=(const WideStackCell&) = delete;

    // Two 8-byte reads instead of a locked 16-byte one. A torn pair is
    // harmless: the compare-exchange that follows fails and returns the
    // cell's true pair. A torn top is still a node that was on this cell.
    AtomicStackTop load() const noexcept {
        const std::uint64_t tag = __atomic_load_n(&half_[1], __ATOMIC_ACQUIRE);
        const std::uint64_t top = __atomic_load_n(&half_[0], __ATOMIC_ACQUIRE);
        return {reinterpret_cast<AtomicStackLink*>(static_cast<std::uintptr_t>(top)), tag};
    }

    bool compareExchange(AtomicStackTop& expected, AtomicStackLink* newTop) noexcept {
        const Word seen = join(expected.top, expected.tag);
        const Word old = __sync_val_compare_and_swap(reinterpret_cast<Word*>(half_), seen, join(newTop, expected.tag + 1));
        if (old == seen) return true;
        expected = {reinterpret_cast<AtomicStackLink*>(static_cast<std::uintptr_t>(static_cast<std::uint64_t>(old))),
                    static_cast<std::uint64_t>(old >> 64)};
        return false;
    }

private:
    __extension__ typedef unsigned __int128 __attribute__((may_alias)) Word;

    static Word join(AtomicStackLink* top, std::uint64_t tag) noexcept {
        return (static_cast<Word>(tag) << 64) | static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(top));
    }

    alignas(16) std::uint64_t half_[2] = {0, 0};
};
using AtomicStackCell = WideStackCell;
#else
using AtomicStackCell = PackedStackCell;
#endif

// The three steps on a cell, shared by the pre-allocated stack and the
// deferred-deletion queue. Every successful change adds one to the tag, so a
// node popped and pushed again between a load and the exchange never passes
// for the old top.
template <class Cell = AtomicStackCell>
struct AtomicStackSteps {
    static void pushNode(Cell& cell, AtomicStackLink* node) noexcept {
        AtomicStackTop seen = cell.load();
        do {
            node->next.store(seen.top, std::memory_order_relaxed);
        } while (!cell.compareExchange(seen, node));
    }

    // Reads the next of a node that may be popped and reused meanwhile: only
    // for cells whose nodes stay allocated while anyone can pop (the
    // pre-allocated stack frees them in destroyAll alone).
    static AtomicStackLink* popNode(Cell& cell) noexcept {
        AtomicStackTop seen = cell.load();
        while (seen.top != nullptr) {
            AtomicStackLink* const top = seen.top;
            if (cell.compareExchange(seen, top->next.load(std::memory_order_relaxed))) return top;
        }
        return nullptr;
    }

    // Takes the whole chain, newest first.
    static AtomicStackLink* detachAll(Cell& cell) noexcept {
        AtomicStackTop seen = cell.load();
        while (seen.top != nullptr) {
            AtomicStackLink* const top = seen.top;
            if (cell.compareExchange(seen, nullptr)) return top;
        }
        return nullptr;
    }
};

enum EAtomicStackGrowth : std::int32_t {
    kAtomicStackGrowDouble = 1,   // by the current node count, at least 1
    kAtomicStackGrowByOne = 2,
    kAtomicStackGrowNever = 3,    // a push without a free node is dropped
};

// Any number of threads may push; consumeAll and discardAll are called by
// one consumer at a time; destroyAll only when nobody else uses the stack.
// Nodes are freed only by destroyAll (and the destructor).
template <class T, class Cell = AtomicStackCell>
class PreAllocatedAtomicStack : public AtomicStackSteps<Cell> {
    static_assert(std::is_default_constructible<T>::value && std::is_copy_assignable<T>::value,
                  "payloads are default-constructed in reserve and copied in push");

public:
    using Steps = AtomicStackSteps<Cell>;

    PreAllocatedAtomicStack() = default;
    PreAllocatedAtomicStack(const PreAllocatedAtomicStack&) = delete;
    PreAllocatedAtomicStack& operator=(const PreAllocatedAtomicStack&) = delete;
    virtual ~PreAllocatedAtomicStack() { destroyAll(); }

    std::int32_t growthPolicy() const noexcept { return growthPolicy_.load(std::memory_order_relaxed); }
    void setGrowthPolicy(std::int32_t policy) noexcept { growthPolicy_.store(policy, std::memory_order_relaxed); }
    std::int32_t nodeCount() const noexcept { return nodeCount_.load(std::memory_order_relaxed); }

    // Adds n default nodes to the free stack (n < 1 does nothing). A failed
    // allocation throws std::bad_alloc; the nodes made before it stay counted.
    void reserve(std::int32_t n) {
        for (std::int32_t i = 0; i < n; ++i) {
            Node* node = new Node();
            nodeCount_.fetch_add(1, std::memory_order_relaxed);
            Steps::pushNode(free_, node);
        }
    }

    // kAtomicStackGrowDouble reserves max(node count, 1) nodes,
    // kAtomicStackGrowByOne one node; kAtomicStackGrowNever (or any other
    // value) grows nothing and returns false.
    bool growByPolicy() {
        const std::int32_t count = nodeCount();
        const std::int32_t room = std::numeric_limits<std::int32_t>::max() - count;
        std::int32_t n = 0;
        switch (growthPolicy()) {
        case kAtomicStackGrowDouble: n = count > 1 ? count : 1; break;
        case kAtomicStackGrowByOne: n = 1; break;
        default: return false;
        }
        if (room <= 0) return false;
        reserve(n < room ? n : room);
        return true;
    }

    // Without a free node and without growth the item is dropped silently.
    void push(const T& item) {
        AtomicStackLink* link;
        while ((link = Steps::popNode(free_)) == nullptr) {
            if (!growByPolicy()) return;
        }
        Node* node = static_cast<Node*>(link);
        try {
            node->payload = item;
        } catch (...) {
            Steps::pushNode(free_, node);
            throw;
        }
        Steps::pushNode(items_, node);
    }

    // Hands every queued payload to functor(T&), oldest first, and returns
    // each node to the free stack after its payload was handled. If the
    // functor throws, that item counts as handled; the items after it stay
    // queued and come first in the next consumeAll.
    template <class Functor>
    void consumeAll(Functor&& functor) {
        deliverPending(functor);
        pending_ = reverseChain(Steps::detachAll(items_));
        deliverPending(functor);
    }

    // Returns every queued node to the free stack, payload untouched.
    void discardAll() noexcept {
        while (Node* node = pending_) {
            pending_ = static_cast<Node*>(node->next.load(std::memory_order_relaxed));
            Steps::pushNode(free_, node);
        }
        while (AtomicStackLink* node = Steps::popNode(items_)) Steps::pushNode(free_, node);
    }

    // Destroys every payload and frees every node.
    void destroyAll() noexcept {
        deleteChain(pending_);
        pending_ = nullptr;
        deleteChain(Steps::detachAll(items_));
        deleteChain(Steps::detachAll(free_));
        nodeCount_.store(0, std::memory_order_relaxed);
    }

private:
    struct Node : AtomicStackLink {
        T payload{};
    };

    struct Recycle {
        Cell& cell;
        Node* node;
        ~Recycle() { Steps::pushNode(cell, node); }
    };

    template <class Functor>
    void deliverPending(Functor& functor) {
        while (Node* node = pending_) {
            pending_ = static_cast<Node*>(node->next.load(std::memory_order_relaxed));
            Recycle recycle{free_, node};
            functor(node->payload);
        }
    }

    // The detached chain runs newest first; turned round in place so the walk
    // needs no recursion.
    static Node* reverseChain(AtomicStackLink* chain) noexcept {
        AtomicStackLink* reversed = nullptr;
        while (chain != nullptr) {
            AtomicStackLink* const next = chain->next.load(std::memory_order_relaxed);
            chain->next.store(reversed, std::memory_order_relaxed);
            reversed = chain;
            chain = next;
        }
        return static_cast<Node*>(reversed);
    }

    static void deleteChain(AtomicStackLink* chain) noexcept {
        while (chain != nullptr) {
            AtomicStackLink* const next = chain->next.load(std::memory_order_relaxed);
            delete static_cast<Node*>(chain);
            chain = next;
        }
    }

    // Separate cache lines: producers hammer the item cell while they pop
    // from the free cell, and the consumer works on both.
    alignas(64) Cell free_;
    alignas(64) Cell items_;
    alignas(64) std::atomic<std::int32_t> growthPolicy_{kAtomicStackGrowNever};
    std::atomic<std::int32_t> nodeCount_{0};
    Node* pending_ = nullptr;   // consumer only: items left by a functor that threw
};

}  // namespace HV::KRN
