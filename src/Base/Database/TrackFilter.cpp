/*
 * Holds filter conditions as a singly linked chain owned through unique_ptr links, and tests a
 * track against such a chain. Copying, assignment and destruction walk the chain in loops
 * (copyChain, destroyChain) rather than through recursive copies or destructors, so a long chain
 * does not deepen the stack. A track evaluates the chain left to right. Each condition is tested
 * by matchesCondition against one field, or for the any-field id against every listed field except
 * the audio id, through matchText or matchNumber. The combine value of each link joins the running
 * result with the next link's result.
 */
#include "Base/Database/TrackFilter.h"

#include <cstddef>
#include <utility>

#include "Base/Database/AudioIdDigest.h"
#include "Base/Database/ContentEntryTrack.h"
#include "platform/Text.h"

namespace HV::DB {

// The members already hold their defaults when the assignment runs, so the copy's combine stays
// kFilterAnd when source has no rest.
FilterCondition::FilterCondition(const FilterCondition& source) { *this = source; }

FilterCondition& FilterCondition::operator=(const FilterCondition& source) {
    // Without this early return, assigning a condition to itself would deep-copy its own rest and
    // then replace that rest with the copy.
    if (&source == this) return *this;
    copyValues(source);
    // Take all of the source before dropping our rest: the source may be a
    // link of it.
    std::unique_ptr<FilterCondition> rest = copyChain(source.next_.get());
    if (rest) combine = source.combine;
    // The old rest is freed only after the copy is complete, and freed iteratively.
    destroyChain(std::move(next_));
    next_ = std::move(rest);
    return *this;
}

FilterCondition::~FilterCondition() { destroyChain(std::move(next_)); }

void FilterCondition::setNext(std::unique_ptr<FilterCondition> condition,
                              std::int32_t combineWithNext) {
    // The replaced rest goes through destroyChain, so even a long chain is freed without
    // recursion.
    destroyChain(std::move(next_));
    next_ = std::move(condition);
    combine = combineWithNext;
}

void FilterCondition::copyValues(const FilterCondition& source) {
    fieldId = source.fieldId;
    op = source.op;
    valueKind = source.valueKind;
    text = source.text;
    number = source.number;
}

// Link by link, each copy taking its combine value from its source, so the
// copy has the same shape without recursion.
std::unique_ptr<FilterCondition> FilterCondition::copyChain(const FilterCondition* first) {
    std::unique_ptr<FilterCondition> head;
    FilterCondition* tail = nullptr;
    for (const FilterCondition* from = first; from != nullptr; from = from->next_.get()) {
        auto link = std::make_unique<FilterCondition>();
        link->copyValues(*from);
        link->combine = from->combine;
        // The raw pointer is taken before link is moved away, so the next pass can attach its copy
        // to this new tail.
        FilterCondition* raw = link.get();
        if (tail == nullptr)
            head = std::move(link);
        else
            tail->next_ = std::move(link);
        tail = raw;
    }
    return head;
}

void FilterCondition::destroyChain(std::unique_ptr<FilterCondition> first) {
    while (first) {
        // Detaching the rest before reset leaves the destroyed link with an empty next_, so its
        // destructor's own destroyChain call does nothing and no recursion builds up.
        std::unique_ptr<FilterCondition> rest = std::move(first->next_);
        first.reset();
        first = std::move(rest);
    }
}

// Example: text "Hello" and pattern "LL" try starts 0 to 3; at start 2 both upper-cased 'l' units
// equal 'L', so the result is 2. Pattern "ll" never matches, because the pattern is not
// upper-cased.
std::int32_t containsNoCase(const HV::KRN::WString& text, const HV::KRN::WString& pattern) {
    // This test comes before the empty-pattern test, so an empty text with an empty pattern gives
    // -1, not 0.
    if (text.empty() || text.size() < pattern.size()) return -1;
    if (pattern.empty()) return 0;
    // This is the last start at which the whole pattern still fits, so start + i stays inside
    // text; for "Hello" and "LL" it is 5 - 2 = 3.
    const std::size_t last = text.size() - pattern.size();
    for (std::size_t start = 0; start <= last; ++start) {
        std::size_t i = 0;
        while (i < pattern.size() && HV::PAL::upperCaseUnit(text[start + i]) == pattern[i]) ++i;
        if (i == pattern.size()) return static_cast<std::int32_t>(start);
    }
    return -1;
}

bool matchText(const HV::KRN::WString& value, const FilterCondition& condition) {
    if (condition.valueKind != kFilterText) return false;
    switch (condition.op) {
        case kFilterNotContains:
            // Without this case, an empty condition text would be true only for an empty value,
            // because containsNoCase gives -1 there and 0 elsewhere; here it is true only for a
            // non-empty value.
            if (condition.text.empty()) return !value.empty();
            return containsNoCase(value, condition.text) < 0;
        case kFilterGreater:
            // compare orders by code unit and the condition text is used as it is, so "b" is
            // greater than "B" and also greater than "Z".
            return value.compare(condition.text) > 0;
        case kFilterLess:
            return value.compare(condition.text) < 0;
        case kFilterContains:
            // containsNoCase would find an empty text at 0 in every non-empty value; here only an
            // empty value matches.
            if (condition.text.empty()) return value.empty();
            return containsNoCase(value, condition.text) >= 0;
        default:
            return false;
    }
}

bool matchNumber(float value, const FilterCondition& condition) {
    if (condition.valueKind != kFilterNumber) return false;
    const float number = condition.number;
    switch (condition.op) {
        case kFilterEquals:
            // This is exact float equality, so a BPM of 127.99 does not equal 128.
            return value == number;
        case kFilterNotContains:
            return value != number;
        case kFilterGreater:
            return value > number;
        case kFilterLess:
            return value < number;
        case kFilterNear:
            // Example: number 128 accepts 125.5 to 130.5, both ends included, so 130.5 matches and
            // 130.6 does not.
            return number - kFilterTolerance <= value && value <= number + kFilterTolerance;
        default:
            return false;
    }
}

bool ContentEntryTrack::matchesFilter(const FilterCondition* first) const {
    // A null chain matches every track.
    if (first == nullptr) return true;
    // Example: A AND B OR C is read as ((A && B) || C), without precedence; with A true, B false
    // and C true the result is true.
    bool result = matchesCondition(*first);
    bool valid = true;
    // Every link is evaluated, also after the result is settled or the
    // chain has turned out invalid.
    for (const FilterCondition* previous = first; previous->next() != nullptr;
         previous = previous->next()) {
        const bool matches = matchesCondition(*previous->next());
        switch (previous->combine) {
            case kFilterAnd: result = result && matches; break;
            case kFilterOr: result = result || matches; break;
            // A combine value other than AND or OR makes the whole chain false, whatever the
            // matches are.
            default: valid = false; break;
        }
    }
    return valid && result;
}

bool ContentEntryTrack::matchesCondition(const FilterCondition& condition) const {
    const std::int32_t field = condition.fieldId;
    // The any-field id with not-contains never matches, whatever the track holds.
    if (field == kFilterAnyField && condition.op == kFilterNotContains) return false;
    const auto asks = [field](std::int32_t row) {
        // The audio id is asked only when a condition names it by its own id.
        return field == row || (field == kFilterAnyField && row != kFilterAudioId);
    };

    // No short cut: every selected row is asked.
    bool result = false;
    if (asks(kFilterArtist)) result |= matchText(getArtist(), condition);
    // The integer division happens before the conversion, so a bitrate of 128999 becomes 128.0f.
    if (asks(kFilterBitrate)) result |= matchNumber(static_cast<float>(getBitrate() / 1000), condition);
    if (asks(kFilterBpm)) result |= matchNumber(getBpm(), condition);
    if (asks(kFilterCatalogNo)) result |= matchText(getCatalogNo(), condition);
    if (asks(kFilterComment)) result |= matchText(getComment(), condition);
    if (asks(kFilterRating)) result |= matchText(getRating(), condition);
    if (asks(kFilterPath)) result |= matchText(getPathText(), condition);
    if (asks(kFilterGenre)) result |= matchText(getGenre(), condition);
    if (asks(kFilterLyrics)) result |= matchText(getLyrics(), condition);
    if (asks(kFilterLabel)) result |= matchText(getLabel(), condition);
    if (asks(kFilterMix)) result |= matchText(getMix(), condition);
    if (asks(kFilterProducer)) result |= matchText(getProducer(), condition);
    if (asks(kFilterAlbum)) result |= matchText(getAlbum(), condition);
    if (asks(kFilterRemixer)) result |= matchText(getRemixer(), condition);
    if (asks(kFilterTitle)) result |= matchText(getTitle(), condition);
    // The audio id is compared in the text form that audioIdToText gives it.
    if (asks(kFilterAudioId)) result |= matchText(audioIdToText(getAudioId()), condition);
    return result;
}

}  // namespace HV::DB
