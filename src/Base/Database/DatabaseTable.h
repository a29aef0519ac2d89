// Column tables of the collection's column store: one column maps a row id
// (the entry key) to one field's value.
//
// DatabaseTable<T> is dense, an array indexed by row. DatabaseTableIndexedMap
// keeps each distinct value once, in a numbered "slot", with the set of rows
// holding it. Each column has its own reader/writer lock.
//
// Values are returned by copy, so a reader never holds a reference into a
// column that a writer may change afterwards.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index_container.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Base/Database/AtomicReadWriteLock.h"
#include "krn/Assert.h"
#include "krn/TextConversion.h"
#include "krn/WString.h"

namespace HV::DB {

// Room kept beyond the highest row or slot written, so that a collection
// filled with increasing row ids reallocates rarely.
constexpr std::size_t kDatabaseTableGrowth = 8192;

// The capacity to grow to for `needed` places: the room above, and at least
// half again as much as held, so that filling a large collection copies each
// place a few times instead of once per step of the room.
inline std::size_t grownCapacity(std::size_t needed, std::size_t capacity) {
    return std::max(needed - 1 + kDatabaseTableGrowth, capacity + capacity / 2);
}

template <typename T>
class DatabaseTableBase {
public:
    virtual void setValue(std::uint32_t row, const T& value) = 0;
    virtual T value(std::uint32_t row) const = 0;
    virtual bool hasRow(std::uint32_t row) const = 0;
    virtual void removeRow(std::uint32_t row) = 0;
    virtual void clear() = 0;
    virtual ~DatabaseTableBase() = default;
};

// Case-insensitive text order: the program's one case folding, ending at the
// first NUL. Texts differing only in case are one value.
struct lesscasecmp {
    bool operator()(const KRN::WString& a, const KRN::WString& b) const {
        return KRN::compareTextLocale(a, b, false) < 0;
    }
};

// Order of the values inside an indexed column. The plain comparison, except
// where it is not a strict weak ordering: a float NaN is unordered against
// everything, and a not-a-date-time compares as neither less nor greater than
// any time. Those would leave the value index in an undefined state.
template <typename K, typename Cmp>
struct IndexedColumnOrder {
    bool operator()(const K& a, const K& b) const { return Cmp()(a, b); }
};

// Numbers first, then every NaN, all NaNs equivalent.
template <>
struct IndexedColumnOrder<float, std::less<float>> {
    bool operator()(float a, float b) const {
        const bool nanA = std::isnan(a);
        const bool nanB = std::isnan(b);
        if (nanA || nanB) {
            return !nanA && nanB;
        }
        return a < b;
    }
};

// not-a-date-time, minus infinity, ordinary times, plus infinity.
template <>
struct IndexedColumnOrder<boost::posix_time::ptime, std::less<boost::posix_time::ptime>> {
    static int rank(const boost::posix_time::ptime& t) {
        if (t.is_not_a_date_time()) return 0;
        if (t.is_neg_infinity()) return 1;
        if (t.is_pos_infinity()) return 3;
        return 2;
    }
    bool operator()(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b) const {
        const int ra = rank(a);
        const int rb = rank(b);
        if (ra != rb || ra != 2) {
            return ra < rb;
        }
        return a < b;
    }
};

// How an indexed column finds a value among its distinct values: the element
// a slot stores, the key its ordered index sorts by, and the key's order. By
// default the value is its own key.
template <typename K, typename Cmp>
struct IndexedColumnKeys {
    using Element = K;
    using KeyOf = boost::multi_index::identity<K>;
    using KeyOrder = IndexedColumnOrder<K, Cmp>;
    static const K& keyOf(const K& value) { return value; }
    static K element(const K& value, const K& /*key*/) { return value; }
    static const K& valueOf(const Element& element) { return element; }
};

// A text of a case-insensitive column with its sort key, made once when the
// text is stored: folding both texts at every comparison of an insert (about
// log2 of the distinct values) cost more than all the rest of a track's
// write. The key is held apart only when it differs from the text.
struct CaseFoldedText {
    KRN::WString value;
    KRN::WString key;
    bool keyIsValue = true;

    const KRN::WString& sortKey() const { return keyIsValue ? value : key; }
};

struct CaseFoldedKeyOf {
    using result_type = KRN::WString;
    const KRN::WString& operator()(const CaseFoldedText& text) const { return text.sortKey(); }
};

struct CaseFoldedKeyOrder {
    bool operator()(const KRN::WString& a, const KRN::WString& b) const {
        return KRN::compareCaseFoldKeys(a, b) < 0;
    }
};

// Sorts as lesscasecmp sorts the texts themselves.
template <>
struct IndexedColumnKeys<KRN::WString, lesscasecmp> {
    using Element = CaseFoldedText;
    using KeyOf = CaseFoldedKeyOf;
    using KeyOrder = CaseFoldedKeyOrder;
    static KRN::WString keyOf(const KRN::WString& value) { return KRN::caseFoldKey(value); }
    static Element element(const KRN::WString& value, KRN::WString key) {
        if (key == value) return Element{value, KRN::WString(), true};
        return Element{value, std::move(key), false};
    }
    static const KRN::WString& valueOf(const Element& element) { return element.value; }
};

// The test by which a write of a row's current value changes nothing: exact
// equality (text case included; a NaN is never the same).
template <typename K>
struct IndexedColumnSame {
    bool operator()(const K& a, const K& b) const { return a == b; }
};

// The same time value, special values included (ptime's own == says a
// not-a-date-time differs from itself).
template <>
struct IndexedColumnSame<boost::posix_time::ptime> {
    bool operator()(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b) const {
        using Order = IndexedColumnOrder<boost::posix_time::ptime, std::less<boost::posix_time::ptime>>;
        const int ra = Order::rank(a);
        return ra == Order::rank(b) && (ra != 2 || a == b);
    }
};

template <typename T>
class DatabaseTable final : public DatabaseTableBase<T> {
public:
    DatabaseTable() {
        // Without its event the lock polls; nothing else to do about it.
        RTCheck(lock_.create(), "column lock not created");
        elements_.reserve(kDatabaseTableGrowth);
        elements_.emplace_back();
    }
    ~DatabaseTable() override { lock_.destroy(); }
    DatabaseTable(const DatabaseTable&) = delete;
    DatabaseTable& operator=(const DatabaseTable&) = delete;

    void setValue(std::uint32_t row, const T& value) override {
        ExclusiveLockGuard guard(lock_);
        const std::size_t needed = static_cast<std::size_t>(row) + 1;
        if (elements_.capacity() < needed) {
            elements_.reserve(grownCapacity(needed, elements_.capacity()));
        }
        if (elements_.size() < needed) {
            elements_.resize(needed);
        }
        elements_[row] = value;
    }

    // Rows beyond the end read as element 0.
    T value(std::uint32_t row) const override {
        SharedLockGuard guard(lock_);
        return row < elements_.size() ? elements_[row] : elements_[0];
    }

    bool hasRow(std::uint32_t row) const override {
        SharedLockGuard guard(lock_);
        return row < elements_.size();
    }

    // A dense row keeps its element.
    void removeRow(std::uint32_t) override {}

    void clear() override {
        std::vector<T> fresh;
        fresh.reserve(kDatabaseTableGrowth);
        fresh.emplace_back();
        ExclusiveLockGuard guard(lock_);
        elements_.swap(fresh);
    }

    std::size_t size() const {
        SharedLockGuard guard(lock_);
        return elements_.size();
    }

private:
    mutable AtomicReadWriteLock lock_;
    std::vector<T> elements_;
};

// The rows of one slot of an indexed column, ascending. A slot of a value
// that one row holds keeps it in place; more rows are kept as 64-row bitmaps,
// so that a value shared by most rows (an empty text, a zero) costs about a
// byte per 64 rows instead of a tree node per row. Changes never allocate:
// reserveFor makes the room an insert needs, before the column changes
// anything.
class SlotRows {
public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Makes room for insert(row); may throw std::bad_alloc, changing nothing.
    void reserveFor(std::uint32_t row) {
        if (blocks_.empty()) {
            if (count_ == 1 && single_ != row) blocks_.reserve(2);
            return;
        }
        if (blocks_.size() < blocks_.capacity() || holdsBlockOf(row)) return;
        blocks_.reserve(blocks_.size() * 2);
    }

    // False when the row is in already. Needs the room reserveFor(row) made.
    bool insert(std::uint32_t row) noexcept {
        if (blocks_.empty()) {
            if (count_ == 0) {
                single_ = row;
                count_ = 1;
                return true;
            }
            if (single_ == row) return false;
            addToBlocks(single_);
        }
        if (!addToBlocks(row)) return false;
        ++count_;
        return true;
    }

    // 1 when the row was in, else 0.
    std::size_t erase(std::uint32_t row) noexcept {
        if (blocks_.empty()) {
            if (count_ != 1 || single_ != row) return 0;
            count_ = 0;
            return 1;
        }
        const auto at = blockOf(row);
        const std::uint64_t bit = bitOf(row);
        if (at == blocks_.end() || at->base != row / kBlockRows || (at->bits & bit) == 0) return 0;
        at->bits &= ~bit;
        if (at->bits == 0) blocks_.erase(at);  // the last row leaves with the last block
        --count_;
        return 1;
    }

    // Calls f(row) for every row, ascending.
    template <class F>
    void forEach(F&& f) const {
        if (blocks_.empty()) {
            if (count_ == 1) f(single_);
            return;
        }
        for (const Block& block : blocks_) {
            for (std::uint64_t bits = block.bits; bits != 0; bits &= bits - 1) {
                f(block.base * kBlockRows + static_cast<std::uint32_t>(__builtin_ctzll(bits)));
            }
        }
    }

    std::set<std::uint32_t> toSet() const {
        std::set<std::uint32_t> rows;
        forEach([&rows](std::uint32_t row) { rows.insert(rows.end(), row); });
        return rows;
    }

private:
    static constexpr std::uint32_t kBlockRows = 64;
    struct Block {
        std::uint32_t base;  // row / kBlockRows
        std::uint64_t bits;  // bit i: row base * kBlockRows + i
    };

    static std::uint64_t bitOf(std::uint32_t row) { return std::uint64_t{1} << (row % kBlockRows); }
    std::vector<Block>::iterator blockOf(std::uint32_t row) {
        return std::lower_bound(blocks_.begin(), blocks_.end(), row / kBlockRows,
                                [](const Block& block, std::uint32_t base) { return block.base < base; });
    }
    bool holdsBlockOf(std::uint32_t row) {
        const auto at = blockOf(row);
        return at != blocks_.end() && at->base == row / kBlockRows;
    }
    // Into the bitmaps; false when the row is in already.
    bool addToBlocks(std::uint32_t row) noexcept {
        const auto at = blockOf(row);
        if (at != blocks_.end() && at->base == row / kBlockRows) {
            if ((at->bits & bitOf(row)) != 0) return false;
            at->bits |= bitOf(row);
            return true;
        }
        blocks_.insert(at, Block{row / kBlockRows, bitOf(row)});  // within the reserved room
        return true;
    }

    std::uint32_t count_ = 0;
    std::uint32_t single_ = 0;   // the row while there is one and no bitmap
    std::vector<Block> blocks_;  // every row once a second one came
};

// Every write leaves the column in one of two states: fully done, or (when
// memory runs out) as before; whatever can allocate is done before the first
// change.
//
// A slot whose last row leaves goes on the free slots, and its value is dead:
// a later write of an equivalent value that finds it takes it off the free
// slots and stores the new value there, so a slot holding rows is never given
// to another value. A removed row keeps "hasRow" but belongs to no slot.
template <typename K, typename Cmp>
class DatabaseTableIndexedMap final : public DatabaseTableBase<K> {
public:
    static constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;   // row never written
    static constexpr std::uint32_t kRemoved = 0xFFFFFFFEu;   // row removed: in no slot

    DatabaseTableIndexedMap() {
        RTCheck(lock_.create(), "column lock not created");
        resetLocked();
        changed_ = false;
    }
    ~DatabaseTableIndexedMap() override { lock_.destroy(); }
    DatabaseTableIndexedMap(const DatabaseTableIndexedMap&) = delete;
    DatabaseTableIndexedMap& operator=(const DatabaseTableIndexedMap&) = delete;

    void setValue(std::uint32_t row, const K& value) override {
        ExclusiveLockGuard guard(lock_);
        if (rowToSlot_.size() <= row) {
            growRows(row);
        }
        const std::uint32_t old = rowToSlot_[row];
        const bool inSlot = old != kNoEntry && old != kRemoved;
        if (inSlot && IndexedColumnSame<K>()(Keys::valueOf(byPosition()[old]), value)) {
            return;
        }

        const bool freesOld = inSlot && old != 0 && slots_[old].rows.size() == 1;
        std::list<std::uint32_t> freedNode;
        if (freesOld) {
            freedNode.push_back(old);
        }

        auto&& key = Keys::keyOf(value);
        auto& ordered = byOrder();
        auto found = ordered.find(key);
        std::uint32_t slot = 0;
        bool reuse = false;     // the slot's value is dead and v takes its place
        bool append = false;
        if (found != ordered.end()) {
            slot = slotOf(found);
            // The row's own slot freed by this write, or a slot already free.
            reuse = (slot == old && freesOld) || slots_[slot].isFree;
        } else if (!free_.empty() || freesOld) {
            slot = free_.empty() ? old : free_.front();
            reuse = true;
        } else {
            slot = static_cast<std::uint32_t>(byPosition().size());
            append = true;
        }
        // A dead value is replaced even by an equivalent one, so the slot
        // holds the text as now written (a change of case alone included).
        const bool store = reuse && !IndexedColumnSame<K>()(Keys::valueOf(byPosition()[slot]), value);
        Element replacement{};
        if (store) {
            replacement = Keys::element(value, std::move(key));
        }
        if (append) {
            const std::size_t needed = static_cast<std::size_t>(slot) + 1;
            if (slots_.capacity() < needed) {
                slots_.reserve(grownCapacity(needed, slots_.capacity()));
            }
            auto& positions = byPosition();
            if (positions.capacity() < needed) {
                positions.reserve(grownCapacity(needed, positions.capacity()));
            }
            positions.push_back(Keys::element(value, std::move(key)));  // strong guarantee; nothing changed yet
            slots_.emplace_back();       // room reserved above: does not allocate
        }

        slots_[slot].rows.reserveFor(row);

        // From here on nothing allocates.
        if (inSlot) {
            leaveSlot(row, old, freedNode);
        }
        if (reuse) {
            takeOffFree(slot);
            if (store) {
                auto& positions = byPosition();
                const bool replaced = positions.replace(positions.begin() + slot, std::move(replacement));
                RTCheck(replaced, "column value collides on reuse");
            }
            changed_ = true;
        } else if (append) {
            changed_ = true;
        }
        slots_[slot].rows.insert(row);
        rowToSlot_[row] = slot;
    }

    // A row without entry, or removed, reads as the default (slot 0).
    K value(std::uint32_t row) const override {
        SharedLockGuard guard(lock_);
        const std::uint32_t slot = row < rowToSlot_.size() ? rowToSlot_[row] : kNoEntry;
        const auto& positions = byPosition();
        return Keys::valueOf((slot == kNoEntry || slot == kRemoved) ? positions[0] : positions[slot]);
    }

    bool hasRow(std::uint32_t row) const override {
        SharedLockGuard guard(lock_);
        return row < rowToSlot_.size() && rowToSlot_[row] != kNoEntry;
    }

    // The row keeps "hasRow" but holds no slot; a later write of it is a new
    // row, whatever the value.
    void removeRow(std::uint32_t row) override {
        ExclusiveLockGuard guard(lock_);
        if (row >= rowToSlot_.size()) {
            return;
        }
        const std::uint32_t old = rowToSlot_[row];
        if (old == kNoEntry || old == kRemoved) {
            return;
        }
        std::list<std::uint32_t> freedNode;
        if (old != 0 && slots_[old].rows.size() == 1) {
            freedNode.push_back(old);
        }
        leaveSlot(row, old, freedNode);
        rowToSlot_[row] = kRemoved;
    }

    void clear() override {
        ExclusiveLockGuard guard(lock_);
        resetLocked();
    }

    // --- views for tests and diagnostics ---------------------------------

    bool changed() const {
        SharedLockGuard guard(lock_);
        return changed_;
    }
    std::size_t slotCount() const {
        SharedLockGuard guard(lock_);
        return byPosition().size();
    }
    // kNoEntry or kRemoved when the row holds no slot.
    std::uint32_t slotOfRow(std::uint32_t row) const {
        SharedLockGuard guard(lock_);
        return row < rowToSlot_.size() ? rowToSlot_[row] : kNoEntry;
    }
    K slotValue(std::uint32_t slot) const {
        SharedLockGuard guard(lock_);
        return Keys::valueOf(byPosition()[slot]);
    }
    std::set<std::uint32_t> slotRows(std::uint32_t slot) const {
        SharedLockGuard guard(lock_);
        return slots_[slot].rows.toSet();
    }
    std::vector<std::uint32_t> freeSlots() const {
        SharedLockGuard guard(lock_);
        return std::vector<std::uint32_t>(free_.begin(), free_.end());
    }

    // Empty when the bookkeeping is consistent, else what is wrong: every
    // row in exactly the set of its slot, free slots empty and listed once,
    // slot 0 holding the default, live values pairwise distinct by order.
    std::string verifyStructure() const {
        SharedLockGuard guard(lock_);
        const auto& positions = byPosition();
        if (positions.size() != slots_.size()) return "slot arrays differ in size";
        if (!IndexedColumnSame<K>()(Keys::valueOf(positions[0]), K())) return "slot 0 lost the default";
        std::size_t rowsInSets = 0;
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            const Slot& slot = slots_[s];
            if (slot.isFree && !slot.rows.empty()) return "a free slot holds rows";
            if (s != 0 && !slot.isFree && slot.rows.empty()) return "an empty slot is not free";
            bool foreign = false;
            slot.rows.forEach([&](std::uint32_t row) {
                foreign = foreign || row >= rowToSlot_.size() || rowToSlot_[row] != s;
            });
            if (foreign) return "a row sits in a foreign slot";
            rowsInSets += slot.rows.size();
        }
        std::size_t rowsMapped = 0;
        for (std::uint32_t slot : rowToSlot_) {
            if (slot != kNoEntry && slot != kRemoved) {
                if (slot >= slots_.size()) return "a row names a missing slot";
                ++rowsMapped;
            }
        }
        if (rowsMapped != rowsInSets) return "a row is missing from its slot";
        std::vector<bool> listed(slots_.size(), false);
        for (std::uint32_t s : free_) {
            if (s == 0 || s >= slots_.size() || listed[s] || !slots_[s].isFree) return "bad free slot list";
            listed[s] = true;
        }
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            if (slots_[s].isFree != listed[s]) return "a free slot is not listed";
        }
        const typename Keys::KeyOrder order;
        const typename Keys::KeyOf keyOf;
        for (std::size_t a = 0; a < positions.size(); ++a) {
            for (std::size_t b = a + 1; b < positions.size(); ++b) {
                if (!order(keyOf(positions[a]), keyOf(positions[b])) &&
                    !order(keyOf(positions[b]), keyOf(positions[a]))) {
                    return "two slots hold equivalent values";
                }
            }
        }
        return std::string();
    }

private:
    using Keys = IndexedColumnKeys<K, Cmp>;
    using Element = typename Keys::Element;
    using Values = boost::multi_index_container<
        Element, boost::multi_index::indexed_by<
                     boost::multi_index::random_access<>,
                     boost::multi_index::ordered_unique<typename Keys::KeyOf, typename Keys::KeyOrder>>>;

    struct Slot {
        SlotRows rows;
        bool isFree = false;
        std::list<std::uint32_t>::iterator freePosition;
    };

    auto& byPosition() { return values_.template get<0>(); }
    const auto& byPosition() const { return values_.template get<0>(); }
    auto& byOrder() { return values_.template get<1>(); }

    std::uint32_t slotOf(typename Values::template nth_index<1>::type::iterator it) {
        auto position = values_.template project<0>(it);
        return static_cast<std::uint32_t>(position - byPosition().begin());
    }

    void growRows(std::uint32_t row) {
        const std::size_t needed = static_cast<std::size_t>(row) + 1;
        if (rowToSlot_.capacity() < needed) {
            rowToSlot_.reserve(grownCapacity(needed, rowToSlot_.capacity()));
        }
        rowToSlot_.resize(needed, kNoEntry);
    }

    // The row leaves slot; freedNode carries the list node for the slot when
    // this was its last row (and it is not slot 0).
    void leaveSlot(std::uint32_t row, std::uint32_t slot, std::list<std::uint32_t>& freedNode) {
        Slot& s = slots_[slot];
        if (s.rows.erase(row) == 0) {
            return;
        }
        if (!freedNode.empty()) {
            s.freePosition = freedNode.begin();
            free_.splice(free_.end(), freedNode);
            s.isFree = true;
        }
        changed_ = true;
    }

    void takeOffFree(std::uint32_t slot) {
        Slot& s = slots_[slot];
        if (s.isFree) {
            free_.erase(s.freePosition);
            s.isFree = false;
        }
    }

    void resetLocked() {
        Values fresh;
        fresh.template get<0>().push_back(Keys::element(K(), Keys::keyOf(K())));
        std::vector<Slot> slots(1);
        values_.swap(fresh);
        slots_.swap(slots);
        free_.clear();
        rowToSlot_.clear();
        rowToSlot_.shrink_to_fit();
        changed_ = true;
    }

    bool changed_ = false;
    mutable AtomicReadWriteLock lock_;
    std::list<std::uint32_t> free_;         // first in, first out
    std::vector<std::uint32_t> rowToSlot_;  // by row; kNoEntry, kRemoved or a slot
    std::vector<Slot> slots_;               // by slot, beside the values
    Values values_;                         // position = slot
};

}  // namespace HV::DB
