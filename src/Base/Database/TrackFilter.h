// Filter conditions: one question asked of a track (does its artist contain
// a text, is its BPM near a number, ...), chained with AND and OR.
// ContentEntry::matchesFilter evaluates a chain; a directory never matches.
// The track's side (matchesFilter, matchesCondition) is in TrackFilter.cpp.
#pragma once

#include <cstdint>
#include <memory>

#include "krn/WString.h"

namespace HV::DB {

// Which field a condition asks.
enum EFilterField : std::int32_t {
    kFilterAnyField = 0,  // any of kFilterArtist to kFilterTitle
    kFilterArtist = 1,
    kFilterBitrate = 2,  // BITRATE / 1000, kbit/s
    kFilterBpm = 3,
    kFilterCatalogNo = 4,
    kFilterComment = 5,
    kFilterRating = 6,  // the RATING text
    kFilterPath = 7,    // the location's full path text
    kFilterGenre = 8,
    kFilterLyrics = 9,
    kFilterLabel = 10,
    kFilterMix = 11,
    kFilterProducer = 12,
    kFilterAlbum = 13,
    kFilterRemixer = 14,
    kFilterTitle = 15,
    kFilterAudioId = 16  // Base64 text of the audio id; not part of "any"
};

// Operators, with what each asks of a text field / of a number field. Any
// other operator is false. Text ordering is by code unit; containment is
// case-blind and expects the condition text in upper case.
enum EFilterOperator : std::int32_t {
    kFilterEquals = 0,        // false / =
    kFilterNotContains = 1,   // does not contain (an empty text: value not empty) / !=
    kFilterGreater = 2,       // > / >
    kFilterLess = 3,          // < / <
    kFilterNear = 4,          // false / within kFilterTolerance
    kFilterContains = 5       // contains (an empty text: value empty) / false
};

enum EFilterValueKind : std::int32_t { kFilterText = 0, kFilterNumber = 1 };

enum EFilterCombine : std::int32_t { kFilterAnd = 0, kFilterOr = 1 };

// Half-width of the "near" operator.
constexpr float kFilterTolerance = 2.5f;

class FilterCondition {
public:
    FilterCondition() = default;
    // The copy takes source's five values and, when source has a rest of
    // the chain, a deep copy of that rest and source's combine value.
    FilterCondition(const FilterCondition& source);
    // Copies the five values and drops this condition's own rest of the
    // chain; when source has a rest, takes a deep copy of it and source's
    // combine value (otherwise the own combine value stays). Safe when
    // source is this condition or a link of its own chain.
    FilterCondition& operator=(const FilterCondition& source);
    // Destroys the rest of the chain too (without recursion, so a chain of
    // any length is safe).
    ~FilterCondition();

    std::int32_t fieldId = kFilterAnyField;
    std::int32_t op = kFilterContains;
    std::int32_t valueKind = kFilterText;
    HV::KRN::WString text;
    float number = 0.0f;
    std::int32_t combine = kFilterAnd;

    const FilterCondition* next() const { return next_.get(); }
    FilterCondition* next() { return next_.get(); }
    // Appends condition after this one, replacing (and destroying) the rest
    // of the chain; combine says how this condition's result meets it.
    void setNext(std::unique_ptr<FilterCondition> condition, std::int32_t combineWithNext);
    // Takes the rest of the chain out.
    std::unique_ptr<FilterCondition> releaseNext() { return std::move(next_); }

private:
    void copyValues(const FilterCondition& source);
    static std::unique_ptr<FilterCondition> copyChain(const FilterCondition* first);
    static void destroyChain(std::unique_ptr<FilterCondition> first);

    std::unique_ptr<FilterCondition> next_;
};

// A text field against the condition, as EFilterOperator says for texts;
// false for a number condition.
bool matchText(const HV::KRN::WString& value, const FilterCondition& condition);
// A number field against the condition, as EFilterOperator says for
// numbers; false for a text condition.
bool matchNumber(float value, const FilterCondition& condition);
// Position of the first occurrence of pattern in text, each text unit
// upper-cased before it is compared with the pattern's unit as it is;
// -1 when text is empty, shorter than pattern, or has none; 0 for an empty
// pattern.
std::int32_t containsNoCase(const HV::KRN::WString& text, const HV::KRN::WString& pattern);

}  // namespace HV::DB
