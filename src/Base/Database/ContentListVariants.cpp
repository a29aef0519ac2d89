/*
 * Keeps a history list's records one per item, in item order: each base-class step that inserts,
 * drops, moves, reorders or clears items is overridden to do the same to records_ after the base
 * has changed the items. The set and get calls read and write one record by index. propertyText
 * turns properties 28 to 30 into text from that record and passes every other property to the
 * plain list. The dynamic list adds only its destructor here.
 */
#include "Base/Database/ContentListVariants.h"

#include <algorithm>

#include "Base/Database/TrackTexts.h"

namespace HV::DB {

using HV::VUI::PropertyValue;
using HV::KRN::WString;

ContentListHistory::~ContentListHistory() { records_.clear(); }
ContentListDynamic::~ContentListDynamic() = default;

bool ContentListHistory::setHistoryData(int index, float startTime, std::int32_t startDate,
                                        float duration, std::int32_t deck) {
    // An index must name both an item and a record; otherwise nothing is written and the call
    // gives false.
    if (!validIndex(index) || static_cast<size_t>(index) >= records_.size()) return false;
    records_[static_cast<size_t>(index)] = {startTime, startDate, duration, deck};
    return true;
}

bool ContentListHistory::getHistoryData(int index, float& startTime, std::int32_t& startDate,
                                        float& duration, std::int32_t& deck) const {
    if (!validIndex(index) || static_cast<size_t>(index) >= records_.size()) return false;
    const ContentListHistoryRecord& record = records_[static_cast<size_t>(index)];
    startTime = record.startTime;
    startDate = record.startDate;
    duration = record.duration;
    deck = record.deck;
    return true;
}

void ContentListHistory::reorderItemData(const std::vector<int>& order) {
    // Only a permutation of the records keeps one record per item; any
    // other order is refused rather than read beyond the records or leave
    // them out of step with the items.
    const std::size_t n = records_.size();
    if (order.size() != n) return;
    std::vector<bool> seen(n, false);
    for (int index : order) {
        if (index < 0 || static_cast<std::size_t>(index) >= n || seen[static_cast<std::size_t>(index)]) return;
        seen[static_cast<std::size_t>(index)] = true;
    }
    std::vector<ContentListHistoryRecord> next;
    next.reserve(n);
    for (int index : order) next.push_back(records_[static_cast<std::size_t>(index)]);
    records_ = std::move(next);
}

void ContentListHistory::copyItemData(int index, const ContentList* source, int sourceIndex) {
    // Records are copied only from another history list; any other source leaves this record
    // unchanged.
    if (!validIndex(index) || static_cast<size_t>(index) >= records_.size() || !source ||
        source->listType() != kContentListHistory)
        return;
    const auto* history = static_cast<const ContentListHistory*>(source);
    if (sourceIndex < 0 || static_cast<size_t>(sourceIndex) >= history->records_.size()) return;
    records_[static_cast<size_t>(index)] = history->records_[static_cast<size_t>(sourceIndex)];
}

PropertyValue ContentListHistory::propertyText(int index, std::int32_t property) const {
    // If getHistoryData fails, the zero values set just above are formatted instead.
    if (property < 28 || property > 30) return ContentList::propertyText(index, property);
    float startTime = 0.0f, duration = 0.0f;
    std::int32_t startDate = 0, deck = 0;
    getHistoryData(index, startTime, startDate, duration, deck);
    WString text;
    // 28 gives the date (only when set), a space, then the time of day; 29 gives the duration; 30
    // gives the deck.
    if (property == 28) {
        if (startDate != 0) formatPackedDate(startDate, text);
        WString time;
        formatDuration(startTime, true, time);
        text += u' ';
        text += time;
    } else if (property == 29) {
        formatDuration(duration, false, text);
    } else if (static_cast<std::uint32_t>(deck) <= 15u) {
        text = u"Deck ";
        text += static_cast<char16_t>(u'A' + deck);
    }
    return PropertyValue(text);
}

int ContentListHistory::insertItem(std::uint32_t key, int position) {
    const int at = ContentList::insertItem(key, position);
    // The base has already chosen the item's place; a default record goes to the same index,
    // clamped to the end of records_.
    records_.insert(records_.begin() + std::min<size_t>(static_cast<size_t>(at), records_.size()),
                    ContentListHistoryRecord{});
    return at;
}

void ContentListHistory::dropItemData(const std::vector<bool>& removed) {
    // Kept records close up in order under the same flags the base used; the resize then trims the
    // leftover tail to the item count.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (i < removed.size() && removed[i]) continue;
        records_[kept++] = records_[i];
    }
    records_.resize(static_cast<std::size_t>(size()));
}

bool ContentListHistory::moveEntry(int from, int to) {
    if (!ContentList::moveEntry(from, to)) return false;
    // The base has already moved the item, and the records are rotated to match. From 1 to 3,
    // rotating [1,4) puts record 1 at index 3 and shifts records 2 and 3 down one.
    if (from == to || static_cast<size_t>(std::max(from, to)) >= records_.size()) return true;
    auto f = records_.begin() + from, t = records_.begin() + to;
    if (from < to) std::rotate(f, f + 1, t + 1);
    else std::rotate(t, f, f + 1);
    return true;
}

bool ContentListHistory::clear() {
    ContentList::clear();
    records_.clear();
    return true;
}

}  // namespace HV::DB
