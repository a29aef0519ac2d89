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
        RTCheck(m_lock.create(), "column lock not created");
        m_elements.reserve(kDatabaseTableGrowth);
        m_elements.emplace_back();
    }
    ~DatabaseTable() override { m_lock.destroy(); }
    DatabaseTable(const DatabaseTable&) = delete;
    DatabaseTable& operator=(const DatabaseTable&) = delete;

    void setValue(std::uint32_t row, const T& value) override {
        ExclusiveLockGuard guard(m_lock);
        const std::size_t needed = static_cast<std::size_t>(row) + 1;
        if (m_elements.capacity() < needed) {
            m_elements.reserve(static_cast<std::size_t>(row) + kDatabaseTableGrowth);
        }
        if (m_elements.size() < needed) {
            m_elements.resize(needed);
        }
        m_elements[row] = value;
    }

    // Rows beyond the end read as element 0.
    T value(std::uint32_t row) const override {
        SharedLockGuard guard(m_lock);
        return row < m_elements.size() ? m_elements[row] : m_elements[0];
    }

    bool hasRow(std::uint32_t row) const override {
        SharedLockGuard guard(m_lock);
        return row < m_elements.size();
    }

    // A dense row keeps its element.
    void removeRow(std::uint32_t) override {}

    void clear() override {
        std::vector<T> fresh;
        fresh.reserve(kDatabaseTableGrowth);
        fresh.emplace_back();
        ExclusiveLockGuard guard(m_lock);
        m_elements.swap(fresh);
    }

    std::size_t size() const {
        SharedLockGuard guard(m_lock);
        return m_elements.size();
    }

private:
    mutable AtomicReadWriteLock m_lock;
    std::vector<T> m_elements;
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
        RTCheck(m_lock.create(), "column lock not created");
        resetLocked();
        m_changed = false;
    }
    ~DatabaseTableIndexedMap() override { m_lock.destroy(); }
    DatabaseTableIndexedMap(const DatabaseTableIndexedMap&) = delete;
    DatabaseTableIndexedMap& operator=(const DatabaseTableIndexedMap&) = delete;

    void setValue(std::uint32_t row, const K& value) override {
        ExclusiveLockGuard guard(m_lock);
        if (m_rowToSlot.size() <= row) {
            growRows(row);
        }
        const std::uint32_t old = m_rowToSlot[row];
        const bool inSlot = old != kNoEntry && old != kRemoved;
        if (inSlot && IndexedColumnSame<K>()(byPosition()[old], value)) {
            return;
        }

        // The row's node for its new row set, allocated before any change.
        std::set<std::uint32_t> nodeSource;
        nodeSource.insert(row);
        auto rowNode = nodeSource.extract(nodeSource.begin());

        const bool freesOld = inSlot && old != 0 && m_slots[old].rows.size() == 1;
        std::list<std::uint32_t> freedNode;
        if (freesOld) {
            freedNode.push_back(old);
        }

        auto& ordered = byOrder();
        auto found = ordered.find(value);
        std::uint32_t slot = 0;
        bool reuse = false;     // the slot's value is dead and v takes its place
        bool append = false;
        if (found != ordered.end()) {
            slot = slotOf(found);
            // The row's own slot freed by this write, or a slot already free.
            reuse = (slot == old && freesOld) || m_slots[slot].isFree;
        } else if (!m_free.empty() || freesOld) {
            slot = m_free.empty() ? old : m_free.front();
            reuse = true;
        } else {
            slot = static_cast<std::uint32_t>(byPosition().size());
            append = true;
        }
        // A dead value is replaced even by an equivalent one, so the slot
        // holds the text as now written (a change of case alone included).
        const bool store = reuse && !IndexedColumnSame<K>()(byPosition()[slot], value);
        K replacement;
        if (store) {
            replacement = value;
        }
        if (append) {
            const std::size_t needed = static_cast<std::size_t>(slot) + 1;
            if (m_slots.capacity() < needed) {
                m_slots.reserve(static_cast<std::size_t>(slot) + kDatabaseTableGrowth);
            }
            auto& positions = byPosition();
            if (positions.capacity() < needed) {
                positions.reserve(static_cast<std::size_t>(slot) + kDatabaseTableGrowth);
            }
            positions.push_back(value);  // strong guarantee; nothing changed yet
            m_slots.emplace_back();      // room reserved above: does not allocate
        }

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
            m_changed = true;
        } else if (append) {
            m_changed = true;
        }
        m_slots[slot].rows.insert(std::move(rowNode));
        m_rowToSlot[row] = slot;
    }

    // A row without entry, or removed, reads as the default (slot 0).
    K value(std::uint32_t row) const override {
        SharedLockGuard guard(m_lock);
        const std::uint32_t slot = row < m_rowToSlot.size() ? m_rowToSlot[row] : kNoEntry;
        const auto& positions = byPosition();
        return (slot == kNoEntry || slot == kRemoved) ? positions[0] : positions[slot];
    }

    bool hasRow(std::uint32_t row) const override {
        SharedLockGuard guard(m_lock);
        return row < m_rowToSlot.size() && m_rowToSlot[row] != kNoEntry;
    }

    // The row keeps "hasRow" but holds no slot; a later write of it is a new
    // row, whatever the value.
    void removeRow(std::uint32_t row) override {
        ExclusiveLockGuard guard(m_lock);
        if (row >= m_rowToSlot.size()) {
            return;
        }
        const std::uint32_t old = m_rowToSlot[row];
        if (old == kNoEntry || old == kRemoved) {
            return;
        }
        std::list<std::uint32_t> freedNode;
        if (old != 0 && m_slots[old].rows.size() == 1) {
            freedNode.push_back(old);
        }
        leaveSlot(row, old, freedNode);
        m_rowToSlot[row] = kRemoved;
    }

    void clear() override {
        ExclusiveLockGuard guard(m_lock);
        resetLocked();
    }

    // --- views for tests and diagnostics ---------------------------------

    bool changed() const {
        SharedLockGuard guard(m_lock);
        return m_changed;
    }
    std::size_t slotCount() const {
        SharedLockGuard guard(m_lock);
        return byPosition().size();
    }
    // kNoEntry or kRemoved when the row holds no slot.
    std::uint32_t slotOfRow(std::uint32_t row) const {
        SharedLockGuard guard(m_lock);
        return row < m_rowToSlot.size() ? m_rowToSlot[row] : kNoEntry;
    }
    K slotValue(std::uint32_t slot) const {
        SharedLockGuard guard(m_lock);
        return byPosition()[slot];
    }
    std::set<std::uint32_t> slotRows(std::uint32_t slot) const {
        SharedLockGuard guard(m_lock);
        return m_slots[slot].rows;
    }
    std::vector<std::uint32_t> freeSlots() const {
        SharedLockGuard guard(m_lock);
        return std::vector<std::uint32_t>(m_free.begin(), m_free.end());
    }

    // Empty when the bookkeeping is consistent, else what is wrong: every
    // row in exactly the set of its slot, free slots empty and listed once,
    // slot 0 holding the default, live values pairwise distinct by order.
    std::string verifyStructure() const {
        SharedLockGuard guard(m_lock);
        const auto& positions = byPosition();
        if (positions.size() != m_slots.size()) return "slot arrays differ in size";
        if (!IndexedColumnSame<K>()(positions[0], K())) return "slot 0 lost the default";
        std::size_t rowsInSets = 0;
        for (std::size_t s = 0; s < m_slots.size(); ++s) {
            const Slot& slot = m_slots[s];
            if (slot.isFree && !slot.rows.empty()) return "a free slot holds rows";
            if (s != 0 && !slot.isFree && slot.rows.empty()) return "an empty slot is not free";
            for (std::uint32_t row : slot.rows) {
                if (row >= m_rowToSlot.size() || m_rowToSlot[row] != s) return "a row sits in a foreign slot";
            }
            rowsInSets += slot.rows.size();
        }
        std::size_t rowsMapped = 0;
        for (std::uint32_t slot : m_rowToSlot) {
            if (slot != kNoEntry && slot != kRemoved) {
                if (slot >= m_slots.size()) return "a row names a missing slot";
                ++rowsMapped;
            }
        }
        if (rowsMapped != rowsInSets) return "a row is missing from its slot";
        std::vector<bool> listed(m_slots.size(), false);
        for (std::uint32_t s : m_free) {
            if (s == 0 || s >= m_slots.size() || listed[s] || !m_slots[s].isFree) return "bad free slot list";
            listed[s] = true;
        }
        for (std::size_t s = 0; s < m_slots.size(); ++s) {
            if (m_slots[s].isFree != listed[s]) return "a free slot is not listed";
        }
        const Order order;
        for (std::size_t a = 0; a < positions.size(); ++a) {
            for (std::size_t b = a + 1; b < positions.size(); ++b) {
                if (!order(positions[a], positions[b]) && !order(positions[b], positions[a])) {
                    return "two slots hold equivalent values";
                }
            }
        }
        return std::string();
    }

private:
    using Order = IndexedColumnOrder<K, Cmp>;
    using Values = boost::multi_index_container<
        K, boost::multi_index::indexed_by<
               boost::multi_index::random_access<>,
               boost::multi_index::ordered_unique<boost::multi_index::identity<K>, Order>>>;

    struct Slot {
        std::set<std::uint32_t> rows;
        bool isFree = false;
        std::list<std::uint32_t>::iterator freePosition;
    };

    auto& byPosition() { return m_values.template get<0>(); }
    const auto& byPosition() const { return m_values.template get<0>(); }
    auto& byOrder() { return m_values.template get<1>(); }

    std::uint32_t slotOf(typename Values::template nth_index<1>::type::iterator it) {
        auto position = m_values.template project<0>(it);
        return static_cast<std::uint32_t>(position - byPosition().begin());
    }

    void growRows(std::uint32_t row) {
        const std::size_t needed = static_cast<std::size_t>(row) + 1;
        if (m_rowToSlot.capacity() < needed) {
            m_rowToSlot.reserve(static_cast<std::size_t>(row) + kDatabaseTableGrowth);
        }
        m_rowToSlot.resize(needed, kNoEntry);
    }

    // The row leaves slot; freedNode carries the list node for the slot when
    // this was its last row (and it is not slot 0).
    void leaveSlot(std::uint32_t row, std::uint32_t slot, std::list<std::uint32_t>& freedNode) {
        Slot& s = m_slots[slot];
        if (s.rows.erase(row) == 0) {
            return;
        }
        if (!freedNode.empty()) {
            s.freePosition = freedNode.begin();
            m_free.splice(m_free.end(), freedNode);
            s.isFree = true;
        }
        m_changed = true;
    }

    void takeOffFree(std::uint32_t slot) {
        Slot& s = m_slots[slot];
        if (s.isFree) {
            m_free.erase(s.freePosition);
            s.isFree = false;
        }
    }

    void resetLocked() {
        Values fresh;
        fresh.template get<0>().push_back(K());
        std::vector<Slot> slots(1);
        m_values.swap(fresh);
        m_slots.swap(slots);
        m_free.clear();
        m_rowToSlot.clear();
        m_rowToSlot.shrink_to_fit();
        m_changed = true;
    }

    bool m_changed = false;
    mutable AtomicReadWriteLock m_lock;
    std::list<std::uint32_t> m_free;        // first in, first out
    std::vector<std::uint32_t> m_rowToSlot;  // by row; kNoEntry, kRemoved or a slot
    std::vector<Slot> m_slots;              // by slot, beside the values
    Values m_values;                        // position = slot
};

}  // namespace HV::DB
